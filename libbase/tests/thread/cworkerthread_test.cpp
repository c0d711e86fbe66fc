#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/logcapture.h"
#include "thread/cevent.h"
#include "thread/cworkerthread.h"

namespace {
constexpr int kWaitMs = 10000;

// Counts finished jobs and sets an event when the expected number is reached.
struct Completion {
    explicit Completion(int expected) : expected(expected) {}
    void done()
    {
        if (++count == expected)
            all.set();
    }
    const int expected;
    std::atomic<int> count{0};
    CEvent all{true, false};
};
} // namespace

TEST(CWorkerThreadPool, NamesWorkersAndRunsEveryJobOnce)
{
    // Everything the jobs touch is declared before the pool, so it outlives the workers.
    std::mutex mutex;
    std::set<std::string> names;
    CEvent allThreeBusy(true, false);
    Completion completion(10);
    std::vector<std::atomic<int>> runs(10);
    CWorkerThreadPool pool(3, "scan");
    // Three jobs that each hold their worker until all three are busy: every worker runs one.
    for (int i = 0; i < 3; ++i) {
        pool.enqueue([&] {
            {
                std::lock_guard<std::mutex> lock(mutex);
                names.insert(pool.workerByTid(std::this_thread::get_id()).name());
                if (names.size() == 3)
                    allThreeBusy.set();
            }
            allThreeBusy.wait(kWaitMs);
        });
    }
    ASSERT_TRUE(allThreeBusy.wait(kWaitMs));
    EXPECT_EQ(names, (std::set<std::string>{"scan worker thread #1", "scan worker thread #2", "scan worker thread #3"}));

    for (int i = 0; i < 10; ++i) {
        pool.enqueue([&, i] {
            ++runs[i];
            completion.done();
        });
    }
    ASSERT_TRUE(completion.all.wait(kWaitMs));
    for (auto& r : runs)
        EXPECT_EQ(r.load(), 1);
}

TEST(CWorkerThreadPool, ThrowingJobEndsItsWorkerOnly)
{
    LogCapture log;
    std::thread::id thrower;
    std::vector<std::thread::id> later(5);
    CEvent thrown(true, false);
    Completion completion(5);
    {
        CWorkerThreadPool pool(2, "jobs");
        pool.enqueue([&] {
            thrower = std::this_thread::get_id();
            thrown.set();
            throw std::runtime_error("disk gone");
        });
        ASSERT_TRUE(thrown.wait(kWaitMs));
        for (int i = 0; i < 5; ++i) {
            pool.enqueue([&, i] {
                later[i] = std::this_thread::get_id();
                completion.done();
            });
        }
        ASSERT_TRUE(completion.all.wait(kWaitMs));
    }   // joined: the report is written by now
    for (const auto& id : later)
        EXPECT_NE(id, thrower);
    EXPECT_TRUE(log.contains("Assertion failed: std::exception caught: disk gone at "));
}

TEST(CWorkerThreadPool, InterruptPointAnswersTrueWhileTheWorkerIsStopped)
{
    LogCapture log;
    CEvent started(true, false);
    std::atomic<bool> sawInterrupt{false};
    auto pool = std::make_unique<CWorkerThreadPool>(1, "stop");
    CWorkerThreadPool* raw = pool.get();
    pool->enqueue([&] {
        EXPECT_FALSE(raw->interrupt_point());
        started.set();
        while (!raw->interrupt_point())
            std::this_thread::yield();
        sawInterrupt = true;
    });
    ASSERT_TRUE(started.wait(kWaitMs));
    EXPECT_FALSE(pool->interrupt_point());   // not a worker: reported, false
    EXPECT_TRUE(log.contains("Thread with the specified ID not found"));
    pool.reset();   // stops the worker, which is inside its job
    EXPECT_TRUE(sawInterrupt.load());
}

TEST(CWorkerThreadPool, NoWorkersRunsNothing)
{
    bool ran = false;
    {
        CWorkerThreadPool pool(0, "none");
        pool.enqueue([&] { ran = true; });
    }
    EXPECT_FALSE(ran);
}

// Jobs queued from several threads at once into a pool of four: each runs exactly once.
TEST(CWorkerThreadPool, EnqueueFromManyThreadsStress)
{
    constexpr int kProducers = 3;
    constexpr int kJobs = 1000;
    Completion completion(kProducers * kJobs);
    std::vector<std::atomic<int>> runs(kProducers * kJobs);
    CWorkerThreadPool pool(4, "stress");
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kJobs; ++i) {
                pool.enqueue([&, index = p * kJobs + i] {
                    ++runs[index];
                    completion.done();
                });
            }
        });
    }
    for (auto& t : producers)
        t.join();
    ASSERT_TRUE(completion.all.wait(kWaitMs * 3));
    EXPECT_TRUE(std::all_of(runs.begin(), runs.end(), [](const auto& r) { return r.load() == 1; }));
}

// Pools stopped right after they start: a worker that reaches its wait just after the
// stop's wake-up must still end, or the destructor never returns.
TEST(CWorkerThreadPool, StopRightAfterStartRace)
{
    for (int round = 0; round < 100; ++round) {
        CWorkerThreadPool pool(3, "short");
        if (round % 2)
            pool.enqueue([] {});
    }
    SUCCEED();
}
