#pragma once
// Access to the FTDI USB-serial chips inside focus rails, over libftdi: opens a chip that the
// USB layer reported and offers thin operations on the open handle.

#include <functional>
#include <memory>
#include <vector>

#include "callback/callback.h"
#include "ccamcoreservices.h"
#include "text/cstring.h"

struct ftdi_context;
struct libusb_device;
class CUsbDevice;

using FT_HANDLE = ftdi_context*;

class CFtdi : public ICamFtdi
{
public:
    // The udev rule that lets the logged-in user open FTDI rails; named in the message shown
    // when access to a chip is refused.
    static constexpr const char* kUdevRule = "scripts/udev/61-quorvanremote-ftdi.rules";

    // The libftdi calls, replaceable in tests (no chip needed).
    class Backend
    {
    public:
        virtual ~Backend() = default;
        virtual ftdi_context* newContext();
        virtual void freeContext(ftdi_context* ftdi);
        // Releases the chip's interface and closes its USB device; releasing is what gives
        // the chip back to the system's serial driver.
        virtual int usbClose(ftdi_context* ftdi);
        virtual int getStrings(ftdi_context* ftdi, libusb_device* dev, char* manufacturer, int mnfLen,
                               char* description, int descLen, char* serial, int serialLen);
        virtual int openDev(ftdi_context* ftdi, libusb_device* dev);
        virtual const char* errorString(ftdi_context* ftdi);
        // 0, or the errno of opening the device's node (EACCES when the user may not).
        virtual int nodeAccessError(libusb_device* dev);
        virtual int writeData(ftdi_context* ftdi, const unsigned char* data, int size);
        virtual int readData(ftdi_context* ftdi, unsigned char* data, int size);
        virtual int usbReset(ftdi_context* ftdi);
        virtual int setBaudrate(ftdi_context* ftdi, int baud);
        virtual int setBitmode(ftdi_context* ftdi, unsigned char mask, unsigned char mode);
        virtual int purgeBuffers(ftdi_context* ftdi);
        // 8 data bits, one stop bit, no parity; flow control off.
        virtual int setLine8N1(ftdi_context* ftdi);
        virtual int disableFlowControl(ftdi_context* ftdi);
    };

    CFtdi();
    ~CFtdi() override;

    int init() override;
    void deinit() override;
    void update() override;

    void addDeviceAddedCallback(const CCallback<ftdi_context*, CString, bool&>& callback);
    void addDeviceRemovedCallback(const CCallback<ftdi_context*>& callback);
    size_t deviceAddedCallbackCount() const { return m_deviceAddedCallbacks.size(); }
    size_t deviceRemovedCallbackCount() const { return m_deviceRemovedCallbacks.size(); }

    // Decides from a chip's USB strings, read before the chip is opened, whether it may be
    // opened at all.
    using ChipFilter = std::function<bool(const CString& description, const CString& serialNumber)>;

    // 0 with the open chip in `handle`; -1 when it cannot be opened (final: its strings
    // are unreadable, `accept` refused it, or access is refused); -18 for a failure worth
    // retrying. A chip `accept` refuses is never opened, so the system's own serial driver
    // keeps it; a chip that is opened gets that driver back when it is closed again.
    static int openFtdiDevice(const std::shared_ptr<CUsbDevice>& device, FT_HANDLE& handle, CString& description,
                              const ChipFilter& accept = ChipFilter());
    // Releases the open chip, which gives it back to the system's serial driver, and frees
    // the handle.
    static void close(FT_HANDLE handle);
    // Whether releasing the open chip gives it back to the system's own serial driver.
    static bool givesDriverBack(FT_HANDLE handle);
    static int FT_Write(FT_HANDLE handle, unsigned char* data, int size, int* written);
    static int FT_Read(FT_HANDLE handle, unsigned char* data, int size, int* read);
    // Reads until `size` bytes are in or `timeoutMs` has passed (a read answers what has
    // arrived so far), never past `size`. 0 with the count in `read`, or the failing read's
    // result.
    static int FT_ReadAll(FT_HANDLE handle, unsigned char* data, int size, int timeoutMs, int* read);
    static int FT_ResetDevice(FT_HANDLE handle);
    static int FT_SetBaudRate(FT_HANDLE handle, int baud);
    static int FT_SetTimeouts(FT_HANDLE handle, int readTimeoutMs, int writeTimeoutMs);
    static int FT_SetBitMode(FT_HANDLE handle, unsigned char mask, unsigned char mode);
    static int purgeBuffers(FT_HANDLE handle);
    static int FT_SetLine8N1(FT_HANDLE handle);
    static int FT_DisableFlowControl(FT_HANDLE handle);

    // Null restores libftdi. The backend must outlive its use.
    static void setBackendForTesting(Backend* backend);
    // Forgets that the access message was shown (tests).
    static void resetAccessMessageForTesting();

private:
    std::vector<CCallback<ftdi_context*, CString, bool&>> m_deviceAddedCallbacks;
    std::vector<CCallback<ftdi_context*>> m_deviceRemovedCallbacks;
};
