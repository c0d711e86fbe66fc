#pragma once
// Private part of CServiceSSDP: the socket, the listener thread and the records.
#include "socket/csocket.h"
#include "ssdp/cssdpnotify.h"
#include "thread/cevent.h"
#include "thread/cmutex.h"

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

class CServiceSSDP_impl
{
public:
    using Clock = std::chrono::steady_clock;

    // More records than this are never kept: a flood of invented names must not grow
    // the map without end. The one that expires first makes room for a new one.
    static constexpr size_t kMaxRecords = 256;
    // Datagrams are read whole up to the largest UDP payload.
    static constexpr size_t kReceiveSize = 65536;
    // One wait for the next expiry is cut at this length; poll takes an int of milliseconds.
    static constexpr int kMaxWaitMs = 3600 * 1000;
    static constexpr int kNoWakeSliceMs = 500;

    explicit CServiceSSDP_impl(unsigned short port);
    ~CServiceSSDP_impl();

    int start();
    void stop();
    bool isStarted() const { return m_running; }

    void runThread();
    // Waits until a datagram can be read (1), the next record expires or a stop or restart
    // asked for the thread (0), or the wait failed (-1).
    int waitForDatagram();
    // sender: the address the datagram came from, kept with the record.
    void parsePacket(const char* data, size_t len, const CString& sender = CString());
    // Drops the records whose max-age has passed.
    void expireRecords(Clock::time_point now);

    std::atomic<bool> m_running { false };
    std::thread m_thread;
    CEvent m_event { false, false };
    // Set by stop and restart so that the listener does not sleep on in its wait.
    CEvent m_wake { true, false };
    CSocket m_socket;
    std::map<CString, SSDP_PACKET> m_records;
    std::map<CString, Clock::time_point> m_expiry;
    CMutex m_mutex;
    std::atomic<bool> m_starting { false };
    int m_startResult = 0;
    unsigned short m_port;
    std::atomic<unsigned short> m_boundPort { 0 };
};
