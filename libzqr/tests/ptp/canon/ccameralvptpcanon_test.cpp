// The Canon live view on the scripted Canon camera: a start and a stop that end when the
// camera reports its output device, a refused start, frames cut from viewfinder blocks and
// handed to the session with their zoom and geometry, zoom levels, garbage blocks, the
// mirror made for another instance, and the real viewfinder answer of an EOS body.
#include "ptp/canon/ccameralvptpcanon.h"

#include "csession.h"
#include "ptp/canon/ccameraptpcanon.h"
#include "support/canoncamerafixture.h"
#include "support/canonlvblocks.h"
#include "support/jpegtools.h"
#include "support/nikonlvframes.h"
#include "support/ptpcaptures.h"
#include "support/nettree.h"
#include "support/ptplogcapture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace qrtest;

namespace {

constexpr uint16_t kOutputDevice = 0xD1B0;
constexpr uint16_t kEvfMode = 0xD1B1;

class LvCanonCamera : public CCameraPtpCanon
{
public:
    void setGeometry(uint32_t width, uint32_t height, int rotation)
    {
        m_maxImageSize = CSizex<uint32_t>(width, height);
        m_imageRotation = rotation;
    }
    std::shared_ptr<CCameraLvPtpCanon> lv() const { return std::dynamic_pointer_cast<CCameraLvPtpCanon>(m_lv); }
};

using canonlv::record;
using canonlv::u32s;

// A viewfinder block as the camera sends it: the picture, the zoom factor, the zoom
// position, a skipped record and the end record.
std::vector<uint8_t> block(const std::vector<uint8_t>& jpeg, uint32_t zoom, uint32_t x, uint32_t y)
{
    PtpBytes b;
    record(b, 1, jpeg);
    record(b, 4, u32s({zoom}));
    record(b, 5, u32s({x, y}));
    record(b, 3, {1, 2, 3, 4});
    record(b, 0, {});
    return b.bytes();
}

// The tree a second instance links to: the Canon camera comes as the Canon mirror, which
// builds the mirror of its live view.
class CanonMirrorRoot : public CBaseNetObject
{
public:
    explicit CanonMirrorRoot(ChangeWaiter* waiter) : m_waiter(waiter) {}
    CString netType() const override { return CString("TestTree"); }
    std::shared_ptr<CNetObject> createNetObject(uint32_t type) const override
    {
        return type == CCameraPtpCanon::kObjectType ? std::make_shared<CCameraPtpCanon>() : nullptr;
    }
    void addedNewNetObject(const std::shared_ptr<CNetObject>&) override { m_waiter->notify(); }

private:
    ChangeWaiter* m_waiter;
};

class CanonLv : public CanonCameraFixture
{
protected:
    std::shared_ptr<CCameraPtp> makeCamera() override
    {
        auto c = std::make_shared<LvCanonCamera>();
        c->init();
        c->setPtp(ptp);
        c->setGeometry(6000, 4000, int(CCameraLV::rt90));
        return c;
    }

    void SetUp() override
    {
        CanonCameraFixture::SetUp();
        lv = static_cast<LvCanonCamera*>(camera.get())->lv();
        ASSERT_NE(lv, nullptr);
        useSession();
        transport->setDefaultAnswer(0x9158, Answer());
        ptp->markSessionOpen(true);
        ptp->setDesc(kEvfMode, 0, {0, 1});
        ptp->setDesc(kOutputDevice, 0, {});
        runProgram(0);
    }

    void TearDown() override
    {
        lv.reset();
        CanonCameraFixture::TearDown();
    }

    // What the camera's next event lists report of its output device.
    void reportOutputDevice(uint32_t value)
    {
        PtpBytes b;
        canonevents::value(b, kOutputDevice, value);
        canonevents::end(b);
        transport->setDefaultAnswer(0x9116, answer(b.bytes()));
    }

    // Starts live view: the camera confirms once the output device has been written.
    void start()
    {
        ASSERT_TRUE(lv->startLiveView());
        ASSERT_TRUE(tickUntil([&] { return outputDeviceWritten(2); }));
        reportOutputDevice(2);
        ASSERT_TRUE(tickUntil([&] { return !program->completions.empty() && idle(); }));
        ASSERT_EQ(program->completions, std::vector<int>{0});
        program->completions.clear();
        ASSERT_TRUE(lv->isStarted());
    }

    bool outputDeviceWritten(uint32_t value) const
    {
        const auto w = writes();
        return std::find(w.begin(), w.end(), std::make_pair(uint32_t(kOutputDevice), value)) != w.end();
    }

    // Asks for one frame with the given answer and waits until the request has ended.
    void fetch(const std::vector<uint8_t>& answerBytes, uint16_t retCode = 0x2001)
    {
        transport->setDefaultAnswer(0x9153, answer(answerBytes, retCode));
        ASSERT_TRUE(lv->downloadImage());
        ASSERT_TRUE(tickUntil([&] { return !lv->isDownloading() && idle(); }));
    }

    std::shared_ptr<CCameraLvPtpCanon> lv;
};

} // namespace

TEST_F(CanonLv, TheCanonCameraMakesItsLiveViewAndItsMirror)
{
    EXPECT_EQ(camera->liveView(), lv);
    EXPECT_EQ(lv->objectType(), 30u);
    EXPECT_EQ(lv->numZoomModes(), 2);
    EXPECT_EQ(text(lv->zoomModeByOrd(0)), "1x");
    EXPECT_EQ(text(lv->zoomModeByOrd(1)), "5x");
    EXPECT_EQ(text(lv->zoomModeByOrd(2)), "10x");
    EXPECT_TRUE(lv->zoomModeByOrd(3).isEmpty());

    auto mirror = std::dynamic_pointer_cast<CCameraLvPtpCanon>(canon->createNetObject(30));
    ASSERT_NE(mirror, nullptr);
    EXPECT_EQ(mirror->camera(), nullptr);
    EXPECT_EQ(mirror->objectType(), 30u);
    mirror->setVirtualObject(true);
    // A mirror has no device to zoom.
    EXPECT_FALSE(mirror->setZoom(1));
    EXPECT_EQ(canon->createNetObject(29), nullptr);
}

TEST_F(CanonLv, StartWritesTheOutputDeviceAndEndsWhenTheCameraReportsIt)
{
    ASSERT_TRUE(lv->startLiveView());
    ASSERT_TRUE(tickUntil([&] { return outputDeviceWritten(2); }));
    // The viewfinder mode is switched on before the output device.
    const auto w = writes();
    const auto evf = std::find(w.begin(), w.end(), std::make_pair(uint32_t(kEvfMode), 1u));
    const auto out = std::find(w.begin(), w.end(), std::make_pair(uint32_t(kOutputDevice), 2u));
    EXPECT_TRUE(evf < out);
    // Written is not confirmed: the switch waits for the camera.
    for (int i = 0; i < 20; ++i) {
        tick();
    }
    EXPECT_TRUE(program->completions.empty());
    EXPECT_TRUE(lv->isSwitching());
    reportOutputDevice(2);
    ASSERT_TRUE(tickUntil([&] { return !program->completions.empty(); }));
    EXPECT_EQ(program->completions, std::vector<int>{0});
    EXPECT_TRUE(lv->isStarted());
    EXPECT_TRUE(session->state(CSession::stLiveView));
}

TEST_F(CanonLv, RefusedStartReachesTheProgramAsAFailure)
{
    transport->setDefaultAnswer(0x9110, answer({}, 0x2019));
    ASSERT_TRUE(lv->startLiveView());
    ASSERT_TRUE(tickUntil([&] { return !program->completions.empty(); }, 10000));
    ASSERT_EQ(program->completions.size(), 1u);
    EXPECT_NE(program->completions.front(), 0);
    EXPECT_FALSE(lv->isSwitching());
    EXPECT_FALSE(lv->isStarted());
    EXPECT_FALSE(session->state(CSession::stLiveView));
}

TEST_F(CanonLv, FramesReachTheSessionWithZoomGeometryAndRotation)
{
    if (!JpegTools::available()) {
        GTEST_SKIP() << "cjpeg/djpeg (libjpeg-turbo-progs) not installed";
    }
    JpegTools tools;
    const std::vector<uint8_t> jpeg = tools.makeJpeg(320, 212);
    ASSERT_FALSE(jpeg.empty());
    // No frame is asked before live view runs.
    EXPECT_FALSE(lv->downloadImage());
    start();
    int zoomSignals = 0;
    slots += lv->signal_zoomChanged().connect([&] { ++zoomSignals; });

    fetch(block(jpeg, 5, 100, 200));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(lastParams(0x9153), std::vector<uint32_t>{0x00100000});
    EXPECT_TRUE(lvVector(frames[0].image) == jpeg);
    EXPECT_FALSE(tools.decode(lvVector(frames[0].image)).empty());
    EXPECT_EQ(frames[0].frameFormat, 0u);
    EXPECT_EQ(frames[0].rotation, CCameraLV::rt90);
    EXPECT_EQ(lv->zoom(), 1);
    EXPECT_EQ(lv->zoomFactor(), 5);
    EXPECT_EQ(lv->wholeSize(), CSize(6000, 4000));
    EXPECT_EQ(lv->frameSize(), CSize(240, 160));
    EXPECT_EQ(lv->position(), CPoint(100, 200));

    // Not zoomed: the whole picture is the display area.
    fetch(block(jpeg, 1, 0, 0));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(lv->zoom(), 0);
    EXPECT_EQ(lv->frameSize(), CSize(1200, 800));
    // A block without zoom record or picture: the level falls back to 0 and the session
    // gets no empty frame.
    fetch(PtpBytes().u32(16).u32(5).u32(7).u32(9).u32(8).u32(0).bytes());
    EXPECT_EQ(frames.size(), 2u);
    EXPECT_EQ(lv->position(), CPoint(7, 9));
    EXPECT_EQ(zoomSignals, 0);
}

TEST_F(CanonLv, ARecordEndingAtTheBlockEndIsAPictureAndGarbageIsDropped)
{
    start();
    // One picture record that spans the whole block: it is whole, so it is used.
    PtpBytes whole;
    record(whole, 1, {0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9});
    fetch(whole.bytes());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(lvVector(frames[0].image), (std::vector<uint8_t>{0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9}));

    const std::vector<std::vector<uint8_t>> garbage = {
        {0x01},
        {0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0xFF, 0xD8},
        PtpBytes().u32(7).u32(1).u32(0).bytes(),
        PtpBytes().u32(0x7FFFFFFF).u32(1).raw(std::vector<uint8_t>(64, 0xAB)).bytes(),
        PtpBytes().u32(12).u32(4).u32(5).u32(0xFFFFFFF0).u32(1).raw({1, 2, 3}).bytes(),
        PtpBytes().u32(9).u32(5).u8(1).bytes(),
    };
    for (const auto& g : garbage) {
        fetch(g);
    }
    EXPECT_EQ(frames.size(), 1u);
    // A failed request (device busy) brings no frame either, and the next one is asked.
    fetch({}, 0xA102);
    EXPECT_EQ(frames.size(), 1u);
    fetch(whole.bytes());
    EXPECT_EQ(frames.size(), 2u);
}

TEST_F(CanonLv, ZoomSendsTheCameraValueOfEachLevel)
{
    int zoomSignals = 0;
    slots += lv->signal_zoomChanged().connect([&] { ++zoomSignals; });
    // Before live view runs a level is refused, and a waiting program learns it.
    EXPECT_FALSE(lv->setZoom(1));
    ASSERT_EQ(program->completions.size(), 1u);
    EXPECT_NE(program->completions[0], 0);
    program->completions.clear();
    EXPECT_EQ(transport->requestCount(0x9158), 0u);

    start();
    const struct
    {
        int32_t level;
        uint32_t value;
    } levels[] = {{2, 10}, {1, 5}, {0, 1}};
    for (const auto& c : levels) {
        ASSERT_TRUE(lv->setZoom(c.level));
        EXPECT_EQ(lv->zoom(), c.level);
        ASSERT_TRUE(tickUntil([&] { return !program->completions.empty() && idle(); }));
        EXPECT_EQ(program->completions, std::vector<int>{0});
        program->completions.clear();
        EXPECT_EQ(lastParams(0x9158), std::vector<uint32_t>{c.value});
    }
    EXPECT_EQ(zoomSignals, 3);

    PtpLogCapture log;
    for (int32_t bad : {3, -1}) {
        EXPECT_FALSE(lv->setZoom(bad));
    }
    EXPECT_TRUE(log.contains({"Unknown zoom level 3"}));
    EXPECT_TRUE(log.contains({"Unknown zoom level -1"}));
    EXPECT_EQ(program->completions, (std::vector<int>{ZQ_ERR_ARGUMENT, ZQ_ERR_ARGUMENT}));
    EXPECT_EQ(transport->requestCount(0x9158), 3u);
    EXPECT_EQ(lv->zoom(), 0);

    // The camera refuses the zoom: the program gets the failure, and the level shown goes
    // back to the one in force at once (before any frame: the one shown before).
    program->completions.clear();
    transport->setDefaultAnswer(0x9158, answer({}, 0x2002));
    ASSERT_TRUE(lv->setZoom(1));
    EXPECT_EQ(lv->zoom(), 1);
    ASSERT_TRUE(tickUntil([&] { return !program->completions.empty() && idle(); }));
    ASSERT_EQ(program->completions.size(), 1u);
    EXPECT_NE(program->completions[0], 0);
    EXPECT_EQ(lv->zoom(), 0);

    // After a frame the level in force is the one the frame showed.
    fetch(block({0xFF, 0xD8, 1, 2, 0xFF, 0xD9}, 5, 0, 0));
    EXPECT_EQ(lv->zoom(), 1);
    program->completions.clear();
    const int signalsBefore = zoomSignals;
    ASSERT_TRUE(lv->setZoom(2));
    ASSERT_TRUE(tickUntil([&] { return !program->completions.empty() && idle(); }));
    EXPECT_EQ(lv->zoom(), 1);
    EXPECT_EQ(zoomSignals, signalsBefore + 2); // the request, then the level in force
}

TEST_F(CanonLv, StopWritesTheOutputDeviceOffAndEndsWhenTheCameraReportsIt)
{
    start();
    ASSERT_TRUE(lv->stopLiveView());
    ASSERT_TRUE(tickUntil([&] { return outputDeviceWritten(0); }));
    reportOutputDevice(0);
    ASSERT_TRUE(tickUntil([&] { return !program->completions.empty() && idle(); }));
    EXPECT_EQ(program->completions, std::vector<int>{0});
    EXPECT_FALSE(lv->isStarted());
    EXPECT_FALSE(session->state(CSession::stLiveView));
    // The viewfinder mode the camera had before goes back.
    const auto w = writes();
    EXPECT_EQ(w.back(), std::make_pair(uint32_t(kEvfMode), 0u));
    // No frame is asked once live view is off.
    EXPECT_FALSE(lv->downloadImage());
}

TEST_F(CanonLv, RealViewfinderAnswerGivesAPictureDjpegDecodes)
{
    const std::string folder = ptpcaptures::folder();
    if (folder.empty()) {
        GTEST_SKIP() << "../shared/ptp-captures is absent (QR_SHARED_DIR): real viewfinder answer not checked";
    }
    if (!JpegTools::available()) {
        GTEST_SKIP() << "cjpeg/djpeg (libjpeg-turbo-progs) not installed";
    }
    const std::vector<uint8_t> real = ptpcaptures::readFile(folder + "/canon-eos-viewfinder-data.bin");
    ASSERT_FALSE(real.empty());
    static_cast<LvCanonCamera*>(camera.get())->setGeometry(5184, 3456, 0);
    start();
    fetch(real);
    ASSERT_EQ(frames.size(), 1u);
    const std::vector<uint8_t> jpeg = lvVector(frames[0].image);
    ASSERT_GT(jpeg.size(), 2u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    JpegTools tools;
    EXPECT_FALSE(tools.decode(jpeg).empty()) << "djpeg refused the picture of the real answer";
    // The body was not zoomed.
    EXPECT_EQ(lv->zoom(), 0);
    EXPECT_EQ(lv->zoomFactor(), 1);
    EXPECT_EQ(lv->wholeSize(), CSize(5184, 3456));
}

TEST_F(CanonLv, MirrorOnASecondInstanceLearnsTheZoomAndPositionOfEachFrame)
{
    Instance a {CString("secret")};
    Instance b {CString("other")};
    a.root->addNetObject(camera);
    auto root = std::make_shared<CanonMirrorRoot>(&b.waiter);
    RootLink link(b, root, CString("secret"));
    ASSERT_EQ(link.connectTo(a), ZQ_OK);

    std::shared_ptr<CCameraLvPtpCanon> mirror;
    ASSERT_TRUE(b.waiter.waitFor([&] {
        for (uint32_t i = 0; i < root->numNetObjects() && !mirror; ++i) {
            if (auto cam = std::dynamic_pointer_cast<CCameraPtp>(root->netObjectByOrd(int(i)))) {
                mirror = std::dynamic_pointer_cast<CCameraLvPtpCanon>(cam->liveView());
            }
        }
        return mirror && mirror->camera() != nullptr;
    }));
    EXPECT_TRUE(mirror->isVirtualObject());
    EXPECT_EQ(mirror->zoom(), 0);
    ASSERT_TRUE(a.waiter.waitFor([&] { return lv->numClients() > 0; }));

    // A zoomed frame on the serving side: the mirror learns the level and the position.
    lv->liveViewImageReceived(lvBytes(block({0xFF, 0xD8, 0xFF, 0xD9}, 10, 640, 480)));
    ASSERT_TRUE(b.waiter.waitFor([&] { return mirror->zoom() == 2 && mirror->position() == CPoint(640, 480); }));
    // Back to the whole picture.
    lv->liveViewImageReceived(lvBytes(block({0xFF, 0xD8, 0xFF, 0xD9}, 1, 3000, 2000)));
    ASSERT_TRUE(b.waiter.waitFor([&] { return mirror->zoom() == 0 && mirror->position() == CPoint(3000, 2000); }));

    link.disconnect();
}
