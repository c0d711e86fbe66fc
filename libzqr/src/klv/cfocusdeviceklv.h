#pragma once
// The Kolvane focus-bracketing tube: a focus device with no motor of its own that drives the
// camera's lens drive and re-emits the lens drive's signals as its own.

#include "callback/callback.h"
#include "cfocusdevice.h"

#include <memory>

class CFocusDeviceKlv : public CCallableObject<CFocusDevice>
{
public:
    static constexpr int kDeviceType = 4;

    CFocusDeviceKlv();

    int deviceType() const override { return kDeviceType; }
    CString name() const override;
    // The lens drive's result, or 0 without a lens drive.
    int driveLens(Direction direction, int steps) override;
    bool isBusy() override;

    // The camera's own lens drive (device type 0 among its focus devices), empty when none.
    std::shared_ptr<CFocusDevice> lensDevice() const;
    void connectToLensDeviceSignals();

private:
    CSlotHolder m_slots;
};
