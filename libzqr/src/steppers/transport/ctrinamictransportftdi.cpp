#include "steppers/transport/ctrinamictransportftdi.h"

#include <mutex>

#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "cusb.h"
#include "steppers/ftdi/ctrinamic.h"
#include "steppers/transport/ctmclframe.h"

namespace {
const char* const kFile = "src/steppers/transport/ctrinamictransportftdi";

bool tuneDevice(FT_HANDLE handle)
{
    if (!handle) {
        triggerAssertion("handle", QR_ASSERT_FUNCTION, kFile, 30);
        return false;
    }
    int rc = CFtdi::FT_ResetDevice(handle);
    if (rc != 0) {
        Logger() << QR_LOG_FUNCTION << "FT_ResetDevice failed with error" << rc;
        return false;
    }
    rc = CFtdi::FT_SetBaudRate(handle, 9600);
    if (rc != 0) {
        Logger() << QR_LOG_FUNCTION << "FT_SetBaudRate failed with error" << rc;
        return false;
    }
    rc = CFtdi::FT_SetLine8N1(handle);
    if (rc < 0) {
        Logger() << QR_LOG_FUNCTION << "failed to set line properties with error" << rc;
        return false;
    }
    rc = CFtdi::FT_DisableFlowControl(handle);
    if (rc < 0) {
        Logger() << QR_LOG_FUNCTION << "failed to disable flow control with error" << rc;
        return false;
    }
    return true;
}
} // namespace

CTrinamicTransportFtdi::CTrinamicTransportFtdi() = default;

CTrinamicTransportFtdi::~CTrinamicTransportFtdi()
{
    stopWorker();
    m_chips.disconnect();
}

void CTrinamicTransportFtdi::init()
{
    m_chips.connect([this](const std::shared_ptr<CUsbDevice>& d) { usbDeviceAdded(d); },
                    [this](const std::shared_ptr<CUsbDevice>& d) { usbDeviceRemoved(d); }, QR_ASSERT_FUNCTION);
}

CTrinamicTransport::Response CTrinamicTransportFtdi::performTransaction(const std::shared_ptr<CTransportDevice>& device,
                                                                        const CByteArray& command)
{
    auto* link = dynamic_cast<CTransportDeviceFtdi*>(device.get());
    if (!link || !link->m_handle || command.getSize() == 0) {
        return Response();
    }
    std::lock_guard<CMutex> io(m_ioMutex);
    return exchangeOver(*link, command, QR_LOG_FUNCTION);
}

bool CTrinamicTransportFtdi::isTrinamic(const std::shared_ptr<CTransportDeviceFtdi>& link)
{
    if (!link || !tuneDevice(link->m_handle)) {
        return false;
    }
    return performTransaction(link, composeCommand(tcGetFirmwareVersion, 1, ZQVariant(), kMotor, kModuleAddress)).ok;
}

bool CTrinamicTransportFtdi::isTrinamic(FT_HANDLE handle)
{
    if (!handle) {
        triggerAssertion("handle", QR_ASSERT_FUNCTION, kFile, 30);
        return false;
    }
    // A probe link that does not own the handle: the caller keeps it.
    return isTrinamic(std::make_shared<CTransportDeviceFtdi>(nullptr, handle));
}

void CTrinamicTransportFtdi::usbDeviceAdded(const std::shared_ptr<CUsbDevice>& device)
{
    if (!device || device->vendor() != CFtdiChipWatch::kFtdiVendor) {
        return;
    }
    // A chip that carries a rail, or is being probed, is never opened again.
    if (isAttached(device) || m_probing.count(device) != 0) {
        m_chips.forget(device);
        return;
    }
    FT_HANDLE handle = nullptr;
    CString description;
    const int rc = CFtdi::openFtdiDevice(device, handle, description, &CTrinamicTransportFtdi::mayProbeChip);
    m_chips.opened(device, rc);
    if (rc != 0 || !handle) {
        return;
    }
    auto link = std::make_shared<CFtdiLink>(device, handle);
    m_probing.insert(device);
    // The link travels in a holder that the result empties on the core tick, so the chip of
    // a failed probe is freed there and then, whatever copies of the jobs still exist.
    auto held = std::make_shared<std::shared_ptr<CFtdiLink>>(std::move(link));
    probeOffTick([this, device, held]() -> std::function<void()> {
        const bool found = isTrinamic(*held);
        return [this, device, held, found] {
            const std::shared_ptr<CFtdiLink> probed = std::move(*held);
            // A chip unplugged meanwhile is no longer in the probing set.
            if (m_probing.erase(device) != 0 && found) {
                attachModule(probed);
            }
        };
    });
}

bool CTrinamicTransportFtdi::mayProbeChip(const CString& description, const CString& serialNumber)
{
    const CString lower = description.toLower();
    // A chip that names itself a StackShot is its own transport's, whatever the user enabled.
    if (lower.contains(CString("stackshot"))) {
        return false;
    }
    if (lower.contains(CString("trinamic")) || lower.startsWith(CString("tmcm"))) {
        return true;
    }
    for (const CString& chip : CFocusDevice::settingList(kEnabledChipsKey)) {
        if (!chip.isEmpty() && (chip == description || chip == serialNumber)) {
            return true;
        }
    }
    return false;
}

void CTrinamicTransportFtdi::attachModule(const std::shared_ptr<CFtdiLink>& link)
{
    auto self = std::static_pointer_cast<CStepperTransport>(shared_from_this_nothrow());
    auto rail = std::make_shared<CTrinamic>(self, CString(), CTrinamic::ttFtdi);
    attachRail(rail, link);
}

void CTrinamicTransportFtdi::usbDeviceRemoved(const std::shared_ptr<CUsbDevice>& device)
{
    m_chips.forget(device);
    m_probing.erase(device);
    // Dropping the rail's link frees the chip (after an exchange still running).
    detachRail([&device](const std::shared_ptr<CTransportDevice>& link) {
        const auto* ftdi = dynamic_cast<const CTransportDeviceFtdi*>(link.get());
        const std::shared_ptr<CUsbDevice> usb = ftdi ? ftdi->m_usbDevice.lock() : nullptr;
        return usb && usb == device;
    });
}

void CTrinamicTransportFtdi::update(float ms)
{
    CTrinamicTransport::update(ms);
    m_chips.retry([this](const std::shared_ptr<CUsbDevice>& d) { usbDeviceAdded(d); });
}

void CTrinamicTransportFtdi::ftdiDeviceAdded(FT_HANDLE handle, CString, bool& handled)
{
    handled = handle && isTrinamic(handle);
    if (handled) {
        attachModule(std::make_shared<CFtdiLink>(nullptr, handle));
    }
}

void CTrinamicTransportFtdi::ftdiDeviceRemoved(FT_HANDLE handle)
{
    detachRail([handle](const std::shared_ptr<CTransportDevice>& link) {
        const auto* ftdi = dynamic_cast<const CTransportDeviceFtdi*>(link.get());
        return ftdi && ftdi->m_handle == handle;
    });
}
