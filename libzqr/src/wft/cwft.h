#pragma once
// The manager of Wi-Fi (PTP/IP) cameras: the table of camera connections by address, the
// one select thread that does the socket I/O of all of them, the per-installation
// initiator GUID, and the tick and the started and stopped events of the devices.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "callback/callback.h"
#include "core/cbytearray.h"
#include "socket/csocketselect.h"
#include "text/cstring.h"
#include "thread/cmutex.h"

class CSettings;
class CSocket;
class CWftDevice;

class CWft : public enable_shared_from_this_nothrow<CWft>
{
public:
    using DeviceSignal = CSignal<std::shared_ptr<CWftDevice>>;

    // Settings: the initiator GUID of this installation (32 hexadecimal digits, made once)
    // and the largest data phase accepted from a camera, in MiB.
    static const char* const kGuidKey;
    static const char* const kMaxDataKey;
    static constexpr uint32_t kDefaultMaxDataMiB = 1024;

    CWft();
    ~CWft();
    CWft(const CWft&) = delete;
    CWft& operator=(const CWft&) = delete;

    // The settings to read and keep the GUID in; without them the application's settings.
    void setSettings(CSettings* settings);
    // The GUID this computer presents to cameras: read from the settings, made at random
    // and stored there the first time.
    CByteArray initiatorGuid();
    uint64_t maxDataPhaseSize() const;
    static CByteArray randomGuid();

    // Socket service: the select thread watches the added sockets for reading and writing.
    void addSocket(const std::shared_ptr<CSocket>& socket);
    void removeSocket(const std::shared_ptr<CSocket>& socket);
    size_t socketCount() const;
    bool selectThreadRunning() const { return m_selectRunning.load(); }

    // Device table.
    void removeAllDevices();
    std::shared_ptr<CWftDevice> createFakeDevice(const CString& address, bool canon);
    bool existDeviceWithAddress(const CString& address) const;
    std::shared_ptr<CWftDevice> deviceByAddress(const CString& address);
    void addDevice(const std::shared_ptr<CWftDevice>& device);

    // Ticks every device, in address order, outside the table lock.
    void onUpdateCore(float ms);

    DeviceSignal& signal_deviceAdded() { return m_signalDeviceAdded; }
    DeviceSignal& signal_deviceStarted() { return m_signalDeviceStarted; }
    DeviceSignal& signal_deviceStopped() { return m_signalDeviceStopped; }
    DeviceSignal& signal_deviceRemoved() { return m_signalDeviceRemoved; }

    void deviceStarted(std::shared_ptr<CWftDevice> device);
    void deviceStopped(std::shared_ptr<CWftDevice> device);

private:
    struct tagDevice
    {
        std::shared_ptr<CWftDevice> device;
        CSlot started;
        CSlot stopped;
    };

    void threadSelect();
    CSettings* settings(std::unique_ptr<CSettings>& own) const;

    CSocketSelect m_select;
    std::atomic<bool> m_stopSelect { false };
    std::atomic<bool> m_selectRunning { false };
    std::thread m_selectThread;

    std::map<CString, tagDevice> m_deviceTable;
    mutable CMutex m_mutexDeviceTable;

    mutable std::mutex m_settingsMutex;
    CSettings* m_settings = nullptr;
    CByteArray m_guid;

    DeviceSignal m_signalDeviceAdded;
    DeviceSignal m_signalDeviceStarted;
    DeviceSignal m_signalDeviceStopped;
    DeviceSignal m_signalDeviceRemoved;
};
