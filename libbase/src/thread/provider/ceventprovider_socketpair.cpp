#include "thread/provider/ceventprovider_socketpair.h"

#include <cerrno>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

#include "core/logger.h"
#include "core/assertfunction.h"

namespace {
const char* const kFile = "src/thread/provider/ceventprovider_socketpair.cpp";
}

CEventProvider_Socketpair::CEventProvider_Socketpair(bool manualReset, bool initialState)
    : m_manualReset(manualReset)
{
    int fds[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds) != 0) {
        const char* message = "Could not create event waiting socket pair!";
        switch (errno) {
        case EMFILE:
            message = "Could not create event waiting socket pair! Too many descriptors are in use by this process.";
            break;
        case EAFNOSUPPORT:
            message = "Could not create event waiting socket pair! The specified address family is not supported "
                      "on this machine.";
            break;
        case EPROTONOSUPPORT:
            message = "Could not create event waiting socket pair! The specified protocol is not supported on this "
                      "machine.";
            break;
        case EFAULT:
            message = "Could not create event waiting socket pair! wait_sockets does not point at a valid part of "
                      "the process address space.";
            break;
        default:
            break;
        }
        triggerAssertion_u(message, QR_ASSERT_FUNCTION, kFile,
                           __LINE__);
        return;   // both ends stay -1: nothing to close later, every wait times out
    }
    m_sockets[0] = fds[0];
    m_sockets[1] = fds[1];
    if (initialState)
        set();
}

CEventProvider_Socketpair::~CEventProvider_Socketpair()
{
    for (int fd : m_sockets) {
        if (fd >= 0)
            close(fd);
    }
}

int CEventProvider_Socketpair::eventType(int)
{
    return 0;
}

int CEventProvider_Socketpair::eventHandle(int)
{
    return m_sockets[1];
}

int CEventProvider_Socketpair::numEventHandles()
{
    return 1;
}

bool CEventProvider_Socketpair::takeDatagram()
{
    int value = 0;
    ssize_t got;
    do {
        // Never blocks: the datagram is there exactly while the event is signalled.
        got = recv(m_sockets[1], &value, sizeof(value), MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(sizeof(value));
}

bool CEventProvider_Socketpair::set()
{
    std::lock_guard<CMutex> guard(m_mutex);
    if (m_signalled)
        return true;   // one datagram at most, however often the event is set
    const int value = 1;
    ssize_t sent;
    do {
        sent = send(m_sockets[0], &value, sizeof(value), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof(value))) {
        // The flag stays clear so that it keeps matching the (absent) datagram and a later
        // set tries again; otherwise reset would wait for a datagram that never comes.
        triggerAssertion_u("CL_EventProvider_Socketpair::set failed", QR_ASSERT_FUNCTION, kFile,
                           __LINE__);
        return false;
    }
    m_signalled = true;
    return true;
}

bool CEventProvider_Socketpair::reset()
{
    std::lock_guard<CMutex> guard(m_mutex);
    if (!m_signalled)
        return true;
    if (!takeDatagram()) {
        triggerAssertion_u("CL_EventProvider_Socketpair::reset failed", QR_ASSERT_FUNCTION,
                           kFile, __LINE__);
        return false;
    }
    m_signalled = false;
    return true;
}

bool CEventProvider_Socketpair::checkAfterWait(int)
{
    // Taking the mutex also orders everything done before set() before the waiter goes on.
    std::lock_guard<CMutex> guard(m_mutex);
    if (m_manualReset)
        return m_signalled;   // stays signalled for every waiter until reset
    if (!m_signalled)
        return false;  // another waiter took the signal first
    if (!takeDatagram())
        return false;
    m_signalled = false;
    return true;
}
