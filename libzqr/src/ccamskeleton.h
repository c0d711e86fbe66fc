#pragma once
// The process-wide root of the camera core: creates, starts, ticks and stops every core
// service, reports the start-up outcome and passes preference changes on.

#include <atomic>
#include <memory>

#include "callback/callback.h"
#include "ccamcoreservices.h"

class CCamSkeleton
{
public:
    explicit CCamSkeleton(std::shared_ptr<ICamCoreFactory> factory);
    ~CCamSkeleton();
    CCamSkeleton(const CCamSkeleton&) = delete;
    CCamSkeleton& operator=(const CCamSkeleton&) = delete;

    // Makes a new root that builds its services with `factory` and registers it as the
    // process-wide one, replacing any previous root.
    static std::shared_ptr<CCamSkeleton> create(std::shared_ptr<ICamCoreFactory> factory);
    // Unregisters the process-wide root; it is destroyed when its last holder lets go.
    static void destroy();

    int beginWork();
    // ZQ_ERR_WOULD_BLOCK while the device list is still closing its devices: call again
    // after the next ticks until isFinished().
    int endWork();
    bool isInited() const { return m_bInited.load(); }
    bool isFinished() const { return m_bFinished.load(); }

    std::shared_ptr<ICamUsb> usb() const { return m_usb; }
    std::shared_ptr<ICamFtdi> ftdi() const { return m_ftdi; }
    std::shared_ptr<ICamDeviceList> deviceList() const { return m_deviceList; }
    std::shared_ptr<ICamSerialPortsWatcher> serialPortsWatcher() const { return m_serialPortsWatcher; }
    std::shared_ptr<ICamServerList> serverList() const { return m_serverList; }
    std::shared_ptr<ICamSteppers> steppers() const { return m_steppers; }
    std::shared_ptr<ICamBurstStackingHelper> burstStackingHelper() const { return m_burstStackingHelper; }
    // The local server, made with the root; null when the factory could not make one.
    ICamServer* server() const { return m_server.get(); }

    void onUpdate(float dt);
    void onUpdateCore(float dt);

    void preferencesChanged();
    void moveBackground() { m_bBackground.store(true); }
    void moveForeground() { m_bBackground.store(false); }
    bool isInBackground() const { return m_bBackground.load(); }
    bool usbScanningEnabled() const { return m_bEnableUsbScanning.load(); }

    CSignal<int>& signalInitedWithError() { return m_signalInitedWithError; }
    CSignal<>& signalPreferencesChanged() { return m_signalPreferencesChanged; }

private:
    int failStart(int code);
    bool readUsbScanningSetting();
    void unpublishPreferencesSignal();

    std::shared_ptr<ICamCoreFactory> m_factory;
    std::shared_ptr<ICamUsb> m_usb;
    std::shared_ptr<ICamFtdi> m_ftdi;
    std::shared_ptr<ICamDeviceList> m_deviceList;
    std::shared_ptr<ICamSteppers> m_steppers;
    std::unique_ptr<ICamServer> m_server;
    std::shared_ptr<ICamServerList> m_serverList;
    std::shared_ptr<ICamBurstStackingHelper> m_burstStackingHelper;
    std::shared_ptr<ICamSerialPortsWatcher> m_serialPortsWatcher;
    // Read by other threads (controllers, the live-view decoder) while the tick runs.
    std::atomic<bool> m_bFinished{true};
    std::atomic<bool> m_bInited{false};
    std::atomic<bool> m_bEnableUsbScanning{true};
    std::atomic<bool> m_bBackground{false};
    // Starts far above the rescan threshold so that the first core tick rescans at once.
    float m_usbScanTime = 100000.0f;
    CSignal<int> m_signalInitedWithError;
    CSignal<> m_signalPreferencesChanged;
};

// The process-wide root and its services; each is empty when there is no root or the
// service does not exist.
std::shared_ptr<CCamSkeleton> camSkeleton();
std::shared_ptr<ICamDeviceList> getDeviceList();
std::shared_ptr<ICamSteppers> getSteppers();
std::shared_ptr<ICamServerList> getServerList();
std::shared_ptr<ICamBurstStackingHelper> getBurstStackingHelper();
// The server on which the device list is published, or null.
CServer* getServer();
