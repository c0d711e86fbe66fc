#pragma once
// Ticks a test's objects until a condition holds, against a wall-clock limit that only
// catches a hang (for peers that answer on threads or processes of their own).

#include <chrono>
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

} // namespace qrtest
