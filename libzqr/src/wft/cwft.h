#pragma once
// The manager of Wi-Fi (PTP/IP) cameras: the table of camera connections by address, the
// one select thread that does the socket I/O of all of them, the per-installation
// initiator GUID, and the tick and the started and stopped events of the devices.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "callback/callback.h"
#include "core/cbytearray.h"
#include "socket/csocketselect.h"
#include "text/cstring.h"
#include "thread/cevent.h"
#include "thread/cmutex.h"
#include "wft/cwftdevice.h"

class CServiceMdns;
class CServiceSSDP;
struct SSDP_PACKET;
class CSettings;
class CSocket;
class CSocketName;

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

    // Discovery services. Setting a live SSDP listener starts the thread that follows its
    // announcements; an empty one stops and joins it.
    void setServiceSSDP(const std::shared_ptr<CServiceSSDP>& ssdp);
    std::shared_ptr<CServiceSSDP> serviceSSDP() const;
    void setServiceMDNS(const std::shared_ptr<CServiceMdns>& mdns);
    std::shared_ptr<CServiceMdns> serviceMdns() const;
    // How an announced Canon camera is checked before it enters the table (by default its
    // device description is read, waiting at most timeoutMs for the answer); tests put a
    // scripted one in.
    using CanonCheck = std::function<bool(const CString& address, CWftDevice::CanonCameraInfo& info, int timeoutMs)>;
    void setCanonCheck(CanonCheck check);
    // Descriptions read at the same time, each on a thread of its own, one at a time per
    // address and at most kMaxChecksPerNeighbourhood per network neighbourhood (an IPv4
    // /24), so that many silent hosts of one neighbourhood cannot hold every place. The
    // first reading of an address waits kFirstCheckTimeoutMs for the answer: a camera
    // answers at once, and hosts that never answer, announced before a camera of their own
    // neighbourhood, keep it out only that long each. An address that missed it is read
    // again with the whole time limit after the addresses heard for the first time; one
    // that missed that too is not read again for a while.
    static constexpr size_t kMaxDescriptionChecks = 16;
    static constexpr size_t kMaxChecksPerNeighbourhood = 4;
    static constexpr int kFirstCheckTimeoutMs = 750;
    static constexpr int kTimedOutCheckPauseMs = 60000;
    // Tests shorten the pause.
    void setTimedOutCheckPause(int ms) { m_timedOutCheckPauseMs.store(ms, std::memory_order_relaxed); }

    // Device table. createFakeDevice is for addresses the user entered: discovery never
    // removes the device it returns.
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
    // Slots of the mDNS browser.
    void serviceDiscovered(const CString& name, const CSocketName& socketName);
    void serviceRemoved(const CSocketName& socketName);

private:
    struct tagDevice
    {
        std::shared_ptr<CWftDevice> device;
        CSlot started;
        CSlot stopped;
    };

    void threadSelect();
    CSettings* settings(std::unique_ptr<CSettings>& own) const;
    void threadWaitSSDPPacket();
    // One description being read for the SSDP thread. The check's thread writes the result
    // and then sets done.
    struct DescriptionCheck
    {
        CString address;
        std::vector<CString> keys;
        // The first reading of the address, with the short time limit.
        bool first = false;
        CWftDevice::CanonCameraInfo info;
        bool ok = false;
        std::atomic<bool> done { false };
        std::thread thread;
    };

    // One pass over the SSDP announcements: reads the descriptions of new Canon cameras,
    // forgets what no announcement names any more and removes the cameras that went.
    void reconcile(CServiceSSDP& ssdp);
    // The addresses to check, each with its announcements' keys, in the order first seen;
    // what every announcement names, and the keys of all of them.
    struct Announced
    {
        std::vector<std::pair<CString, std::vector<CString>>> wanted;
        std::set<CString> named;
        std::set<CString> keys;
    };
    // Nothing when the pass was stopped.
    std::optional<Announced> sortAnnouncements(const std::vector<SSDP_PACKET>& announcements);
    // New addresses first, each in the order it was first heard; those whose check timed
    // out before after them.
    void queueInOrderHeard(std::vector<std::pair<CString, std::vector<CString>>>& wanted);
    // Starts the checks the limits leave room for, each on a thread of its own.
    void startChecks(std::vector<std::pair<CString, std::vector<CString>>>& wanted, const CanonCheck& check);
    // Refusals, queue places and discovered cameras that no announcement names any more go.
    void forgetUnannounced(const Announced& announced);
    // Takes in the finished checks: a device for each camera, a refusal for each other.
    void collectChecks();
    void joinChecks();
    void stopSSDPThread();
    std::shared_ptr<CWftDevice> createDevice(const CString& address, bool canon);
    // Stops a device that discovery found, tells the subscribers and takes it out, when
    // the table still holds it under address.
    void removeDiscovered(const CString& address, const std::shared_ptr<CWftDevice>& device);

    CSocketSelect m_select;
    std::atomic<bool> m_stopSelect { false };
    std::atomic<bool> m_selectRunning { false };
    std::thread m_selectThread;

    std::map<CString, tagDevice> m_deviceTable;
    mutable CMutex m_mutexDeviceTable;
    // Addresses whose devices discovery made (guarded by the table lock): only these
    // leave the table when no announcement names them any more.
    std::set<CString> m_discovered;

    // Guards the service references and the check; the control lock orders starting and
    // stopping of the SSDP thread.
    mutable std::mutex m_serviceMutex;
    std::mutex m_ssdpControlMutex;
    std::weak_ptr<CServiceSSDP> m_ssdp;
    std::weak_ptr<CServiceMdns> m_mdns;
    CanonCheck m_canonCheck;
    std::thread m_ssdpThread;
    std::atomic<bool> m_stopSSDP { false };
    // Announcements already refused or whose check failed, by sender, name and location:
    // each is logged and checked once while it lasts. Only the SSDP thread uses it.
    std::set<CString> m_refusedAnnouncements;
    // Only the SSDP thread uses these: the checks running, and when each address whose
    // check timed out may be checked again. The event wakes the thread when a check ends.
    std::vector<std::unique_ptr<DescriptionCheck>> m_checks;
    std::map<CString, std::chrono::steady_clock::time_point> m_checkPausedUntil;
    // Addresses waiting for a check, by the order in which they were first heard, and
    // those whose check timed out at least once: new addresses are checked first, in the
    // order they came, so that hosts that never answer cannot keep a camera waiting. An
    // address not among the timed-out ones gets the short first time limit.
    std::map<CString, uint64_t> m_firstSeen;
    uint64_t m_nextSeen = 0;
    std::set<CString> m_timedOutOnce;
    std::atomic<int> m_timedOutCheckPauseMs { kTimedOutCheckPauseMs };
    CEvent m_checkDone;
    CSlot m_slotMdnsDiscovered;
    CSlot m_slotMdnsRemoved;

    mutable std::mutex m_settingsMutex;
    CSettings* m_settings = nullptr;
    CByteArray m_guid;

    DeviceSignal m_signalDeviceAdded;
    DeviceSignal m_signalDeviceStarted;
    DeviceSignal m_signalDeviceStopped;
    DeviceSignal m_signalDeviceRemoved;
};
