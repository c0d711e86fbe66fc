// The PTP live view on the scripted Nikon camera: a start that ends only when the camera
// reports live view on, frames fetched at the camera's pace with one in flight and handed
// to the session, zoom and the position of the zoomed area, a stop, a switch that never
// answers or is never confirmed, and the mirror's side of the messages.
#include "ptp/ccameralvptp.h"

#include "csession.h"
#include "io/cnetmsg.h"
#include "server/cclient.h"
#include "socket/csocketname.h"
#include "support/cameraptpfixture.h"
#include "support/canonfixture.h"
#include "support/jpegtools.h"
#include "support/nettree.h"
#include "support/nikonlvframes.h"
#include "support/ptplogcapture.h"
#include "support/testcamera.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace qrtest;

namespace {

// The PTP camera with the live view a vendor camera builds for itself.
class LvCamera : public CCameraPtp
{
public:
    void installLiveView() { m_lv = std::make_shared<CCameraLVPtp>(selfPtr()); }
    std::shared_ptr<CCameraLVPtp> lv() const { return std::static_pointer_cast<CCameraLVPtp>(m_lv); }
};

NikonLvBlock wholePicture(uint16_t width, uint16_t height)
{
    NikonLvBlock b;
    b.picWidth = width;
    b.picHeight = height;
    b.areaWidth = 640;
    b.areaHeight = 426;
    b.frameWidth = 400;
    b.frameHeight = 300;
    b.x = 100;
    b.y = 200;
    return b;
}

class NikonLiveView : public CameraPtpFixtureT<TestNikon>
{
protected:
    using Base = CameraPtpFixtureT<TestNikon>;

    std::shared_ptr<TestNikon> makeDevice() override
    {
        auto d = Base::makeDevice();
        d->setModel(cmNikonD850);
        return d;
    }
    std::shared_ptr<CCameraPtp> makeCamera() override
    {
        auto c = std::make_shared<LvCamera>();
        c->init();
        c->setPtp(ptp);
        c->installLiveView();
        return c;
    }

    void SetUp() override
    {
        Base::SetUp();
        lv = static_cast<LvCamera*>(camera.get())->lv();
        ASSERT_NE(lv, nullptr);
        useSession();
        for (uint16_t op : {0x1016, 0x90C8, 0x9201, 0x9202, 0x9205}) {
            transport->setDefaultAnswer(uint16_t(op), Answer());
        }
        transport->setDefaultAnswer(0x90C7, answer({0, 0}));
        reportLiveView(true);
        ptp->markSessionOpen(true);
        runProgram(0);
    }

    void TearDown() override
    {
        lv.reset();
        Base::TearDown();
    }

    // What the camera answers when its live-view status is read.
    void reportLiveView(bool on) { transport->setProp(0xD1A2, on ? 1 : 0); }

    void start()
    {
        ASSERT_TRUE(lv->startLiveView());
        ASSERT_TRUE(tickUntil([&] { return !program->completions.empty() && idle(); }));
        ASSERT_EQ(program->completions, std::vector<int>{0});
        program->completions.clear();
        ASSERT_TRUE(lv->isStarted());
    }

    size_t sent(uint16_t code) const
    {
        const auto& r = transport->requests();
        return size_t(std::count_if(r.begin(), r.end(), [code](const auto& q) { return q.code == code; }));
    }

    void receive(const std::vector<uint8_t>& object) { lv->liveViewImageReceived(lvBytes(object)); }

    std::shared_ptr<CCameraLVPtp> lv;
};

// The camera as a client builds it: its live view comes as a mirror.
class MirrorLvCamera : public CCameraPtp
{
public:
    std::shared_ptr<CNetObject> createNetObject(uint32_t type) const override
    {
        if (type == CCameraLVPtp::kObjectType) {
            return std::make_shared<CCameraLVPtp>(nullptr);
        }
        return CCameraPtp::createNetObject(type);
    }
};

class LvCameraRoot : public CBaseNetObject
{
public:
    explicit LvCameraRoot(ChangeWaiter* waiter) : m_waiter(waiter) {}
    CString netType() const override { return CString("TestTree"); }
    std::shared_ptr<CNetObject> createNetObject(uint32_t type) const override
    {
        if (type == CCameraPtp::kObjectType) {
            return std::make_shared<MirrorLvCamera>();
        }
        return type == TestObject::kType ? std::make_shared<TestObject>(m_waiter) : nullptr;
    }
    void addedNewNetObject(const std::shared_ptr<CNetObject>&) override { m_waiter->notify(); }

private:
    ChangeWaiter* m_waiter;
};

// The Canon camera, whose live view takes the AF frame's corner and learns availability
// from the exposure mode.
class CanonLiveView : public CameraPtpFixtureT<TestCanon>
{
protected:
    const char* deviceName() const override { return "Scripted EOS"; }
    std::shared_ptr<CCameraPtp> makeCamera() override
    {
        auto c = std::make_shared<LvCamera>();
        c->init();
        c->setPtp(ptp);
        c->installLiveView();
        return c;
    }
    void SetUp() override
    {
        CameraPtpFixtureT<TestCanon>::SetUp();
        ptp->setModel(62);
        transport->setDefaultAnswer(0x9159, Answer());
        lv = static_cast<LvCamera*>(camera.get())->lv();
    }
    void TearDown() override
    {
        lv.reset();
        CameraPtpFixtureT<TestCanon>::TearDown();
    }
    std::shared_ptr<CCameraLVPtp> lv;
};

} // namespace

TEST_F(CanonLiveView, AreaIsSentAsTheCornerOfTheFrameAroundThePoint)
{
    lv->liveViewImageReceived(lvBytes(nikonNewFrame(wholePicture(6000, 4000), 0x1F8, {0xFF, 0xD9})));
    ASSERT_EQ(lv->frameSize().width(), 400);
    runProgram(0);
    lv->setZoomPosition(1000, 800);
    ASSERT_TRUE(tickUntil([&] { return !program->completions.empty() && idle(); }));
    EXPECT_EQ(program->completions, std::vector<int>{0});
    const auto& r = transport->requests();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back().code, 0x9159);
    EXPECT_EQ(r.back().params, (std::vector<uint32_t>{800, 650}));
}

TEST_F(CanonLiveView, AvailabilityFollowsTheExposureMode)
{
    EXPECT_FALSE(lv->isAvailable());
    lv->propertyChanged(std::make_shared<TestProperty>(ptIso));
    EXPECT_FALSE(lv->isAvailable());
    ASSERT_TRUE(ptp->isLiveViewAvailable());
    lv->propertyChanged(std::make_shared<TestProperty>(ptExposureMode));
    EXPECT_TRUE(lv->isAvailable());
}

TEST_F(NikonLiveView, TheNikonLiveViewFollowsTheStatusProperties)
{
    EXPECT_TRUE(lv->isAvailable());
    EXPECT_EQ(lv->objectType(), 29u);
    EXPECT_FALSE(lv->isStarted());
}

TEST_F(NikonLiveView, StartEndsWhenTheCameraReportsLiveViewOn)
{
    ASSERT_TRUE(lv->startLiveView());
    EXPECT_TRUE(lv->isSwitching());
    // While switching the live view answers the state before the switch.
    EXPECT_FALSE(lv->isStarted());
    ASSERT_TRUE(tickUntil([&] { return !program->completions.empty(); }));
    EXPECT_EQ(program->completions, std::vector<int>{0});
    EXPECT_FALSE(lv->isSwitching());
    EXPECT_TRUE(lv->isStarted());
    EXPECT_TRUE(session->state(CSession::stLiveView));
    EXPECT_EQ(sent(0x9201), 1u);
}

TEST_F(NikonLiveView, StartWhileAlreadyInLiveViewSendsNothingAndReportsSuccess)
{
    ASSERT_EQ(ptp->readProperty(0xD1A2, nullptr), ZQ_OK);
    ASSERT_TRUE(settle());
    // The status read outside a switch refreshes the session's live-view flag.
    EXPECT_TRUE(session->state(CSession::stLiveView));
    program->completions.clear();
    EXPECT_FALSE(lv->startLiveView());
    EXPECT_EQ(program->completions, std::vector<int>{0});
    EXPECT_EQ(sent(0x9201), 0u);
}

TEST_F(NikonLiveView, FramesComeAtTheCameraPaceWithOneInFlightAndReachTheSession)
{
    if (!JpegTools::available()) {
        GTEST_SKIP() << "cjpeg/djpeg (libjpeg-turbo-progs) not installed";
    }
    JpegTools tools;
    const std::vector<uint8_t> jpeg = tools.makeJpeg(640, 426);
    ASSERT_FALSE(jpeg.empty());
    start();

    Answer frame = answer(nikonNewFrame(wholePicture(8256, 5504), 0x1F8, jpeg));
    frame.delayMs = 50;
    transport->setDefaultAnswer(0x9203, frame);
    // The session asks on every tick; the live view asks the camera only when no frame is
    // outstanding.
    for (int i = 0; i < 200; ++i) {
        lv->downloadImage();
        const size_t asked = sent(0x9203);
        ASSERT_LE(asked, frames.size() + 1) << "at tick " << i;
        tick(10);
    }
    // 2000 ms of ticks at 50 ms a frame: never more than the camera can give.
    EXPECT_GE(frames.size(), 20u);
    EXPECT_LE(frames.size(), 40u);
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(lvVector(frames.back().image) == jpeg);
    EXPECT_TRUE(tools.decode(lvVector(frames.back().image)) == tools.decode(jpeg));
    EXPECT_EQ(lv->wholeSize().width(), 8256);
    EXPECT_EQ(lv->wholeSize().height(), 5504);
    EXPECT_EQ(lv->frameSize().width(), 400);
    EXPECT_EQ(lv->position().x_sc(), 100);
    EXPECT_EQ(lv->position().y_sc(), 200);
}

TEST_F(NikonLiveView, NoFrameIsAskedWhileTheDeviceIsBusyOrLiveViewIsOff)
{
    EXPECT_FALSE(lv->downloadImage());
    start();
    for (int i = 0; i < 3; ++i) {
        ptp->pause(nullptr, 10000);
    }
    ASSERT_GT(ptp->numQueues(), CCameraLVPtp::kMaxQueuesForFrame);
    EXPECT_FALSE(lv->downloadImage());
    EXPECT_EQ(sent(0x9203), 0u);
}

TEST_F(NikonLiveView, FrameTooShortForItsHeaderIsDroppedAndTheNextOneIsAsked)
{
    start();
    const std::vector<uint8_t> whole = nikonNewFrame(wholePicture(6000, 4000), 0x1F8, {1, 2, 3});
    transport->queueAnswer(0x9203, answer(std::vector<uint8_t>(whole.begin(), whole.begin() + 200)));
    transport->setDefaultAnswer(0x9203, answer(nikonNewFrame(wholePicture(6000, 4000), 0x1F8, {0xFF, 0xD8, 0xFF, 0xD9})));
    PtpLogCapture log;
    ASSERT_TRUE(lv->downloadImage());
    ASSERT_TRUE(tickUntil([&] { return !lv->isDownloading(); }));
    EXPECT_TRUE(frames.empty());
    EXPECT_TRUE(log.contains({"parseLvInfo", "dropped"}));
    EXPECT_EQ(lv->wholeSize().width(), 0);
    ASSERT_TRUE(lv->downloadImage());
    ASSERT_TRUE(tickUntil([&] { return !frames.empty(); }));
    EXPECT_EQ(lvVector(frames.front().image), (std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xD9}));
}

TEST_F(NikonLiveView, ZoomAndTheZoomedAreaFollowTheUser)
{
    auto zoomProp = std::make_shared<TestProperty>(ptLvZoom, std::vector<std::string>{"Off", "2x", "4x", "6x"},
                                                   std::vector<uint32_t>{10, 11, 12, 13}, 0);
    camera->properties()->addProperty(zoomProp);
    int zoomSignals = 0;
    slots += lv->signal_zoomChanged().connect([&] { ++zoomSignals; });
    EXPECT_EQ(lv->numZoomModes(), 4);
    EXPECT_EQ(text(lv->zoomModeByOrd(2)), "4x");

    // Not zoomed: a point of the client's view is scaled to the whole picture.
    receive(nikonNewFrame(wholePicture(6000, 4000), 0x1F8, {0xFF, 0xD9}));
    lv->setPosition(CPoint(320, 240), CSize(640, 480));
    ASSERT_TRUE(settle());
    EXPECT_EQ(lastParams(0x9205), (std::vector<uint32_t>{3000, 2000}));

    ASSERT_TRUE(lv->setZoom(3));
    EXPECT_EQ(lv->zoom(), 3);
    EXPECT_EQ(zoomProp->currentItemId(), 13u);
    EXPECT_EQ(zoomSignals, 1);
    // An ordinal outside the list changes nothing.
    EXPECT_FALSE(lv->setZoom(4));
    EXPECT_FALSE(lv->setZoom(-1));
    EXPECT_EQ(lv->zoom(), 3);

    // Zoomed: the point is taken as it is, and a drag moves it by 5 / (2 x zoom) per unit.
    receive(nikonNewFrame(wholePicture(6000, 4000), 0x1F8, {0xFF, 0xD9}));
    program->completions.clear();
    lv->setPosition(CPoint(500, 400), CSize(640, 480));
    lv->setPosition(CPointf(1.5f, -3.0f));
    ASSERT_TRUE(settle());
    EXPECT_EQ(lastParams(0x9205), (std::vector<uint32_t>{501, 397}));
    EXPECT_EQ(program->completions, (std::vector<int>{0, 0}));
    lv->setPosition(CPointf(1e6f, 1e6f));
    ASSERT_TRUE(settle());
    EXPECT_EQ(lastParams(0x9205), (std::vector<uint32_t>{5999, 3999}));

    // Moving by an offset starts from the position the camera reported.
    lv->positionMove(CPoint(10, -20));
    ASSERT_TRUE(settle());
    EXPECT_EQ(lastParams(0x9205), (std::vector<uint32_t>{90, 220}));
    EXPECT_EQ(lv->position().x_sc(), 90);
    EXPECT_EQ(lv->position().y_sc(), 220);
}

TEST_F(NikonLiveView, AViewWithoutAreaOrADragWithoutZoomSendsNothing)
{
    receive(nikonNewFrame(wholePicture(6000, 4000), 0x1F8, {0xFF, 0xD9}));
    PtpLogCapture log;
    const CSize views[] = {CSize(0, 0), CSize(640, 0), CSize(0, 480), CSize(-640, 480)};
    for (const CSize& view : views) {
        lv->setPosition(CPoint(320, 240), view);
    }
    lv->setPosition(CPointf(1.0f, 1.0f));
    ASSERT_TRUE(settle());
    EXPECT_EQ(sent(0x9205), 0u);
    EXPECT_EQ(log.count("has no area"), 4u);
    EXPECT_TRUE(log.contains({"Assertion failed: m_zoom"}));
}

TEST_F(NikonLiveView, RefusedAreaCommandReachesTheProgramAsAFailure)
{
    receive(nikonNewFrame(wholePicture(6000, 4000), 0x1F8, {0xFF, 0xD9}));
    transport->setDefaultAnswer(0x9205, answer({}, 0x2019));
    program->completions.clear();
    lv->setPosition(CPoint(320, 240), CSize(640, 480));
    ASSERT_TRUE(tickUntil([&] { return !program->completions.empty() && idle(); }));
    ASSERT_EQ(program->completions.size(), 1u);
    EXPECT_NE(program->completions.front(), 0);
}

TEST_F(NikonLiveView, StopEndsWhenTheCameraReportsLiveViewOff)
{
    start();
    ASSERT_TRUE(session->state(CSession::stLiveView));
    reportLiveView(false);
    ASSERT_TRUE(lv->stopLiveView());
    EXPECT_TRUE(lv->isStarted());
    ASSERT_TRUE(tickUntil([&] { return !program->completions.empty(); }));
    EXPECT_EQ(program->completions, std::vector<int>{0});
    EXPECT_FALSE(lv->isStarted());
    EXPECT_FALSE(session->state(CSession::stLiveView));
    EXPECT_EQ(sent(0x9202), 1u);
    // Stopping again sends nothing and reports success at once.
    program->completions.clear();
    EXPECT_FALSE(lv->stopLiveView());
    EXPECT_EQ(program->completions, std::vector<int>{0});
    EXPECT_EQ(sent(0x9202), 1u);
}

TEST_F(NikonLiveView, StartThatNeverAnswersEndsWithAFailure)
{
    Answer never;
    never.neverAnswer = true;
    transport->setDefaultAnswer(0x9201, never);
    ASSERT_TRUE(lv->startLiveView());
    // Up to 100 s of tick time; the switch must end well within it.
    ASSERT_TRUE(tickUntil([&] { return !program->completions.empty(); }, 10000, 10));
    ASSERT_EQ(program->completions.size(), 1u);
    EXPECT_NE(program->completions.front(), 0);
    EXPECT_FALSE(lv->isSwitching());
    EXPECT_FALSE(lv->isStarted());
    EXPECT_FALSE(session->state(CSession::stLiveView));
}

TEST_F(NikonLiveView, StartTheCameraNeverConfirmsTimesOut)
{
    reportLiveView(false);
    PtpLogCapture log;
    ASSERT_TRUE(lv->startLiveView());
    ASSERT_TRUE(tickUntil([&] { return !program->completions.empty(); }, 10000, 10));
    EXPECT_EQ(program->completions, std::vector<int>{ZQ_ERR_TIMEOUT});
    EXPECT_TRUE(log.contains({"live view did not start within"}));
    EXPECT_FALSE(lv->isSwitching());
    EXPECT_FALSE(session->state(CSession::stLiveView));
}

TEST_F(NikonLiveView, FocusDriveStartedDuringAFrameOutlastsThatFrame)
{
    start();
    Answer frame = answer(nikonNewFrame(wholePicture(6000, 4000), 0x1F8, {0xFF, 0xD9}));
    frame.delayMs = 30;
    transport->setDefaultAnswer(0x9203, frame);
    ASSERT_TRUE(lv->downloadImage());
    lv->focusDriveStarted();
    ASSERT_TRUE(tickUntil([&] { return frames.size() == 1; }));
    EXPECT_TRUE(lv->focusDriving());
    ASSERT_TRUE(lv->downloadImage());
    ASSERT_TRUE(tickUntil([&] { return frames.size() == 2; }));
    EXPECT_FALSE(lv->focusDriving());
}

TEST(PtpLiveViewMirror, CommandsTravelAsMessagesAndStrangersAreNotHeard)
{
    auto mirror = std::make_shared<CCameraLVPtp>(nullptr);
    mirror->setVirtualObject(true);
    EXPECT_TRUE(mirror->setZoom(2));
    EXPECT_TRUE(mirror->startLiveView());
    EXPECT_TRUE(mirror->stopLiveView());
    EXPECT_FALSE(mirror->isStarted());

    PtpLogCapture log;
    CClient stranger(nullptr);
    CNetMsg started;
    const uint8_t on = 1;
    started.write(&on, 1);
    CNetMsg in(started.data());
    mirror->processNetMsg(CCameraLVPtp::MsgRemoteStarted, in, stranger);
    EXPECT_FALSE(mirror->isStarted());
    EXPECT_TRUE(log.contains({"not authorised"}));
}

TEST(PtpLiveViewMirror, StateCarriesTheReplicatedFieldsAndAShortStateIsDropped)
{
    auto server = std::make_shared<CCameraLVPtp>(nullptr);
    CNetMsg state;
    server->sendState(state);
    auto mirror = std::make_shared<CCameraLVPtp>(nullptr);
    mirror->setVirtualObject(true);
    CNetMsg in(state.data());
    mirror->recvState(in);
    EXPECT_FALSE(mirror->isAvailable());
    EXPECT_EQ(mirror->zoom(), 0);

    PtpLogCapture log;
    CNetMsg shortState;
    server->CCameraLV::sendState(shortState);
    CNetMsg shortIn(shortState.data());
    mirror->recvState(shortIn);
    EXPECT_TRUE(log.contains({"short state dropped"}));
}

TEST_F(NikonLiveView, MirrorOnASecondInstanceDrivesTheLiveViewAndAViewWithoutAreaIsRefused)
{
    Instance a {CString("secret")};
    Instance b {CString("other")};
    lv->liveViewImageReceived(lvBytes(nikonNewFrame(wholePicture(6000, 4000), 0x1F8, {0xFF, 0xD9})));
    a.root->addNetObject(camera);

    auto root = std::make_shared<LvCameraRoot>(&b.waiter);
    RootLink link(b, root, CString("secret"));
    ASSERT_EQ(link.connectTo(a), ZQ_OK);

    std::shared_ptr<CCameraPtp> mirrorCamera;
    std::shared_ptr<CCameraLVPtp> mirror;
    ASSERT_TRUE(b.waiter.waitFor([&] {
        for (uint32_t i = 0; i < root->numNetObjects() && !mirrorCamera; ++i) {
            mirrorCamera = std::dynamic_pointer_cast<CCameraPtp>(root->netObjectByOrd(int(i)));
        }
        mirror = mirrorCamera ? std::dynamic_pointer_cast<CCameraLVPtp>(mirrorCamera->liveView()) : nullptr;
        return mirror && mirror->camera() == mirrorCamera;
    }));
    EXPECT_TRUE(mirror->isVirtualObject());
    EXPECT_TRUE(mirror->isAvailable());
    EXPECT_FALSE(mirror->isStarted());

    // A view of no area reaches the serving side and is dropped there; the next one is
    // scaled to the whole picture and sent to the camera.
    mirror->setPosition(CPoint(320, 240), CSize(0, 0));
    mirror->setPosition(CPoint(320, 240), CSize(640, 480));
    ASSERT_TRUE(b.waiter.waitFor([&] { return ptp->numQueues() > 0; }));
    ASSERT_TRUE(settle());
    EXPECT_EQ(sent(0x9205), 1u);
    EXPECT_EQ(lastParams(0x9205), (std::vector<uint32_t>{3000, 2000}));

    // Start from the mirror: the serving side switches, and the mirror learns the state.
    mirror->startLiveView();
    ASSERT_TRUE(b.waiter.waitFor([&] { return lv->isSwitching() || lv->isStarted(); }));
    ASSERT_TRUE(tickUntil([&] { return !lv->isSwitching() && idle(); }));
    EXPECT_TRUE(lv->isStarted());
    ASSERT_TRUE(b.waiter.waitFor([&] { return mirror->isStarted(); }));

    link.disconnect();
}
