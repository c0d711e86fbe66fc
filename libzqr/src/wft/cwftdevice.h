#pragma once
// One Wi-Fi camera reached over PTP/IP: what identifies it, the handshake on the command
// and the event channel, tearing the connection down, the camera's events, and the
// download progress of data phases from the camera.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "callback/callback.h"
#include "core/cbytearray.h"
#include "text/cstring.h"
#include "thread/cmutex.h"
#include "wft/cwftpacket.h"

class CSocket;
class CWft;
class CWftTransaction;

// One event the camera sent on the event channel.
struct PtpIpEvent
{
    uint16_t code = 0;
    uint32_t transactionId = 0;
    uint32_t params[3] = {};
    uint8_t numParams = 0;
};

class CWftDevice : public enable_shared_from_this_nothrow<CWftDevice>
{
public:
    using DeviceSignal = CSignal<std::shared_ptr<CWftDevice>>;
    using PercentSignal = CSignal<std::shared_ptr<CWftDevice>, float>;
    using EventSignal = CSignal<std::shared_ptr<CWftDevice>, PtpIpEvent>;

    // Events kept for the tick at most; older ones are dropped first.
    static constexpr size_t kMaxQueuedEvents = 1024;
    // Default limit of each of the two handshake waits.
    static constexpr int kDefaultHandshakeTimeoutMs = 10000;
    // Where a Canon camera serves its device description, the largest description read,
    // and how long the answer may take once connected.
    static constexpr unsigned short kCanonDescriptionPort = 49152;
    static constexpr size_t kMaxCanonDescriptionSize = 64 * 1024;
    static constexpr int kCanonDescriptionTimeoutMs = 5000;

    // What a Canon camera's device description says about it.
    struct CanonCameraInfo
    {
        CString friendlyName;
        CString serialNumber;
        CString extraText;
        // The GUID the camera expects from its host; empty when it takes any.
        CByteArray guidBytes;
        // 1 a phone service, 2 a wireless-transmitter service, 0 another kind.
        int serviceKind = 0;
        // Set only when the camera cannot be reached.
        CString errorText;
        // The address took the connection but did not answer within the time limit.
        bool timedOut = false;
    };

    // Reads the device description of the Canon camera at address. True when it is a
    // camera description, with info filled; fields it does not reach keep their values.
    // Blocks for the connection (bounded by the HTTP client) and at most timeoutMs more.
    // The description is asked for on port (cameras serve it on kCanonDescriptionPort).
    static bool canonCanConnectWithAddress(const CString& address, CanonCameraInfo& info,
                                           int timeoutMs = kCanonDescriptionTimeoutMs,
                                           unsigned short port = kCanonDescriptionPort);

    CWftDevice();
    ~CWftDevice();
    CWftDevice(const CWftDevice&) = delete;
    CWftDevice& operator=(const CWftDevice&) = delete;

    void setTag(unsigned int tag) { m_tag = tag; }
    unsigned int tag() const { return m_tag; }
    void setWft(const std::weak_ptr<CWft>& wft) { m_wft = wft; }
    void setCanonDevice(bool canon) { m_canonDevice = canon; }
    bool isCanonDevice() const { return m_canonDevice; }
    // The message key that tells the user this camera's connection could not be set up.
    const char* initFailureKey() const
    {
        return m_canonDevice ? "CC_ErrorInitConnectionCanon" : "CC_ErrorInitConnectionNikon";
    }
    void setAddress(const CString& address) { m_address = address; }
    CString address() const { return m_address; }
    void setPort(unsigned short port) { m_port = port; }
    unsigned short port() const { return m_port; }
    void setName(const CString& name) { m_name = name; }
    CString name() const { return m_name; }
    void setGuid(const CByteArray& guid) { m_guid = guid; }
    CByteArray guid() const { return m_guid; }
    // What the camera's description said, when discovery read it.
    void setCanonInfo(const CanonCameraInfo& info);
    CanonCameraInfo canonInfo() const;
    void setHandshakeTimeout(int ms) { m_handshakeTimeoutMs = ms; }
    int handshakeTimeout() const { return m_handshakeTimeoutMs; }
    std::shared_ptr<CWftTransaction> ptpTransaction() const { return m_transaction; }
    CString errorString() const;
    bool started() const { return m_started; }

    // The handshake on both channels: 0 when the camera is ready, -1 (errorString() set)
    // otherwise. Blocks its caller for at most the connect time and two handshake waits. A
    // stop() made while it runs ends it with -1; errorString() is empty after a success.
    int start();
    // Closes both channels and emits signal_deviceStopped. Calls from several threads run
    // one after another.
    void stop();
    // The command or event channel failed: the sockets leave the select thread at once and
    // stop() runs on the next tick.
    void connectionLost();
    // Core tick: the command channel's completions, queued events and progress, and a stop
    // asked for by connectionLost().
    void onUpdate(float ms);

    // Select-thread slots of the event socket.
    void needRecvData(std::shared_ptr<CSocket> socket);
    void needSendData(std::shared_ptr<CSocket> socket);

    // Download progress of a data phase from the camera, on the tick.
    void beginDownloading();
    void downloadPercentChanged(float fraction);
    void endDownloading();

    DeviceSignal& signal_deviceStarted() { return m_signalStarted; }
    DeviceSignal& signal_deviceStopped() { return m_signalStopped; }
    DeviceSignal& signal_deviceBeginDownloading() { return m_signalBeginDownloading; }
    DeviceSignal& signal_deviceEndDownloading() { return m_signalEndDownloading; }
    PercentSignal& signal_deviceDownloadPercent() { return m_signalDownloadPercent; }
    // Camera events, delivered on the tick in the order they arrived.
    EventSignal& signal_deviceEvent() { return m_signalEvent; }

    // Points where a start and a stop on two threads meet, for tests that order them: a
    // start that has marked the device started and not yet announced it, and a stop that
    // has to wait until a start (or another stop) is done.
    enum class RacePoint
    {
        StartedNotYetAnnounced,
        StopWaits,
    };
    // Set before the device is started or stopped; called on the thread that reaches the point.
    void setRaceHook(std::function<void(RacePoint)> hook) { m_raceHook = std::move(hook); }

private:
    // What initSocketPtp and socketInitPtp2 return when stop() ran since the start began.
    static constexpr int kStoppedWhileConnecting = -2;

    int initSocketPtp(uint64_t generation);
    int socketInitPtp2(uint64_t generation);
    bool stoppedSince(uint64_t generation) const;
    int failStopped();
    std::shared_ptr<CSocket> connectSocket(const CString& function, const char* createError, const char* connectError);
    int fail(const CString& function, const char* message);
    void flushEvents();
    void dropEventSocket(const char* why);

    unsigned int m_tag = 0;
    std::weak_ptr<CWft> m_wft;
    std::shared_ptr<CWftTransaction> m_transaction;
    bool m_canonDevice = false;
    CString m_address;
    unsigned short m_port = kWftDefaultPort;
    CString m_name;
    CByteArray m_guid;
    CanonCameraInfo m_canonInfo;
    int m_handshakeTimeoutMs = kDefaultHandshakeTimeoutMs;

    // Guards the sockets, the error text and the event channel's state.
    mutable std::mutex m_socketMutex;
    std::condition_variable m_eventAnswered;
    std::shared_ptr<CSocket> m_socketPtp;
    std::shared_ptr<CSocket> m_socketPtp2;
    CString m_errorString;
    CWftPacketParser m_eventParser;
    std::vector<uint8_t> m_eventSend;
    std::vector<uint8_t> m_eventChunk;
    std::deque<PtpIpEvent> m_events;
    // Type and length of the first packet on the event channel, which answers its init.
    uint32_t m_initEventAnswer = 0;
    uint32_t m_initEventAnswerLength = 0;
    // Counts stop() calls: a start that sees it change was stopped and fails.
    uint64_t m_stopCount = 0;
    std::atomic<bool> m_waitInitEvent { false };
    std::atomic<bool> m_started { false };
    std::atomic<bool> m_stopRequested { false };
    // Serialises start's last step (marking the device started and announcing it) with
    // stop(), so that the two signals arrive in the order of the states.
    std::recursive_mutex m_stopMutex;
    std::function<void(RacePoint)> m_raceHook;

    bool m_downloading = false;
    bool m_downloadAnnounced = false;
    float m_downloadElapsed = 0;
    float m_downloadFraction = 0;
    CMutex m_downloadMutex;

    CSlot m_slotRecvPtp2;
    CSlot m_slotSendPtp2;

    DeviceSignal m_signalStarted;
    DeviceSignal m_signalStopped;
    DeviceSignal m_signalBeginDownloading;
    DeviceSignal m_signalEndDownloading;
    PercentSignal m_signalDownloadPercent;
    EventSignal m_signalEvent;
};
