#pragma once
// CRedrawRequests: requests for a frame, made from any thread, that an owner's tick turns into
// at most one paint. Each request is counted; a paint that begins covers every request counted
// before it, so a request that a paint (asked for another way) has already drawn needs no frame
// of its own. One check at a time waits in the owner's queue: its mark is taken down before the
// check looks at what is outstanding, so a request made while the check runs queues the next
// check instead of being dropped with the running one.
//
// A request is counted once, by its source, before any owner hears it. Owners that hear the same
// source (a window manager heard by its host and by a controller that flips the same view) share
// the source's ledger, so a paint by either owner covers the request for both.

#include <atomic>
#include <cstdint>
#include <memory>

class CRedrawRequests
{
public:
    // Requests counted, and how many of them a paint has begun to draw.
    struct Ledger
    {
        std::atomic<uint64_t> asked{0};
        std::atomic<uint64_t> covered{0};

        void count() { asked.fetch_add(1); }
    };

    CRedrawRequests() : m_ledger(std::make_shared<Ledger>()) {}

    // Counts with the source's ledger from now on (a fresh one of its own for null). A
    // request the old ledger still held undrawn is counted in the new one.
    void share(std::shared_ptr<Ledger> ledger)
    {
        std::shared_ptr<Ledger> next = ledger ? std::move(ledger) : std::make_shared<Ledger>();
        const std::shared_ptr<Ledger> previous = m_ledger.exchange(next);
        if (previous != next && previous->asked.load() > previous->covered.load())
            next->count();
    }

    // Counts a request. True when the caller has to queue a check: none waits yet.
    bool ask()
    {
        m_ledger.load()->count();
        return queueCheck();
    }

    // A request the shared ledger has counted already (its source counts before it tells
    // anyone): true when the caller has to queue a check.
    bool queueCheck() { return !m_checkQueued.exchange(true); }

    // The queued check, on the owner's tick: true when a request is not drawn yet.
    bool takeCheck()
    {
        m_checkQueued.store(false);
        return outstanding();
    }

    // A paint begins: it draws every request counted until now.
    void paintBegins()
    {
        const std::shared_ptr<Ledger> ledger = m_ledger.load();
        ledger->covered.store(ledger->asked.load());
    }

    bool outstanding() const
    {
        const std::shared_ptr<Ledger> ledger = m_ledger.load();
        return ledger->asked.load() > ledger->covered.load();
    }

private:
    std::atomic<std::shared_ptr<Ledger>> m_ledger;
    std::atomic<bool> m_checkQueued{false};
};
