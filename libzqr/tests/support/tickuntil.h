#pragma once
// Ticks a test's objects until a condition holds, against a wall-clock limit that only
// catches a hang (for peers that answer on threads or processes of their own).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <thread>

namespace qrtest {

inline bool tickUntilDeadline(const std::function<void()>& tick, const std::function<bool()>& done, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Ticks until `done` holds, for as long as the awaited work advances: `progress` counts the
// steps it has made (requests a camera answered, frames drawn), and the wait fails once that
// count has stood still for `stallSeconds`. A slow machine that still advances gets there; a
// hang does not. `capSeconds` ends work that advances without end (a retry loop).
inline bool tickWhileProgressing(const std::function<void()>& tick, const std::function<bool()>& done,
                                 const std::function<size_t()>& progress, int stallSeconds, int capSeconds = 240)
{
    const auto start = std::chrono::steady_clock::now();
    const auto cap = start + std::chrono::seconds(capSeconds);
    auto stallEnds = start + std::chrono::seconds(stallSeconds);
    size_t seen = progress();
    while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        if (const size_t step = progress(); step != seen) {
            seen = step;
            stallEnds = now + std::chrono::seconds(stallSeconds);
        }
        if (now > stallEnds || now > cap) {
            return false;
        }
        tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Steps the tests' own peers in this process have taken so far: requests and bytes a test
// camera received or sent, commands a rail emulator answered. A test talks only to its own
// peers, so while this count moves, what the test waits on still advances.
inline std::atomic<size_t>& peerSteps()
{
    static std::atomic<size_t> steps { 0 };
    return steps;
}

inline void notePeerSteps(size_t steps = 1)
{
    peerSteps().fetch_add(steps, std::memory_order_relaxed);
}

// Ticks until `done` holds, for as long as the test's peers take steps: the wait fails once
// they have stood still for `stallSeconds` (a peer that never answers, a client that never
// asks again), not when a slow machine needs longer for all the steps.
inline bool tickWhilePeersProgress(const std::function<void()>& tick, const std::function<bool()>& done,
                                   int stallSeconds)
{
    return tickWhileProgressing(tick, done, [] { return peerSteps().load(std::memory_order_relaxed); },
                                stallSeconds);
}

} // namespace qrtest
