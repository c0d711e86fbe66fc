#include "steppers/csteppertransport.h"

#include <algorithm>
#include <cstring>

namespace {

class FtdiLine : public CRailLine
{
public:
    FtdiLine(FT_HANDLE handle, int timeoutMs) : m_handle(handle), m_timeoutMs(timeoutMs) {}
    bool discardInput() override { return CFtdi::purgeBuffers(m_handle) == 0; }
    bool write(const uint8_t* data, size_t size) override
    {
        int written = 0;
        return CFtdi::FT_Write(m_handle, const_cast<uint8_t*>(data), int(size), &written) == 0 &&
               written == int(size);
    }
    int read(uint8_t* data, size_t size, int timeoutMs) override
    {
        int got = 0;
        return CFtdi::FT_ReadAll(m_handle, data, int(size), timeoutMs, &got) == 0 ? got : -1;
    }
    int timeoutMs() const override { return m_timeoutMs; }

private:
    FT_HANDLE m_handle;
    int m_timeoutMs;
};

class SerialLine : public CRailLine
{
public:
    SerialLine(CSerialPort& port, int timeoutMs) : m_port(port), m_timeoutMs(timeoutMs) {}
    bool discardInput() override
    {
        m_port.discardInput();
        return true;
    }
    bool write(const uint8_t* data, size_t size) override { return m_port.write(data, size) == size; }
    int read(uint8_t* data, size_t size, int timeoutMs) override
    {
        const CByteArray got = m_port.read(size, uint32_t(timeoutMs));
        if (m_port.lastTransferFailed() || got.getSize() > size) {
            return -1;
        }
        if (got.getSize() > 0) {
            std::memcpy(data, got.getData(), got.getSize());
        }
        return int(got.getSize());
    }
    int timeoutMs() const override { return m_timeoutMs; }

private:
    CSerialPort& m_port;
    int m_timeoutMs;
};

} // namespace

CTransportDevice::~CTransportDevice() = default;

railexchange::Result CTransportDeviceFtdi::exchange(const railexchange::Request& request,
                                                    const railexchange::Request& resync, const CString& who)
{
    if (!m_handle) {
        return railexchange::Result();
    }
    const int timeoutMs = m_timeoutMs.load();
    CFtdi::FT_SetTimeouts(m_handle, timeoutMs, timeoutMs);
    FtdiLine line(m_handle, timeoutMs);
    return railexchange::exchange(line, m_sync, request, resync, who);
}

railexchange::Result CTransportDeviceCom::exchange(const railexchange::Request& request,
                                                   const railexchange::Request& resync, const CString& who)
{
    if (!m_port.isOpen()) {
        m_port.open();
    }
    SerialLine line(m_port, int(m_port.timeoutMs()));
    return railexchange::exchange(line, m_sync, request, resync, who);
}

CStepperTransport::CStepperTransport() = default;

CStepperTransport::~CStepperTransport()
{
    releaseCallbacks();
}

void CStepperTransport::init() {}
void CStepperTransport::deinit() {}
void CStepperTransport::close(const std::shared_ptr<CFocusDevice>&) {}
void CStepperTransport::update(float) {}
void CStepperTransport::resetLink(const std::shared_ptr<CFocusDevice>&) {}

int railError(railexchange::Outcome outcome)
{
    switch (railexchange::failureOf(outcome)) {
    case railexchange::Failure::None:
        return ZQ_ERR_FAILED;
    case railexchange::Failure::Lost:
        return ZQ_ERR_NOT_CONNECTED;
    case railexchange::Failure::NotAnswering:
        break;
    }
    return ZQ_ERR_TIMEOUT;
}

std::shared_ptr<CTransportDevice> CStepperTransport::linkOf(const std::shared_ptr<CFocusDevice>& device) const
{
    const auto it = m_devices.find(device);
    return it == m_devices.end() ? nullptr : it->second;
}

bool CStepperTransport::mayProbeSerialPort(const CSerialPort::PortInfo& port,
                                           const std::vector<std::pair<uint16_t, uint16_t>>& knownIds,
                                           const std::vector<CString>& userEnabledPorts)
{
    if (std::find(userEnabledPorts.begin(), userEnabledPorts.end(), port.port) != userEnabledPorts.end()) {
        return true;
    }
    if (port.vendorId == 0 && port.productId == 0) {
        return false;
    }
    return std::find(knownIds.begin(), knownIds.end(), std::make_pair(port.vendorId, port.productId)) !=
           knownIds.end();
}

void CStepperTransport::attachDevice(const std::shared_ptr<CFocusDevice>& device,
                                     const std::shared_ptr<CTransportDevice>& link)
{
    if (!device) {
        return;
    }
    m_devices[device] = link;
    device->init();
    signalDeviceAdded.invoke(device);
}

CFocusDeviceStepper::CFocusDeviceStepper() = default;
CFocusDeviceStepper::~CFocusDeviceStepper() = default;

void CFocusDeviceStepper::setError(int error)
{
    const int was = m_error.exchange(error);
    if ((was != 0) != (error != 0)) {
        signalServiceChanged().invoke(std::static_pointer_cast<CFocusDevice>(shared_from_this_nothrow()));
    }
}

void CFocusDeviceStepper::startAfresh()
{
    processResults();
    m_stopping = false;
    m_moving = false;
    setError(0);
}

bool CStepperTransport::isAttached(const std::shared_ptr<CUsbDevice>& device) const
{
    for (const auto& entry : m_devices) {
        const auto* ftdi = dynamic_cast<const CTransportDeviceFtdi*>(entry.second.get());
        if (ftdi && ftdi->m_usbDevice.lock() == device) {
            return true;
        }
    }
    return false;
}
