#pragma once
// Watches many sockets from one thread: each pass waits for readiness and raises the
// sockets' flags and signals, so their owners can receive or send.

#include "callback/callback.h"
#include "thread/cevent.h"

#include <memory>
#include <mutex>
#include <vector>

struct pollfd;
class CSocket;

class CSocketSelect
{
public:
    // At most this many entries of each list are watched in one pass; larger lists are
    // served in turns.
    static constexpr int kMaxEntriesPerPass = 1024;

    CSocketSelect();
    ~CSocketSelect();
    CSocketSelect(const CSocketSelect&) = delete;
    CSocketSelect& operator=(const CSocketSelect&) = delete;

    void addRecvSocket(const std::shared_ptr<CSocket>& socket);
    void addSendSocket(const std::shared_ptr<CSocket>& socket);
    void removeRecvSocket(const std::shared_ptr<CSocket>& socket);
    void removeSendSocket(const std::shared_ptr<CSocket>& socket);

    bool existSocketInVector(const std::shared_ptr<CSocket>& socket,
                             const std::vector<std::shared_ptr<CSocket>>& list) const;
    bool removeSocketFromVector(const std::shared_ptr<CSocket>& socket, std::vector<std::shared_ptr<CSocket>>& list);

    // One pass: waits up to ms milliseconds (a negative value: not at all), then reports
    // every ready socket.
    void select(int ms);
    // One pass that waits without a time limit: until a socket is ready, wake() is called,
    // a list changes, a watched socket's send clears its write flag, or its descriptor is
    // closed or replaced. A thread that serves sockets this way costs nothing while idle.
    void selectUntilReadyOrWoken();
    // Ends the current or the next wait of selectUntilReadyOrWoken.
    void wake();

    // Adds up to kMaxEntriesPerPass open entries of list to set, starting at startIndex;
    // the send list leaves out sockets whose write flag is already set.
    void makeFdSet(const std::vector<std::shared_ptr<CSocket>>& list, std::vector<pollfd>& set, bool forWriting,
                   int& count, int& startIndex) const;

    CSignal<std::shared_ptr<CSocket>>& signal_canRecvFromSocket();

    size_t recvSocketCount() const;
    size_t sendSocketCount() const;

private:
    // One pass; pollMs -1 waits without a limit.
    void pass(int pollMs, bool untilWoken);
    // A list entry made or dropped: the socket takes or gives back this select's wake-up
    // event, and a waiting pass reads the lists again.
    void watch(const std::shared_ptr<CSocket>& socket);
    void unwatch(const std::shared_ptr<CSocket>& socket);

    std::vector<std::shared_ptr<CSocket>> m_recvSockets;
    std::vector<std::shared_ptr<CSocket>> m_sendSockets;
    int m_recvStart = 0;
    int m_sendStart = 0;
    mutable std::recursive_mutex m_mutex;
    CSignal<std::shared_ptr<CSocket>> m_signalCanRecv;
    // Set to end an untimed wait; taken back by the pass it ended.
    CEvent m_wake { true, false };
};
