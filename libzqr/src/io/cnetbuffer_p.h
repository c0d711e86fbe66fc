#pragma once
// State of a CNetBuffer: the send buffer, the receive ring, their locks and wake-ups.

#include "thread/cevent.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CSocket;

class CNetBufferPrivate
{
public:
    CNetBufferPrivate();

    std::shared_ptr<CSocket> socket;
    std::vector<unsigned char> sendBuffer;
    std::vector<unsigned char> ring;
    std::vector<unsigned char> chunk;
    size_t ringWrite = 0;
    size_t ringRead = 0;
    size_t sendCount = 0;
    size_t ringCount = 0;
    // Written under both sendMutex and recvMutex, so either lock suffices to read it.
    bool closed = false;

    // Guards the send buffer, its count, the socket and the closed flag.
    mutable std::mutex sendMutex;
    // Held by one sender for the whole of one message, so messages never interleave.
    std::mutex writerMutex;
    // One flush at a time; the socket send runs without sendMutex held.
    std::mutex flushMutex;
    // Guards the ring, its positions and its count.
    mutable std::mutex recvMutex;
    // One socket receive at a time into the chunk.
    std::mutex chunkMutex;
    std::condition_variable sendRoom;
    std::condition_variable ringRoom;
    std::condition_variable ringData;
    CEvent readEvent;
};
