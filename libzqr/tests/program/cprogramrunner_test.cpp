// The program runner: the 50 ms quantum, the main and video slots, the queue and the order
// of its signals.
#include "program/cprogramrunner.h"

#include "core/tickpace.h"

#include "support/scriptedcamera.h"

#include <gtest/gtest.h>

using namespace qrtest;

namespace {

struct RunnerTest : ::testing::Test, ProgramFixture
{
    RunnerTest()
    {
        slots += runner()->signalProgramStarted.connect([this] { events.push_back("started"); });
        slots += runner()->signalProgramFinished().connect([this] { events.push_back("finished"); });
        slots += runner()->signalProgramExecutionCompleted.connect(
            [this](std::shared_ptr<CCameraProgram>) { events.push_back("completed"); });
        slots += runner()->signalProgramTerminated.connect([this] { events.push_back("terminated"); });
    }

    // A program that records the time of each of its passes and runs until told to stop.
    std::shared_ptr<CCameraProgram> recorder(std::vector<float>& passes, bool& stop,
                                             CCameraProgram::ProgramRole role = CCameraProgram::prNone)
    {
        auto p = program();
        p->setRole(role);
        p->invoke(CCallback<>([&passes] { passes.push_back(0); }));
        const size_t start = size_t(p->lastCommandIndex());
        p->pause(0);
        p->loop([&stop](std::shared_ptr<CCamera>) { return !stop; }, start);
        return p;
    }
    std::shared_ptr<CCameraProgram> longProgram(CCameraProgram::ProgramRole role = CCameraProgram::prNone)
    {
        auto p = program();
        p->setRole(role);
        p->pause(100000);
        return p;
    }

    std::vector<std::string> events;
};

} // namespace

TEST_F(RunnerTest, ActsOncePerFiftyMillisecondsWithTheWholeAccumulatedTime)
{
    auto p = program();
    p->pause(170);
    ASSERT_TRUE(runner()->runProgram(p));
    for (int k = 0; k < 4; ++k) {
        runner()->onUpdate(10);
    }
    EXPECT_FALSE(p->isExecuting()) << "four ticks of 10 ms are below the quantum";
    runner()->onUpdate(10); // 50 ms: the first pass starts the pause
    EXPECT_TRUE(p->isExecuting());
    runner()->onUpdate(120); // acts at once with 120
    EXPECT_FALSE(p->isExecuted());
    runner()->onUpdate(49);
    EXPECT_FALSE(p->isExecuted());
    runner()->onUpdate(1); // 170 accumulated in the pause
    EXPECT_TRUE(p->isExecuted());
    EXPECT_FALSE(runner()->isRunningProgram());
}

TEST_F(RunnerTest, SlotRules)
{
    using R = CCameraProgram::ProgramRole;
    const struct
    {
        const char* name;
        bool videoRunning;
        bool mainRunning;
        R role;
        bool accepted;
        bool startsAtOnce;
    } cases[] = {
        {"idle, any role", false, false, CCameraProgram::prPreview, true, true},
        {"main busy: queued", false, true, CCameraProgram::prPreview, true, false},
        {"video beside main", false, true, CCameraProgram::prVideoRecording, true, true},
        {"focus drive beside video", true, false, CCameraProgram::prFocusDrive, true, true},
        {"other role beside video: queued", true, false, CCameraProgram::prPreview, true, false},
        {"second video refused", true, false, CCameraProgram::prVideoRecording, false, false},
    };
    for (const auto& c : cases) {
        auto node2 = std::make_shared<CDeviceListInfo>();
        CProgramRunner& r = *node2->runner();
        if (c.videoRunning) {
            ASSERT_TRUE(r.runProgram(longProgram(CCameraProgram::prVideoRecording)));
        }
        if (c.mainRunning) {
            ASSERT_TRUE(r.runProgram(longProgram()));
        }
        int started = 0;
        CSlot slot = r.signalProgramStarted.connect([&] { ++started; });
        auto p = longProgram(c.role);
        EXPECT_EQ(r.runProgram(p), c.accepted) << c.name;
        EXPECT_EQ(started, c.startsAtOnce ? 1 : 0) << c.name;
        const bool inSlot = r.runningProgram() == p || (c.role == CCameraProgram::prFocusDrive && c.startsAtOnce);
        EXPECT_EQ(inSlot, c.startsAtOnce) << c.name;
    }
}

TEST_F(RunnerTest, QueuedProgramStartsAfterTheFinishedAndCompletedSignals)
{
    auto first = program();
    first->pause(0);
    auto second = program();
    second->pause(0);
    ASSERT_TRUE(runner()->runProgram(first));
    ASSERT_TRUE(runner()->runProgram(second));
    EXPECT_EQ(events, std::vector<std::string>{"started"});
    runner()->onUpdate(50);
    runner()->onUpdate(50);
    EXPECT_TRUE(first->isExecuted());
    EXPECT_EQ(events, (std::vector<std::string>{"started", "finished", "completed", "started"}));
    EXPECT_FALSE(second->isExecuting()) << "stepped from the next acting tick";
    runner()->onUpdate(50);
    runner()->onUpdate(50);
    EXPECT_TRUE(second->isExecuted());
    EXPECT_FALSE(runner()->isRunningProgram());
}

TEST_F(RunnerTest, VideoRecordingRunsBesideTheMainProgram)
{
    std::vector<float> videoPasses, mainPasses;
    bool stopVideo = false, stopMain = false;
    auto main = recorder(mainPasses, stopMain);
    auto video = recorder(videoPasses, stopVideo, CCameraProgram::prVideoRecording);
    ASSERT_TRUE(runner()->runProgram(main));
    ASSERT_TRUE(runner()->runProgram(video));
    EXPECT_EQ(runner()->runningProgram(), video);
    EXPECT_EQ(runner()->runningProgramRole(), CCameraProgram::prVideoRecording);
    auto queued = program();
    queued->pause(0);
    ASSERT_TRUE(runner()->runProgram(queued));
    runner()->removeAllProgramsWithRole(CCameraProgram::prVideoRecording);
    EXPECT_TRUE(runner()->isRunningProgram());

    for (int k = 0; k < 4; ++k) {
        runner()->onUpdate(50);
    }
    EXPECT_EQ(videoPasses.size(), mainPasses.size());
    events.clear();
    stopMain = true;
    runner()->onUpdate(50);
    runner()->onUpdate(50);
    EXPECT_TRUE(main->isExecuted());
    EXPECT_EQ(events, std::vector<std::string>{"started"}) << "no finished signal while the video records";
    stopVideo = true;
    runner()->onUpdate(50);
    runner()->onUpdate(50);
    ASSERT_TRUE(runUntil([&] { return !runner()->isRunningProgram(); }));
    EXPECT_TRUE(video->isExecuted());
    EXPECT_TRUE(queued->isExecuted());
}

TEST_F(RunnerTest, PauseResumeAndTerminateReachTheRunningProgram)
{
    std::vector<float> passes;
    bool stop = false;
    auto p = recorder(passes, stop);
    ASSERT_TRUE(runner()->runProgram(p));
    runner()->onUpdate(50);
    runner()->pauseProgram();
    const size_t before = passes.size();
    for (int k = 0; k < 5; ++k) {
        runner()->onUpdate(50);
    }
    EXPECT_EQ(passes.size(), before);
    runner()->resumeProgramExecution();
    runner()->onUpdate(50);
    runner()->onUpdate(50);
    EXPECT_GT(passes.size(), before);
    runner()->terminateProgram();
    ASSERT_TRUE(runUntil([&] { return !runner()->isRunningProgram(); }));
    EXPECT_TRUE(p->isExecuted());
    EXPECT_EQ(std::count(events.begin(), events.end(), "terminated"), 1);
}

TEST_F(RunnerTest, UnbindingTheCameraEndsHeldAndQueuedPrograms)
{
    auto a = longProgram();
    auto b = longProgram();
    ASSERT_TRUE(runner()->runProgram(a));
    ASSERT_TRUE(runner()->runProgram(b));
    runner()->setCamera(nullptr);
    for (int k = 0; k < 4; ++k) {
        runner()->onUpdate(50);
    }
    EXPECT_TRUE(a->isExecuted());
    EXPECT_TRUE(b->isExecuted());
    EXPECT_FALSE(runner()->isRunningProgram());
}

TEST_F(RunnerTest, CameraAnswersItsRunningProgramThroughTheNode)
{
    EXPECT_EQ(camera->currentlyRunningProgram(), nullptr);
    auto p = longProgram(CCameraProgram::prFocusStack);
    ASSERT_TRUE(runner()->runProgram(p));
    EXPECT_EQ(camera->currentlyRunningProgram(), p);
    EXPECT_EQ(runner()->runningProgramRole(), CCameraProgram::prFocusStack);
    runner()->onProgramTerminated(longProgram());
    EXPECT_TRUE(events == std::vector<std::string>{"started"}) << "a program in no slot is not reported";
}

// Between quanta the runner steps the program on the tick on which what it waits for has
// ended: a request's completion, the end of a focus drive (polled on every tick) or the
// time of a pause measured from when it began. With 10 ms ticks, the step after the wait
// comes within one tick of that moment, not at the next 50 ms quantum.
TEST_F(RunnerTest, StepAfterAWaitComesOnTheTickTheWaitEnds)
{
    auto rail = std::make_shared<ScriptedFocusDevice>(1);
    rail->setRole(CFocusDevice::rlFocus);
    camera->addFocusDevice(rail);
    rail->busyPollsPerDrive = 3;
    camera->addProperty(ptIso, {20, 21}, 20);

    struct Case
    {
        const char* what;
        std::function<void(CCameraProgram&)> wait;
        float waitMs;
    };
    const Case cases[] = {
        // The camera answers the setting 15 ms after the request.
        {"a completed request",
         [this](CCameraProgram& p) {
             camera->script.push_back(Completion{ZQ_OK, 15.0f});
             p.setProperty(ptIso, 21);
         },
         15.0f},
        // The rail answers busy to three polls: the fourth, 30 ms on, finds it idle.
        {"a focus drive", [](CCameraProgram& p) { p.driveLensAndWait(CFocusDevice::ssSingle, CFocusDevice::dirToInfinity, 1); },
         30.0f},
        {"a pause", [](CCameraProgram& p) { p.pause(120); }, 120.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        float began = -1;
        float after = -1;
        auto p = program();
        p->invoke(CCallback<>([&] { began = camera->clock; }));
        c.wait(*p);
        p->invoke(CCallback<>([&] { after = camera->clock; }));
        ASSERT_TRUE(runner()->runProgram(p));
        ASSERT_TRUE(runUntil([&] { return p->isExecuted(); }, 10.0f, 1000));
        ASSERT_GE(began, 0.0f);
        EXPECT_GE(after - began, c.waitMs);
        EXPECT_LE(after - began, c.waitMs + 10.0f) << "the step after the wait came " << after - began << " ms on";
    }
}

// A request the program waits for completes in a part of the pass after the runner's turn
// (a PTP/IP answer is completed at the end of a pass): the program's next step runs in
// another pass of the same beat, not on the clock's next beat. A program waiting on its
// pause asks for no extra pass.
TEST_F(RunnerTest, AnAwaitedAnswerLetsTheProgramGoOnInTheSameBeat)
{
    camera->addProperty(ptIso, {20, 21}, 20);
    // Answered 15 ms after the request: in the second beat after the one that sent it, in
    // the camera's part of that beat's first pass.
    camera->script.push_back(Completion{ZQ_OK, 15.0f});
    int beat = 0;
    int requestBeat = 0;
    int stepBeat = 0;
    auto p = program();
    p->invoke(CCallback<>([&] { requestBeat = beat; }));
    p->setProperty(ptIso, 21);
    p->invoke(CCallback<>([&] { stepBeat = beat; }));
    p->pause(100000);
    ASSERT_TRUE(runner()->runProgram(p));
    std::vector<int> passes;
    while (stepBeat == 0 && beat < 100) {
        ++beat;
        bool timed = true;
        passes.push_back(coretickpace::runBeat([&] {
            const float ms = timed ? 10.0f : 0.0f;
            timed = false;
            node->onUpdate(ms);
            camera->advance(ms);
        }));
    }
    ASSERT_NE(requestBeat, 0);
    ASSERT_NE(stepBeat, 0) << "the step after the request never ran";
    EXPECT_EQ(stepBeat, requestBeat + 1) << "the step waited for the clock's next beat";
    EXPECT_EQ(passes.back(), 2);
    // Now in its long pause: a beat is one pass.
    EXPECT_EQ(coretickpace::runBeat([&] {
                  node->onUpdate(10.0f);
                  camera->advance(10.0f);
              }),
              1);
    runner()->terminateProgram();
}
