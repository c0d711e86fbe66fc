#pragma once
// The USB device layer: the devices on the computer's USB buses through libusb, a table of
// those present, announcements as they come and go, and descriptors, opening, claiming and
// bulk and control transfers for the listeners (the focus rails' FTDI transports).

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "callback/callback.h"
#include "ccamcoreservices.h"
#include "core/cbytearray.h"

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;

// Results of this layer besides the ZQErrors codes.
constexpr int ZQ_ERR_USB_LIBRARY = -14;   // a libusb call failed
constexpr int ZQ_ERR_USB_TIMEOUT = -15;   // a bulk read timed out

// The standard USB descriptors without their length bytes. The empty record stands for a
// missing descriptor.
struct DEVICEDESCR
{
    uint8_t descriptorType = 0;
    uint16_t usbRelease = 0;
    uint8_t deviceClass = 0;
    uint8_t deviceSubClass = 0;
    uint8_t deviceProtocol = 0;
    uint8_t maxPacketSize0 = 0;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t deviceRelease = 0;
    uint8_t manufacturerIndex = 0;
    uint8_t productIndex = 0;
    uint8_t serialNumberIndex = 0;
    uint8_t numConfigurations = 0;
    bool valid = false;
};

struct ENDPOINT_DESCR
{
    uint8_t descriptorType = 0;
    uint8_t endpointAddress = 0;
    uint8_t attributes = 0;
    uint16_t maxPacketSize = 0;
    uint8_t interval = 0;
    uint8_t refresh = 0;
    uint8_t synchAddress = 0;
    CByteArray extra;
};

struct tagIfaceDescr
{
    uint8_t descriptorType = 0;
    uint8_t interfaceNumber = 0;
    uint8_t alternateSetting = 0;
    uint8_t interfaceClass = 0;
    uint8_t interfaceSubClass = 0;
    uint8_t interfaceProtocol = 0;
    uint8_t interfaceIndex = 0;
    std::vector<ENDPOINT_DESCR> endpoints;
    CByteArray extra;
};

struct tagInterface
{
    std::vector<tagIfaceDescr> altSettings;
};

struct tagConfigDescr
{
    uint8_t descriptorType = 0;
    uint16_t totalLength = 0;
    uint8_t configurationValue = 0;
    uint8_t configurationIndex = 0;
    uint8_t attributes = 0;
    uint8_t maxPower = 0;
    std::vector<tagInterface> interfaces;
    CByteArray extra;
};

class CUsb;
class CUsbDevice;
class CUsbDevOsLib;

// One device as the OS backend sees it.
class IUsbDevOs : public enable_shared_from_this_nothrow<IUsbDevOs>
{
public:
    virtual ~IUsbDevOs() = default;
    virtual bool operator==(const IUsbDevOs* other) const = 0;
    virtual unsigned char bus() const = 0;
    // The device's address on its bus (not a hub port).
    virtual unsigned char port() const = 0;
    virtual unsigned short vendor() const = 0;
    virtual unsigned short product() const = 0;
    virtual const DEVICEDESCR& deviceDescription() const = 0;
    virtual tagConfigDescr deviceConfig(int index) = 0;
    virtual unsigned char deviceClass() = 0;
    virtual int open() = 0;
    virtual int close() = 0;
    virtual int setConfig(int config) = 0;
    virtual int claimInterface(int iface) = 0;
    virtual int releaseInterface(int iface) = 0;
    virtual int writeBulk(unsigned char endpoint, const void* data, int length) = 0;
    virtual int readBulk(unsigned char endpoint, void* data, int length) = 0;
    virtual int controlTransfer(unsigned char requestType, unsigned char request, unsigned short value,
                                unsigned short index, void* data, unsigned short length) = 0;
    virtual libusb_device* getNativeDev() const = 0;
};

// The OS backend: the device table and the scan.
class IUsbOs : public enable_shared_from_this_nothrow<IUsbOs>
{
public:
    virtual ~IUsbOs() = default;
    virtual void setUsb(const std::weak_ptr<CUsb>& usb) = 0;
    virtual std::shared_ptr<CUsb> usb() = 0;
    virtual int init() = 0;
    virtual int deinit() = 0;
    virtual bool isInited() const = 0;
    virtual int updateDeviceList() = 0;
    virtual int numDevices() const = 0;
    virtual std::shared_ptr<CUsbDevice> deviceByOrd(int index) = 0;
    virtual std::shared_ptr<CUsbDevice> deviceByBaseParam(unsigned char bus, unsigned char port, unsigned short vendor,
                                                          unsigned short product, int* index) = 0;
    virtual std::shared_ptr<CUsbDevice> findDevice(const std::shared_ptr<CUsbDevice>& device, int* index) = 0;
};

// What every backend shares: the inited flag and the link to the facade.
class CUsbOs : public IUsbOs
{
public:
    void setUsb(const std::weak_ptr<CUsb>& usb) override { m_usb = usb; }
    std::shared_ptr<CUsb> usb() override { return m_usb.lock(); }
    bool isInited() const override { return m_inited; }

protected:
    bool m_inited = false;
    std::weak_ptr<CUsb> m_usb;
};

// One device as its users see it.
class CUsbDevice
{
public:
    explicit CUsbDevice(const std::shared_ptr<IUsbDevOs>& devOs) : m_devOs(devOs) {}

    unsigned char bus() const { return m_devOs ? m_devOs->bus() : 0; }
    unsigned char port() const { return m_devOs ? m_devOs->port() : 0; }
    unsigned short vendor() const { return m_devOs ? m_devOs->vendor() : 0; }
    unsigned short product() const { return m_devOs ? m_devOs->product() : 0; }
    unsigned char deviceClass() const { return m_devOs ? m_devOs->deviceClass() : 0; }
    const DEVICEDESCR& deviceDescription() const;
    tagConfigDescr deviceConfig(int index) const;
    int open() { return m_devOs ? m_devOs->open() : 0; }
    int close() { return m_devOs ? m_devOs->close() : 0; }
    int setConfig(int config) { return m_devOs ? m_devOs->setConfig(config) : 0; }
    int claimInterface(int iface) { return m_devOs ? m_devOs->claimInterface(iface) : 0; }
    int releaseInterface(int iface) { return m_devOs ? m_devOs->releaseInterface(iface) : 0; }
    int writeBulk(unsigned char endpoint, const void* data, int length)
    {
        return m_devOs ? m_devOs->writeBulk(endpoint, data, length) : 0;
    }
    int readBulk(unsigned char endpoint, void* data, int length)
    {
        return m_devOs ? m_devOs->readBulk(endpoint, data, length) : 0;
    }
    int controlTransfer(unsigned char requestType, unsigned char request, unsigned short value, unsigned short index,
                        void* data, unsigned short length)
    {
        return m_devOs ? m_devOs->controlTransfer(requestType, request, value, index, data, length) : 0;
    }
    libusb_device* getNativeDev() const { return m_devOs ? m_devOs->getNativeDev() : nullptr; }

    const std::shared_ptr<IUsbDevOs>& devOs() const { return m_devOs; }
    void setDead() { m_dead = true; }
    bool isDead() const { return m_dead; }
    bool operator==(const CUsbDevice& other) const { return m_devOs == other.m_devOs; }

private:
    std::shared_ptr<IUsbDevOs> m_devOs;
    bool m_dead = false;
};

// The libusb backend.
class CUsbOsLib : public CUsbOs
{
public:
    CUsbOsLib() = default;
    ~CUsbOsLib() override;

    int init() override;
    int deinit() override;
    int updateDeviceList() override;
    int numDevices() const override { return int(m_devices.size()); }
    std::shared_ptr<CUsbDevice> deviceByOrd(int index) override;
    std::shared_ptr<CUsbDevice> deviceByBaseParam(unsigned char bus, unsigned char port, unsigned short vendor,
                                                  unsigned short product, int* index) override;
    std::shared_ptr<CUsbDevice> findDevice(const std::shared_ptr<CUsbDevice>& device, int* index) override;

private:
    void releaseList();

    libusb_context* m_context = nullptr;
    libusb_device** m_list = nullptr;
    ssize_t m_listCount = 0;
    std::vector<std::shared_ptr<CUsbDevice>> m_devices;
    // Every device object made, also those a listener still holds after they left the
    // table: their libusb references are dropped before the context ends.
    std::vector<std::weak_ptr<CUsbDevOsLib>> m_made;
};

// One device over libusb. It holds a libusb reference to its native device, so the pointer
// stays valid whatever the scans do.
class CUsbDevOsLib : public IUsbDevOs
{
public:
    CUsbDevOsLib() = default;
    ~CUsbDevOsLib() override;

    bool operator==(const IUsbDevOs* other) const override;
    unsigned char bus() const override { return m_bus; }
    unsigned char port() const override { return m_address; }
    unsigned short vendor() const override { return m_vendor; }
    unsigned short product() const override { return m_product; }
    const DEVICEDESCR& deviceDescription() const override;
    tagConfigDescr deviceConfig(int index) override;
    unsigned char deviceClass() override;
    int open() override;
    int close() override;
    int setConfig(int config) override;
    int claimInterface(int iface) override;
    int releaseInterface(int iface) override;
    int writeBulk(unsigned char endpoint, const void* data, int length) override;
    int readBulk(unsigned char endpoint, void* data, int length) override;
    int controlTransfer(unsigned char requestType, unsigned char request, unsigned short value, unsigned short index,
                        void* data, unsigned short length) override;
    libusb_device* getNativeDev() const override { return m_device; }

    void setDeviceLibUsb(libusb_device* device);
    // Closes the handle and drops the libusb reference; the identity stays readable.
    void releaseNative();
    libusb_device* deviceLibUsb() const { return m_device; }
    void readBaseParams();

private:
    void readConfigs();

    libusb_device* m_device = nullptr;
    uint8_t m_bus = 0;
    uint8_t m_address = 0;
    uint16_t m_vendor = 0;
    uint16_t m_product = 0;
    mutable DEVICEDESCR m_description;
    std::vector<tagConfigDescr> m_configs;
    libusb_device_handle* m_handle = nullptr;
};

// The facade owned by the camera-core root.
class CUsb : public enable_shared_from_this_nothrow<CUsb>, public ICamUsb
{
public:
    using DeviceSignal = CSignal<std::shared_ptr<CUsbDevice>>;

    CUsb() = default;
    ~CUsb() override = default;

    int beginWork() override;
    int endWork() override;
    int createOs();
    int init();
    int deinit();
    int updateDeviceList() override;
    int numDevices() const;
    std::shared_ptr<CUsbDevice> deviceByOrd(int index);
    std::shared_ptr<CUsbDevice> deviceByBaseParam(unsigned char bus, unsigned char port, unsigned short vendor,
                                                  unsigned short product);
    std::shared_ptr<CUsbDevice> findDevice(const std::shared_ptr<CUsbDevice>& device, int* index);
    std::shared_ptr<IUsbOs> getOs() const { return m_usbOs; }

    void onDeviceAdded(std::shared_ptr<CUsbDevice> device) { m_signalDeviceAdded.invoke(device); }
    void onDeviceRemoved(std::shared_ptr<CUsbDevice> device) { m_signalDeviceRemoved.invoke(device); }
    DeviceSignal& signalDeviceAdded() { return m_signalDeviceAdded; }
    DeviceSignal& signalDeviceRemoved() { return m_signalDeviceRemoved; }

    // Little-endian (device) byte order. The pointer forms need no alignment.
    static uint16_t htod16(uint16_t v);
    static uint32_t htod32(uint32_t v);
    static uint16_t dtoh16(uint16_t v);
    static uint32_t dtoh32(uint32_t v);
    static void htod16a(unsigned char* a, uint16_t v);
    static void htod32a(unsigned char* a, uint32_t v);
    static uint16_t dtoh16a(const unsigned char* a);
    static uint32_t dtoh32a(const unsigned char* a);
    static uint64_t dtoh64a(const unsigned char* a);

private:
    std::shared_ptr<IUsbOs> m_usbOs;
    DeviceSignal m_signalDeviceAdded;
    DeviceSignal m_signalDeviceRemoved;
};

// Cursor functions: one little-endian value at the cursor, which moves past it.
short USBReadShort(unsigned char** cursor);
void USBWriteShort(unsigned char** cursor, short value);
unsigned short USBReadUnsignedShort(unsigned char const** cursor);
void USBWriteUnsignedShort(unsigned char** cursor, unsigned short value);
int USBReadInt(unsigned char** cursor);
void USBWriteInt(unsigned char** cursor, int value);
unsigned int USBReadUnsignedInt(unsigned char const** cursor);
void USBWriteUnsignedInt(unsigned char** cursor, unsigned int value);
long long USBReadLongLong(unsigned char** cursor);
void USBWriteLongLong(unsigned char** cursor, long long value);
unsigned long long USBReadUnsignedLongLong(unsigned char** cursor);
void USBWriteUnsignedLongLong(unsigned char** cursor, unsigned long long value);
