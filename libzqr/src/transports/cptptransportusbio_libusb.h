#pragma once
// The pipes of one claimed still-image interface over libusb. Every transfer is submitted
// asynchronously and waited for with its time-out, so that releasing the device can cancel
// a transfer that another thread is waiting on.

#include <mutex>

#include "transports/cptptransportusbio.h"

struct libusb_context;
struct libusb_device_handle;
struct libusb_transfer;

class CPtpUsbIoLibusb : public IPtpUsbIo
{
public:
    struct Endpoints
    {
        int interfaceNumber = -1;
        uint8_t bulkIn = 0;
        uint8_t bulkOut = 0;
        uint8_t interrupt = 0;   // 0 when the interface has none
        size_t bulkPacket = 512;
        size_t interruptPacket = 64;
    };

    // Takes the opened handle; the interface is already claimed.
    CPtpUsbIoLibusb(libusb_context* context, libusb_device_handle* handle, const Endpoints& endpoints);
    ~CPtpUsbIoLibusb() override;

    PtpUsbStatus bulkOut(const uint8_t* data, size_t size, size_t& transferred, unsigned timeoutMs) override;
    PtpUsbStatus bulkIn(uint8_t* data, size_t size, size_t& transferred, unsigned timeoutMs) override;
    PtpUsbStatus interruptIn(uint8_t* data, size_t size, size_t& transferred, unsigned timeoutMs) override;
    size_t bulkPacketSize() const override { return m_endpoints.bulkPacket; }
    size_t interruptPacketSize() const override { return m_endpoints.interruptPacket; }
    bool hasInterruptEndpoint() const override { return m_endpoints.interrupt != 0; }
    void cancelAll() override;
    PtpUsbStatus classRequest(uint8_t request, bool in, uint8_t* data, size_t size, size_t& transferred,
                              unsigned timeoutMs) override;

    // Maps a libusb error code.
    static PtpUsbStatus statusOf(int libusbError);

private:
    // One transfer in flight per pipe kind: bulk and control (the I/O thread) and interrupt
    // (the event thread).
    struct Slot
    {
        libusb_transfer* current = nullptr;
    };

    PtpUsbStatus transfer(Slot& slot, uint8_t endpoint, unsigned char type, uint8_t* data, size_t size,
                          size_t& transferred, unsigned timeoutMs);

    libusb_context* m_context;
    libusb_device_handle* m_handle;
    Endpoints m_endpoints;
    std::mutex m_mutex;
    bool m_cancelled = false;
    Slot m_bulk;
    Slot m_interrupt;
    Slot m_control;
};
