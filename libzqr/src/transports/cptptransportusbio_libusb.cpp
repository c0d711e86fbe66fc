#include "transports/cptptransportusbio_libusb.h"

#include <libusb.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

void LIBUSB_CALL transferDone(libusb_transfer* transfer)
{
    *static_cast<int*>(transfer->user_data) = 1;
}

PtpUsbStatus statusOfTransfer(libusb_transfer_status status)
{
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return PtpUsbStatus::ok;
    case LIBUSB_TRANSFER_TIMED_OUT:
        return PtpUsbStatus::timeout;
    case LIBUSB_TRANSFER_CANCELLED:
        return PtpUsbStatus::cancelled;
    case LIBUSB_TRANSFER_STALL:
        return PtpUsbStatus::stall;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return PtpUsbStatus::noDevice;
    case LIBUSB_TRANSFER_OVERFLOW:
        return PtpUsbStatus::overflow;
    case LIBUSB_TRANSFER_ERROR:
    default:
        return PtpUsbStatus::io;
    }
}

} // namespace

CPtpUsbIoLibusb::CPtpUsbIoLibusb(libusb_context* context, libusb_device_handle* handle, const Endpoints& endpoints)
    : m_context(context), m_handle(handle), m_endpoints(endpoints)
{
}

CPtpUsbIoLibusb::~CPtpUsbIoLibusb() = default;

PtpUsbStatus CPtpUsbIoLibusb::statusOf(int libusbError)
{
    switch (libusbError) {
    case LIBUSB_SUCCESS:
        return PtpUsbStatus::ok;
    case LIBUSB_ERROR_TIMEOUT:
        return PtpUsbStatus::timeout;
    case LIBUSB_ERROR_NO_DEVICE:
        return PtpUsbStatus::noDevice;
    case LIBUSB_ERROR_PIPE:
        return PtpUsbStatus::stall;
    case LIBUSB_ERROR_OVERFLOW:
        return PtpUsbStatus::overflow;
    default:
        return PtpUsbStatus::io;
    }
}

PtpUsbStatus CPtpUsbIoLibusb::bulkOut(const uint8_t* data, size_t size, size_t& transferred, unsigned timeoutMs)
{
    // libusb takes a non-const buffer for both directions; an out transfer only reads it.
    return transfer(m_bulk, m_endpoints.bulkOut, LIBUSB_TRANSFER_TYPE_BULK, const_cast<uint8_t*>(data), size,
                    transferred, timeoutMs);
}

PtpUsbStatus CPtpUsbIoLibusb::bulkIn(uint8_t* data, size_t size, size_t& transferred, unsigned timeoutMs)
{
    return transfer(m_bulk, m_endpoints.bulkIn, LIBUSB_TRANSFER_TYPE_BULK, data, size, transferred, timeoutMs);
}

PtpUsbStatus CPtpUsbIoLibusb::interruptIn(uint8_t* data, size_t size, size_t& transferred, unsigned timeoutMs)
{
    if (!m_endpoints.interrupt) {
        transferred = 0;
        return PtpUsbStatus::io;
    }
    return transfer(m_interrupt, m_endpoints.interrupt, LIBUSB_TRANSFER_TYPE_INTERRUPT, data, size, transferred,
                    timeoutMs);
}

PtpUsbStatus CPtpUsbIoLibusb::transfer(Slot& slot, uint8_t endpoint, unsigned char type, uint8_t* data, size_t size,
                                       size_t& transferred, unsigned timeoutMs)
{
    transferred = 0;
    if (size > size_t(INT32_MAX)) {
        return PtpUsbStatus::io;
    }
    libusb_transfer* t = libusb_alloc_transfer(0);
    if (!t) {
        return PtpUsbStatus::io;
    }
    int completed = 0;
    if (type == LIBUSB_TRANSFER_TYPE_INTERRUPT) {
        libusb_fill_interrupt_transfer(t, m_handle, endpoint, data, int(size), transferDone, &completed, timeoutMs);
    } else if (type == LIBUSB_TRANSFER_TYPE_CONTROL) {
        // `data` holds the setup packet and then the data stage.
        libusb_fill_control_transfer(t, m_handle, data, transferDone, &completed, timeoutMs);
    } else {
        libusb_fill_bulk_transfer(t, m_handle, endpoint, data, int(size), transferDone, &completed, timeoutMs);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_cancelled) {
            libusb_free_transfer(t);
            return PtpUsbStatus::cancelled;
        }
        const int r = libusb_submit_transfer(t);
        if (r != LIBUSB_SUCCESS) {
            libusb_free_transfer(t);
            return statusOf(r);
        }
        slot.current = t;
    }
    while (!completed) {
        const int r = libusb_handle_events_completed(m_context, &completed);
        if (r < 0 && r != LIBUSB_ERROR_INTERRUPTED) {
            libusb_cancel_transfer(t);
            while (!completed) {
                if (libusb_handle_events_completed(m_context, &completed) < 0) {
                    break;
                }
            }
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        slot.current = nullptr;
    }
    if (!completed) {
        // The transfer could not be reaped; leaking it is safer than freeing a live one.
        return PtpUsbStatus::io;
    }
    transferred = size_t(t->actual_length > 0 ? t->actual_length : 0);
    const PtpUsbStatus status = statusOfTransfer(t->status);
    libusb_free_transfer(t);
    return status;
}

PtpUsbStatus CPtpUsbIoLibusb::classRequest(uint8_t request, bool in, uint8_t* data, size_t size, size_t& transferred,
                                           unsigned timeoutMs)
{
    transferred = 0;
    if (size > 0xFFFF || (size && !data)) {
        return PtpUsbStatus::io;
    }
    std::vector<uint8_t> buffer(LIBUSB_CONTROL_SETUP_SIZE + size);
    const uint8_t requestType = uint8_t(unsigned(in ? LIBUSB_ENDPOINT_IN : LIBUSB_ENDPOINT_OUT)
                                        | unsigned(LIBUSB_REQUEST_TYPE_CLASS) | unsigned(LIBUSB_RECIPIENT_INTERFACE));
    libusb_fill_control_setup(buffer.data(), requestType, request, 0, uint16_t(m_endpoints.interfaceNumber),
                              uint16_t(size));
    if (!in && size) {
        std::memcpy(buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, data, size);
    }
    size_t moved = 0;
    const PtpUsbStatus status
        = transfer(m_control, 0, LIBUSB_TRANSFER_TYPE_CONTROL, buffer.data(), buffer.size(), moved, timeoutMs);
    transferred = std::min(moved, size);
    if (in && transferred) {
        std::memcpy(data, buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, transferred);
    }
    return status;
}

void CPtpUsbIoLibusb::cancelAll()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cancelled = true;
    if (m_bulk.current) {
        libusb_cancel_transfer(m_bulk.current);
    }
    if (m_interrupt.current) {
        libusb_cancel_transfer(m_interrupt.current);
    }
    if (m_control.current) {
        libusb_cancel_transfer(m_control.current);
    }
}
