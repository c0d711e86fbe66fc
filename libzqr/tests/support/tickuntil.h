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
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// Bytes read and written so far (rchar and wchar of /proc's io file, on files, pipes and
// sockets alike) by the process or thread whose /proc folder `dir` names, as /proc/<pid> or
// /proc/<pid>/task/<tid>: it grows while that one relays a transfer or reads and writes
// files. 0 once it has ended.
inline size_t procBytesMoved(const std::filesystem::path& dir)
{
    std::ifstream io(dir / "io");
    size_t total = 0;
    std::string key;
    size_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:" || key == "wchar:") {
            total += value;
        }
    }
    return total;
}

// The parent process and the processor ticks (user and system) of the process or thread
// whose /proc folder `dir` names; nothing once it has ended.
struct ProcTicks
{
    std::string parent;
    size_t ticks = 0;
};

inline std::optional<ProcTicks> procTicks(const std::filesystem::path& dir)
{
    std::ifstream stat(dir / "stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return std::nullopt;
    }
    // The fields after the command's name, which may hold blanks, end with ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(line.substr(close + 1));
    ProcTicks read;
    std::string state, skip;
    fields >> state >> read.parent;
    for (int field = 5; field < 14; ++field) {
        fields >> skip;
    }
    size_t user = 0, system = 0;
    fields >> user >> system;
    read.ticks = user + system;
    return fields ? std::optional<ProcTicks>(read) : std::nullopt;
}

// The numbered entries of a /proc folder: processes in /proc, threads in /proc/<pid>/task.
inline std::vector<std::filesystem::path> procNumbered(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string id = entry.path().filename().string();
        if (!id.empty() && id.find_first_not_of("0123456789") == std::string::npos) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// Work done so far by this process's child processes (programs it started): their processor
// ticks and the bytes they read and wrote, from /proc. It grows while a child runs, starts
// programs of its own or writes its output; a child that has ended and been reaped no longer
// counts, which changes the sum once and then leaves it still.
inline size_t childProcessSteps()
{
    const std::string self = std::to_string(::getpid());
    size_t steps = 0;
    for (const std::filesystem::path& process : procNumbered("/proc")) {
        if (const std::optional<ProcTicks> read = procTicks(process); read && read->parent == self) {
            steps += 1 + read->ticks + procBytesMoved(process);
        }
    }
    return steps;
}

// Work done so far by this process's threads other than the calling one: their processor
// ticks and the bytes they read and wrote, from /proc. It grows while the threads a test's
// subject runs (a folder's listing, thumbnails, a merge, a camera's session) compute, read
// or write; the caller's own ticks and checks do not count, so a subject whose threads all
// wait leaves it still. A thread that ends changes it once.
inline size_t otherThreadSteps()
{
    const std::string caller = std::to_string(::gettid());
    size_t steps = 0;
    for (const std::filesystem::path& thread : procNumbered("/proc/self/task")) {
        if (thread.filename() == caller) {
            continue;
        }
        if (const std::optional<ProcTicks> read = procTicks(thread)) {
            steps += 1 + read->ticks + procBytesMoved(thread);
        }
    }
    return steps;
}

// `count` read at most every `period`, the last reading in between: /proc is read a few
// times a second, not on every tick.
inline std::function<size_t()> sampledEvery(std::chrono::milliseconds period, std::function<size_t()> count)
{
    auto sampled = std::chrono::steady_clock::now();
    size_t last = count();
    return [=]() mutable {
        if (const auto now = std::chrono::steady_clock::now(); now - sampled >= period) {
            sampled = now;
            last = count();
        }
        return last;
    };
}

// Ticks until `done` holds, for as long as this process's child processes do work: the wait
// fails once they have stood still (or all ended) for `stallSeconds`.
inline bool tickWhileChildrenProgress(const std::function<void()>& tick, const std::function<bool()>& done,
                                      int stallSeconds)
{
    return tickWhileProgressing(tick, done, sampledEvery(std::chrono::milliseconds(100), childProcessSteps),
                                stallSeconds);
}

// Ticks until `done` holds, for as long as the subject works on threads of its own in this
// process or the test's peers take steps: the wait fails once both have stood still for
// `stallSeconds`, or after `capSeconds` in all.
inline bool tickWhileThreadsProgress(const std::function<void()>& tick, const std::function<bool()>& done,
                                     int stallSeconds, int capSeconds = 240)
{
    return tickWhileProgressing(
        tick, done,
        sampledEvery(std::chrono::milliseconds(100),
                     [] { return otherThreadSteps() + peerSteps().load(std::memory_order_relaxed); }),
        stallSeconds, capSeconds);
}

} // namespace qrtest
