#pragma once
// State shared by every copy of one CSocket: the descriptor, the flags and the signals.

#include "callback/callback.h"

#include <atomic>
#include <memory>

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
};
