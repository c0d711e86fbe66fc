#pragma once
// The StackShot transports: the abstract carrier of the controller's commands, and the one
// that reaches controllers behind FTDI chips.

#include <map>
#include <memory>

#include "steppers/csteppertransport.h"
#include "steppers/ftdi/cftdichips.h"
#include "steppers/ftdi/cstackshotframe.h"
#include "thread/cmutex.h"

class CStackShotTransport : public CStepperTransport
{
public:
    using Response = stackshot::Response;

    // One exchange with the rail's controller. Blocking: rails call it on their own worker,
    // never on the core tick. Safe to call from any thread.
    virtual Response sendCommand(const std::shared_ptr<CFocusDevice>& rail, unsigned int command,
                                 unsigned int argument, const CByteArray& data, unsigned int replyLength) = 0;
};

class CStackShotTransportFtdi : public CStackShotTransport
{
public:
    // The bound on each transfer. The read of a reply waits for its bytes as they come in
    // (up to this bound) rather than after a fixed pause, so an exchange takes what the
    // controller takes.
    static constexpr int kTransferTimeoutMs = CTransportDeviceFtdi::kDefaultTimeoutMs;

    CStackShotTransportFtdi();
    ~CStackShotTransportFtdi() override;

    // Listens to the USB layer's device signals.
    void init() override;
    // Tries again the chips that were busy when they appeared.
    void update(float ms) override;
    void close(const std::shared_ptr<CFocusDevice>& rail) override;
    void resetLink(const std::shared_ptr<CFocusDevice>& rail) override;
    Response sendCommand(const std::shared_ptr<CFocusDevice>& rail, unsigned int command, unsigned int argument,
                         const CByteArray& data, unsigned int replyLength) override;

    FT_HANDLE handleForFocusDevice(const std::shared_ptr<CFocusDevice>& rail) const;

    void usbDeviceAdded(const std::shared_ptr<CUsbDevice>& device);
    void usbDeviceRemoved(const std::shared_ptr<CUsbDevice>& device);
    size_t pendingCount() const { return m_chips.pendingCount(); }

    // A chip reported by the FTDI access layer: taken when its description names a
    // StackShot, which then becomes a rail. The transport owns the handle from here on.
    void ftdiDeviceAdded(FT_HANDLE handle, CString description, bool& taken);
    // The rail of this chip is announced as removed and its handle freed.
    void ftdiDeviceRemoved(FT_HANDLE handle);

    // Sets up the chip's line; 0, or the first failing call's result.
    static int tuneDevice(FT_HANDLE handle);
    static bool isStackShot(FT_HANDLE handle, const CString& description);

private:
    void attachRail(const std::shared_ptr<CUsbDevice>& device, FT_HANDLE handle, const CString& description);
    std::shared_ptr<CFtdiLink> linkFor(const CFocusDevice* rail) const;

    // The links as the rails' workers see them; m_devices is the core tick's own.
    mutable CMutex m_linkMutex;
    std::map<const CFocusDevice*, std::shared_ptr<CFtdiLink>> m_links;
    CFtdiChipWatch m_chips;
    // One exchange at a time per transport: the frames of two rails never interleave.
    CMutex m_ioMutex;
};
