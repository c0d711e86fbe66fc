#include "zqmultithreading.h"
#include "zqtimer.h"
#include "zqworkingthreadprovider.h"

#include "support/capturedlog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

int processors()
{
    return std::min(ZQMultiThreading::GetNumberOfProcessors(false), 64);
}

// Who took part in a run and which indices each processed.
struct Record {
    std::mutex mutex;
    std::set<int> threadIndices;
    std::vector<int> hits;
    int calls = 0;

    explicit Record(size_t size) : hits(size, 0) {}

    ZQThreadingJob job(int first, int step = 1, bool result = true)
    {
        return [this, first, step, result](ZQThreadingContext* c) {
            {
                std::lock_guard<std::mutex> hold(mutex);
                ++calls;
                threadIndices.insert(c->threadIndex);
            }
            while (c->ClaimNext(step)) {
                std::lock_guard<std::mutex> hold(mutex);
                for (int i = c->index; i < c->index + c->count; ++i)
                    ++hits[static_cast<size_t>(i - first)];
            }
            return result;
        };
    }
    bool eachIndexOnce() const
    {
        return std::all_of(hits.begin(), hits.end(), [](int h) { return h == 1; });
    }
};

// Spins (yielding) until `done` holds; false after a generous bound, which only catches hangs.
template <typename F>
bool waitFor(F done)
{
    const double deadline = ZQTimer::Now() + 60.0;
    while (!done()) {
        if (ZQTimer::Now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace

TEST(ZQMultiThreading, ProcessorCountIsCachedAndConsistent)
{
    int real = 0, logical = 0;
    const int n = ZQMultiThreading::GetNumberOfProcessors(true, &real, &logical);
    EXPECT_GE(n, 1);
    EXPECT_EQ(real, logical);
    EXPECT_EQ(n, real);
    EXPECT_EQ(ZQMultiThreading::GetNumberOfProcessors(false), logical);
}

TEST(ZQMultiThreading, ThreadCountFollowsRangeAndAverage)
{
    const int t = processors();
    struct Case {
        const char* name;
        int first, last;
        bool allow;
        double average; // < 0: no average given
        double work;
        int participants; // at most; exactly with one index per thread
        size_t indices;
    } cases[] = {
        {"one index per thread", 0, -1, true, -1, 0, t, static_cast<size_t>(t)},
        {"three indices, three threads", 10, 12, true, -1, 0, std::min(3, t), 3},
        {"threads not allowed", 0, 99, false, -1, 0, 1, 100},
        {"not allowed, one index per thread means one", 0, -1, false, -1, 0, 1, 1},
        {"no measurement yet fans out", 0, 99, true, 0.0, 100000, std::min(100, t), 100},
        {"estimate 0.1 ms stays on the caller", 0, 99, true, 1e-9, 100000, 1, 100},
        {"estimate 2 ms: twenty shares of 0.1 ms", 0, 99, true, 1e-9, 2000000, std::min(20, t), 100},
        {"estimate 1.2 ms: twelve shares of 0.1 ms", 0, 99, true, 1e-9, 1200000, std::min(12, t), 100},
        {"estimate 40 ms fans out", 0, 99, true, 1e-9, 40000000, std::min(80, t), 100},
        {"negative offsets", -50, 49, true, -1, 0, std::min(100, t), 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Record record(c.indices);
        double average = c.average;
        const bool ok = ZQMultiThreading::StartThreading(record.job(c.first), c.first, c.last, c.allow, c.work,
                                                         c.average < 0 ? nullptr : &average);
        EXPECT_TRUE(ok);
        // Workers that have not started when the caller has claimed everything are taken
        // back, so only a run that gives each participant its own index has all of them.
        if (c.first == 0 && c.last == -1) {
            EXPECT_EQ(record.calls, c.participants);
        } else {
            EXPECT_GE(record.calls, 1);
            EXPECT_LE(record.calls, c.participants);
        }
        EXPECT_EQ(record.threadIndices.size(), static_cast<size_t>(record.calls));
        EXPECT_EQ(*record.threadIndices.begin(), 0) << "the caller takes part";
        EXPECT_LE(*record.threadIndices.rbegin(), c.participants - 1);
        EXPECT_TRUE(record.eachIndexOnce());
    }
}

// A forced count overrides the estimate, also beyond the processors, but not a run that
// allows no threads; 0 gives the estimate back. One index per thread shows the count.
TEST(ZQMultiThreading, ForcedThreadCountOverridesTheEstimate)
{
    const int t = processors();
    struct Case {
        const char* name;
        int forced;
        bool allow;
        int participants;
    } cases[] = {
        {"three", 3, true, 3},
        {"more than the processors", t + 2, true, t + 2},
        {"threads not allowed", 3, false, 1},
        {"no longer forced", 0, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = ZQMultiThreading::ForceThreadCount(c.forced);
        Record record(static_cast<size_t>(c.participants));
        double average = 1e-9; // 0.1 ms estimated: the caller alone
        const bool ok = ZQMultiThreading::StartThreading(record.job(0), 0, -1, c.allow, 100000, &average);
        EXPECT_EQ(ZQMultiThreading::ForceThreadCount(before), c.forced);
        EXPECT_TRUE(ok);
        EXPECT_EQ(record.calls, c.participants);
        EXPECT_TRUE(record.eachIndexOnce());
    }
}

TEST(ZQMultiThreading, AverageIsAMovingAverageAlsoOnFailure)
{
    for (bool result : {true, false}) {
        Record record(1000);
        const double previous = 1e-6;
        double average = previous;
        const double work = 1000;
        const double before = ZQTimer::Now();
        EXPECT_EQ(ZQMultiThreading::StartThreading(record.job(0, 10, result), 0, 999, true, work, &average), result);
        const double outside = ZQTimer::Now() - before;
        // Measured in thread-seconds: the run's time times the threads that took part.
        EXPECT_GE(average, 0.9 * previous);
        EXPECT_LE(average, 0.1 * outside * record.threadIndices.size() / work + 0.9 * previous);
        EXPECT_TRUE(record.eachIndexOnce()) << "a failing job does not stop the others";
    }
    double untouched = 0.5;
    Record record(4);
    ZQMultiThreading::StartThreading(record.job(0), 0, 3, true, 0.0, &untouched);
    EXPECT_EQ(untouched, 0.5) << "no work size, no update";
}

TEST(ZQMultiThreading, EmptyRangesAndMissingJobs)
{
    Record record(0);
    EXPECT_TRUE(ZQMultiThreading::StartThreading(record.job(5), 5, 4, true, 0, nullptr));
    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(record.threadIndices, std::set<int>{0});

    ZQThreadingJob none;
    EXPECT_THROW(ZQMultiThreading::StartThreading(none, 0, 10, true, 0, nullptr), std::bad_function_call);
}

TEST(ZQMultiThreading, ExceptionsDoNotLeaveWorkersBehind)
{
    if (processors() < 2)
        GTEST_SKIP() << "one processor: no workers to leave behind";
    testsupport::CapturedLog log;
    std::atomic<int> processed{0};
    // The caller's own part throws; the workers finish the range before it propagates.
    auto callerThrows = [&](ZQThreadingContext* c) -> bool {
        if (c->threadIndex == 0)
            throw std::runtime_error("caller part failed");
        while (c->ClaimNext())
            ++processed;
        return true;
    };
    EXPECT_THROW(ZQMultiThreading::StartThreading(callerThrows, 0, 999, true, 0, nullptr), std::runtime_error);
    EXPECT_EQ(processed.load(), 1000);

    // A worker's part that throws makes the run fail; it is logged, not fatal.
    auto workerThrows = [](ZQThreadingContext* c) -> bool {
        while (c->ClaimNext()) {
        }
        if (c->threadIndex != 0)
            throw std::runtime_error("worker part failed");
        return true;
    };
    EXPECT_FALSE(ZQMultiThreading::StartThreading(workerThrows, 0, -1, true, 0, nullptr));
    EXPECT_GE(log.count("worker part failed"), 1u);
}

TEST(ZQMultiThreading, NestedRunStaysOnItsWorker)
{
    if (processors() < 2)
        GTEST_SKIP() << "one processor: no workers";
    std::mutex mutex;
    std::vector<std::pair<int, int>> inner; // (outer thread index, inner participants)
    auto outer = [&](ZQThreadingContext* c) {
        Record record(50);
        ZQMultiThreading::StartThreading(record.job(0), 0, 49, true, 0, nullptr);
        std::lock_guard<std::mutex> hold(mutex);
        inner.emplace_back(c->threadIndex, record.calls);
        return record.eachIndexOnce();
    };
    ASSERT_TRUE(ZQMultiThreading::StartThreading(outer, 0, 1, true, 0, nullptr));
    ASSERT_EQ(inner.size(), 2u);
    for (auto [outerIndex, participants] : inner) {
        if (outerIndex != 0)
            EXPECT_EQ(participants, 1) << "a run inside a worker does not fan out";
        else
            EXPECT_GE(participants, 1);
    }
    EXPECT_TRUE(ZQWorkingThreadProvider::TheProvider().IsAlreadyThreaded() == false);
}

TEST(ZQMultiThreading, DeleteAllThreadsThenFreshWorkers)
{
    if (processors() < 2)
        GTEST_SKIP() << "one processor: no workers";
    ZQWorkingThreadProvider& provider = ZQWorkingThreadProvider::TheProvider();
    Record first(100);
    ASSERT_TRUE(ZQMultiThreading::StartThreading(first.job(0), 0, 99, true, 0, nullptr));
    EXPECT_GE(provider.WorkerCount(), 1u);
    EXPECT_TRUE(zq_DeleteAllThreads());
    EXPECT_EQ(provider.WorkerCount(), 0u);
    Record second(100);
    ASSERT_TRUE(ZQMultiThreading::StartThreading(second.job(0), 0, 99, true, 0, nullptr));
    EXPECT_LE(second.calls, std::min(100, processors()));
    EXPECT_TRUE(second.eachIndexOnce());
    EXPECT_GE(provider.WorkerCount(), 1u);

    // A worker cannot stop the pool it runs on.
    std::atomic<int> refused{0};
    ZQMultiThreading::StartThreading(
        [&](ZQThreadingContext* c) {
            if (c->threadIndex != 0 && !ZQWorkingThreadProvider::DeleteAllThreads())
                ++refused;
            return true;
        },
        0, -1, true, 0, nullptr);
    EXPECT_EQ(refused.load(), processors() - 1);
}

// Several threads run loops at once (each borrowing its own workers) while another stops
// the pool again and again; every run still covers its range exactly once.
TEST(ZQMultiThreading, ConcurrentRunsAndDeleteAllThreadsRace)
{
    constexpr int kRunners = 3;
    constexpr int kRuns = 40;
    constexpr int kSize = 5000;
    std::atomic<int> started{0};
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> runners;
    for (int r = 0; r < kRunners; ++r) {
        runners.emplace_back([&, r] {
            std::vector<uint64_t> serial(kSize);
            for (int i = 0; i < kSize; ++i)
                serial[static_cast<size_t>(i)] = static_cast<uint64_t>(i) * i + static_cast<uint64_t>(r);
            for (int run = 0; run < kRuns; ++run) {
                std::vector<uint64_t> out(kSize, 0);
                uint64_t total = 0;
                auto job = [&](ZQThreadingContext* c) {
                    uint64_t partial = 0;
                    while (c->ClaimNext(7)) {
                        for (int i = c->index; i < c->index + c->count; ++i) {
                            out[static_cast<size_t>(i)] = static_cast<uint64_t>(i) * i + static_cast<uint64_t>(r);
                            partial += out[static_cast<size_t>(i)];
                        }
                    }
                    ZQLockHolder hold(c->shared->lock);
                    total += partial;
                    return true;
                };
                if (!ZQMultiThreading::StartThreading(job, 0, kSize - 1, true, 0, nullptr) || out != serial)
                    ++failures;
                uint64_t expect = 0;
                for (uint64_t v : serial)
                    expect += v;
                if (total != expect)
                    ++failures;
                if (run == 0)
                    ++started;
            }
        });
    }
    std::thread stopper([&] {
        // Both sides really running before the pool is stopped under them.
        if (!waitFor([&] { return started.load() == kRunners || stop.load(); }))
            ++failures;
        while (!stop.load())
            ZQWorkingThreadProvider::DeleteAllThreads();
    });
    for (auto& t : runners)
        t.join();
    stop = true;
    stopper.join();
    EXPECT_EQ(failures.load(), 0);
}

namespace {

// The seconds of processor time each thread of the process (but the caller) has used, by
// thread id, from the scheduler's own nanosecond counts.
std::map<int, double> otherThreadsCpu()
{
    std::map<int, double> out;
    const int self = static_cast<int>(::gettid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        const int tid = std::atoi(entry.path().filename().c_str());
        if (tid == self)
            continue;
        std::ifstream in(entry.path() / "schedstat");
        double ns = 0;
        if (in >> ns)
            out[tid] = ns / 1e9;
    }
    return out;
}

// Whether every thread but the caller sleeps (state S or D in /proc).
bool othersAsleep()
{
    const int self = static_cast<int>(::gettid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        if (std::atoi(entry.path().filename().c_str()) == self)
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size())
            continue; // the thread has ended
        const char state = stat[close + 2];
        if (state != 'S' && state != 'D' && state != 'I')
            return false;
    }
    return true;
}

// The child side of ProcessorCountFollowsAffinity: reports what the pool sees.
constexpr const char* kChildVariable = "QR_ZQMT_AFFINITY_CHILD";

} // namespace

// Idle workers park at once instead of polling for the next run: from the moment a run
// has returned, its workers use next to no processor time until they sleep. Every worker
// takes part in these runs (one index each), so all of them have just finished a share.
TEST(ZQMultiThreading, IdleWorkersParkWithoutSpinning)
{
    if (processors() < 2)
        GTEST_SKIP() << "one processor: no workers";
    if (!std::filesystem::exists("/proc/self/task/" + std::to_string(::gettid()) + "/schedstat"))
        GTEST_SKIP() << "the scheduler's statistics are not available";
    constexpr int kRuns = 40;
    const int workers = processors() - 1;
    std::atomic<int> workersSeen{0};
    const auto claimAll = [&](ZQThreadingContext* c) {
        if (c->threadIndex != 0)
            ++workersSeen;
        while (c->ClaimNext(1)) {
        }
        return true;
    };
    ASSERT_TRUE(ZQMultiThreading::StartThreading(claimAll, 0, -1, true, 0, nullptr));
    ASSERT_TRUE(waitFor(othersAsleep));
    workersSeen = 0;
    double idle = 0;
    for (int run = 0; run < kRuns; ++run) {
        ASSERT_TRUE(ZQMultiThreading::StartThreading(claimAll, 0, -1, true, 0, nullptr));
        const std::map<int, double> returned = otherThreadsCpu();
        // The next run comes only once every worker sleeps again.
        ASSERT_TRUE(waitFor(othersAsleep));
        for (const auto& [tid, seconds] : otherThreadsCpu()) {
            const auto it = returned.find(tid);
            idle += seconds - (it == returned.end() ? 0.0 : it->second);
        }
    }
    EXPECT_EQ(workersSeen.load(), kRuns * workers);
    // Going to sleep takes a few microseconds; polling for the next run took up to 2 ms
    // per worker.
    const double perWorkerRun = idle / (kRuns * workers);
    RecordProperty("idle_worker_cpu_us_per_run", std::to_string(perWorkerRun * 1e6));
    EXPECT_LT(perWorkerRun, 50e-6);
}

// Each thread's own clock for ZQTimer::Now(), moved on by the thread alone: a participant's
// measured time is exactly what it moved its clock by, whatever the scheduler does.
thread_local double t_ownClock = 0.0;

double ownClock()
{
    return t_ownClock;
}

// The running average holds what the work costs one thread: the participants' own times,
// not the run's time multiplied by its participants. Here the caller does all the work
// (10 ms on its own clock) and the workers none (their clocks stand still); the average
// follows the caller's time exactly, where a run counted in thread-seconds would give a
// multiple of it.
TEST(ZQMultiThreading, AverageCountsWorkNotThreadSeconds)
{
    if (processors() < 2)
        GTEST_SKIP() << "one processor: no workers";
    struct OwnClocks
    {
        OwnClocks() { ZQTimer::SetClockForTests(ownClock); }
        ~OwnClocks() { ZQTimer::SetClockForTests(nullptr); }
    } clocks;
    const double previous = 1e-6;
    double average = previous;
    const double work = 20000; // 20 ms estimated: the run fans out
    std::atomic<int> participants{0};
    const auto job = [&](ZQThreadingContext* c) {
        ++participants;
        if (c->threadIndex != 0)
            return true;
        while (c->ClaimNext(1000)) {
        }
        t_ownClock += 0.010;
        return true;
    };
    ASSERT_TRUE(ZQMultiThreading::StartThreading(job, 0, 19999, true, work, &average));
    const double measured = (average - 0.9 * previous) / 0.1 * work;
    EXPECT_NEAR(measured, 0.010, 1e-9) << participants.load() << " participants";

    // A small operation measured that way stays on the caller: 0.3 ms of work.
    double small = 3e-8;
    Record record(100);
    ASSERT_TRUE(ZQMultiThreading::StartThreading(record.job(0), 0, 99, true, 10000, &small));
    EXPECT_EQ(record.calls, 1);
}

// The pool's size follows the processors the process may run on: a child started with an
// affinity of fewer processors sizes its pool and its runs to them.
TEST(ZQMultiThreading, ProcessorCountFollowsAffinity)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) < 2)
        GTEST_SKIP() << "one processor allowed: nothing to narrow";
    // The first one or two processors the test may use.
    const int want = CPU_COUNT(&allowed) >= 3 ? 2 : 1;
    cpu_set_t narrow;
    CPU_ZERO(&narrow);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < want; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &narrow);
            ++taken;
        }
    }

    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "GTEST_", 6) != 0)
            environment.emplace_back(*e);
    }
    environment.push_back(std::string(kChildVariable) + "=1");
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=ZQMultiThreadingChild.ReportsThePool";
    char* argv[] = {program.data(), filter.data(), nullptr};
    pid_t child = -1;
    int spawned = -1;
    // The affinity of a thread is inherited by the processes it starts; a thread of its
    // own narrows only itself.
    std::thread starter([&] {
        if (::sched_setaffinity(0, sizeof narrow, &narrow) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
    });
    starter.join();
    ::close(pipeFds[1]);
    ASSERT_EQ(spawned, 0);
    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        output.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    const size_t at = output.find("pool:");
    ASSERT_NE(at, std::string::npos) << output;
    int count = 0, participants = 0;
    std::istringstream(output.substr(at + 5)) >> count >> participants;
    EXPECT_EQ(count, want);
    EXPECT_EQ(participants, want);
}

TEST(ZQMultiThreadingChild, ReportsThePool)
{
    if (!std::getenv(kChildVariable))
        GTEST_SKIP() << "runs as the child of ProcessorCountFollowsAffinity";
    Record record(64);
    ZQMultiThreading::StartThreading(record.job(0), 0, -1, true, 0, nullptr);
    std::printf("pool: %d %d\n", ZQMultiThreading::GetNumberOfProcessors(false), record.calls);
    std::fflush(stdout);
}
