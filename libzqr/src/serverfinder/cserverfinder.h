#pragma once
// Finds the replication servers of other program instances on the local network with UDP
// datagrams: a broadcast find request, answers sent back to the requester, and the
// announcements of a server that starts or stops listening.
#include "callback/callback.h"
#include "core/cbytearray.h"
#include "socket/csocketname.h"
#include "socket/csocketselect.h"
#include "system/cguid.h"
#include "text/cstring.h"
#include "thread/cmutex.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

class CNetMsg;
class CSocket;

struct tagServerInfo
{
    CString address;
    CString name;
    uint16_t port = 0;
    CString type;
};

// The fields of one finder datagram.
struct tagFinderDatagram
{
    uint32_t size = 0;
    CString guid;
    uint8_t kind = 0; // 0 = find request, 1 = answer
    uint8_t stop = 0; // answers only: 1 = the server has stopped
    CString name;
    uint16_t port = 0;
    CString type;
};

class CServerFinder
{
public:
    static constexpr unsigned short kDefaultPort = 3285;
    // The queue never holds more tasks than this; the oldest goes first.
    static constexpr size_t kMaxQueuedTasks = 64;
    static constexpr size_t kMaxDatagram = 8192;

    struct tagFindTask
    {
        CString address;
        CByteArray data;
    };

    // port: the UDP port the finder binds and sends to (0 binds any free port); sendPort,
    // when not 0, is where datagrams go instead.
    explicit CServerFinder(unsigned short port = kDefaultPort, unsigned short sendPort = 0);
    ~CServerFinder();
    CServerFinder(const CServerFinder&) = delete;
    CServerFinder& operator=(const CServerFinder&) = delete;

    // Starts nothing: discovery is not active in this program.
    int start();
    bool started() const;
    int stop();

    // The announced server data. The finder thread reads it when it answers, so it is
    // guarded by the queue's mutex.
    void setServerName(const CString& name);
    CString serverName() const;
    void setServerPort(unsigned short port);
    unsigned short serverPort() const;
    void setServerType(const CString& type);
    CString serverType() const;
    CGuid guid() const { return m_guid; }

    void find();
    void serverStartedStateChanged(bool started);
    void sendAnswer();
    void sendAnswerStop();
    CByteArray createFindMessage(bool stop) const;
    CByteArray createFindRequest() const;
    void sendFindMessage(const CSocketName& to, const CByteArray& data);
    std::vector<tagFindTask> queuedTasks() const;

    CSignal<const tagServerInfo&>& signalFoundNewServer() { return m_signalFoundNewServer; }
    CSignal<const tagServerInfo&>& signalServerStopped() { return m_signalServerStopped; }

    // The thread's parts.
    int initFindSocket();
    void workThread();
    void readyForRecv(std::shared_ptr<CSocket> socket);
    void parseAnswer(CNetMsg& message, const CSocketName& from);
    // The port the finder socket is bound to (0 before initFindSocket).
    unsigned short boundPort() const { return m_boundPort; }

    // Reads a datagram whole; false when a field runs past its end or the size field
    // differs from the bytes there.
    static bool parseDatagram(const void* data, size_t len, tagFinderDatagram& out);

private:
    std::thread m_thread;
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_threadRunning { false };
    std::atomic<bool> m_initialising { false };
    int m_setupResult = 0;
    CGuid m_guid;
    CString m_serverName;
    unsigned short m_serverPort = 0;
    CString m_serverType { "Unknown type" };
    std::shared_ptr<CSocket> m_socket;
    CSocketSelect m_select;
    std::vector<tagFindTask> m_queue;
    mutable CMutex m_queueMutex;
    std::atomic<bool> m_serverStarted { false };
    CSlot m_recvSlot;
    CSignal<const tagServerInfo&> m_signalFoundNewServer;
    CSignal<const tagServerInfo&> m_signalServerStopped;
    unsigned short m_port;
    unsigned short m_sendPort;
    std::atomic<unsigned short> m_boundPort { 0 };
};
