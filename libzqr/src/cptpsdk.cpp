#include "cptpsdk.h"

#include "cptpcameralist.h"
#include "cptptransport.h"

CPtpSdk::CPtpSdk()
{
    m_cameraList = std::make_shared<CPtpCameraList>(this);
}

CPtpSdk::~CPtpSdk()
{
    // Copies: a transport's deinit reports its devices as removed to the camera list.
    const std::vector<std::shared_ptr<CPtpTransport>> transports = m_transports;
    for (const auto& transport : transports) {
        if (transport) {
            transport->deinit();
        }
    }
}

void CPtpSdk::addTransport(const std::shared_ptr<CPtpTransport>& transport)
{
    if (!transport) {
        return;
    }
    m_transports.push_back(transport);
    m_signalAddedTransport.invoke(transport);
}

void CPtpSdk::removeAllTransports()
{
    const std::vector<std::shared_ptr<CPtpTransport>> transports = m_transports;
    for (const auto& transport : transports) {
        m_signalRemovedTransport.invoke(transport);
        if (transport) {
            transport->deinit();
        }
    }
    m_transports.clear();
}

void CPtpSdk::onUpdate(float ms)
{
    const std::vector<std::shared_ptr<CPtpTransport>> transports = m_transports;
    for (const auto& transport : transports) {
        if (transport) {
            transport->onUpdate(ms);
        }
    }
    if (m_cameraList) {
        m_cameraList->onUpdate(ms);
    }
}

void CPtpSdk::onUpdateCore(float ms)
{
    const std::vector<std::shared_ptr<CPtpTransport>> transports = m_transports;
    for (const auto& transport : transports) {
        if (transport) {
            transport->onUpdateCore(ms);
        }
    }
    if (m_cameraList) {
        m_cameraList->onUpdateCore(ms);
    }
}
