#pragma once
// Finds Trinamic modules behind FTDI USB-serial chips among the USB devices and carries
// their TMCL exchanges. A new chip is opened on the core tick and probed on the transport's
// worker; the rail is attached when the probe's answer comes back.

#include <map>
#include <memory>
#include <set>

#include "steppers/ftdi/cftdichips.h"
#include "steppers/transport/ctrinamictransport.h"

class CUsbDevice;

class CTrinamicTransportFtdi : public CTrinamicTransport
{
public:
    // Settings key: descriptions or serial numbers of FTDI chips the user enabled for
    // Trinamic modules beyond those that name themselves one.
    static constexpr const char* kEnabledChipsKey = "Preferences/Trinamic/EnabledChips";

    CTrinamicTransportFtdi();
    ~CTrinamicTransportFtdi() override;

    // Listens to the USB layer's device signals.
    void init() override;
    // Drains probe results, then retries the chips that were busy when they appeared.
    void update(float ms) override;
    Response performTransaction(const std::shared_ptr<CTransportDevice>& device, const CByteArray& command) override;

    void usbDeviceAdded(const std::shared_ptr<CUsbDevice>& device);
    void usbDeviceRemoved(const std::shared_ptr<CUsbDevice>& device);
    // Whether a chip may be opened and probed: one whose description names a Trinamic
    // module ("Trinamic", or a "TMCM" module name), or one the user enabled. Any other
    // FTDI chip is an ordinary serial adapter that a probe must not touch.
    static bool mayProbeChip(const CString& description, const CString& serialNumber);
    size_t pendingCount() const { return m_chips.pendingCount(); }

    // The FTDI access layer's callback form: takes a chip whose module answers the probe.
    // Blocking (the probe runs on the calling thread); the transport owns the handle when
    // `handled` comes back true.
    void ftdiDeviceAdded(FT_HANDLE handle, CString description, bool& handled);
    void ftdiDeviceRemoved(FT_HANDLE handle);

    // Sets up the line and asks the module for its firmware version. Blocking.
    bool isTrinamic(FT_HANDLE handle);
    bool isTrinamic(const std::shared_ptr<CTransportDeviceFtdi>& link);

private:
    void attachModule(const std::shared_ptr<CFtdiLink>& link);

    CFtdiChipWatch m_chips;
    // Chips open for a probe on the worker: not opened again meanwhile.
    std::set<std::shared_ptr<CUsbDevice>> m_probing;
};
