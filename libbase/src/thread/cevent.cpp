#include "thread/cevent.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <string>

#include "core/logger.h"
#include "core/assertfunction.h"
#include "thread/cevent_p.h"
#include "thread/provider/ceventprovider_socketpair.h"

namespace {
const char* const kFile = "src/thread/cevent.cpp";

// Which poll flags make a handle of the given type count as ready.
short pollRequest(int type)
{
    switch (type) {
    case 0: return POLLIN;
    case 1: return POLLOUT;
    case 2: return POLLPRI;
    default: return 0;
    }
}

short readyMask(int type)
{
    switch (type) {
    case 0: return POLLIN | POLLHUP | POLLERR;   // what select reports as readable
    case 1: return POLLOUT | POLLHUP | POLLERR;
    case 2: return POLLPRI;
    default: return 0;
    }
}

void reportWaitFailure(int error)
{
    std::string text = "Event wait failed! Unix Error: ";
    text += std::strerror(error);
    triggerAssertion_u(text.c_str(), QR_ASSERT_FUNCTION, kFile, __LINE__);
}
} // namespace

CEvent::CEvent(bool manualReset, bool initialState)
    : m_impl(std::make_shared<CEventImpl>(new CEventProvider_Socketpair(manualReset, initialState)))
{
}

CEvent::CEvent(CEventProvider* provider) : m_impl(std::make_shared<CEventImpl>(provider))
{
}

CEventProvider* CEvent::eventProvider() const
{
    return m_impl ? m_impl->m_provider.get() : nullptr;
}

int CEvent::descriptor() const
{
    CEventProvider* provider = eventProvider();
    return provider && provider->numEventHandles() > 0 ? provider->eventHandle(0) : -1;
}

void CEvent::set()
{
    CEventProvider* provider = eventProvider();
    const bool result = provider && provider->set();
    if (!result)
        triggerAssertion_x("result", "Unable to set event to signaled state!", QR_ASSERT_FUNCTION, kFile,
                           __LINE__);
}

void CEvent::reset()
{
    CEventProvider* provider = eventProvider();
    const bool result = provider && provider->reset();
    if (!result)
        triggerAssertion_x("result", "Unable to reset event!", QR_ASSERT_FUNCTION, kFile, __LINE__);
}

bool CEvent::wait(int timeoutMs)
{
    const CEvent* self = this;
    return wait(1, &self, timeoutMs) == 0;
}

int CEvent::wait(int count, const CEvent* const* events, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;

    for (int i = 0; i < count; ++i) {
        CEventProvider* provider = events[i] ? events[i]->eventProvider() : nullptr;
        if (!provider) {
            triggerAssertion_u("CL_Event's CEventProvider is a null pointer!", QR_ASSERT_FUNCTION, kFile, __LINE__);
            return -1;
        }
        if (provider->checkBeforeWait())
            return i;
    }

    // The time-out bounds the whole wait, also when a ready auto-reset event was taken by
    // another waiter and we go back to waiting.
    const bool unlimited = timeoutMs < 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(unlimited ? 0 : timeoutMs);

    struct Watched {
        int event;
        int handle;
        short mask;
    };
    std::vector<pollfd> fds;
    std::vector<Watched> watched;

    for (;;) {
        fds.clear();
        watched.clear();
        for (int i = 0; i < count; ++i) {
            CEventProvider* provider = events[i] ? events[i]->eventProvider() : nullptr;
            if (!provider) {
                triggerAssertion_u("CL_Event's CL_EventProvider is a null pointer!", QR_ASSERT_FUNCTION, kFile, __LINE__);
                return -1;
            }
            const int handles = provider->numEventHandles();
            for (int h = 0; h < handles; ++h) {
                const int type = provider->eventType(h);
                const short request = pollRequest(type);
                if (request == 0)
                    continue;
                // poll has no descriptor limit, unlike a select set.
                fds.push_back(pollfd{provider->eventHandle(h), request, 0});
                watched.push_back(Watched{i, h, readyMask(type)});
            }
        }

        int remainingMs = -1;
        if (!unlimited) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            remainingMs = left > 0 ? static_cast<int>(left) : 0;
        }

        int ready;
        do {
            ready = poll(fds.data(), fds.size(), remainingMs);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) {
            reportWaitFailure(errno);
            return -1;
        }
        if (ready == 0)
            return -1;

        for (const pollfd& fd : fds) {
            if (fd.revents & POLLNVAL) {
                reportWaitFailure(EBADF);   // a closed descriptor would make every pass return at once
                return -1;
            }
        }

        // Offer ready handles event by event, in order: the first that counts wins and the
        // later ones keep their signal.
        for (std::size_t k = 0; k < fds.size(); ++k) {
            if (!(fds[k].revents & watched[k].mask))
                continue;
            if (events[watched[k].event]->eventProvider()->checkAfterWait(watched[k].handle))
                return watched[k].event;
        }

        if (!unlimited && Clock::now() >= deadline)
            return -1;
    }
}

int CEvent::wait(const std::vector<CEvent*>& events, int timeoutMs)
{
    return wait(static_cast<int>(events.size()), events.data(), timeoutMs);
}

int CEvent::wait(const std::vector<CEvent>& events, int timeoutMs)
{
    std::vector<const CEvent*> pointers;
    pointers.reserve(events.size());
    for (const CEvent& e : events)
        pointers.push_back(&e);
    return wait(static_cast<int>(pointers.size()), pointers.data(), timeoutMs);
}

int CEvent::wait(CEvent& e1, int timeoutMs)
{
    const CEvent* list[] = {&e1};
    return wait(1, list, timeoutMs);
}

int CEvent::wait(CEvent& e1, CEvent& e2, int timeoutMs)
{
    const CEvent* list[] = {&e1, &e2};
    return wait(2, list, timeoutMs);
}

int CEvent::wait(CEvent& e1, CEvent& e2, CEvent& e3, int timeoutMs)
{
    const CEvent* list[] = {&e1, &e2, &e3};
    return wait(3, list, timeoutMs);
}

int CEvent::wait(CEvent& e1, CEvent& e2, CEvent& e3, CEvent& e4, int timeoutMs)
{
    const CEvent* list[] = {&e1, &e2, &e3, &e4};
    return wait(4, list, timeoutMs);
}

int CEvent::wait(CEvent& e1, CEvent& e2, CEvent& e3, CEvent& e4, CEvent& e5, int timeoutMs)
{
    const CEvent* list[] = {&e1, &e2, &e3, &e4, &e5};
    return wait(5, list, timeoutMs);
}

int CEvent::wait(CEvent& e1, CEvent& e2, CEvent& e3, CEvent& e4, CEvent& e5, CEvent& e6, int timeoutMs)
{
    const CEvent* list[] = {&e1, &e2, &e3, &e4, &e5, &e6};
    return wait(6, list, timeoutMs);
}

int CEvent::wait(CEvent& e1, CEvent& e2, CEvent& e3, CEvent& e4, CEvent& e5, CEvent& e6, CEvent& e7,
                 int timeoutMs)
{
    const CEvent* list[] = {&e1, &e2, &e3, &e4, &e5, &e6, &e7};
    return wait(7, list, timeoutMs);
}

int CEvent::wait(CEvent& e1, CEvent& e2, CEvent& e3, CEvent& e4, CEvent& e5, CEvent& e6, CEvent& e7, CEvent& e8,
                 int timeoutMs)
{
    const CEvent* list[] = {&e1, &e2, &e3, &e4, &e5, &e6, &e7, &e8};
    return wait(8, list, timeoutMs);
}
