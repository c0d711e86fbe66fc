#pragma once
// State shared by every copy of one CSocket: the descriptor, the flags and the signals.

#include "callback/callback.h"
#include "thread/cevent.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include <sys/types.h>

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

    // After a send of `asked` bytes that returned `taken`: clears the write flag unless the
    // socket took them all.
    void sent(ssize_t taken, size_t asked);
    // Sets the wake-up event of every select that watches this socket, after a change it
    // must see before its next wait: the write flag cleared by a send that could not take
    // everything, or the descriptor closed.
    void wakeWatchers();
    struct Watcher
    {
        CEvent wake;
        int entries = 0; // list entries of that select that stand for this socket
    };
    std::mutex watchersMutex;
    std::vector<Watcher> watchers;
};
