#pragma once
// The shared state behind every handle to one server-list entry.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "network/cserverlist.h"
#include "server/cclient.h"
#include "wft/cwftdevice.h"

class CServerListInfoPrivate
{
public:
    CServerListInfoPrivate();
    ~CServerListInfoPrivate();

    int connect(const std::shared_ptr<CServerList>& list, bool wait);
    int disconnect(bool wait);
    void stop();

    void runThread();
    // Steps of a run towards a Wi-Fi camera.
    bool canConnectWithCanonWft(bool& ok, CString* error);
    void connectToWtModule(bool canon);
    void disconnectWtDevice();
    std::shared_ptr<CPtpIpTransport> ptpIpTransport() const;
    // The entry's Wi-Fi camera stopped: a connected entry becomes disconnected.
    void deviceRemoved();
    void connectToRemoteServer();
    void disconnectFromRemoteServer();
    void connectFinished();
    void autorizationFailed();
    void clientDisconnected(unsigned int id);
    void showErrorMessage(const CString& text);

    // Starts a run on the entry's thread; -3 while one runs.
    int startRun(bool connectRequest, bool wait);
    // Wakes every wait of a run: the confirmation wait and callers waiting for the run's end.
    void wake();

    std::atomic<unsigned int> m_id{0};
    // Texts and numbers are read and written from the GUI thread and the list's other
    // threads: they are guarded by the entry's own lock.
    mutable CMutex m_mutex;
    CString m_address;
    CString m_name;
    CString m_password;
    unsigned short m_port = 0;
    ServerType m_type = stAuto;
    bool m_stored = false;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_connecting{false};
    std::atomic<bool> m_connectRequest{false};
    std::atomic<bool> m_waitAborted{false};
    // stop() ran since the run began: the run ends without starting anything more, and a
    // failure it meets is no news for the user.
    std::atomic<bool> m_stopping{false};
    // The Wi-Fi camera whose handshake the run is in, for stop() to end it; under m_mutex.
    std::shared_ptr<CWftDevice> m_startingDevice;
    unsigned int m_connectedTo = 0;
    CWftDevice::CanonCameraInfo m_canonWftInfo;
    std::weak_ptr<CServerList> m_serverList;
    // Guards m_thread; run starts and stop() take it, so only one thread starts or joins.
    std::mutex m_threadMutex;
    std::thread m_thread;
    // What the waits of a run sleep on.
    std::mutex m_waitMutex;
    std::condition_variable m_waitCondition;
    CClient m_client{nullptr};
    CSlot m_slotFinishConnecting;
    CSlot m_slotAutorizationFailed;
    CSlot m_slotClientDisconnected;
    CSlot m_slotDeviceStopped;

    CSignal<unsigned int> m_signalNameChanged;
    CSignal<unsigned int> m_signalTypeChanged;
    CSignal<unsigned int> m_signalConnectingStateChanged;
    CSignal<unsigned int> m_signalConnectStateChanged;
    CSignal<unsigned int> m_signalAutorizationFailed;
};
