#pragma once
// Passive SSDP listener: collects the NOTIFY announcements of the local network's devices
// into a map keyed by their unique service name, and sets an event after every change.
#include "ssdp/cssdpnotify.h"
#include "text/cstring.h"

#include <map>
#include <memory>

class CEvent;
class CMutex;
class CServiceSSDP_impl;

class CServiceSSDP
{
public:
    static constexpr unsigned short kDefaultPort = 1900;

    // port: where to listen; 0 lets the system choose (see port()).
    explicit CServiceSSDP(unsigned short port = kDefaultPort);
    ~CServiceSSDP();
    CServiceSSDP(const CServiceSSDP&) = delete;
    CServiceSSDP& operator=(const CServiceSSDP&) = delete;

    // Starts the listener thread and waits for its set-up: 0, or the code of the step
    // that failed (socket, bind, group join, receive timeout).
    int start();
    void stop();
    bool isStarted() const;
    // The UDP port the listener is bound to (0 before a successful start).
    unsigned short port() const;

    CEvent& event();
    CMutex& mutexPackets();
    void lockPackets();
    void unlockPackets();
    // Read while holding mutexPackets().
    const std::map<CString, SSDP_PACKET>& packets() const;

private:
    std::shared_ptr<CServiceSSDP_impl> m_impl;
};
