#pragma once
// One IPv4 socket (TCP, UDP or datagram ICMP): opening, options, connecting, data, the
// last library and system error, and the two readiness signals raised by a select loop.

#include "callback/callback.h"
#include "socket/csocketname.h"

#include <atomic>
#include <cstddef>
#include <memory>

class CByteArray;
class CEvent;
class CSocketPrivate;

class CSocket : public enable_shared_from_this_nothrow<CSocket>
{
public:
    CSocket();
    // Wraps a descriptor that is already connected, for example one returned by accept.
    explicit CSocket(int handle);
    CSocket(const CSocket& other);
    CSocket& operator=(const CSocket& other);
    virtual ~CSocket();

    bool isOpen() const;
    int handle() const;
    bool isConnected() const;
    bool canWrite() const;
    bool canRecv() const;
    // Setting a flag to true emits the matching signal on the calling thread.
    void setWriteFlag(bool on);
    void setRecvFlag(bool on);

    CSignal<std::shared_ptr<CSocket>>& signal_needRecvData();
    CSignal<std::shared_ptr<CSocket>>& signal_needSendData();

    // A select that may wait on this socket without a time limit registers its wake-up
    // event once for each of its list entries that stands for this socket (copies share
    // one state): a send that clears the write flag, and closing or replacing the
    // descriptor, set it, so the select watches for writability again or lets go of the
    // old descriptor.
    void addWatcher(const CEvent& wake);
    void removeWatcher(const CEvent& wake);

    int lastError() const;
    int lastSysError() const;

    int createTcp();
    int createUdp(int protocol);
    int createHandle(int type, int protocol);
    int setNonBlocking(bool on);
    int setRecvTimeout(int ms);
    int setEnableBroadcast();
    int bind(const CSocketName& name, bool reuse);
    int listen(int backlog);
    int addToSubnet(const CSocketName& group);

    // Connects; a timeout of -1 blocks, any other value waits up to five times timeoutMs.
    int connect(const CSocketName& peer, int timeoutMs);
    std::shared_ptr<CSocket> accept(CSocketName& peer);
    void disconnectAbortive();
    void disconnectGraceful(int ms);

    int send(const void* data, size_t len);
    int sendTo(const void* data, size_t len, const CSocketName& to);
    int sendTo(const CByteArray& data, const CSocketName& to);
    int recv(void* buf, size_t len);
    int recvFrom(void* buf, size_t len, CSocketName& from);
    int recvFrom(CByteArray& buf, CSocketName& from);

    // Maps a system errno value to the library's code.
    static int errorCodeFor(int sysError);

private:
    // Records the calling thread's errno (nothing when it is 0).
    void checkError();
    void recordError(int sysError);
    int closeHandleLocked();

    std::shared_ptr<CSocketPrivate> d;
    std::atomic<int> m_lastError { 0 };
    std::atomic<int> m_lastSysError { 0 };
};
