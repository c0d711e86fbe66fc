#include "steppers/ftdi/cftdi.h"

#include <fcntl.h>
#include <libusb.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <ftdi.h>

#include "core/cmessageshower.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/zqerrors.h"
#include "core/logfunction.h"
#include "cusb.h"

namespace {

CFtdi::Backend g_libftdi;
std::atomic<CFtdi::Backend*> g_backend{&g_libftdi};
// Set once the user has been told how to allow access to FTDI rails: once per process.
std::atomic<bool> g_accessMessageShown{false};

CFtdi::Backend& backend()
{
    return *g_backend.load();
}

// Tells the user, once, that the system refused access to a rail's chip and which rule
// allows it.
void reportAccessRefused()
{
    if (g_accessMessageShown.exchange(true)) {
        return;
    }
    CMessageShower::showMessage(
        "CC_Problem_Detected",
        CString("The system refused access to the focus rail's USB controller. Install the udev rule ") +
            CFtdi::kUdevRule + " (scripts/run.sh does this when run as root), then plug the rail in again.",
        CMessageShower::mtWarning);
}

} // namespace

// ---------------------------------------------------------------------------------------
// libftdi

ftdi_context* CFtdi::Backend::newContext() { return ftdi_new(); }
void CFtdi::Backend::freeContext(ftdi_context* ftdi) { ftdi_free(ftdi); }
int CFtdi::Backend::usbClose(ftdi_context* ftdi) { return ftdi_usb_close(ftdi); }
int CFtdi::Backend::getStrings(ftdi_context* ftdi, libusb_device* dev, char* manufacturer, int mnfLen,
                               char* description, int descLen, char* serial, int serialLen)
{
    return ftdi_usb_get_strings(ftdi, dev, manufacturer, mnfLen, description, descLen, serial, serialLen);
}
int CFtdi::Backend::openDev(ftdi_context* ftdi, libusb_device* dev) { return ftdi_usb_open_dev(ftdi, dev); }
const char* CFtdi::Backend::errorString(ftdi_context* ftdi) { return ftdi_get_error_string(ftdi); }
int CFtdi::Backend::writeData(ftdi_context* ftdi, const unsigned char* data, int size)
{
    return ftdi_write_data(ftdi, data, size);
}
int CFtdi::Backend::readData(ftdi_context* ftdi, unsigned char* data, int size)
{
    return ftdi_read_data(ftdi, data, size);
}
int CFtdi::Backend::usbReset(ftdi_context* ftdi) { return ftdi_usb_reset(ftdi); }
int CFtdi::Backend::setBaudrate(ftdi_context* ftdi, int baud) { return ftdi_set_baudrate(ftdi, baud); }
int CFtdi::Backend::setBitmode(ftdi_context* ftdi, unsigned char mask, unsigned char mode)
{
    return ftdi_set_bitmode(ftdi, mask, mode);
}
int CFtdi::Backend::purgeBuffers(ftdi_context* ftdi) { return ftdi_tcioflush(ftdi); }

int CFtdi::Backend::nodeAccessError(libusb_device* dev)
{
    if (!dev) {
        return 0;
    }
    char node[64];
    std::snprintf(node, sizeof(node), "/dev/bus/usb/%03u/%03u", unsigned(libusb_get_bus_number(dev)),
                  unsigned(libusb_get_device_address(dev)));
    const int fd = ::open(node, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    ::close(fd);
    return 0;
}

void CFtdi::setBackendForTesting(Backend* testBackend)
{
    g_backend.store(testBackend ? testBackend : &g_libftdi);
}

void CFtdi::resetAccessMessageForTesting()
{
    g_accessMessageShown.store(false);
}

// ---------------------------------------------------------------------------------------
// The access object

CFtdi::CFtdi() = default;
CFtdi::~CFtdi() = default;

int CFtdi::init()
{
    return ZQ_OK;
}

void CFtdi::deinit() {}

// Rails are found through the USB layer's rescan; there is nothing to poll here.
void CFtdi::update() {}

void CFtdi::addDeviceAddedCallback(const CCallback<ftdi_context*, CString, bool&>& callback)
{
    std::erase_if(m_deviceAddedCallbacks, [](const auto& c) { return c.isEmpty(); });
    m_deviceAddedCallbacks.push_back(callback);
}

void CFtdi::addDeviceRemovedCallback(const CCallback<ftdi_context*>& callback)
{
    std::erase_if(m_deviceRemovedCallbacks, [](const auto& c) { return c.isEmpty(); });
    m_deviceRemovedCallbacks.push_back(callback);
}

int CFtdi::openFtdiDevice(const std::shared_ptr<CUsbDevice>& device, FT_HANDLE& handle, CString& description,
                          const ChipFilter& accept)
{
    Backend& lib = backend();
    libusb_device* dev = device ? device->getNativeDev() : nullptr;
    if (!dev) {
        Logger() << QR_LOG_FUNCTION << ": no USB device to open";
        return -1;
    }
    ftdi_context* ftdi = lib.newContext();
    if (!ftdi) {
        return -18;
    }
    char manufacturer[256] = {};
    char product[256] = {};
    char serialNumber[256] = {};
    const int stringsResult = lib.getStrings(ftdi, dev, manufacturer, sizeof(manufacturer), product,
                                             sizeof(product), serialNumber, sizeof(serialNumber));
    if (stringsResult < 0) {
        Logger() << QR_LOG_FUNCTION << ": error getting strings from usb device, err = " << stringsResult << ":"
                 << lib.errorString(ftdi);
        // Reading the strings opens the device: a refusal shows here first.
        if (lib.nodeAccessError(dev) == EACCES) {
            reportAccessRefused();
        }
        lib.freeContext(ftdi);
        return -1;
    }
    description = CString(product);
    if (accept && !accept(description, CString(serialNumber))) {
        // Not a rail's chip: it stays with the system's own serial driver, untouched.
        Logger() << QR_LOG_FUNCTION << "Not a focus rail, left alone:" << description;
        lib.freeContext(ftdi);
        return -1;
    }
    Logger() << QR_LOG_FUNCTION << "Attempting to open FTDI device" << description;

    // libftdi detaches the system's serial driver from the chip it opens; it is attached
    // again when the chip is released, so a chip that turns out not to be a rail comes
    // back as the serial port it was.
    ftdi->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
    const int openResult = lib.openDev(ftdi, dev);
    if (openResult == 0) {
        handle = ftdi;
        return ZQ_OK;
    }
    Logger() << QR_LOG_FUNCTION << ": error opening usb device, err = " << openResult << ":" << lib.errorString(ftdi);
    const bool refused = lib.nodeAccessError(dev) == EACCES;
    lib.freeContext(ftdi);
    if (refused) {
        reportAccessRefused();
        return -1;
    }
    // -6: the chip's reset failed, which a retry does not mend.
    return openResult == -6 ? -1 : -18;
}

void CFtdi::close(FT_HANDLE handle)
{
    if (!handle) {
        triggerAssertion("handle", QR_ASSERT_FUNCTION, "src/steppers/ftdi/cftdi", 200);
        return;
    }
    // Freeing the context alone closes the device without releasing its interface: libusb
    // then never attaches the serial driver again, and the adapter is gone until it is
    // plugged in again. Releasing first gives it back (the chip was opened with the driver
    // to be attached again on release).
    const int closed = backend().usbClose(handle);
    if (closed < 0) {
        Logger() << QR_LOG_FUNCTION << ": the chip's interface could not be released, err ="
                 << closed;
    }
    backend().freeContext(handle);
}

bool CFtdi::givesDriverBack(FT_HANDLE handle)
{
    return handle && handle->module_detach_mode == AUTO_DETACH_REATACH_SIO_MODULE;
}

int CFtdi::FT_Write(FT_HANDLE handle, unsigned char* data, int size, int* written)
{
    const int result = backend().writeData(handle, data, size);
    if (result < 0) {
        Logger() << QR_LOG_FUNCTION
                 << ": failed to write data, error: " << result;
        return result;
    }
    if (written) {
        *written = result;
    }
    return 0;
}

int CFtdi::FT_Read(FT_HANDLE handle, unsigned char* data, int size, int* read)
{
    const int result = backend().readData(handle, data, size);
    if (result < 0) {
        Logger() << QR_LOG_FUNCTION
                 << ": failed to read data, error: " << result;
        return result;
    }
    if (read) {
        *read = result;
    }
    return 0;
}

int CFtdi::FT_ReadAll(FT_HANDLE handle, unsigned char* data, int size, int timeoutMs, int* read)
{
    int got = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got < size) {
        int n = 0;
        const int rc = FT_Read(handle, data + got, size - got, &n);
        if (rc != 0) {
            return rc;
        }
        if (n < 0 || n > size - got) {
            return -1;
        }
        got += n;
        if (got < size) {
            if (std::chrono::steady_clock::now() >= deadline) {
                break;
            }
            if (n == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    }
    if (read) {
        *read = got;
    }
    return 0;
}

int CFtdi::Backend::setLine8N1(ftdi_context* ftdi) { return ftdi_set_line_property(ftdi, BITS_8, STOP_BIT_1, NONE); }
int CFtdi::Backend::disableFlowControl(ftdi_context* ftdi) { return ftdi_setflowctrl(ftdi, SIO_DISABLE_FLOW_CTRL); }
int CFtdi::FT_SetLine8N1(FT_HANDLE handle) { return backend().setLine8N1(handle); }
int CFtdi::FT_DisableFlowControl(FT_HANDLE handle) { return backend().disableFlowControl(handle); }

int CFtdi::FT_ResetDevice(FT_HANDLE handle) { return backend().usbReset(handle); }
int CFtdi::FT_SetBaudRate(FT_HANDLE handle, int baud) { return backend().setBaudrate(handle, baud); }

int CFtdi::FT_SetTimeouts(FT_HANDLE handle, int readTimeoutMs, int writeTimeoutMs)
{
    handle->usb_read_timeout = readTimeoutMs;
    handle->usb_write_timeout = writeTimeoutMs;
    return 0;
}

int CFtdi::FT_SetBitMode(FT_HANDLE handle, unsigned char mask, unsigned char mode)
{
    return backend().setBitmode(handle, mask, mode);
}

int CFtdi::purgeBuffers(FT_HANDLE handle) { return backend().purgeBuffers(handle); }
