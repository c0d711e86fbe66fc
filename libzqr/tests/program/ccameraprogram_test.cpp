// The camera program on a scripted camera: building, one pass at a time, busy retries,
// failures that wind down, waiting for images, termination and rollback.
#include "program/ccameraprogram.h"

#include "ccameravirtual.h"
#include "support/lockedlog.h"
#include "support/ptplogcapture.h"
#include "support/scriptedcamera.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace qrtest;

namespace {

struct ProgramTest : ::testing::Test, ProgramFixture
{
    // Runs a program on the node's runner to its end.
    void runToEnd(const std::shared_ptr<CCameraProgram>& p)
    {
        ASSERT_EQ(p->execAsync(), ZQ_OK);
        ASSERT_TRUE(runUntil([&] { return p->isExecuted(); }));
    }
    size_t count(const std::string& entry) const
    {
        return size_t(std::count(camera->journal.begin(), camera->journal.end(), entry));
    }
    std::vector<std::string> sets() const
    {
        std::vector<std::string> out;
        for (const std::string& e : camera->journal) {
            if (e.rfind("set ", 0) == 0) {
                out.push_back(e);
            }
        }
        return out;
    }
};

} // namespace

TEST_F(ProgramTest, SerialCommentAndClear)
{
    auto p = program();
    const uint32_t serial = p->serial();
    EXPECT_EQ(toStd(p->comment()), "program #" + std::to_string(serial));
    EXPECT_EQ(p->lastCommandIndex(), -1);
    p->setRole(CCameraProgram::prPreview);
    p->pause(10);
    EXPECT_EQ(p->lastCommandIndex(), 0);
    p->driveLensAndWait(CFocusDevice::ssSingle, CFocusDevice::dirToInfinity, 3);
    ASSERT_EQ(p->commands().size(), 3u);
    EXPECT_EQ(p->commands()[1].command, CCameraProgram::cmdDriveLens);
    EXPECT_EQ(p->commands()[2].command, CCameraProgram::cmdWaitFocusDrive);

    p->clear();
    EXPECT_TRUE(p->isEmpty());
    EXPECT_GT(p->serial(), serial);
    EXPECT_EQ(toStd(p->comment()), "program #" + std::to_string(p->serial()));
    EXPECT_EQ(p->role(), CCameraProgram::prNone);
}

TEST_F(ProgramTest, ShootSuperIsWrappedInSingleShootingOnlyForCanon)
{
    // A body whose drive mode cannot be changed shoots in its own: the wrapping would set a
    // value it has not and fail the shot.
    const struct
    {
        bool canon;
        bool fixedDriveMode;
        size_t steps;
    } cases[] = {{true, false, 4}, {false, false, 1}, {true, true, 1}};
    for (const auto& c : cases) {
        camera->canon = c.canon;
        camera->nikon = !c.canon;
        camera->fixedDriveMode = c.fixedDriveMode;
        auto p = program();
        p->shootSuper();
        ASSERT_EQ(p->commands().size(), c.steps);
        if (c.steps == 4) {
            EXPECT_EQ(p->commands()[0].command, CCameraProgram::cmdPushProperty);
            EXPECT_EQ(p->commands()[1].uParam1, 100u); // the single-shooting value id
            EXPECT_EQ(p->commands()[2].command, CCameraProgram::cmdShootSuper);
            EXPECT_EQ(p->commands()[3].command, CCameraProgram::cmdPopProperty);
        }
    }
}

TEST_F(ProgramTest, EmptyProgramAndLostCameraFinishAtOnce)
{
    auto empty = program();
    EXPECT_EQ(empty->exec(50), 0);
    EXPECT_TRUE(empty->isExecuted());

    PtpLogCapture log;
    auto orphan = std::make_shared<CCameraProgram>();
    orphan->pause(10);
    EXPECT_EQ(orphan->exec(50), 0);
    EXPECT_TRUE(orphan->isExecuted());
    EXPECT_TRUE(log.contains({"error, camera == NULL"}));
    EXPECT_EQ(orphan->execAsync(), ZQ_ERR_PRECONDITION);
}

TEST_F(ProgramTest, PausesCountWholePassesAfterTheOneThatStartsThem)
{
    const struct
    {
        int pauseMs;
        float passMs;
        int passesAfterStart;
    } cases[] = {{500, 60, 9}, {0, 50, 1}, {100, 50, 2}};
    for (const auto& c : cases) {
        auto p = program();
        p->pause(c.pauseMs);
        p->exec(c.passMs);
        int passes = 0;
        while (!p->isExecuted() && passes < 100) {
            p->exec(c.passMs);
            ++passes;
        }
        EXPECT_EQ(passes, c.passesAfterStart) << c.pauseMs;
    }
}

TEST_F(ProgramTest, BusyCameraIsAskedAgainUpToTwentyTimes)
{
    const struct
    {
        int busyAnswers;
        size_t shots;
        bool failed;
    } cases[] = {{5, 6, false}, {20, 21, false}, {21, 21, true}};
    for (const auto& c : cases) {
        camera->journal.clear();
        camera->onCard = 0;
        camera->clearDownloadedImages();
        dialogs.clear();
        for (int k = 0; k < c.busyAnswers; ++k) {
            camera->script.push_back({ZQ_ERR_BUSY, 0});
        }
        auto p = program();
        p->shoot(1);
        p->waitImage(1);
        p->downloadImages();
        runToEnd(p);
        EXPECT_EQ(count("shoot"), c.shots) << c.busyAnswers;
        EXPECT_EQ(p->failed(), c.failed);
        EXPECT_EQ(dialogs.size(), c.failed ? 1u : 0u);
        EXPECT_EQ(count("download"), c.failed ? 0u : 1u);
        camera->script.clear();
    }
}

TEST_F(ProgramTest, FailureCodesEndTheProgramWithOrWithoutTheDialog)
{
    const struct
    {
        int code;
        size_t dialogs;
    } cases[] = {{ZQ_ERR_PTP_FFF0, 0}, {ZQ_ERR_FAILED, 1}, {ZQ_ERR_STATE, 1}};
    for (const auto& c : cases) {
        dialogs.clear();
        camera->journal.clear();
        camera->script = {{c.code, 20}};
        auto p = program();
        p->shoot(1);
        p->pause(100);
        runToEnd(p);
        EXPECT_TRUE(p->failed());
        EXPECT_EQ(dialogs.size(), c.dialogs) << c.code;
        EXPECT_EQ(count("shoot"), 1u) << "a failed program never starts over";
    }
}

// Every setting a program pushed comes back, in the reverse order, the shooting flag goes
// down and those waiting for the end learn of it, when a request fails in the middle.
TEST_F(ProgramTest, FailureMidProgramRestoresEverythingInReverseOrder)
{
    camera->lv = std::make_shared<ScriptedLiveView>(camera.get());
    camera->lv->started = true;
    camera->addProperty(ptShutterSpeed, {10, 11, 12}, 0);
    camera->addProperty(ptIso, {20, 21, 22}, 0);
    camera->addProperty(ptDof, {0, 1}, 1);
    camera->addProperty(ptImageQuality, {40, 41, 42}, 2);
    int finished = 0;
    auto p = program();
    p->addFinishedCallback(CCallback<>([&] { ++finished; }));
    p->pushState(CSession::stShooting);
    p->setState(CSession::stShooting, true);
    p->pushProperty(ptShutterSpeed);
    p->setProperty(ptShutterSpeed, 12);
    p->pushProperty(ptIso);
    p->setProperty(ptIso, 22);
    p->pushProperty(ptDof);
    p->setProperty(ptDof, 0);
    p->pushProperty(ptImageQuality);
    p->setFreeImageQuality();
    p->storeLVState();
    p->stopLiveView();
    p->shoot(1);
    p->waitImage(1);
    p->downloadImages();
    p->popProperty(ptImageQuality);
    p->popProperty(ptDof);
    p->popProperty(ptIso);
    p->popProperty(ptShutterSpeed);
    p->restoreLVState();
    p->popState();

    // Every request succeeds (ten of them up to the shot), the shot fails.
    camera->script = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {ZQ_ERR_FAILED, 30}};
    bool shootingSeen = false;
    slots += session()->signalStateChanged().connect([&](CSession::enStates st, bool on) {
        if (st == CSession::stShooting && on) {
            shootingSeen = true;
        }
    });
    runToEnd(p);
    EXPECT_TRUE(p->failed());
    EXPECT_TRUE(shootingSeen);
    EXPECT_FALSE(session()->state(CSession::stShooting));
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(count("shoot"), 1u);
    const std::vector<std::string> expected = {
        "set 2=12", "set 1=22", "set 16=0", "set 4=40",             // the program's own changes
        "set 4=42", "set 16=1", "set 1=20", "set 2=10",             // restored, last pushed first
    };
    EXPECT_EQ(sets(), expected);
    EXPECT_TRUE(camera->lv->started) << "live view is running again";
    EXPECT_EQ(camera->journal.back(), "lv on");
    EXPECT_EQ(camera->program(), nullptr);
}

TEST_F(ProgramTest, FailedLensDrivesEndTheProgramInsteadOfShootingInPlace)
{
    auto rail = std::make_shared<ScriptedFocusDevice>(1);
    rail->setRole(CFocusDevice::rlFocus);
    camera->addFocusDevice(rail);
    rail->failures = 1000;
    auto p = program();
    p->driveLens(CFocusDevice::ssSingle, CFocusDevice::dirToInfinity, 5);
    p->shoot(1);
    runToEnd(p);
    EXPECT_TRUE(p->failed());
    EXPECT_EQ(rail->failedDrives, 21);
    EXPECT_EQ(count("shoot"), 0u);
    EXPECT_EQ(dialogs.size(), 1u);

    // A drive that fails a few times is repeated and the program goes on.
    rail->failures = 3;
    rail->failedDrives = 0;
    auto q = program();
    q->driveLens(CFocusDevice::ssSingle, CFocusDevice::dirToInfinity, 5);
    runToEnd(q);
    EXPECT_FALSE(q->failed());
    EXPECT_EQ(rail->failedDrives, 3);
    EXPECT_EQ(q->focusSteps(), 5);
}

TEST_F(ProgramTest, WaitingForImagesCountsFilesAndTimesOut)
{
    camera->doubleImage = true;
    auto p = program();
    p->waitImage(2);
    p->exec(50);
    EXPECT_FALSE(p->isExecuted());
    camera->onCard = 3;
    p->exec(50);
    EXPECT_FALSE(p->isExecuted()) << "RAW and JPEG: two shots are four files";
    camera->onCard = 4;
    p->exec(50);
    EXPECT_TRUE(p->isExecuted());

    // No new file for longer than the limit pauses the program and asks the user; every new
    // file restarts the clock.
    camera->doubleImage = false;
    camera->onCard = 0;
    auto w = program();
    w->waitImage(2);
    w->exec(0);
    w->exec(44000);
    camera->onCard = 1;
    w->exec(50); // a new file: the clock starts again
    w->exec(45000);
    EXPECT_EQ(timeouts, 0);
    w->exec(100);
    EXPECT_EQ(timeouts, 1);
    EXPECT_TRUE(w->isPaused());
    w->cancelWaitingForImages();
    w->resumeExecution();
    w->exec(50);
    EXPECT_TRUE(w->isExecuted());
}

TEST_F(ProgramTest, TheWifiLimitDoesNotStickToUsbCamerasAndExtendingDoublesEachLimit)
{
    camera->ptpIp = true;
    auto wifi = program();
    EXPECT_EQ(wifi->effectiveWaitImageTimeLimit(), 90000.0f);
    camera->ptpIp = false;
    auto usb = program();
    EXPECT_EQ(usb->effectiveWaitImageTimeLimit(), 45000.0f);
    EXPECT_EQ(wifi->effectiveWaitImageTimeLimit(), 90000.0f);

    bool written = false;
    programsettings::setReader([&](const char*, const ZQVariant& def) {
        written = true;
        return def;
    });
    CCameraProgram::extendTimeout();
    EXPECT_EQ(usb->effectiveWaitImageTimeLimit(), 90000.0f);
    EXPECT_EQ(wifi->effectiveWaitImageTimeLimit(), 180000.0f);
    CCameraProgram::extendTimeout();
    EXPECT_EQ(usb->effectiveWaitImageTimeLimit(), 180000.0f);
    EXPECT_EQ(wifi->effectiveWaitImageTimeLimit(), 360000.0f);
    EXPECT_EQ(CCameraProgram::waitImageTimeLimit(), 45000.0f) << "the stored base is not doubled";
    EXPECT_FALSE(written);
}

TEST_F(ProgramTest, DownloadsEveryImageOnePerRequest)
{
    camera->onCard = 3;
    auto p = program();
    p->downloadImages();
    runToEnd(p);
    EXPECT_EQ(count("download"), 3u);
    EXPECT_EQ(camera->numDownloadedImages(), 3);

    auto none = program();
    none->downloadImages();
    none->exec(50);
    EXPECT_TRUE(none->isExecuted());
}

TEST_F(ProgramTest, ImageThatCannotBeSavedEndsTheProgramWithItsMessage)
{
    camera->onCard = 2;
    camera->downloadScript = {{ZQ_ERR_OPEN_FILE, 0}};
    auto p = program();
    p->downloadImages();
    p->pause(1000);
    runToEnd(p);
    ASSERT_FALSE(dialogs.empty());
    EXPECT_EQ(toStd(dialogs.back().text), "CC_Error_Saving_Image");
    EXPECT_EQ(toStd(dialogs.back().title), "ALS_ERROR");
}

// A download that failed ends the wait for its image at once, with its error, instead of
// at the wait's time limit.
TEST_F(ProgramTest, AFailedDownloadEndsTheWaitForImagesAtOnce)
{
    const struct
    {
        int error;
        const char* message;
    } cases[] = {
        {ZQ_ERR_FAILED, "CC_CAMERA_ERROR_DETECTED"},
        {ZQ_ERR_NOT_CONNECTED, "CC_CAMERA_ERROR_DETECTED"},
        {ZQ_ERR_OPEN_FILE, "CC_Error_Saving_Image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        dialogs.clear();
        timeouts = 0;
        camera->onCard = 0;
        auto p = program();
        p->waitImage(1);
        p->downloadImages();
        ASSERT_EQ(p->execAsync(), ZQ_OK);
        for (int k = 0; k < 5; ++k) {
            tick(50);
        }
        ASSERT_FALSE(p->isExecuted()) << "waits for its image";
        camera->programRequestComplete(c.error);
        ASSERT_TRUE(runUntil([&] { return p->isExecuted(); }, 50.0f, 10));
        EXPECT_EQ(timeouts, 0);
        ASSERT_FALSE(dialogs.empty());
        EXPECT_NE(toStd(dialogs.back().text).find(c.message), std::string::npos) << toStd(dialogs.back().text);
        EXPECT_EQ(count("download"), 0u);
    }
}

// A download the camera started by itself fails while the program waits for a request of
// its own. The request goes on to its own end (the write is made, the shot taken); the next
// image wait reports the failure, once, instead of the request being failed in its place.
TEST_F(ProgramTest, ADownloadNoStepAskedForFailsAtTheNextImageWaitNotAtTheRequestUnderWay)
{
    const struct
    {
        const char* during;
        const char* journalEntry;
        uint32_t iso;
    } cases[] = {
        {"a property write", "set", 21},
        {"a shot", "shoot", 22},
    };
    camera->addProperty(ptIso, {20, 21, 22}, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.during);
        dialogs.clear();
        camera->journal.clear();
        camera->onCard = 0;
        // The write and the shot each answer after 400 ms of tick time.
        camera->script = {{ZQ_OK, 400}, {ZQ_OK, 400}};
        auto p = program();
        p->setProperty(ptIso, c.iso);
        p->shoot(1);
        p->waitImage(1);
        ASSERT_EQ(p->execAsync(), ZQ_OK);
        ASSERT_TRUE(runUntil([&] {
            return p->waitEndRequest() && !camera->journal.empty()
                   && camera->journal.back().rfind(c.journalEntry, 0) == 0;
        }, 10.0f, 200));
        camera->programDownloadFailed(ZQ_ERR_FAILED);
        ASSERT_TRUE(runUntil([&] { return p->isExecuted(); }));

        EXPECT_EQ(sets(), std::vector<std::string>{"set " + std::to_string(uint32_t(ptIso)) + "=" + std::to_string(c.iso)});
        EXPECT_EQ(count("shoot"), 1u) << "the shot is taken";
        EXPECT_TRUE(p->failed());
        EXPECT_EQ(timeouts, 0);
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_NE(toStd(dialogs.back().text).find("CC_CAMERA_ERROR_DETECTED"), std::string::npos);
    }
}

// A focus device that never stops being busy ends the wait with the camera-error message
// once the wait's limit has passed.
TEST_F(ProgramTest, TheWaitForAFocusDriveIsBounded)
{
    settings["Preferences/Internal/FocusDriveWaitLimit"] = ZQVariant(2000.0);
    auto rail = std::make_shared<ScriptedFocusDevice>(1);
    rail->setRole(CFocusDevice::rlFocus);
    camera->addFocusDevice(rail);
    rail->busyPollsPerDrive = 1000000;
    auto p = program();
    p->driveLensAndWait(CFocusDevice::ssSingle, CFocusDevice::dirToInfinity, 3);
    p->shoot(1);
    ASSERT_EQ(p->execAsync(), ZQ_OK);
    int ticks = 0;
    while (!p->isExecuted() && ticks < 1000) {
        tick(50);
        ++ticks;
    }
    ASSERT_TRUE(p->isExecuted());
    EXPECT_GE(ticks, 2000 / 50);
    EXPECT_TRUE(p->failed());
    EXPECT_EQ(count("shoot"), 0u);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_NE(toStd(dialogs.back().text).find("CC_CAMERA_ERROR_DETECTED"), std::string::npos);
}

// The rail goes (unplugged) between two drives of a program and the camera's lens becomes
// the default focus device: the program stops with a message that names the rail, drives
// neither the lens on nor anything "back", and does not show the camera-error message.
TEST_F(ProgramTest, ARailLostBetweenDrivesStopsTheProgramWithoutTheLens)
{
    auto lens = std::make_shared<ScriptedFocusDevice>(0);
    lens->setRole(CFocusDevice::rlFocus);
    camera->addFocusDevice(lens);
    auto rail = std::make_shared<ScriptedFocusDevice>(1);
    rail->setRole(CFocusDevice::rlFocus);
    camera->addFocusDevice(rail);
    ASSERT_EQ(camera->defaultFocusDevice(CFocusDevice::rlFocus), rail);
    auto p = program();
    p->driveLensAndWait(CFocusDevice::ssSingle, CFocusDevice::dirToInfinity, 3);
    p->shoot(1);
    p->driveLensAndWait(CFocusDevice::ssSingle, CFocusDevice::dirToInfinity, 3);
    p->shoot(1);
    ASSERT_EQ(p->execAsync(), ZQ_OK);
    ASSERT_TRUE(runUntil([&] { return count("shoot") == 1; }));
    camera->removeFocusDevice(rail);
    ASSERT_EQ(camera->defaultFocusDevice(CFocusDevice::rlFocus), lens);
    ASSERT_TRUE(runUntil([&] { return p->isExecuted(); }));
    EXPECT_TRUE(p->failed());
    EXPECT_EQ(count("shoot"), 1u);
    EXPECT_EQ(rail->position, 3) << "the rail was driven back after it went";
    EXPECT_EQ(lens->position, 0) << "the lens was driven in the rail's place";
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_NE(toStd(dialogs.back().text).find("CC_Focus_Device_Lost"), std::string::npos) << toStd(dialogs.back().text);
}

TEST_F(ProgramTest, BestQualityStepInsertsItsPropertyStep)
{
    camera->addProperty(ptImageQuality, {40, 41}, 0);
    auto p = program();
    p->setBestImageQuality();
    p->pause(0);
    runToEnd(p);
    ASSERT_EQ(p->commands().size(), 3u);
    EXPECT_EQ(p->commands()[1].command, CCameraProgram::cmdSetProperty);
    EXPECT_EQ(sets(), std::vector<std::string>{"set 4=41"});

    // Setting a property to the value it has completes without a request.
    auto same = program();
    same->setProperty(ptImageQuality, 41);
    same->exec(50);
    EXPECT_TRUE(same->isExecuted());
}

TEST_F(ProgramTest, LoopRunsItsBodyWhileTheConditionHolds)
{
    PtpLogCapture log;
    int body = 0;
    int checks = 0;
    auto p = program();
    p->invoke(CCallback<>([&] { ++body; }));
    const size_t start = size_t(p->lastCommandIndex());
    p->pause(0);
    p->loop([&](std::shared_ptr<CCamera>) { return ++checks <= 3; }, start);
    runToEnd(p);
    EXPECT_EQ(body, 4);
    EXPECT_EQ(std::count_if(log.lines().begin(), log.lines().end(),
                            [](const std::string& l) { return l.find("looping to command") != std::string::npos; }),
              3);
    EXPECT_TRUE(log.contains({"CCameraProgram: breaking the loop"}));
}

// Termination puts back the second-pushed property first, drives the focus back, then lowers
// the shooting flag; the wind-down takes several ticks and says once that it began.
TEST_F(ProgramTest, TerminationRollsBackPropertiesAndFocusSteps)
{
    qrtest::LockedLog log;
    auto rail = std::make_shared<ScriptedFocusDevice>(1);
    rail->setRole(CFocusDevice::rlFocus);
    rail->busyPollsPerDrive = 2;
    camera->addFocusDevice(rail);
    camera->addProperty(ptShutterSpeed, {10, 11}, 0);
    camera->addProperty(ptIso, {20, 21}, 0);
    int finished = 0;
    auto p = program();
    p->addFinishedCallback(CCallback<>([&] { ++finished; }));
    p->pushState(CSession::stShooting);
    p->setState(CSession::stShooting, true);
    p->pushProperty(ptShutterSpeed);
    p->setProperty(ptShutterSpeed, 11);
    p->pushProperty(ptIso);
    p->setProperty(ptIso, 21);
    p->driveLensAndWait(CFocusDevice::ssSingle, CFocusDevice::dirToInfinity, 12);
    p->pauseBeforeNotify();
    p->popProperty(ptIso);
    p->popProperty(ptShutterSpeed);
    p->popState();
    int terminated = 0;
    slots += runner()->signalProgramTerminated.connect([&] { ++terminated; });
    ASSERT_EQ(p->execAsync(), ZQ_OK);
    ASSERT_TRUE(runUntil([&] { return p->focusSteps() == 12 && !rail->isBusy(); }));
    ASSERT_TRUE(runUntil([&] { return p->commands()[p->currentInstruction()].command ==
                                      CCameraProgram::cmdPauseBeforeNotify; }));
    EXPECT_TRUE(session()->state(CSession::stShooting));
    runner()->terminateProgram();
    ASSERT_TRUE(runUntil([&] { return p->isExecuted(); }));
    EXPECT_EQ(sets(), (std::vector<std::string>{"set 2=11", "set 1=21", "set 1=20", "set 2=10"}));
    EXPECT_EQ(rail->position, 0);
    EXPECT_EQ(rail->lastDirection, CFocusDevice::dirToCamera);
    EXPECT_EQ(rail->lastSteps, 12);
    EXPECT_FALSE(session()->state(CSession::stShooting));
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(finished, 0) << "a terminated program is not a finished one";
    EXPECT_FALSE(p->failed());
    EXPECT_EQ(log.count("terminating program"), 1u);
}

TEST_F(ProgramTest, PausedProgramRunsNoStepUntilResumedButEndsWhenTerminated)
{
    int calls = 0;
    auto p = program();
    p->pause(0);
    p->invoke(CCallback<>([&] { ++calls; }));
    p->exec(50);
    p->pauseExecution();
    for (int k = 0; k < 5; ++k) {
        p->exec(50);
    }
    EXPECT_EQ(calls, 0);
    p->resumeExecution();
    p->exec(50);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(p->isExecuted());

    auto q = program();
    q->pause(10000);
    q->exec(50);
    q->pauseExecution();
    q->terminateGracefully();
    q->exec(50);
    EXPECT_TRUE(q->isExecuted());
}

// The program's life under the requests that reach it in any order: which steps run, where
// it ends up, and how. A finished program stays finished: a pass or a stop after its end
// neither runs its steps again nor winds it down a second time.
TEST_F(ProgramTest, LifeFollowsPausesStopsAndFailuresInAnyOrder)
{
    using Phase = CCameraProgram::Phase;
    using Outcome = CCameraProgram::Outcome;
    enum Act
    {
        Pass,
        PauseIt,
        ResumeIt,
        StopIt,
        Unsaved,
    };
    const struct
    {
        const char* name;
        std::vector<Act> acts;
        int calls;
        Phase phase;
        Outcome outcome;
    } cases[] = {
        {"runs through", {Pass, Pass}, 1, Phase::Done, Outcome::Ok},
        {"paused before its first pass", {PauseIt, Pass, Pass}, 0, Phase::Paused, Outcome::Ok},
        {"paused, then resumed", {Pass, PauseIt, Pass, ResumeIt, Pass}, 1, Phase::Done, Outcome::Ok},
        {"stopped before its first pass", {StopIt, Pass}, 0, Phase::Done, Outcome::Ok},
        {"stopped while paused", {Pass, PauseIt, StopIt, Pass}, 0, Phase::Done, Outcome::Ok},
        {"a resume does not undo a stop", {Pass, PauseIt, StopIt, ResumeIt, Pass}, 0, Phase::Done, Outcome::Ok},
        {"a picture not saved", {Pass, Unsaved, Pass}, 0, Phase::Done, Outcome::UnsavedPicture},
        {"passes after its end", {Pass, Pass, Pass, Pass}, 1, Phase::Done, Outcome::Ok},
        {"a stop after its end", {Pass, Pass, StopIt, Pass}, 1, Phase::Done, Outcome::Ok},
        {"a picture not saved after its end", {Pass, Pass, Unsaved, Pass}, 1, Phase::Done, Outcome::Ok},
    };
    for (const auto& c : cases) {
        int calls = 0;
        auto p = program();
        p->pause(10);
        p->invoke(CCallback<>([&] { ++calls; }));
        int ended = 0;
        p->addEndedCallback(CCallback<>([&] { ++ended; }));
        for (Act act : c.acts) {
            switch (act) {
            case Pass:
                p->exec(50);
                break;
            case PauseIt:
                p->pauseExecution();
                break;
            case ResumeIt:
                p->resumeExecution();
                break;
            case StopIt:
                p->terminateGracefully();
                break;
            case Unsaved:
                p->stopForUnsavedPicture();
                break;
            }
        }
        EXPECT_EQ(calls, c.calls) << c.name;
        EXPECT_EQ(p->phase(), c.phase) << c.name;
        EXPECT_EQ(p->outcome(), c.outcome) << c.name;
        EXPECT_EQ(p->isExecuted(), c.phase == Phase::Done) << c.name;
        EXPECT_EQ(ended, c.phase == Phase::Done ? 1 : 0) << c.name;
    }
}

TEST_F(ProgramTest, CompletionOfAnEarlierRequestIsAwaitedBeforeTheNextStep)
{
    camera->addProperty(ptIso, {20, 21}, 0);
    camera->script = {{ZQ_OK, 400}};
    int after = 0;
    auto p = program();
    p->setProperty(ptIso, 21);
    p->invoke(CCallback<>([&] { ++after; }));
    ASSERT_EQ(p->execAsync(), ZQ_OK);
    for (int k = 0; k < 7; ++k) {
        tick(50);
    }
    EXPECT_TRUE(p->waitEndRequest());
    EXPECT_EQ(after, 0);
    ASSERT_TRUE(runUntil([&] { return p->isExecuted(); }));
    EXPECT_EQ(after, 1);
}

// A camera that answers at once (the virtual camera) lets a whole shot run in one pass,
// and a shot program costs one pass beyond its pause.
TEST(ProgramVirtualCameraTest, RequestsThatCompleteAtOnceDoNotCostAPassEach)
{
    class Rail : public CFocusDevice
    {
    public:
        int deviceType() const override { return 1; }
        CString name() const override { return CString("rail"); }
        int shoot() override { return ZQ_OK; }
    };
    CCameraProgram::setWaitImageTimeLimit(45000.0f);
    auto node = std::make_shared<CDeviceListInfo>();
    node->init();
    auto camera = std::make_shared<CCameraVirtual>();
    camera->init();
    auto rail = std::make_shared<Rail>();
    rail->setRole(CFocusDevice::rlFocus);
    camera->addFocusDevice(rail);
    node->setCamera(camera);
    node->shoot()->sessionStarted();

    auto direct = node->creator()->createDefaultProgram();
    direct->shoot(1);
    direct->waitImage(1);
    direct->downloadImages();
    direct->exec(50);
    EXPECT_TRUE(direct->isExecuted());
    EXPECT_EQ(camera->numImages(), 0);

    auto p = node->creator()->createDefaultProgram();
    p->shootSuper();
    p->pause(1000);
    ASSERT_EQ(p->execAsync(), ZQ_OK);
    int ticks = 0;
    while (!p->isExecuted() && ticks < 1000) {
        node->onUpdate(50);
        ++ticks;
    }
    EXPECT_EQ(ticks, 21);
    CCameraProgram::setWaitImageTimeLimit(0.0f);
}

TEST_F(ProgramTest, TerminatingAVideoStopsTheRecordingAndRunsTheRestOfTheProgram)
{
    int finished = 0;
    auto p = program();
    p->setRole(CCameraProgram::prVideoRecording);
    p->addFinishedCallback(CCallback<>([&] { ++finished; }));
    p->startVideoRecording();
    p->pause(0);
    ASSERT_EQ(p->execAsync(), ZQ_OK);
    ASSERT_TRUE(runUntil([&] { return camera->recording; }));
    for (int k = 0; k < 10; ++k) {
        tick(50);
    }
    EXPECT_FALSE(p->isExecuted()) << "waits while the camera records";
    runner()->terminateProgram();
    ASSERT_TRUE(runUntil([&] { return p->isExecuted(); }));
    EXPECT_FALSE(camera->recording);
    EXPECT_EQ(count("video off"), 1u);
    EXPECT_EQ(finished, 1) << "the program ended normally";
}

TEST_F(ProgramTest, TerminatingACanonBurstJumpsToItsEndOrWindsDownBeforeItStarts)
{
    camera->canon = true;
    camera->addProperty(ptShootingMode, {100, 101, 102}, 0);
    const struct
    {
        bool confirmFirst;
        bool burstOff;
        bool finishedNormally;
    } cases[] = {{true, true, true}, {false, false, false}};
    for (const auto& c : cases) {
        camera->journal.clear();
        int finished = 0;
        auto p = program();
        p->setRole(CCameraProgram::prContinuousShooting);
        p->addFinishedCallback(CCallback<>([&] { ++finished; }));
        p->pushProperty(ptShootingMode);
        p->beginContinuousShooting(CCamera::ContinuousLS, 0);
        p->waitForContinuousShootingStartConfirmation();
        const size_t body = size_t(p->lastCommandIndex()) + 1;
        p->pause(100);
        p->loop([](std::shared_ptr<CCamera>) { return true; }, body);
        p->endContinuousShooting();
        p->popProperty(ptShootingMode);
        ASSERT_EQ(p->execAsync(), ZQ_OK);
        ASSERT_TRUE(runUntil([&] { return count("burst on") == 1; }));
        if (c.confirmFirst) {
            tick(50);
            camera->signal_continuousShootingStartConfirmed().invoke(0);
            for (int k = 0; k < 10; ++k) {
                tick(50);
            }
        }
        runner()->terminateProgram();
        ASSERT_TRUE(runUntil([&] { return p->isExecuted(); }));
        EXPECT_EQ(count("burst off"), c.burstOff ? 1u : 0u);
        EXPECT_EQ(finished, c.finishedNormally ? 1 : 0);
        EXPECT_EQ(camera->currentPropertyValueId(ptShootingMode), 100u);
    }
}

TEST_F(ProgramTest, BulbExposureIsTimedFromTheShutterOpening)
{
    camera->canon = true;
    camera->bulbSeconds = 30;
    camera->script = {{ZQ_OK, 500}};
    auto p = program();
    p->shoot(1);
    p->waitImage(1);
    p->downloadImages();
    ASSERT_EQ(p->execAsync(), ZQ_OK);
    ASSERT_TRUE(runUntil([&] { return p->isExecuted(); }));
    ASSERT_EQ(count("bulb open"), 1u);
    EXPECT_EQ(count("bulb close at 30500"), 1u);
    EXPECT_EQ(count("download"), 1u);

    // A termination request only cuts the exposure short; the images are still fetched.
    camera->journal.clear();
    camera->script = {{ZQ_OK, 0}};
    auto q = program();
    q->shoot(1);
    q->waitImage(1);
    q->downloadImages();
    ASSERT_EQ(q->execAsync(), ZQ_OK);
    for (int k = 0; k < 20; ++k) {
        tick(50);
    }
    runner()->terminateProgram();
    const std::string closing = "bulb close at " + std::to_string(int(camera->clock) + 50);
    ASSERT_TRUE(runUntil([&] { return q->isExecuted(); }));
    EXPECT_EQ(count(closing), 1u) << "closed on the next pass";
    EXPECT_EQ(count("download"), 1u);
}

TEST_F(ProgramTest, SessionStatesComeBackLastPushedFirst)
{
    auto p = program();
    p->pushState(CSession::stShooting);
    p->setState(CSession::stShooting, true);
    p->pushState(CSession::stShooting);
    p->setState(CSession::stShooting, false);
    p->pause(100000);
    ASSERT_EQ(p->execAsync(), ZQ_OK);
    tick(50);
    tick(50);
    runner()->terminateProgram();
    ASSERT_TRUE(runUntil([&] { return p->isExecuted(); }));
    EXPECT_FALSE(session()->state(CSession::stShooting)) << "the value from before the program";
}

TEST_F(ProgramTest, PopOfAnEmptyStackEndsTheProgramWithoutStartingOver)
{
    camera->addProperty(ptIso, {20, 21}, 0);
    int runs = 0;
    auto p = program();
    p->invoke(CCallback<>([&] { ++runs; }));
    p->popProperty(ptIso);
    p->pause(0);
    runToEnd(p);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(p->failed());
}
