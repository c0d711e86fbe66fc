#pragma once
// The pipes of one opened USB still-image interface, as the PTP-over-USB protocol sees them:
// bulk out, bulk in and the interrupt endpoint, each transfer bounded by a time-out. The
// libusb backend implements it; unit tests implement it with a scripted camera.

#include <cstddef>
#include <cstdint>

enum class PtpUsbStatus : int {
    ok = 0,
    timeout,     // nothing (or not all) moved before the time-out
    noDevice,    // the device has left the bus
    cancelled,   // the transfer was cancelled because the device is being released
    overflow,    // the device sent more than the buffer could take
    stall,       // the endpoint stalled
    io,          // any other transfer failure
};

const char* ptpUsbStatusName(PtpUsbStatus status);

class IPtpUsbIo
{
public:
    virtual ~IPtpUsbIo() = default;

    // One bulk-out transfer of `size` bytes (0 sends a zero-length packet).
    virtual PtpUsbStatus bulkOut(const uint8_t* data, size_t size, size_t& transferred, unsigned timeoutMs) = 0;
    // One bulk-in transfer of up to `size` bytes; it ends early on a short packet.
    virtual PtpUsbStatus bulkIn(uint8_t* data, size_t size, size_t& transferred, unsigned timeoutMs) = 0;
    // One interrupt-in transfer of up to `size` bytes; a time-out of 0 waits until data
    // comes or cancelAll() ends it.
    virtual PtpUsbStatus interruptIn(uint8_t* data, size_t size, size_t& transferred, unsigned timeoutMs) = 0;
    // wMaxPacketSize of the bulk endpoints: bulk-in reads are whole packets.
    virtual size_t bulkPacketSize() const = 0;
    virtual size_t interruptPacketSize() const = 0;
    virtual bool hasInterruptEndpoint() const = 0;
    // Ends every running and later transfer with `cancelled`; called from another thread.
    virtual void cancelAll() = 0;
    // One class request to the still-image interface on the default pipe: `in` reads up
    // to `size` bytes (Get Device Status), otherwise `size` bytes go out (Cancel; none for
    // Device Reset). A pipe without class requests stalls them.
    virtual PtpUsbStatus classRequest(uint8_t request, bool in, uint8_t* data, size_t size, size_t& transferred,
                                      unsigned timeoutMs)
    {
        (void)request, (void)in, (void)data, (void)size, (void)timeoutMs;
        transferred = 0;
        return PtpUsbStatus::stall;
    }
};
