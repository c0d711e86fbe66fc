#include "zqmultithreading.h"
#include "zqtimer.h"
#include "zqworkingthreadprovider.h"

#include "support/capturedlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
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
        int participants;
        size_t indices;
    } cases[] = {
        {"one index per thread", 0, -1, true, -1, 0, t, static_cast<size_t>(t)},
        {"three indices, three threads", 10, 12, true, -1, 0, std::min(3, t), 3},
        {"threads not allowed", 0, 99, false, -1, 0, 1, 100},
        {"not allowed, one index per thread means one", 0, -1, false, -1, 0, 1, 1},
        {"no measurement yet fans out", 0, 99, true, 0.0, 100000, std::min(100, t), 100},
        {"estimate 0.1 ms stays on the caller", 0, 99, true, 1e-9, 100000, 1, 100},
        {"estimate 2 ms fans out", 0, 99, true, 1e-9, 2000000, std::min(100, t), 100},
        {"negative offsets", -50, 49, true, -1, 0, std::min(100, t), 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Record record(c.indices);
        double average = c.average;
        const bool ok = ZQMultiThreading::StartThreading(record.job(c.first), c.first, c.last, c.allow, c.work,
                                                         c.average < 0 ? nullptr : &average);
        EXPECT_TRUE(ok);
        EXPECT_EQ(record.calls, c.participants);
        EXPECT_EQ(record.threadIndices.size(), static_cast<size_t>(c.participants));
        EXPECT_EQ(*record.threadIndices.rbegin(), c.participants - 1);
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
    EXPECT_EQ(second.calls, std::min(100, processors()));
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
