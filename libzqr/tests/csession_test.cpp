// Tests of the camera session: opening and closing, the per-tick frame request, the
// state flags, frames passed on, the mirror messages and the bounded closing.
#include "csession.h"
#include "core/cmessageshower.h"
#include "core/zqerrors.h"

#include "cliveviewunpacker.h"
#include "io/cnetmsg.h"
#include "server/cclient.h"
#include "support/testcamera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <memory>
#include <vector>

namespace {

class ScriptedLiveView : public CCameraLV
{
public:
    bool isStarted() const override { return started.load(); }
    bool stopLiveView() override
    {
        ++stops;
        return true;
    }
    bool downloadImage() override
    {
        ++downloads;
        return true;
    }
    int32_t zoom() override { return 0; }
    CPoint position() override { return CPoint(0, 0); }

    std::atomic<bool> started{false};
    std::atomic<int> stops{0};
    std::atomic<int> downloads{0};
};

class ScriptedCamera : public qrtest::TestCamera
{
public:
    int startSession() override
    {
        ++starts;
        return 0;
    }
    int stopSession() override
    {
        ++sessionStops;
        if (closesOnRequest)
            open = false;
        return 0;
    }
    bool isSessionStarted() override { return open; }
    std::shared_ptr<CCameraLV> liveView() override { return lv; }
    bool isVideoRecInProgress() const override { return recording; }
    int stopVideoRecording() override
    {
        recording = false;
        ++videoStops;
        return 0;
    }
    int onUpdate(float) override
    {
        ++ticks;
        return 0;
    }
    // The camera reports that its session could not be opened.
    void reportFailed(int error) { signalSessionStartFailed().invoke(error); }
    // The camera reports its session open, as a real one does from its own tick.
    void reportOpen()
    {
        open = true;
        signalSessionStarted().invoke(std::static_pointer_cast<CCamera>(shared_from_this()));
    }

    std::shared_ptr<ScriptedLiveView> lv = std::make_shared<ScriptedLiveView>();
    bool open = false;
    bool recording = false;
    bool closesOnRequest = true;
    int starts = 0;
    int sessionStops = 0;
    int videoStops = 0;
    int ticks = 0;
};

struct Counts
{
    int started = 0;
    int stopStarted = 0;
    int closed = 0;
    int cameraChanged = 0;
    std::vector<std::pair<CSession::enStates, bool>> states;
    std::atomic<int> frames{0};
};

struct SessionFixture
{
    SessionFixture()
    {
        slots.push_back(session->signalSessionStarted().connect([this] { ++counts.started; }));
        slots.push_back(session->signalStopSessionStarted().connect([this] { ++counts.stopStarted; }));
        slots.push_back(session->signalSessionClosed().connect([this] { ++counts.closed; }));
        slots.push_back(session->signal_cameraChanged().connect([this] { ++counts.cameraChanged; }));
        slots.push_back(session->signalStateChanged().connect(
            [this](CSession::enStates s, bool on) { counts.states.emplace_back(s, on); }));
        slots.push_back(session->signalDownloadedLV().connect([this](const CCameraLV::LiveViewInfo&) { ++counts.frames; }));
    }
    std::shared_ptr<CSession> session = std::make_shared<CSession>();
    std::shared_ptr<ScriptedCamera> camera = std::make_shared<ScriptedCamera>();
    Counts counts;
    std::vector<CSlot> slots;
};

CNetMsg stateMessage(uint32_t index, uint8_t value)
{
    CNetMsg msg;
    msg.writeUInt32(index);
    msg.write(&value, 1);
    return msg;
}

} // namespace

TEST(CameraSession, OpenTickAndCloseInSequence)
{
    SessionFixture f;
    f.session->setCamera(f.camera);
    EXPECT_EQ(f.counts.cameraChanged, 1);

    int callbacks = 0;
    EXPECT_EQ(f.session->startSession(CCallback<>([&] { ++callbacks; })), 0);
    EXPECT_EQ(f.camera->starts, 1);
    f.session->onUpdate(10);
    EXPECT_EQ(f.camera->ticks, 1); // ticked while opening

    f.camera->lv->started = true;
    f.camera->reportOpen();
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(f.counts.started, 1);
    EXPECT_TRUE(f.session->state(CSession::stLiveView));

    // One frame request per tick while live view runs.
    f.session->onUpdate(10);
    f.session->onUpdate(10);
    EXPECT_EQ(f.camera->lv->downloads.load(), 2);

    // Already open: the callback runs at once and the camera is not asked again.
    EXPECT_EQ(f.session->startSession(CCallback<>([&] { ++callbacks; })), 0);
    EXPECT_EQ(callbacks, 2);
    EXPECT_EQ(f.camera->starts, 1);

    f.camera->recording = true;
    f.session->stopSession();
    f.session->stopSession();
    EXPECT_EQ(f.counts.stopStarted, 1);
    EXPECT_EQ(f.camera->videoStops, 1);
    EXPECT_EQ(f.camera->lv->stops.load(), 1);

    // The camera is asked to close only once live view is off.
    f.session->onUpdate(10);
    EXPECT_EQ(f.camera->sessionStops, 0);
    f.session->setState(CSession::stLiveView, false);
    f.session->onUpdate(10);
    EXPECT_EQ(f.camera->sessionStops, 1);
    EXPECT_EQ(f.counts.closed, 0);
    f.session->onUpdate(10);
    EXPECT_EQ(f.counts.closed, 1);
    const int ticks = f.camera->ticks;
    f.session->onUpdate(10);
    EXPECT_EQ(f.camera->ticks, ticks); // a closed session no longer ticks its camera
}

TEST(CameraSession, WithoutCamera)
{
    SessionFixture f;
    EXPECT_EQ(f.session->startSession(CCallback<>()), -4);
    EXPECT_FALSE(f.session->isStartedSession());
    f.session->stopSession();
    EXPECT_EQ(f.counts.stopStarted, 1);
    EXPECT_EQ(f.counts.closed, 1);
    f.session->onUpdate(10);
}

TEST(CameraSession, ClosingEndsWithinBoundedTimeWhenCameraNeverAnswers)
{
    SessionFixture f;
    f.camera->closesOnRequest = false;
    f.camera->lv->started = true;
    std::vector<int> failures;
    CSlot failed = f.session->signalSessionFailed().connect(std::function<void(int)>([&](int r) { failures.push_back(r); }));
    f.session->setCamera(f.camera);
    f.session->startSession(CCallback<>());
    f.camera->reportOpen();
    f.session->stopSession();
    // Live view never goes off and the camera never closes: the closing still ends.
    int ticks = 0;
    while (f.counts.closed == 0 && ticks < 1000) {
        f.session->onUpdate(100);
        ++ticks;
    }
    EXPECT_EQ(f.counts.closed, 1);
    EXPECT_LE(ticks, 301);
    EXPECT_FALSE(f.session->state(CSession::stLiveView));
    // The camera was still told to stop its session, and the time-out was reported.
    EXPECT_EQ(f.camera->sessionStops, 1);
    EXPECT_EQ(failures, std::vector<int>{ZQ_ERR_TIMEOUT});
    // The session no longer counts as started, though the camera still thinks it open: the
    // device list, which waits for a started session to end before it lets the camera go (at
    // the program's end), would otherwise ask it again and again and never finish.
    EXPECT_TRUE(f.camera->isSessionStarted());
    EXPECT_FALSE(f.session->isStartedSession());
    const int ticksAfter = f.camera->ticks;
    f.session->onUpdate(100);
    EXPECT_GT(f.camera->ticks, ticksAfter) << "the camera's own requests are no longer ticked to their time limits";
    // Opened again, it counts as started once the camera reports it.
    f.session->startSession(CCallback<>());
    EXPECT_EQ(f.camera->starts, 2);
    f.camera->reportOpen();
    EXPECT_TRUE(f.session->isStartedSession());
}

// Live view that comes on after the closing began (a start queued with the opening that
// runs late) is asked to stop too, and the camera is asked to close once it is off; a start
// that comes after that does not hold the closing up: the closed session has no live view.
TEST(CameraSession, LiveViewStartedWhileClosingDoesNotHoldItUp)
{
    SessionFixture f;
    f.session->setCamera(f.camera);
    f.session->startSession(CCallback<>());
    f.camera->reportOpen();
    EXPECT_FALSE(f.session->isStoppingSession());
    f.session->stopSession();
    EXPECT_TRUE(f.session->isStoppingSession());
    EXPECT_EQ(f.camera->lv->stops.load(), 0); // off when the closing began

    f.camera->lv->started = true;
    f.session->setState(CSession::stLiveView, true);
    for (int tick = 0; tick < 3; ++tick)
        f.session->onUpdate(10);
    EXPECT_EQ(f.camera->lv->stops.load(), 1);
    EXPECT_EQ(f.camera->sessionStops, 0);
    f.camera->lv->started = false;
    f.session->setState(CSession::stLiveView, false);
    f.session->onUpdate(10);
    EXPECT_EQ(f.camera->sessionStops, 1);

    // Live view reported on again after the camera was asked to close.
    f.camera->lv->started = true;
    f.session->setState(CSession::stLiveView, true);
    f.session->onUpdate(10);
    EXPECT_EQ(f.counts.closed, 1);
    EXPECT_FALSE(f.session->isStoppingSession());
    EXPECT_FALSE(f.session->state(CSession::stLiveView));
    EXPECT_EQ(f.counts.states.back(), std::make_pair(CSession::stLiveView, false));
}

TEST(CameraSession, OpeningGivesUpWithinBoundedTime)
{
    SessionFixture f;
    f.session->setCamera(f.camera);
    int opened = 0;
    std::vector<int> failures;
    f.session->startSession(CCallback<>(std::function<void()>([&] { ++opened; })),
                            CCallback<int>(std::function<void(int)>([&](int r) { failures.push_back(r); })));
    for (int i = 0; i < 299; ++i)
        f.session->onUpdate(100);
    EXPECT_TRUE(failures.empty());
    for (int i = 0; i < 100; ++i)
        f.session->onUpdate(100);
    const int ticks = f.camera->ticks;
    f.session->onUpdate(100);
    EXPECT_EQ(f.camera->ticks, ticks);
    // The requester hears of the failure once, and the camera's opening is stopped so that
    // no session stays half open.
    EXPECT_EQ(failures, std::vector<int>{ZQ_ERR_TIMEOUT});
    EXPECT_EQ(f.camera->sessionStops, 1);
    // A camera that opens afterwards completes nothing.
    f.camera->reportOpen();
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(failures.size(), 1u);
}

// The opening ends when the camera reports that its session could not be opened, without
// waiting for the time limit, and when it does not open in time: the requester hears the
// error once, the camera's opening is stopped, and the user is told, once.
TEST(CameraSession, OpeningThatFailsEndsAndTellsTheUser)
{
    struct Case
    {
        const char* name;
        bool reported; // the camera reports the failure; else the time limit ends the opening
        int error;
    };
    for (const Case& c : {Case{"reported by the camera", true, -1}, Case{"timed out", false, ZQ_ERR_TIMEOUT}}) {
        SCOPED_TRACE(c.name);
        SessionFixture f;
        f.session->setCamera(f.camera);
        std::vector<CString> shown;
        CSlot dialogs = CMessageShower::instance().signalShowDialog.connect(
            std::function<void(CMessageShower::Dialog)>([&](CMessageShower::Dialog d) { shown.push_back(d.text); }));
        int opened = 0;
        std::vector<int> failures;
        std::vector<int> sessionFailures;
        CSlot failed = f.session->signalSessionFailed().connect(
            std::function<void(int)>([&](int r) { sessionFailures.push_back(r); }));
        f.session->startSession(CCallback<>(std::function<void()>([&] { ++opened; })),
                                CCallback<int>(std::function<void(int)>([&](int r) { failures.push_back(r); })));
        f.session->onUpdate(100);
        if (c.reported)
            f.camera->reportFailed(c.error);
        else
            for (int i = 0; i < 300; ++i)
                f.session->onUpdate(100);
        EXPECT_EQ(failures, std::vector<int>{c.error});
        EXPECT_EQ(sessionFailures, std::vector<int>{c.error});
        EXPECT_EQ(f.camera->sessionStops, 1);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown.front(), CApplication::translate("CC_ErrorInitConnectionCamera"));
        // The opening is over: the camera is no longer ticked for it, and a later report of
        // either kind changes nothing.
        const int ticks = f.camera->ticks;
        f.session->onUpdate(100);
        EXPECT_EQ(f.camera->ticks, ticks);
        f.camera->reportFailed(c.error);
        for (int i = 0; i < 300; ++i)
            f.session->onUpdate(100);
        EXPECT_EQ(failures.size(), 1u);
        EXPECT_EQ(shown.size(), 1u);
        EXPECT_EQ(opened, 0);
    }
}

TEST(CameraSession, SwitchingCameraClosesTheOldSession)
{
    SessionFixture f;
    f.session->setCamera(f.camera);
    f.camera->open = true;
    auto other = std::make_shared<ScriptedCamera>();
    f.session->setCamera(other);
    EXPECT_EQ(f.camera->sessionStops, 1);
    EXPECT_EQ(f.session->camera(), other);
    EXPECT_EQ(f.counts.cameraChanged, 2);
}

TEST(CameraSession, StatesAndFrames)
{
    SessionFixture f;
    f.session->setCamera(f.camera);
    f.session->setState(CSession::stShooting, true);
    f.session->setState(CSession::stShooting, true);
    EXPECT_EQ(f.counts.states.size(), 1u);
    EXPECT_TRUE(f.session->state(CSession::stShooting));

    CCameraLV::LiveViewInfo info;
    f.session->onDownloadedLiveView(info);
    EXPECT_EQ(f.counts.frames, 0);
    info.image = CByteArray("\xFF\xD8", 2);
    f.session->onDownloadedLiveView(info);
    EXPECT_EQ(f.counts.frames, 1);
}

TEST(CameraSession, MirrorMessagesFromThePeer)
{
    SessionFixture f;
    f.session->setVirtualObject(true);
    CClient from(nullptr);

    CNetMsg empty;
    f.session->processNetMsg(CSession::msgSessionStarted, empty, from);
    EXPECT_TRUE(f.session->isStartedSession());
    f.session->processNetMsg(CSession::msgSessionClosed, empty, from);
    EXPECT_FALSE(f.session->isStartedSession());
    EXPECT_EQ(f.counts.started, 1);
    EXPECT_EQ(f.counts.closed, 1);

    struct Case
    {
        uint32_t index;
        bool accepted;
    };
    for (const Case c : {Case{0, true}, Case{1, true}, Case{2, false}, Case{0xFFFFFFFF, false}}) {
        SCOPED_TRACE(c.index);
        const size_t before = f.counts.states.size();
        CNetMsg msg = stateMessage(c.index, 1);
        f.session->processNetMsg(CSession::msgStateChanged, msg, from);
        EXPECT_EQ(f.counts.states.size(), before + (c.accepted ? 1 : 0));
    }
    CNetMsg shortState;
    shortState.writeUInt32(1);
    f.session->processNetMsg(CSession::msgStateChanged, shortState, from);

    // A frame message: driving, format, rotation, then the counted bytes.
    CNetMsg frame;
    const uint8_t driving = 1;
    frame.write(&driving, 1);
    frame.writeUInt32(0);
    frame.writeUInt32(CCameraLV::rt90);
    frame << CByteArray("\xFF\xD8\xFF", 3);
    f.session->processNetMsg(CSession::msgLiveViewFrame, frame, from);
    EXPECT_EQ(f.counts.frames, 1);
    CNetMsg cut;
    cut.write(&driving, 1);
    f.session->processNetMsg(CSession::msgLiveViewFrame, cut, from);
    EXPECT_EQ(f.counts.frames, 1);
    f.session->processNetMsg(99, empty, from);
}

// The serving session takes start and stop only from a connection that holds it, and none of
// the messages that only the serving side sends.
TEST(CameraSession, ServingSessionDropsWhatItsRoleDoesNotTake)
{
    SessionFixture f;
    f.session->setCamera(f.camera);
    CClient stranger(nullptr);
    CNetMsg empty;
    f.session->processNetMsg(CSession::msgStartSession, empty, stranger);
    EXPECT_EQ(f.camera->starts, 0);
    f.session->processNetMsg(CSession::msgSessionStarted, empty, stranger);
    EXPECT_EQ(f.counts.started, 0);
    EXPECT_FALSE(f.session->isStartedSession());
    CNetMsg state = stateMessage(CSession::stShooting, 1);
    f.session->processNetMsg(CSession::msgStateChanged, state, stranger);
    EXPECT_TRUE(f.counts.states.empty());
}

TEST(CameraSession, FramesReachTheDecoderStress)
{
    SessionFixture f;
    f.session->setCamera(f.camera);
    f.session->setDeviceListInfo({});
    auto unpacker = f.session->lvUnpacker();
    ASSERT_TRUE(unpacker);
    std::mutex mutex;
    std::condition_variable cv;
    int created = 0;
    CSlot slot = unpacker->signal_imageCreated().connect([&] {
        std::lock_guard<std::mutex> lock(mutex);
        ++created;
        cv.notify_all();
    });
    std::vector<uint8_t> raw(28 + 2 * 16 * 11, 0x40);
    std::fill(raw.begin(), raw.begin() + 28, 0);
    raw[4] = 16;
    raw[8] = 12;
    CCameraLV::LiveViewInfo info;
    info.image = CByteArray(raw.data(), raw.size());
    info.frameFormat = 1;
    std::thread network([&] {
        for (int i = 0; i < 200; ++i)
            f.session->onDownloadedLiveView(info);
    });
    for (int i = 0; i < 200; ++i)
        f.session->onDownloadedLiveView(info);
    network.join();
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return created > 0; }));
    lock.unlock();
    f.session->deinit();
    EXPECT_FALSE(f.session->lvUnpacker());
}
