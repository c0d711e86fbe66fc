#pragma once
// Ticks a test's objects until a condition holds, for as long as what the test waits on
// still advances (peers that answer on threads or processes of their own).

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace qrtest {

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

// Work done so far by this process's child processes (programs it started): their processor
// ticks and the bytes they read and wrote, from /proc. It grows while a child runs, starts
// programs of its own or writes its output; a child that has ended and been reaped no longer
// counts, which changes the sum once and then leaves it still.
inline size_t childProcessSteps()
{
    const std::string self = std::to_string(::getpid());
    size_t steps = 0;
    std::error_code ec;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) {
            continue;
        }
        // The fields after the command's name, which may hold blanks, end with ')'.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(line.substr(close + 1));
        std::string state, parent;
        fields >> state >> parent;
        if (parent != self) {
            continue;
        }
        std::string skip;
        for (int field = 5; field < 14; ++field) {
            fields >> skip;
        }
        size_t user = 0, system = 0;
        fields >> user >> system;
        steps += 1 + user + system;
        std::ifstream io(entry.path() / "io");
        std::string key;
        size_t value = 0;
        while (io >> key >> value) {
            if (key == "rchar:" || key == "wchar:") {
                steps += value;
            }
        }
    }
    return steps;
}

// Ticks until `done` holds, for as long as this process's child processes do work: the wait
// fails once they have stood still (or all ended) for `stallSeconds`.
inline bool tickWhileChildrenProgress(const std::function<void()>& tick, const std::function<bool()>& done,
                                      int stallSeconds)
{
    // /proc is read a few times a second, not on every tick.
    auto sampled = std::chrono::steady_clock::now();
    size_t steps = childProcessSteps();
    return tickWhileProgressing(tick, done,
                                [&] {
                                    const auto now = std::chrono::steady_clock::now();
                                    if (now - sampled >= std::chrono::milliseconds(100)) {
                                        sampled = now;
                                        steps = childProcessSteps();
                                    }
                                    return steps;
                                },
                                stallSeconds);
}

} // namespace qrtest
