#pragma once
// The shared state behind every handle to one server-list entry.

#include <atomic>

#include "network/cserverlist.h"

class CServerListInfoPrivate
{
public:
    std::atomic<unsigned int> m_id{0};
    // Texts and numbers are read and written from the GUI thread and the list's other
    // threads: they are guarded by the entry's own lock.
    mutable CMutex m_mutex;
    CString m_address;
    CString m_name;
    CString m_password;
    unsigned short m_port = 0;
    ServerType m_type = stAuto;
    bool m_stored = false;
    bool m_connected = false;
    bool m_connecting = false;
    unsigned int m_connectedTo = 0;

    CSignal<unsigned int> m_signalNameChanged;
    CSignal<unsigned int> m_signalTypeChanged;
    CSignal<unsigned int> m_signalConnectingStateChanged;
    CSignal<unsigned int> m_signalConnectStateChanged;
    CSignal<unsigned int> m_signalAutorizationFailed;
};
