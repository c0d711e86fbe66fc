#include "steppers/csteppertransport.h"

#include <algorithm>

CTransportDevice::~CTransportDevice() = default;

void CTransportDeviceFtdi::dropLateReply(int timeoutMs)
{
    if (m_owedReplyBytes <= 0 || !m_handle) {
        m_owedReplyBytes = 0;
        return;
    }
    std::vector<unsigned char> late(static_cast<size_t>(m_owedReplyBytes));
    int ignored = 0;
    CFtdi::FT_ReadAll(m_handle, late.data(), m_owedReplyBytes, timeoutMs, &ignored);
    m_owedReplyBytes = 0;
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
