// Progress listeners of the stacking engine: counting, throttled reports, parents and
// aborts, and concurrent use from worker threads.

#include "stacking/zqprogress.h"
#include "zqimage.h"
#include "zqtimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Reports {
    std::atomic<int> count{0};
    std::atomic<bool> answer{true};
    std::vector<double> values; // only from single-threaded tests
    bool keepValues = false;
};

bool record(double progress, void* user)
{
    auto* r = static_cast<Reports*>(user);
    if (r->keepValues)
        r->values.push_back(progress);
    ++r->count;
    return r->answer.load();
}

} // namespace

TEST(ZQProgress, CountsScaledSteps)
{
    struct Update {
        double value;
        bool increment;
    };
    struct Case {
        const char* name;
        double stepScale, divisor, offset;
        std::vector<Update> updates;
        double expected;
    };
    const Case cases[] = {
        {"set then add", 1.0, 0.0, 0.0, {{0.5, false}, {0.25, true}}, 0.75},
        {"set replaces", 1.0, 0.0, 0.0, {{0.25, true}, {0.25, true}, {0.1, false}}, 0.1},
        {"step scale and divisor", 2.0, 4.0, 0.0, {{0.5, true}, {0.5, true}}, 0.5},
        {"offset", 1.0, 0.0, 0.25, {{0.5, true}}, 0.75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZQProgress p;
        p.m_stepScale = c.stepScale;
        p.m_divisor = c.divisor;
        p.m_offset = c.offset;
        for (const Update& u : c.updates)
            EXPECT_TRUE(p.UpdateProgress(u.value, u.increment));
        EXPECT_DOUBLE_EQ(p.GetProgress(), c.expected);
    }
}

// Reports to the callback are throttled: within 10 ms of the last report nothing is
// reported except the first update that reaches 100 %; after 10 ms a move of more than
// 1 % is; after half a second anything is. The clock is steered through the time of the
// last report.
TEST(ZQProgress, ThrottlesReports)
{
    struct Case {
        const char* name;
        double sinceLastReport; // seconds; negative: the last report lies in the future
        double lastReported;
        double start, add;
        bool reported;
    };
    const Case cases[] = {
        {"first update", 1e9, -1.0, 0.0, 0.3, true},
        {"within 10 ms", -1000.0, 0.2, 0.2, 0.3, false},
        {"within 10 ms, first to reach 100 %", -1000.0, 0.2, 0.2, 0.8, true},
        {"within 10 ms, at 100 % again", -1000.0, 1.0, 1.0, 0.0, false},
        {"after 10 ms, 1 % is too little", 0.02, 0.2, 0.2, 0.005, false},
        {"after 10 ms, more than 1 %", 0.02, 0.2, 0.2, 0.05, true},
        {"after half a second, any change", 0.6, 0.2, 0.2, 0.0, true},
        {"at 100 % again after half a second", 0.6, 1.0, 1.0, 0.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reports reports;
        reports.keepValues = true;
        ZQProgress p;
        p.m_callback = record;
        p.m_userData = &reports;
        p.m_done = static_cast<uint64_t>(c.start * 1e9);
        p.m_lastReported = c.lastReported;
        p.m_lastReportTime = ZQTimer::Now() - c.sinceLastReport;
        EXPECT_TRUE(p.UpdateProgress(c.add, true));
        ASSERT_EQ(reports.count.load(), c.reported ? 1 : 0);
        if (c.reported) {
            EXPECT_DOUBLE_EQ(reports.values[0], c.start + c.add);
            EXPECT_DOUBLE_EQ(p.m_lastReported, c.start + c.add);
        }
    }
}

TEST(ZQProgress, CallbackRefusalAbortsForGood)
{
    Reports reports;
    reports.answer = false;
    ZQProgress p;
    p.m_callback = record;
    p.m_userData = &reports;
    EXPECT_FALSE(p.UpdateProgress(0.5, true));
    reports.answer = true;
    EXPECT_FALSE(p.UpdateProgress(0.1, true));
    EXPECT_FALSE(p.UpdateProgress(1.0, false));
    EXPECT_TRUE(p.m_abort.load());

    ZQProgress silent;
    silent.Abort();
    EXPECT_FALSE(silent.UpdateProgress(0.1, true));
    EXPECT_DOUBLE_EQ(silent.GetProgress(), 0.1);
}

// Children whose factors add up to the parent's divisor make one whole step of it; a
// parent that refuses stops its children.
TEST(ZQProgress, ChildrenFeedTheirParent)
{
    Reports reports;
    ZQProgress parent;
    parent.m_divisor = 2.0;
    parent.m_callback = record;
    parent.m_userData = &reports;
    ZQProgress first, second;
    first.m_parent = second.m_parent = &parent;
    first.m_parentFactor = 1.5;
    second.m_parentFactor = 0.5;
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(first.UpdateProgress(0.25, true));
        EXPECT_TRUE(second.UpdateProgress(0.25, true));
    }
    EXPECT_DOUBLE_EQ(first.GetProgress(), 1.0);
    EXPECT_DOUBLE_EQ(parent.GetProgress(), 1.0);

    // A set is passed on as the child's own progress.
    ZQProgress plain;
    ZQProgress child;
    child.m_parent = &plain;
    EXPECT_TRUE(child.UpdateProgress(0.4, false));
    EXPECT_DOUBLE_EQ(plain.GetProgress(), 0.4);

    reports.answer = false;
    parent.m_lastReported = -1.0;
    parent.m_lastReportTime = 0.0;
    EXPECT_FALSE(second.UpdateProgress(0.1, true));
    EXPECT_TRUE(second.m_abort.load());
    EXPECT_TRUE(parent.m_abort.load());
    EXPECT_FALSE(first.m_abort.load());
    EXPECT_FALSE(first.UpdateProgress(0.1, true)); // the parent now refuses everyone
}

// Worker threads add steps at the same time while another thread reads the progress and
// one aborts; no step is lost, 100 % is reported, and the abort reaches every thread.
TEST(ZQProgressRace, ConcurrentUpdatesReadsAndAbort)
{
    constexpr int kThreads = 8;
    constexpr int kSteps = 2000;
    Reports reports;
    ZQProgress progress;
    progress.m_callback = record;
    progress.m_userData = &reports;
    std::atomic<int> started{0};
    std::atomic<bool> finished{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&] {
            ++started;
            while (started.load() < kThreads + 1) {
            }
            for (int i = 0; i < kSteps; ++i)
                EXPECT_TRUE(progress.UpdateProgress(1.0 / (kThreads * kSteps), true));
        });
    }
    std::thread reader([&] {
        ++started;
        double last = 0.0;
        while (!finished.load()) {
            const double p = progress.GetProgress();
            EXPECT_GE(p, last);
            last = p;
        }
    });
    for (auto& w : workers)
        w.join();
    finished = true;
    reader.join();
    EXPECT_NEAR(progress.GetProgress(), 1.0, 1e-9);
    EXPECT_GE(reports.count.load(), 1);
    EXPECT_DOUBLE_EQ(progress.m_lastReported, progress.GetProgress());

    std::atomic<int> refused{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> late;
    for (int t = 0; t < kThreads; ++t) {
        late.emplace_back([&] {
            while (!go.load()) {
            }
            bool stopped = false;
            // Each thread keeps reporting until it sees the abort; the bound only
            // catches a listener that never passes it on.
            for (int i = 0; i < 10000000 && !stopped; ++i)
                stopped = !progress.UpdateProgress(0.0, true);
            refused += stopped;
        });
    }
    go = true;
    progress.Abort();
    for (auto& t : late)
        t.join();
    EXPECT_EQ(refused.load(), kThreads);
}

// A blur reports through a listener from all its worker threads; stopped by the
// callback, it says so and leaves no half-blurred image.
TEST(ZQProgressRace, BlurWorkersReportAndStop)
{
    ZQImage image;
    ASSERT_TRUE(image.Create(400, 300, ZQIDF_RGB16, true));
    ZQProgress whole;
    ASSERT_TRUE(image.Blur(nullptr, -4.f, ZQIBM_TwoDirAveragingTwoTap, nullptr, -1, 0.f, &whole));
    // Every increment is cut to whole steps of 1e-9, and the vertical pass reports small ones.
    EXPECT_NEAR(whole.GetProgress(), 1.0, 1e-4);

    Reports reports;
    reports.answer = false;
    ZQProgress stopping;
    stopping.m_callback = record;
    stopping.m_userData = &reports;
    EXPECT_FALSE(image.Blur(nullptr, -4.f, ZQIBM_TwoDirAveragingTwoTap, nullptr, -1, 0.f, &stopping));
    EXPECT_TRUE(image.IsEmpty());
    EXPECT_TRUE(stopping.m_abort.load());
    EXPECT_LT(stopping.GetProgress(), 1.0);
}
