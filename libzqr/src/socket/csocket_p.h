#pragma once
// State shared by every copy of one CSocket: the descriptor, the flags and the signals.

#include "callback/callback.h"
#include "thread/cevent.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class CSocket;

class CSocketPrivate
{
public:
    CSocketPrivate() = default;
    explicit CSocketPrivate(int h, bool isConnected)
        : handle(h)
        , connected(isConnected)
    {
    }
    ~CSocketPrivate();
    CSocketPrivate(const CSocketPrivate&) = delete;
    CSocketPrivate& operator=(const CSocketPrivate&) = delete;

    // The flags are touched by the select thread and by the threads that send and
    // receive, so they are atomics rather than plain booleans.
    std::atomic<int> handle { -1 };
    std::atomic<bool> connected { false };
    std::atomic<bool> writeFlag { false };
    std::atomic<bool> recvFlag { false };
    CSignal<std::shared_ptr<CSocket>> signal_needRecvData;
    CSignal<std::shared_ptr<CSocket>> signal_needSendData;

    // Sets the wake-up event of every select that watches this socket, after a change it
    // must see before its next wait: the write flag cleared by a send, or the descriptor
    // closed.
    void wakeWatchers();
    struct Watcher
    {
        CEvent wake;
        int entries = 0; // list entries of that select that stand for this socket
    };
    std::mutex watchersMutex;
    std::vector<Watcher> watchers;
};
