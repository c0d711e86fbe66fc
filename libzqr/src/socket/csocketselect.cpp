#include "socket/csocketselect.h"

#include "socket/csocket.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace {

void sleepMs(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A pass whose poll fails for a reason other than a signal waits this long before the
// next, so that a persistent failure does not spin, also when the pass has no time limit.
constexpr int kFailurePauseMs = 50;

bool containsFd(const std::vector<int>& sorted, int fd)
{
    return std::binary_search(sorted.begin(), sorted.end(), fd);
}

} // namespace

CSocketSelect::CSocketSelect() = default;

CSocketSelect::~CSocketSelect()
{
    // The sockets may outlive the select: they let go of its wake-up event.
    std::lock_guard lock(m_mutex);
    for (const auto& s : m_recvSockets) {
        if (s)
            s->removeWatcher(m_wake);
    }
    for (const auto& s : m_sendSockets) {
        if (s)
            s->removeWatcher(m_wake);
    }
}

void CSocketSelect::watch(const std::shared_ptr<CSocket>& socket)
{
    socket->addWatcher(m_wake);
    wake();
}

void CSocketSelect::unwatch(const std::shared_ptr<CSocket>& socket)
{
    socket->removeWatcher(m_wake);
    wake();
}

void CSocketSelect::addRecvSocket(const std::shared_ptr<CSocket>& socket)
{
    if (!socket)
        return;
    std::lock_guard lock(m_mutex);
    if (!existSocketInVector(socket, m_recvSockets)) {
        m_recvSockets.push_back(socket);
        watch(socket);
    }
}

void CSocketSelect::addSendSocket(const std::shared_ptr<CSocket>& socket)
{
    if (!socket)
        return;
    std::lock_guard lock(m_mutex);
    if (!existSocketInVector(socket, m_sendSockets)) {
        m_sendSockets.push_back(socket);
        watch(socket);
    }
}

void CSocketSelect::removeRecvSocket(const std::shared_ptr<CSocket>& socket)
{
    if (!socket)
        return;
    std::lock_guard lock(m_mutex);
    if (removeSocketFromVector(socket, m_recvSockets))
        unwatch(socket);
}

void CSocketSelect::removeSendSocket(const std::shared_ptr<CSocket>& socket)
{
    if (!socket)
        return;
    std::lock_guard lock(m_mutex);
    if (removeSocketFromVector(socket, m_sendSockets))
        unwatch(socket);
}

void CSocketSelect::wake()
{
    m_wake.set();
}

bool CSocketSelect::existSocketInVector(const std::shared_ptr<CSocket>& socket,
                                        const std::vector<std::shared_ptr<CSocket>>& list) const
{
    if (!socket)
        return false;
    std::lock_guard lock(m_mutex);
    return std::find(list.begin(), list.end(), socket) != list.end();
}

bool CSocketSelect::removeSocketFromVector(const std::shared_ptr<CSocket>& socket,
                                           std::vector<std::shared_ptr<CSocket>>& list)
{
    std::lock_guard lock(m_mutex);
    const auto it = std::find(list.begin(), list.end(), socket);
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

void CSocketSelect::makeFdSet(const std::vector<std::shared_ptr<CSocket>>& list, std::vector<pollfd>& set,
                              bool forWriting, int& count, int& startIndex) const
{
    const int size = static_cast<int>(list.size());
    if (size == 0)
        return;
    int index = 0;
    if (size <= kMaxEntriesPerPass) {
        startIndex = 0;
    } else {
        if (startIndex < 0 || startIndex >= size)
            startIndex = 0;
        index = startIndex;
    }
    const int first = index;
    int visited = 0;
    do {
        const std::shared_ptr<CSocket>& s = list[index];
        index = (index + 1) % size;
        startIndex = index;
        ++visited;
        if (!s)
            continue;
        const int fd = s->handle();
        if (fd == -1)
            continue;
        if (forWriting && s->canWrite())
            continue;
        pollfd p {};
        p.fd = fd;
        p.events = forWriting ? POLLOUT : POLLIN;
        set.push_back(p);
        ++count;
    } while (index != first && visited < kMaxEntriesPerPass);
}

void CSocketSelect::select(int ms)
{
    pass(ms < 0 ? 0 : ms, false);
}

void CSocketSelect::selectUntilReadyOrWoken()
{
    pass(-1, true);
}

void CSocketSelect::pass(int pollMs, bool untilWoken)
{
    // The wake-up event is watched beside the sockets only by a wait without a time limit;
    // a timed pass ends by its time, and leaves a wake-up given meanwhile for the next
    // untimed wait (which then returns once at once).
    int wakeFd = -1;
    if (untilWoken) {
        wakeFd = m_wake.descriptor();
        if (wakeFd < 0)
            pollMs = kFailurePauseMs; // nothing could end an endless wait
    }

    // poll takes any descriptor number, where select's fixed sets end at 1024.
    std::vector<pollfd> set;
    int count = 0;
    size_t readEntries = 0;
    {
        std::lock_guard lock(m_mutex);
        makeFdSet(m_recvSockets, set, false, count, m_recvStart);
        readEntries = set.size();
        makeFdSet(m_sendSockets, set, true, count, m_sendStart);
    }
    const size_t socketEntries = set.size();
    if (wakeFd >= 0)
        set.push_back(pollfd { wakeFd, POLLIN, 0 });
    if (set.empty()) {
        sleepMs(pollMs);
        return;
    }

    const int r = ::poll(set.data(), set.size(), pollMs);
    if (r < 0) {
        // Interrupted, or out of resources: nothing is ready; a persistent failure must
        // not spin.
        if (errno != EINTR)
            sleepMs(pollMs < 0 ? kFailurePauseMs : pollMs);
        return;
    }
    // The wake-up is taken back once it has ended a wait, and before the caller looks at
    // its state and the next pass reads the lists: what was changed before it was given is
    // seen then, and one given after this point ends the next wait at once.
    if (wakeFd >= 0 && (set.back().revents & POLLIN))
        m_wake.reset();
    if (r == 0 || count == 0)
        return;

    std::vector<int> readable;
    std::vector<int> writable;
    for (size_t i = 0; i < socketEntries; ++i) {
        const short ev = set[i].revents;
        if (ev & POLLNVAL)
            continue;
        if (i < readEntries) {
            // A closed or failed connection counts as readable: the receive reports it.
            if (ev & (POLLIN | POLLPRI | POLLHUP | POLLERR))
                readable.push_back(set[i].fd);
        } else if (ev & (POLLOUT | POLLHUP | POLLERR)) {
            writable.push_back(set[i].fd);
        }
    }
    std::sort(readable.begin(), readable.end());
    std::sort(writable.begin(), writable.end());

    std::lock_guard lock(m_mutex);
    // Slots may add or remove sockets (the mutex is recursive); the walk goes on by
    // position over the list as it stands, holding the current entry alive.
    for (size_t i = 0; i < m_recvSockets.size(); ++i) {
        const std::shared_ptr<CSocket> s = m_recvSockets[i];
        if (!s)
            continue;
        const int fd = s->handle();
        if (fd == -1 || !containsFd(readable, fd))
            continue;
        s->setRecvFlag(true);
        m_signalCanRecv.invoke(s);
    }
    for (size_t i = 0; i < m_sendSockets.size(); ++i) {
        const std::shared_ptr<CSocket> s = m_sendSockets[i];
        if (!s)
            continue;
        const int fd = s->handle();
        if (fd == -1 || !containsFd(writable, fd))
            continue;
        s->setWriteFlag(true);
    }
}

CSignal<std::shared_ptr<CSocket>>& CSocketSelect::signal_canRecvFromSocket() { return m_signalCanRecv; }

size_t CSocketSelect::recvSocketCount() const
{
    std::lock_guard lock(m_mutex);
    return m_recvSockets.size();
}

size_t CSocketSelect::sendSocketCount() const
{
    std::lock_guard lock(m_mutex);
    return m_sendSockets.size();
}
