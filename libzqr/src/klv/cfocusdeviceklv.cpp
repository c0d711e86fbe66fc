#include "klv/cfocusdeviceklv.h"

#include "ccamera.h"
#include "core/logger.h"
#include "core/assertfunction.h"

CFocusDeviceKlv::CFocusDeviceKlv()
{
    // Filed with the rails and the lens drive; nobody listens yet, so nothing hears the change.
    setRole(rlFocus);
}

CString CFocusDeviceKlv::name() const
{
    return CString("Kolvane");
}

std::shared_ptr<CFocusDevice> CFocusDeviceKlv::lensDevice() const
{
    const std::shared_ptr<CCamera> cam = camera();
    if (!cam)
        return nullptr;
    for (const std::shared_ptr<CFocusDevice>& device : cam->focusDevices(rlFocus)) {
        if (device && device->deviceType() == 0)
            return device;
    }
    return nullptr;
}

void CFocusDeviceKlv::connectToLensDeviceSignals()
{
    const std::shared_ptr<CFocusDevice> lens = lensDevice();
    if (!lens) {
        triggerAssertion("device", QR_ASSERT_FUNCTION, "src/klv/cfocusdeviceklv", __LINE__);
        return;
    }
    m_slots += lens->signalDriveStarted().connect(signalDriveStarted());
    m_slots += lens->signalMovementFinished().connect(signalMovementFinished());
    m_slots += lens->signalLensDriven().connect(signalLensDriven());
    m_slots += lens->signalMovementProgress().connect(signalMovementProgress());
    m_slots += lens->signalRoleChanged().connect(signalRoleChanged());
}

int CFocusDeviceKlv::driveLens(Direction direction, int steps)
{
    if (m_slots.size() == 0)
        connectToLensDeviceSignals();
    if (const std::shared_ptr<CFocusDevice> lens = lensDevice())
        return lens->driveLens(direction, steps);
    return 0;
}

bool CFocusDeviceKlv::isBusy()
{
    const std::shared_ptr<CFocusDevice> lens = lensDevice();
    return lens && lens->isBusy();
}
