// The time-lapse controller on a clock the test moves: a series of four steps started
// against its schedule, steps held to it on ticks of any length and a step longer than the
// interval followed at once, a step refused by a camera that may not shoot now (retried one
// interval later, never handed to the runner, told once), failed and stopped steps counted
// as such, a series stopped midway, and the estimates and texts the window shows.
#include "controllers/remote/ccnttimelapse.h"
#include "controllers/remote/ccnttimelapse_p.h"

#include "core/cmessageshower.h"
#include "core/csettings.h"
#include "cstackinfo.h"
#include "devicelist/cdevicelistinfo.h"
#include "program/ccameraprogram.h"
#include "program/cprogramrunner.h"
#include "utilities/cimagesaver.h"

#include "support/burstcamera.h"
#include "support/cntcorefixture.h"
#include "support/steerfixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

using T = CCntTimeLapse;
using P = CCameraProgram;
using namespace std::chrono_literals;

namespace {

class TimeLapse : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = runtime.createRootSet();
        ASSERT_TRUE(root);
        tl = root->timeLapse();
        ASSERT_TRUE(tl);
        d = dynamic_cast<CCntTimeLapsePrivate*>(tl->privatePart().get());
        ASSERT_NE(d, nullptr);
        d->setClock([this] { return now; });
        bench = std::make_unique<qrtest::BurstNode>(root);
        slots += tl->signalSwitchView().connect([this](bool on) { views.push_back(on); });
        slots += tl->signalNumShotsLeftChanged().connect([this](CString s) { shotsText = s.toStdString(); });
        slots += tl->signalProgressChanged().connect([this](int p) { progress = p; });
        slots += tl->signalTotalTimeChanged().connect([this](CString s) { totalTime = s.toStdString(); });
        slots += tl->signalStepOutcomesChanged().connect([this](int f, int s) { outcomes = {f, s}; });
        slots += bench->node->runner()->signalProgramStarted.connect([this] {
            const std::shared_ptr<P> running = bench->running();
            if (running && running->role() == P::prTimeLapse)
                starts.push_back(ms());
        });
        slots += CMessageShower::instance().signalShowDialog.connect([this](CMessageShower::Dialog) { ++dialogs; });
    }
    void TearDown() override { bench.reset(); }

    int ms() const { return int(std::chrono::duration_cast<std::chrono::milliseconds>(now - origin).count()); }
    double exactMs() const { return std::chrono::duration<double, std::milli>(now - origin).count(); }
    // The saver writes on its own thread in real time: its files are done before the test's
    // clock moves on, as they are long before a step's interval is up.
    void savesDone() { ASSERT_TRUE(root->imageSaver()->waitForSaves(std::chrono::seconds(60))); }
    // One tick of `length` in the program's order: the camera's news, the controllers, then
    // the camera core's update with the runner, whose completion reports come last.
    void programTick(double length)
    {
        savesDone();
        now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double, std::milli>(length));
        bench->camera->advance(float(length));
        root->onUpdate(float(length));
        root->onUpdateCore(float(length));
        bench->node->onUpdate(float(length));
    }
    // 50 ms of every clock.
    void tick()
    {
        savesDone();
        now += 50ms;
        bench->tick(50.f);
    }
    bool tickUntil(const std::function<bool()>& done, int limitMs)
    {
        while (!done() && ms() < limitMs)
            tick();
        return done();
    }
    // Records the exact moment each step starts (the runner takes its program).
    CSlot recordStarts(std::vector<double>& exactStarts)
    {
        return bench->node->runner()->signalProgramStarted.connect([this, &exactStarts] {
            if (bench->running() && bench->running()->role() == P::prTimeLapse)
                exactStarts.push_back(exactMs());
        });
    }
    // A series of `steps` at 10 s after a 2 s delay, on a Nikon body with its session.
    void startSeries(int steps)
    {
        bench->start(true);
        tl->setInterval(10);
        tl->setDelay(2);
        tl->setNumberOfShots(steps);
        tl->onShow();
        tl->startShooting();
    }

    std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::time_point(1000s);
    std::chrono::steady_clock::time_point now = origin;
    qrtest::CoreRuntime runtime;
    std::shared_ptr<CControllersRemote> root;
    std::shared_ptr<T> tl;
    CCntTimeLapsePrivate* d = nullptr;
    std::unique_ptr<qrtest::BurstNode> bench;
    std::vector<bool> views;
    std::vector<int> starts;
    std::string shotsText;
    std::string totalTime;
    int progress = -1;
    std::pair<int, int> outcomes{0, 0};
    int dialogs = 0;
    CSlotHolder slots;
};

bool near(int got, int want)
{
    // One tick of the controller plus one quantum of the runner.
    return got >= want && got <= want + 150;
}

} // namespace

TEST_F(TimeLapse, FourStepsStartAgainstTheSchedule)
{
    startSeries(4);
    ASSERT_TRUE(tickUntil([&] { return !tl->working(); }, 60000));
    ASSERT_EQ(starts.size(), 4u) << ::testing::PrintToString(starts);
    for (size_t i = 0; i < starts.size(); ++i)
        EXPECT_TRUE(near(starts[i], 2000 + 10000 * int(i))) << ::testing::PrintToString(starts);
    root->onUpdate(0);
    EXPECT_EQ(views, (std::vector<bool>{true, false}));
    EXPECT_EQ(shotsText, "4/4");
    EXPECT_EQ(progress, 100);
    EXPECT_EQ(outcomes, (std::pair<int, int>{0, 0}));
    // Nothing more is started once the series is over.
    const size_t jobs = bench->camera->journal.size();
    for (int i = 0; i < 400; ++i)
        tick();
    EXPECT_EQ(bench->camera->journal.size(), jobs);
}

// Steps start on the tick nearest their due time, the first at series start plus delay,
// each later one an interval after the previous one started, whatever the ticks' length:
// parts of milliseconds are not lost tick after tick, and time that passed before the
// series started (a busy GUI thread) does not count towards the delay.
TEST_F(TimeLapse, StepsKeepTheirScheduleWhateverTheTickLength)
{
    bench->start(true);
    tl->setInterval(10);
    tl->setDelay(2);
    tl->setNumberOfShots(3);
    tl->onShow();
    std::vector<double> exactStarts;
    CSlot started = recordStarts(exactStarts);
    for (double length : {10.0, 10.4, 9.7, 33.3}) {
        exactStarts.clear();
        for (int i = 0; i < 3; ++i)
            programTick(length);
        now += 300ms;
        const double begin = exactMs();
        tl->startShooting();
        while (tl->working() && exactMs() < begin + 60000)
            programTick(length);
        ASSERT_FALSE(tl->working()) << length;
        ASSERT_EQ(exactStarts.size(), 3u) << length;
        for (size_t i = 0; i < exactStarts.size(); ++i) {
            const double due = i == 0 ? begin + 2000 : exactStarts[i - 1] + 10000;
            EXPECT_LE(std::abs(exactStarts[i] - due), length / 2 + 0.01)
                << "tick " << length << " step " << i << " due " << due << " started " << exactStarts[i];
        }
        // The last step's program winds down before the next series.
        while (bench->running())
            programTick(length);
    }
}

// A step that started late (a GUI thread busy for 400 ms when it was due) keeps the whole
// interval to the next: the next step starts one interval after this one started, not one
// interval after it was due.
TEST_F(TimeLapse, AStepStartedLateKeepsTheWholeIntervalToTheNext)
{
    bench->start(true);
    tl->setInterval(10);
    tl->setDelay(0);
    tl->setNumberOfShots(3);
    tl->onShow();
    std::vector<double> exactStarts;
    CSlot started = recordStarts(exactStarts);
    tl->startShooting();
    programTick(10);
    ASSERT_EQ(exactStarts.size(), 1u);
    // The second step is due 10 s after the first; the tick that reaches it comes 400 ms late.
    while (exactMs() < exactStarts[0] + 9900)
        programTick(10);
    programTick(400);
    ASSERT_EQ(exactStarts.size(), 2u);
    const double late = exactStarts[1] - exactStarts[0] - 10000;
    ASSERT_GT(late, 250);
    while (tl->working() && exactMs() < 90000)
        programTick(10);
    ASSERT_EQ(exactStarts.size(), 3u);
    // One interval after the late start, to the nearest tick; not 10 s after it was due.
    EXPECT_NEAR(exactStarts[2] - exactStarts[1], 10000, 5.01);
    EXPECT_EQ(tl->numFailedSteps(), 0);
}

// A step that takes longer than the interval (a download of more than a second) is followed
// at once by the next, not one tick after its completion report.
TEST_F(TimeLapse, AStepLongerThanTheIntervalIsFollowedAtOnce)
{
    bench->start(true);
    for (int i = 0; i < 3; ++i)
        bench->camera->downloadScript.push_back({ZQ_OK, 1200.f});
    tl->setInterval(1);
    tl->setDelay(0);
    tl->setNumberOfShots(3);
    tl->onShow();
    std::vector<double> exactStarts;
    std::vector<double> ends;
    CSlot started = recordStarts(exactStarts);
    // Reported before the completion that the controller acts on; only the steps' ends count.
    CSlot finished = bench->node->runner()->signalProgramFinished().connect([&] {
        if (ends.size() < exactStarts.size())
            ends.push_back(exactMs());
    });
    tl->startShooting();
    while (tl->working() && exactMs() < 60000)
        programTick(10);
    ASSERT_FALSE(tl->working());
    ASSERT_EQ(exactStarts.size(), 3u);
    ASSERT_GE(ends.size(), 2u);
    for (size_t i = 0; i + 1 < exactStarts.size(); ++i) {
        ASSERT_GT(ends[i] - exactStarts[i], 1000) << "step " << i << " fits its interval";
        EXPECT_EQ(exactStarts[i + 1], ends[i]) << "step " << i + 1;
    }
    EXPECT_EQ(tl->numFailedSteps(), 0);
}

// A step is its shot and nothing more: at a 1 s interval, shooting through live view that is
// off when the series starts, every step starts one interval after the previous one, the
// first one's live-view start and no hold after any shot stretching it.
TEST_F(TimeLapse, StepsThroughLiveViewKeepAOneSecondInterval)
{
    bench->start(true);
    bench->camera->liveViewForShooting = true;
    tl->setInterval(1);
    tl->setDelay(0);
    tl->setNumberOfShots(4);
    tl->onShow();
    std::vector<double> exactStarts;
    CSlot started = recordStarts(exactStarts);
    tl->startShooting();
    while (tl->working() && exactMs() < 60000)
        programTick(10);
    ASSERT_FALSE(tl->working());
    ASSERT_EQ(exactStarts.size(), 4u);
    for (size_t i = 1; i < exactStarts.size(); ++i)
        EXPECT_NEAR(exactStarts[i] - exactStarts[i - 1], 1000, 5.01) << ::testing::PrintToString(exactStarts);
    EXPECT_EQ(tl->numFailedSteps(), 0);
}

// Shooting through live view, the first step starts it when it is off, the later steps find
// it running, and the series puts it back once at its end: off again when it was off before
// the series or the user wants it off after shooting, left running otherwise.
TEST_F(TimeLapse, LiveViewRunsThroughTheSeriesAndIsPutBackOnce)
{
    struct Case
    {
        bool onBefore;
        bool offAfterShooting;
        int starts;
        int stops;
        bool onAfter;
    };
    bench->start(true);
    bench->camera->liveViewForShooting = true;
    tl->setInterval(1);
    tl->setDelay(0);
    tl->setNumberOfShots(3);
    tl->onShow();
    for (const Case& c : {Case{false, false, 1, 1, false}, Case{true, false, 0, 0, true}, Case{true, true, 0, 1, false},
                          Case{false, true, 1, 1, false}}) {
        CSettings(false).setValue("Preferences/Shooting/DisableLvAfterShooting", ZQVariant(c.offAfterShooting));
        bench->camera->lv->started = c.onBefore;
        bench->camera->journal.clear();
        tl->startShooting();
        ASSERT_TRUE(tickUntil([&] { return !tl->working() && !bench->running(); }, ms() + 60000));
        const std::vector<std::string>& journal = bench->camera->journal;
        const auto count = [&](const char* what) { return int(std::count(journal.begin(), journal.end(), what)); };
        EXPECT_EQ(count("shoot"), 3) << ::testing::PrintToString(journal);
        EXPECT_EQ(count("lv on"), c.starts) << c.onBefore << c.offAfterShooting << ::testing::PrintToString(journal);
        EXPECT_EQ(count("lv off"), c.stops) << c.onBefore << c.offAfterShooting << ::testing::PrintToString(journal);
        // Live view goes off after the last shot's download, not before it.
        if (c.stops > 0) {
            EXPECT_EQ(journal.back(), "lv off") << ::testing::PrintToString(journal);
        }
        EXPECT_EQ(bench->camera->lv->started, c.onAfter) << c.onBefore << c.offAfterShooting;
        EXPECT_EQ(tl->numFailedSteps(), 0);
    }
}

// The total time is what the series takes: before any step, ten short steps at 1 s are nine
// intervals and the last step, not five seconds a shot. Once the steps have been seen to
// need longer than the interval, the total counts their real length, the window is told the
// shortest interval in whole seconds, and a new number of steps keeps that length.
TEST_F(TimeLapse, TheTotalTimeIsWhatTheSeriesTakes)
{
    int shortest = -1;
    slots += tl->signalShortestIntervalChanged().connect([&](int seconds) { shortest = seconds; });
    bench->start(true);
    tl->setInterval(1);
    tl->setDelay(0);
    tl->setNumberOfShots(10);
    tl->onShow();
    root->onUpdate(0);
    EXPECT_EQ(totalTime, "00:00:09");
    EXPECT_EQ(shortest, 0);

    for (int i = 0; i < 10; ++i)
        bench->camera->downloadScript.push_back({ZQ_OK, 2400.f});
    const double begin = exactMs();
    tl->startShooting();
    while (tl->working() && exactMs() < begin + 120000)
        programTick(10);
    ASSERT_FALSE(tl->working());
    const double took = exactMs() - begin;
    EXPECT_NEAR(took, 24500, 400);
    // The estimate counts whole steps as the last one measured: within a second of the series.
    const auto seconds = [](const std::string& text) {
        int h = 0, m = 0, sec = 0;
        return std::sscanf(text.c_str(), "%d:%d:%d", &h, &m, &sec) == 3 ? h * 3600 + m * 60 + sec : -1;
    };
    root->onUpdate(0);
    EXPECT_NEAR(seconds(totalTime), took / 1000, 1) << totalTime;
    EXPECT_EQ(shortest, 3);
    tl->setNumberOfShots(4);
    root->onUpdate(0);
    EXPECT_NEAR(seconds(totalTime), took / 1000 * 4 / 10, 1) << totalTime;
    tl->setInterval(5);
    root->onUpdate(0);
    EXPECT_EQ(shortest, 0);
}

// A camera that may not shoot when a step is due refuses it: the step never reaches the
// runner, the user is told once, and it is tried again one interval later.
TEST_F(TimeLapse, AStepRefusedByABusyCameraIsRetriedOneIntervalLater)
{
    startSeries(3);
    ASSERT_TRUE(tickUntil([&] { return starts.size() == 1 && !bench->running(); }, 60000));
    bench->camera->shootingAllowed = false;
    const int dialogsBefore = dialogs;
    int programsSeen = 0;
    CSlot counted = bench->node->runner()->signalProgramStarted.connect([&] { ++programsSeen; });
    ASSERT_TRUE(tickUntil([&] { return dialogs > dialogsBefore; }, 60000));
    const int refusedAt = ms();
    EXPECT_TRUE(near(refusedAt, 12000)) << refusedAt;
    // Not every tick: one refusal in the whole interval.
    ASSERT_TRUE(tickUntil([&] { return ms() >= refusedAt + 9000; }, 60000));
    EXPECT_EQ(dialogs, dialogsBefore + 1);
    EXPECT_EQ(programsSeen, 0);
    bench->camera->shootingAllowed = true;
    ASSERT_TRUE(tickUntil([&] { return starts.size() == 2; }, 60000));
    EXPECT_TRUE(near(starts[1], refusedAt + 10000)) << starts[1];
    ASSERT_TRUE(tickUntil([&] { return !tl->working(); }, 90000));
    EXPECT_EQ(starts.size(), 3u);
    EXPECT_EQ(tl->numFailedSteps(), 0);
}

TEST_F(TimeLapse, FailedAndStoppedStepsAreCountedAsSuch)
{
    // The first step's shot fails.
    bench->camera->failShots = 1;
    startSeries(4);
    ASSERT_TRUE(tickUntil([&] { return starts.size() == 1; }, 60000));
    ASSERT_TRUE(tickUntil([&] { return !bench->running(); }, 60000));
    root->onUpdate(0);
    EXPECT_EQ(tl->numFailedSteps(), 1) << ::testing::PrintToString(bench->camera->journal);
    EXPECT_EQ(outcomes, (std::pair<int, int>{1, 0}));

    // The user stops the series during the second step: it is stopped, not finished, and
    // nothing starts after it.
    ASSERT_TRUE(tickUntil([&] { return starts.size() == 2; }, 60000));
    tl->stopShooting();
    EXPECT_FALSE(tl->working());
    ASSERT_TRUE(tickUntil([&] { return !bench->running(); }, 60000));
    root->onUpdate(0);
    EXPECT_EQ(tl->numStoppedSteps(), 1);
    EXPECT_EQ(outcomes, (std::pair<int, int>{1, 1}));
    EXPECT_EQ(views, (std::vector<bool>{true, false}));
    const int stoppedAt = ms();
    ASSERT_FALSE(tickUntil([&] { return starts.size() > 2; }, stoppedAt + 30000));
}

// Closing the window stops the series and asks the window to close.
TEST_F(TimeLapse, CloseStopsTheSeries)
{
    int closes = 0;
    CSlot closed = tl->signalCloseWindow().connect([&] { ++closes; });
    startSeries(5);
    ASSERT_TRUE(tickUntil([&] { return starts.size() == 1; }, 60000));
    tl->close();
    EXPECT_FALSE(tl->working());
    root->onUpdate(0);
    EXPECT_EQ(closes, 1);
    ASSERT_TRUE(tickUntil([&] { return !bench->running(); }, 60000));
    EXPECT_EQ(tl->numStoppedSteps(), 1);
}

TEST_F(TimeLapse, SettingsAndEstimates)
{
    // Defaults, then the setters' units.
    EXPECT_EQ(tl->interval(), 1000);
    EXPECT_EQ(tl->delay(), 0);
    EXPECT_EQ(tl->numberOfShots(), 7);
    EXPECT_FALSE(tl->controlState(T::ctEnableFocusBracketing).enabled);
    EXPECT_FALSE(tl->controlState(T::ctEnableExposureBracketing).enabled);
    tl->setInterval(5);
    EXPECT_EQ(tl->interval(), 5000);
    for (int bad : {0, -4}) {
        tl->setNumberOfShots(bad);
        EXPECT_EQ(tl->numberOfShots(), 1) << bad;
    }
    EXPECT_EQ(CSettings(false).value("TimeLapse/NumShots", ZQVariant(0)).toInt32(false), 1);

    // Three steps of one exposure without a camera (1 s assumed) at 10 s after 2 s: each
    // step is estimated at its exposure and download, 1.5 s, the next one starting 10 s
    // after it: 2 + 2 x 10 + 1.5 = 23.5 s.
    tl->setNumberOfShots(3);
    tl->setInterval(10);
    tl->setDelay(2);
    root->onUpdate(0);
    EXPECT_EQ(totalTime, "00:00:23");

    struct Case
    {
        float ms;
        const char* text;
    };
    for (const Case& c : {Case{0, "00:00:00"}, Case{1999, "00:00:01"}, Case{59999, "00:00:59"},
                          Case{3600000, "01:00:00"}, Case{360000000, "100:00:00"}})
        EXPECT_EQ(CCntTimeLapsePrivate::formatTime(c.ms).toStdString(), c.text) << c.ms;
}

// A stored step count below one would make every estimate negative: it loads as one.
TEST_F(TimeLapse, ADamagedStoredStepCountLoadsAsOne)
{
    CSettings(false).setValue("TimeLapse/NumShots", ZQVariant(-5));
    T fresh;
    EXPECT_EQ(fresh.numberOfShots(), 1);
}

// The window's total counts every exposure of the series: a focus stack of 10,001 shots at
// each of 999,999 steps is 10,000,989,999 shots, past the reach of 32 bits.
TEST_F(TimeLapse, TheTotalOfAHugeSeriesIsExact)
{
    int64_t total = -1;
    slots += tl->signalTotalShotsChanged().connect([&](int64_t n) { total = n; });
    bench->start(true);
    const std::shared_ptr<CStackInfo> plan = bench->node->stackInfo();
    ASSERT_TRUE(plan);
    plan->setAutoDistanceMode(false);
    plan->setNumSteps(1, false);
    plan->setNumShots(10001, false);
    tl->onShow();
    tl->setEnableFocusBracketing(true);
    tl->setNumberOfShots(999999);
    root->onUpdate(0);
    EXPECT_EQ(total, int64_t(10001) * 999999);
}
