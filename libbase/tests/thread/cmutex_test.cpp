#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "support/logcapture.h"
#include "thread/cmutex.h"

TEST(CMutex, IsRecursiveAndCountsHolds)
{
    CMutex m;
    EXPECT_EQ(m.lock(), 0);
    EXPECT_EQ(m.lock(), 0);
    EXPECT_TRUE(m.tryLock());   // the holder may take it again
    EXPECT_EQ(m.lockCount(), 3);
    EXPECT_EQ(m.unlock(), 0);
    EXPECT_EQ(m.unlock(), 0);
    EXPECT_EQ(m.unlock(), 0);
    EXPECT_EQ(m.lockCount(), 0);
}

TEST(CMutex, TryLockFailsWhileAnotherThreadHoldsIt)
{
    CMutex m;
    std::lock_guard<CMutex> guard(m);
    auto other = std::async(std::launch::async, [&] { return m.tryLock(); });
    EXPECT_FALSE(other.get());
}

TEST(CMutex, CopyOfAHeldMutexIsUnlocked)
{
    CMutex m;
    std::lock_guard<CMutex> guard(m);
    CMutex copy(m);
    EXPECT_EQ(copy.lockCount(), 0);
    auto other = std::async(std::launch::async, [&] {
        const bool taken = copy.tryLock();
        if (taken)
            copy.unlock();
        return taken;
    });
    EXPECT_TRUE(other.get());
}

// Several threads change one plain counter under the mutex, partly with nested holds;
// without mutual exclusion ThreadSanitizer reports the counter and the total comes out short.
TEST(CMutex, ExclusionStress)
{
    CMutex m;
    long counter = 0;
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                std::lock_guard<CMutex> outer(m);
                std::lock_guard<CMutex> inner(m);
                ++counter;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, long(kThreads) * kRounds);
}

TEST(CMutex, ReportsDestroyingOrOverwritingAHeldMutex)
{
    LogCapture log;
    {
        CMutex held;
        held.lock();
        held.lock();
        CMutex other;
        held = other;   // held: reported, the mutex stays as it is
        EXPECT_EQ(held.lockCount(), 2);
        EXPECT_EQ(log.assertions().size(), 1u);
        held.unlock();
        log.clear();
    }   // destroyed while held once
    const auto reports = log.assertions();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind("Assertion failed: m_lockCounter == 0 at CMutex::~CMutex() (src/thread/cmutex.cpp:", 0),
              0u);

    log.clear();
    {
        CMutex free;
        CMutex other;
        free = other;
    }
    EXPECT_TRUE(log.assertions().empty());
}
