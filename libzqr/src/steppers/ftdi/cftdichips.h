#pragma once
// What the rail transports that reach their controllers behind FTDI chips share: the link
// that owns its chip, and the watch on the USB layer that tries a busy chip again.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "callback/callback.h"
#include "steppers/csteppertransport.h"

class CUsbDevice;

// The link of a rail to an FTDI chip its transport opened. The link owns the open handle:
// the chip is closed when the last holder (the transport's map, an exchange running, a
// probe) lets go. A link over a handle that someone else keeps is a plain
// CTransportDeviceFtdi.
class CFtdiLink : public CTransportDeviceFtdi
{
public:
    using CTransportDeviceFtdi::CTransportDeviceFtdi;
    ~CFtdiLink() override;
};

// Watches the USB layer for FTDI chips on behalf of one transport: hands each new device to
// `added` and each removal to `removed`, and a chip that was busy when it appeared (its
// opening failed with -18) to `added` again on each of the next kMaxOpenRetries ticks.
// Everything runs on the core tick.
class CFtdiChipWatch
{
public:
    static constexpr uint16_t kFtdiVendor = 0x0403;
    // The result with which opening a chip another driver still holds fails.
    static constexpr int kBusy = -18;
    static constexpr uint64_t kMaxOpenRetries = 20;
    using Handler = std::function<void(const std::shared_ptr<CUsbDevice>&)>;

    // Connects to the USB layer of the camera core; false (with an assertion naming `who`)
    // when there is none.
    bool connect(Handler added, Handler removed, const char* who);
    void disconnect();
    // A chip whose opening came back `rc`: tried again later when it was busy, forgotten
    // otherwise (opened, refused or not ours).
    void opened(const std::shared_ptr<CUsbDevice>& device, int rc);
    void forget(const std::shared_ptr<CUsbDevice>& device) { m_pending.erase(device); }
    // One tick: each busy chip is handed to `added` again, the same chip at most
    // kMaxOpenRetries times.
    void retry(const Handler& added);
    size_t pendingCount() const { return m_pending.size(); }

private:
    CSlot m_slotAdded;
    CSlot m_slotRemoved;
    std::map<std::shared_ptr<CUsbDevice>, uint64_t> m_pending;
};
