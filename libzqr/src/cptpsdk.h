#pragma once
// The root of the PTP stack: owns the transports and the camera list and forwards both
// ticks to them.

#include <memory>
#include <vector>

#include "callback/callback.h"

class CPtpCameraList;
class CPtpTransport;

class CPtpSdk
{
public:
    using TransportSignal = CSignal<std::shared_ptr<CPtpTransport>>;

    CPtpSdk();
    ~CPtpSdk();
    CPtpSdk(const CPtpSdk&) = delete;
    CPtpSdk& operator=(const CPtpSdk&) = delete;

    std::shared_ptr<CPtpCameraList> cameraList() const { return m_cameraList; }
    const std::vector<std::shared_ptr<CPtpTransport>>& transports() const { return m_transports; }

    void addTransport(const std::shared_ptr<CPtpTransport>& transport);
    void removeAllTransports();

    void onUpdate(float ms);
    void onUpdateCore(float ms);

    TransportSignal& signalAddedTransport() { return m_signalAddedTransport; }
    TransportSignal& signalRemovedTransport() { return m_signalRemovedTransport; }

private:
    std::shared_ptr<CPtpCameraList> m_cameraList;
    std::vector<std::shared_ptr<CPtpTransport>> m_transports;
    TransportSignal m_signalAddedTransport;
    TransportSignal m_signalRemovedTransport;
};
