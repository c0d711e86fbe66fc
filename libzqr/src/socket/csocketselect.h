#pragma once
// Watches many sockets from one thread: each pass waits for readiness and raises the
// sockets' flags and signals, so their owners can receive or send.

#include "callback/callback.h"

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

    // One pass: waits up to ms milliseconds, then reports every ready socket.
    void select(int ms);

    // Adds up to kMaxEntriesPerPass open entries of list to set, starting at startIndex;
    // the send list leaves out sockets whose write flag is already set.
    void makeFdSet(const std::vector<std::shared_ptr<CSocket>>& list, std::vector<pollfd>& set, bool forWriting,
                   int& count, int& startIndex) const;

    CSignal<std::shared_ptr<CSocket>>& signal_canRecvFromSocket();

    size_t recvSocketCount() const;
    size_t sendSocketCount() const;

private:
    std::vector<std::shared_ptr<CSocket>> m_recvSockets;
    std::vector<std::shared_ptr<CSocket>> m_sendSockets;
    int m_recvStart = 0;
    int m_sendStart = 0;
    mutable std::recursive_mutex m_mutex;
    CSignal<std::shared_ptr<CSocket>> m_signalCanRecv;
};
