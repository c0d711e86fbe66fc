#pragma once
// CRedrawRequests: requests for a frame, made from any thread, that an owner's tick turns into
// at most one paint. Each request is counted; a paint that begins covers every request counted
// before it, so a request that a paint (asked for another way) has already drawn needs no frame
// of its own. One check at a time waits in the owner's queue: its mark is taken down before the
// check looks at what is outstanding, so a request made while the check runs queues the next
// check instead of being dropped with the running one (and never drawn while nothing else asks
// for a frame).

#include <atomic>
#include <cstdint>

class CRedrawRequests
{
public:
    // Counts a request. True when the caller has to queue a check: none waits yet.
    bool ask()
    {
        m_asked.fetch_add(1);
        return !m_checkQueued.exchange(true);
    }

    // The queued check, on the owner's tick: true when a request is not drawn yet.
    bool takeCheck()
    {
        m_checkQueued.store(false);
        return outstanding();
    }

    // A paint begins: it draws every request counted until now.
    void paintBegins() { m_covered.store(m_asked.load()); }

    bool outstanding() const { return m_asked.load() > m_covered.load(); }

private:
    std::atomic<uint64_t> m_asked{0};
    std::atomic<uint64_t> m_covered{0};
    std::atomic<bool> m_checkQueued{false};
};
