#pragma once
// CEvent: a waitable event that any thread can set; its state is a readable descriptor, so
// one wait can cover several events (and the sockets beside them) with a time-out.

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

class CEventProvider;
class CEventImpl;

class CEvent
{
public:
    // A new event in a local socket pair. An auto-reset event (manualReset false) wakes one
    // waiter per set; a manual-reset one stays signalled until reset.
    explicit CEvent(bool manualReset = false, bool initialState = false);
    // Wraps a provider made elsewhere and takes ownership of it.
    explicit CEvent(CEventProvider* provider);

    CEventProvider* eventProvider() const;
    // The descriptor that is readable while the event is set, to poll beside others; -1
    // when the event has none (its socket pair could not be made).
    int descriptor() const;

    void set();
    void reset();

    // Waits for this event alone: true when it was signalled, false on time-out or failure.
    // A time-out of -1 waits without limit.
    bool wait(int timeoutMs);

    // Each returns the 0-based position of the signalled event, or -1 on time-out or
    // failure. With several signalled events, the lowest position wins.
    static int wait(int count, const CEvent* const* events, int timeoutMs);
    static int wait(const std::vector<CEvent*>& events, int timeoutMs);
    static int wait(const std::vector<CEvent>& events, int timeoutMs);
    static int wait(CEvent& e1, int timeoutMs);
    static int wait(CEvent& e1, CEvent& e2, int timeoutMs);
    static int wait(CEvent& e1, CEvent& e2, CEvent& e3, int timeoutMs);
    static int wait(CEvent& e1, CEvent& e2, CEvent& e3, CEvent& e4, int timeoutMs);
    static int wait(CEvent& e1, CEvent& e2, CEvent& e3, CEvent& e4, CEvent& e5, int timeoutMs);
    static int wait(CEvent& e1, CEvent& e2, CEvent& e3, CEvent& e4, CEvent& e5, CEvent& e6, int timeoutMs);
    static int wait(CEvent& e1, CEvent& e2, CEvent& e3, CEvent& e4, CEvent& e5, CEvent& e6, CEvent& e7,
                    int timeoutMs);
    static int wait(CEvent& e1, CEvent& e2, CEvent& e3, CEvent& e4, CEvent& e5, CEvent& e6, CEvent& e7,
                    CEvent& e8, int timeoutMs);

private:
    // Copies share this: the event lives while any copy does.
    std::shared_ptr<CEventImpl> m_impl;
};

// A time-out for CEvent::wait or poll that ends at the earliest of the deadlines (the values
// of a map): the milliseconds left, rounded up so that the wait does not end just before it,
// 0 when one has passed, at most maxMs; -1 (no limit) when there is none.
template <class Map>
int msUntilEarliest(const Map& deadlines, int maxMs)
{
    if (deadlines.empty())
        return -1;
    auto first = deadlines.begin()->second;
    for (const auto& entry : deadlines)
        first = std::min(first, entry.second);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - decltype(first)::clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, maxMs));
}
