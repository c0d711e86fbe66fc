#include "cusb.h"

#include <libusb.h>

#include <algorithm>

#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/zqerrors.h"
#include "core/logfunction.h"

namespace {

const char* const kFile = "src/cusb";
constexpr unsigned kTransferTimeoutMs = 10000;

CByteArray extraBytes(const unsigned char* extra, int length)
{
    return extra && length > 0 ? CByteArray(extra, size_t(length)) : CByteArray();
}

} // namespace

// ---------------------------------------------------------------------------
// CUsbDevice

const DEVICEDESCR& CUsbDevice::deviceDescription() const
{
    static const DEVICEDESCR empty;
    return m_devOs ? m_devOs->deviceDescription() : empty;
}

tagConfigDescr CUsbDevice::deviceConfig(int index) const
{
    return m_devOs ? m_devOs->deviceConfig(index) : tagConfigDescr();
}

// ---------------------------------------------------------------------------
// CUsb

int CUsb::beginWork()
{
    const int r = createOs();
    return r != ZQ_OK ? r : init();
}

int CUsb::endWork()
{
    // The backend's destructor releases libusb when the last reference goes.
    m_usbOs.reset();
    return ZQ_OK;
}

int CUsb::createOs()
{
    std::shared_ptr<IUsbOs> usbOs = std::make_shared<CUsbOsLib>();
    if (!usbOs.get()) {
        triggerAssertion_x("usbOs.get()", "usbOs not created", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return ZQ_ERR_ALLOC;
    }
    usbOs->setUsb(weak_from_this());
    m_usbOs = usbOs;
    return ZQ_OK;
}

int CUsb::init()
{
    if (!m_usbOs.get()) {
        triggerAssertion_x("m_usbOs.get()", "Failed to initialize CUsb: m_usbOs is null", QR_ASSERT_FUNCTION, kFile,
                           __LINE__);
        return ZQ_ERR_STATE;
    }
    return m_usbOs->init();
}

int CUsb::deinit()
{
    return m_usbOs ? m_usbOs->deinit() : ZQ_ERR_STATE;
}

int CUsb::updateDeviceList()
{
    return m_usbOs ? m_usbOs->updateDeviceList() : ZQ_OK;
}

int CUsb::numDevices() const
{
    return m_usbOs ? m_usbOs->numDevices() : 0;
}

std::shared_ptr<CUsbDevice> CUsb::deviceByOrd(int index)
{
    return m_usbOs ? m_usbOs->deviceByOrd(index) : nullptr;
}

std::shared_ptr<CUsbDevice> CUsb::deviceByBaseParam(unsigned char bus, unsigned char port, unsigned short vendor,
                                                    unsigned short product)
{
    return m_usbOs ? m_usbOs->deviceByBaseParam(bus, port, vendor, product, nullptr) : nullptr;
}

std::shared_ptr<CUsbDevice> CUsb::findDevice(const std::shared_ptr<CUsbDevice>& device, int* index)
{
    return m_usbOs ? m_usbOs->findDevice(device, index) : nullptr;
}

// ---------------------------------------------------------------------------
// CUsbOsLib

CUsbOsLib::~CUsbOsLib()
{
    if (m_inited) {
        deinit();
    }
}

int CUsbOsLib::init()
{
    if (m_inited) {
        return ZQ_OK;
    }
    const int r = libusb_init(&m_context);
    if (r != LIBUSB_SUCCESS) {
        Logger() << QR_LOG_FUNCTION << "libusb_init failed with error" << r;
        m_context = nullptr;
        return ZQ_ERR_USB_LIBRARY;
    }
    m_inited = true;
    return ZQ_OK;
}

void CUsbOsLib::releaseList()
{
    if (m_list) {
        libusb_free_device_list(m_list, 1);
        m_list = nullptr;
        m_listCount = 0;
    }
}

int CUsbOsLib::deinit()
{
    if (!m_inited) {
        return ZQ_ERR_STATE;
    }
    releaseList();
    // The device objects hold libusb references: drop them before the context ends. A
    // listener that still holds a device keeps its identity, without a native device.
    for (const auto& weak : m_made) {
        if (auto os = weak.lock()) {
            os->releaseNative();
        }
    }
    m_made.clear();
    m_devices.clear();
    libusb_exit(m_context);
    m_context = nullptr;
    m_inited = false;
    return ZQ_OK;
}

std::shared_ptr<CUsbDevice> CUsbOsLib::deviceByOrd(int index)
{
    if (index < 0 || index >= int(m_devices.size())) {
        return nullptr;
    }
    return m_devices[size_t(index)];
}

std::shared_ptr<CUsbDevice> CUsbOsLib::deviceByBaseParam(unsigned char bus, unsigned char port, unsigned short vendor,
                                                         unsigned short product, int* index)
{
    for (size_t i = 0; i < m_devices.size(); ++i) {
        const std::shared_ptr<IUsbDevOs>& os = m_devices[i] ? m_devices[i]->devOs() : nullptr;
        if (os && os->bus() == bus && os->port() == port && os->vendor() == vendor && os->product() == product) {
            if (index) {
                *index = int(i);
            }
            return m_devices[i];
        }
    }
    return nullptr;
}

std::shared_ptr<CUsbDevice> CUsbOsLib::findDevice(const std::shared_ptr<CUsbDevice>& device, int* index)
{
    if (!device) {
        return nullptr;
    }
    for (size_t i = 0; i < m_devices.size(); ++i) {
        const std::shared_ptr<CUsbDevice>& d = m_devices[i];
        if (d && d->bus() == device->bus() && d->port() == device->port() && d->vendor() == device->vendor() &&
            d->product() == device->product()) {
            if (index) {
                *index = int(i);
            }
            return d;
        }
    }
    return nullptr;
}

int CUsbOsLib::updateDeviceList()
{
    if (!m_inited) {
        return ZQ_OK;
    }
    // Safe even when the new list cannot be had: every device object keeps its own
    // reference to its native device.
    releaseList();
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(m_context, &list);
    if (count < 0 || !list) {
        Logger() << QR_LOG_FUNCTION << ": libusb_get_device_list returned error"
                 << int(count);
        return ZQ_ERR_USB_LIBRARY;
    }
    m_list = list;
    m_listCount = count;

    std::vector<int> notSeen(m_devices.size());
    for (size_t i = 0; i < notSeen.size(); ++i) {
        notSeen[i] = int(i);
    }
    std::shared_ptr<CUsb> facade = usb();
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* native = list[i];
        if (!native) {
            continue;
        }
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(native, &descriptor) != LIBUSB_SUCCESS) {
            continue;
        }
        int index = -1;
        std::shared_ptr<CUsbDevice> found =
            deviceByBaseParam(libusb_get_bus_number(native), libusb_get_device_address(native), descriptor.idVendor,
                              descriptor.idProduct, &index);
        if (!found) {
            auto os = std::make_shared<CUsbDevOsLib>();
            os->setDeviceLibUsb(native);
            m_made.erase(std::remove_if(m_made.begin(), m_made.end(), [](const auto& w) { return w.expired(); }),
                         m_made.end());
            m_made.push_back(os);
            auto device = std::make_shared<CUsbDevice>(os);
            m_devices.push_back(device);
            if (facade) {
                facade->onDeviceAdded(device);
            }
            continue;
        }
        if (auto os = std::dynamic_pointer_cast<CUsbDevOsLib>(found->devOs())) {
            os->setDeviceLibUsb(native);
        }
        auto it = std::find(notSeen.begin(), notSeen.end(), index);
        if (it != notSeen.end()) {
            notSeen.erase(it);
        }
    }
    for (auto it = notSeen.rbegin(); it != notSeen.rend(); ++it) {
        if (*it >= int(m_devices.size())) {
            continue;
        }
        std::shared_ptr<CUsbDevice> gone = m_devices[size_t(*it)];
        gone->setDead();
        if (facade) {
            facade->onDeviceRemoved(gone);
        }
        // A listener may have changed the table: erase the object itself, not a position.
        auto pos = std::find(m_devices.begin(), m_devices.end(), gone);
        if (pos != m_devices.end()) {
            m_devices.erase(pos);
        }
    }
    return ZQ_OK;
}

// ---------------------------------------------------------------------------
// CUsbDevOsLib

CUsbDevOsLib::~CUsbDevOsLib()
{
    releaseNative();
}

void CUsbDevOsLib::releaseNative()
{
    if (m_handle) {
        libusb_close(m_handle);
        m_handle = nullptr;
    }
    if (m_device) {
        libusb_unref_device(m_device);
        m_device = nullptr;
    }
}

void CUsbDevOsLib::setDeviceLibUsb(libusb_device* device)
{
    if (device != m_device) {
        if (device) {
            libusb_ref_device(device);
        }
        if (m_device) {
            libusb_unref_device(m_device);
        }
        m_device = device;
    }
    readBaseParams();
}

void CUsbDevOsLib::readBaseParams()
{
    if (!m_device) {
        return;
    }
    m_bus = libusb_get_bus_number(m_device);
    m_address = libusb_get_device_address(m_device);
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(m_device, &descriptor) == LIBUSB_SUCCESS) {
        m_vendor = descriptor.idVendor;
        m_product = descriptor.idProduct;
    }
}

bool CUsbDevOsLib::operator==(const IUsbDevOs* other) const
{
    return other && m_bus == other->bus() && m_address == other->port() && m_product == other->product() &&
           m_vendor == other->vendor();
}

const DEVICEDESCR& CUsbDevOsLib::deviceDescription() const
{
    if (m_description.valid) {
        return m_description;
    }
    libusb_device_descriptor d{};
    if (!m_device || libusb_get_device_descriptor(m_device, &d) != LIBUSB_SUCCESS) {
        Logger() << QR_LOG_FUNCTION
                 << ": failed to obtain device descriptor";
        return m_description;
    }
    DEVICEDESCR r;
    r.descriptorType = d.bDescriptorType;
    r.usbRelease = d.bcdUSB;
    r.deviceClass = d.bDeviceClass;
    r.deviceSubClass = d.bDeviceSubClass;
    r.deviceProtocol = d.bDeviceProtocol;
    r.maxPacketSize0 = d.bMaxPacketSize0;
    r.vendorId = d.idVendor;
    r.productId = d.idProduct;
    r.deviceRelease = d.bcdDevice;
    r.manufacturerIndex = d.iManufacturer;
    r.productIndex = d.iProduct;
    r.serialNumberIndex = d.iSerialNumber;
    r.numConfigurations = d.bNumConfigurations;
    r.valid = true;
    m_description = r;
    return m_description;
}

void CUsbDevOsLib::readConfigs()
{
    if (!m_description.valid || !m_configs.empty() || !m_device) {
        return;
    }
    for (int i = 0; i < m_description.numConfigurations; ++i) {
        libusb_config_descriptor* c = nullptr;
        if (libusb_get_config_descriptor(m_device, uint8_t(i), &c) != LIBUSB_SUCCESS || !c) {
            continue;
        }
        tagConfigDescr config;
        config.descriptorType = c->bDescriptorType;
        config.totalLength = c->wTotalLength;
        config.configurationValue = c->bConfigurationValue;
        config.configurationIndex = c->iConfiguration;
        config.attributes = c->bmAttributes;
        config.maxPower = c->MaxPower;
        for (int k = 0; k < c->bNumInterfaces; ++k) {
            const libusb_interface& iface = c->interface[k];
            tagInterface out;
            for (int a = 0; a < iface.num_altsetting; ++a) {
                const libusb_interface_descriptor& alt = iface.altsetting[a];
                tagIfaceDescr d;
                d.descriptorType = alt.bDescriptorType;
                d.interfaceNumber = alt.bInterfaceNumber;
                d.alternateSetting = alt.bAlternateSetting;
                d.interfaceClass = alt.bInterfaceClass;
                d.interfaceSubClass = alt.bInterfaceSubClass;
                d.interfaceProtocol = alt.bInterfaceProtocol;
                d.interfaceIndex = alt.iInterface;
                for (int e = 0; e < alt.bNumEndpoints; ++e) {
                    const libusb_endpoint_descriptor& ep = alt.endpoint[e];
                    ENDPOINT_DESCR endpoint;
                    endpoint.descriptorType = ep.bDescriptorType;
                    endpoint.endpointAddress = ep.bEndpointAddress;
                    endpoint.attributes = ep.bmAttributes;
                    endpoint.maxPacketSize = ep.wMaxPacketSize;
                    endpoint.interval = ep.bInterval;
                    endpoint.refresh = ep.bRefresh;
                    endpoint.synchAddress = ep.bSynchAddress;
                    d.endpoints.push_back(endpoint);
                }
                d.extra = extraBytes(alt.extra, alt.extra_length);
                out.altSettings.push_back(std::move(d));
            }
            config.interfaces.push_back(std::move(out));
        }
        config.extra = extraBytes(c->extra, c->extra_length);
        m_configs.push_back(std::move(config));
        libusb_free_config_descriptor(c);
    }
}

tagConfigDescr CUsbDevOsLib::deviceConfig(int index)
{
    readConfigs();
    if (index < 0 || index >= int(m_configs.size())) {
        return tagConfigDescr();
    }
    return m_configs[size_t(index)];
}

unsigned char CUsbDevOsLib::deviceClass()
{
    const DEVICEDESCR& d = deviceDescription();
    if (d.numConfigurations == 0) {
        return 0;
    }
    switch (d.deviceClass) {
    case 2:
    case 3:
    case 7:
    case 9:
        return d.deviceClass;
    default:
        break;
    }
    const tagConfigDescr config = deviceConfig(0);
    if (!config.interfaces.empty() && !config.interfaces.front().altSettings.empty()) {
        return config.interfaces.front().altSettings.front().interfaceClass;
    }
    return 0;
}

int CUsbDevOsLib::open()
{
    if (m_handle) {
        return ZQ_ERR_STATE;
    }
    const int r = m_device ? libusb_open(m_device, &m_handle) : LIBUSB_ERROR_NO_DEVICE;
    if (r != LIBUSB_SUCCESS) {
        Logger() << QR_LOG_FUNCTION << ": libusb error = " << r;
        m_handle = nullptr;
        return ZQ_ERR_USB_LIBRARY;
    }
    return ZQ_OK;
}

int CUsbDevOsLib::close()
{
    if (!m_handle) {
        return ZQ_ERR_STATE;
    }
    libusb_close(m_handle);
    m_handle = nullptr;
    return ZQ_OK;
}

int CUsbDevOsLib::setConfig(int config)
{
    if (!m_handle) {
        return ZQ_ERR_STATE;
    }
    return libusb_set_configuration(m_handle, config) == LIBUSB_SUCCESS ? ZQ_OK : ZQ_ERR_USB_LIBRARY;
}

int CUsbDevOsLib::claimInterface(int iface)
{
    if (!m_handle) {
        return ZQ_ERR_STATE;
    }
    return libusb_claim_interface(m_handle, iface) == LIBUSB_SUCCESS ? ZQ_OK : ZQ_ERR_USB_LIBRARY;
}

int CUsbDevOsLib::releaseInterface(int iface)
{
    if (!m_handle) {
        return ZQ_ERR_STATE;
    }
    return libusb_release_interface(m_handle, iface) == LIBUSB_SUCCESS ? ZQ_OK : ZQ_ERR_USB_LIBRARY;
}

int CUsbDevOsLib::writeBulk(unsigned char endpoint, const void* data, int length)
{
    if (length == 0) {
        return ZQ_OK;
    }
    if (!data || length < 0) {
        return ZQ_ERR_ARGUMENT;
    }
    if (!m_handle) {
        return ZQ_ERR_STATE;
    }
    auto* bytes = static_cast<unsigned char*>(const_cast<void*>(data));
    int sent = 0;
    while (sent < length) {
        int moved = 0;
        const int r = libusb_bulk_transfer(m_handle, endpoint, bytes + sent, length - sent, &moved, kTransferTimeoutMs);
        if (r != LIBUSB_SUCCESS) {
            Logger() << QR_LOG_FUNCTION
                     << "libusb_bulk_transfer returned error " << r;
            return ZQ_ERR_USB_LIBRARY;
        }
        if (moved <= 0) {
            // Nothing moved without an error: stop rather than loop for good.
            return ZQ_ERR_USB_LIBRARY;
        }
        sent += moved;
    }
    return ZQ_OK;
}

int CUsbDevOsLib::readBulk(unsigned char endpoint, void* data, int length)
{
    if (length == 0) {
        return ZQ_OK;
    }
    if (!data || length < 0) {
        return ZQ_ERR_ARGUMENT;
    }
    if (!m_handle) {
        return ZQ_ERR_STATE;
    }
    int got = 0;
    const int r =
        libusb_bulk_transfer(m_handle, endpoint, static_cast<unsigned char*>(data), length, &got, kTransferTimeoutMs);
    if (r != LIBUSB_SUCCESS) {
        Logger() << QR_LOG_FUNCTION << ": libusb_bulk_transfer error = " << r;
        return r == LIBUSB_ERROR_TIMEOUT ? ZQ_ERR_USB_TIMEOUT : ZQ_ERR_USB_LIBRARY;
    }
    return got;
}

int CUsbDevOsLib::controlTransfer(unsigned char requestType, unsigned char request, unsigned short value,
                                  unsigned short index, void* data, unsigned short length)
{
    if (!m_handle) {
        return ZQ_ERR_STATE;
    }
    if (!data && length) {
        return ZQ_ERR_ARGUMENT;
    }
    const int r = libusb_control_transfer(m_handle, requestType, request, value, index, static_cast<unsigned char*>(data),
                                          length, kTransferTimeoutMs);
    if (r != int(length)) {
        Logger() << QR_LOG_FUNCTION
                 << "Error performing USB control transfer, err = " << r;
        return ZQ_ERR_USB_LIBRARY;
    }
    return ZQ_OK;
}
