#pragma once
// State of a CNetBuffer: the send buffer, the receive ring, their locks and wake-ups.

#include "thread/cevent.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

class CSocket;

class CNetBufferPrivate
{
public:
    CNetBufferPrivate();

    std::shared_ptr<CSocket> socket;
    // Both stores are taken from the system only when first used and grow up to their
    // limits, so an idle connection costs no buffer memory. Neither is ever moved while
    // a flush sends from it or a receive writes into it (see the locks below).
    // The send buffer is a ring: sendCount bytes wait from sendHead on, wrapping at
    // sendAllocated, so bytes that leave are never moved up behind the ones still waiting.
    std::unique_ptr<unsigned char[]> sendBuffer;
    size_t sendAllocated = 0;
    size_t sendLimit = 0;
    size_t sendHead = 0;
    std::unique_ptr<unsigned char[]> ring;
    size_t ringSize = 0;
    size_t chunkSize = 0;
    size_t ringWrite = 0;
    size_t ringRead = 0;
    size_t sendCount = 0;
    size_t ringCount = 0;
    // Written under both sendMutex and recvMutex, so either lock suffices to read it.
    bool closed = false;
    // When bytes last left the send buffer, or when it last went from empty to holding
    // bytes; guarded by sendMutex.
    std::chrono::steady_clock::time_point sendProgress;
    // A sender that finds the buffer full writes to the socket itself and gives up after
    // this long without progress (0: it waits for another thread's flush).
    int sendTimeoutMs = 0;
    bool writeThrough = false;
    // The last write left bytes behind: the socket is full, and a sender only queues its
    // message until a flush (on the socket becoming writable) has emptied the buffer,
    // instead of a write per message that the socket refuses.
    bool socketFull = false;

    // Guards the send buffer, its count, the socket and the closed flag.
    mutable std::mutex sendMutex;
    // Held by one sender for the whole of one message, so messages never interleave.
    std::mutex writerMutex;
    // Held while bytes are written to the socket, and while the buffer grows or the
    // socket is closed by close(): no write runs on a descriptor that is being closed.
    // Order: writerMutex, then flushMutex, then sendMutex.
    std::mutex flushMutex;
    // Guards the ring, its positions and its count.
    mutable std::mutex recvMutex;
    // One socket receive at a time.
    std::mutex chunkMutex;
    std::condition_variable sendRoom;
    std::condition_variable ringRoom;
    std::condition_variable ringData;
    CEvent readEvent;
};
