// The Canon camera on a scripted Canon device: session set-up, drive-mode ids, the capture
// destination, the single shot, bursts, bulb, movies, the download queue and the test shot.
#include "ptp/canon/ccameraptpcanon.h"

#include "ccameralv.h"
#include "cptpqueuerunner.h"
#include "cptptransaction.h"
#include "ptp/canon/cfocusdevicecanon.h"
#include "ptp/canon/cptppropcanon.h"
#include "ptp/canon/cptppropcanonshspeed.h"
#include "support/canoncamerafixture.h"
#include "support/ptplogcapture.h"
#include "qrtestpaths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

using namespace qrtest;

namespace {

// A live view whose running state the test sets.
class SwitchableLv : public CCameraLV
{
public:
    bool isStarted() const override { return started; }
    bool started = false;
};

class TestCanonCamera : public CCameraPtpCanon
{
public:
    void setLiveView(const std::shared_ptr<CCameraLV>& lv) { m_lv = lv; }
    DownloadFlags flags() const { return m_downloadFlags; }
};

class CanonCamera : public CanonCameraFixture
{
protected:
    void SetUp() override
    {
        CanonCameraFixture::SetUp();
        ptp->markSessionOpen(true);
        test = std::static_pointer_cast<TestCanonCamera>(camera);
        CCameraPtpCanon::ProgramHooks hooks;
        hooks.startDownloadProgram = [this](const std::shared_ptr<CCameraPtpCanon>&) {
            ++downloadPrograms;
            return 0;
        };
        hooks.startTestShot = [this](const std::shared_ptr<CCameraPtpCanon>&, const CCameraPtpCanon::TestShotPlan& p) {
            plans.push_back(p);
            return testShotResult;
        };
        CCameraPtpCanon::setProgramHooks(hooks);
    }

    std::shared_ptr<CCameraPtp> makeCamera() override
    {
        auto cam = std::make_shared<TestCanonCamera>();
        cam->init();
        cam->setPtp(ptp);
        return cam;
    }

    std::vector<uint16_t> codesNoPolls() const
    {
        std::vector<uint16_t> out;
        for (const auto& r : transport->requests()) {
            if (r.code != 0x9116) {
                out.push_back(r.code);
            }
        }
        return out;
    }

    static ObjectInfo object(uint32_t handle, uint32_t size, uint16_t format, uint32_t storage)
    {
        ObjectInfo info(pdtCanon, handle);
        info.storageID = storage;
        info.objectFormat = format;
        info.objectCompressedSize = size;
        info.filename = CString("IMG_0001.JPG");
        return info;
    }

    std::shared_ptr<TestCanonCamera> test;
    int downloadPrograms = 0;
    int testShotResult = 0;
    std::vector<CCameraPtpCanon::TestShotPlan> plans;
};

} // namespace

TEST_F(CanonCamera, SessionSetUpRunsOncePerSession)
{
    settings["Preferences/General/StartLvOnStartup"] = ZQVariant(false);
    PtpLogCapture log;
    canon->finishedOpenSession(0x2019);
    // The error is logged by the Canon opening itself, not under the generic session's name.
    EXPECT_TRUE(log.contains({"CCameraPtpCanon::finishedOpenSession ERROR (err = ", "8217"}));
    ASSERT_TRUE(settle());
    // The poll, the property read and the pause run even after an error, and the set-up
    // receives the queue's own result.
    EXPECT_EQ(sessionStarts, 1);
    ASSERT_EQ(plans.size(), 1u);
    EXPECT_FALSE(plans[0].startLiveView);
    EXPECT_EQ(test->flags(), 0u); // the test shot downloads to the computer only
    canon->finishSessionInit(0);
    EXPECT_EQ(sessionStarts, 1);
    canon->stopSession();
    canon->finishSessionInit(0);
    EXPECT_EQ(sessionStarts, 2);
    EXPECT_EQ(plans.size(), 2u);
}

// A drive mode the body does not let the program change (read only, as the mode dial of
// some bodies reports it, or one value only): the mode asked for has no id unless the body
// is in it, and that is no fault of the program's.
TEST_F(CanonCamera, FixedDriveModeHasNoIdForAnotherMode)
{
    const DriveModeCase cases[] = {
        {"read only, continuous, single asked", 4, {0, 4, 5, 0x11, 0x10}, false, CCamera::SingleShot, 0xFFFFFFFFu},
        {"read only, continuous, continuous asked", 5, {0, 4, 5}, false, CCamera::ContinuousLS, 5},
        {"one value, self-timer", 0x10, {0x10}, true, CCamera::SingleShot, 0xFFFFFFFFu},
        {"no value offered", 0x10, {}, false, CCamera::SingleShot, 0xFFFFFFFFu},
        {"read only, single asked while single", 0, {0}, false, CCamera::SingleShot, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        report(enumDesc(0xD106, c.current, c.values, c.writable));
        PtpLogCapture log;
        EXPECT_EQ(canon->shootingModeId(c.mode), c.id);
        EXPECT_EQ(log.count("Assertion failed"), 0u);
    }
}

TEST_F(CanonCamera, ModelQueriesAndDriveModeIds)
{
    EXPECT_TRUE(CCameraPtpCanon::isNewCamera(cmCanonUnknown));
    EXPECT_FALSE(CCameraPtpCanon::isNewCamera(cmCanon5DMarkIII));
    EXPECT_TRUE(canon->hasSmartAutofocus());
    EXPECT_FALSE(canon->focusDevices(CFocusDevice::rlFocus).empty());
    EXPECT_NE(std::dynamic_pointer_cast<CFocusDeviceCanon>(canon->defaultFocusDevice(CFocusDevice::rlFocus)), nullptr);

    report(enumDesc(0xD106, 0, {0, 1, 16}));
    EXPECT_EQ(canon->shootingModeId(CCamera::SingleShot), 0u);
    EXPECT_EQ(canon->shootingModeId(CCamera::ContinuousLS), 1u);
    EXPECT_EQ(canon->shootingModeId(CCamera::ContinuousHS), 1u);
    PtpLogCapture log;
    EXPECT_EQ(canon->shootingModeId(CCamera::OtherShootingMode), 0xFFFFFFFFu);
    report(enumDesc(0xD106, 16, {0, 16}));
    EXPECT_EQ(canon->shootingModeId(CCamera::ContinuousLS), 0xFFFFFFFFu);
    EXPECT_TRUE(log.contains({"ID not found for shooting mode 1"}));
    // The drive modes of the 60D and the EOS R: continuous low and high speed (5 and 4).
    report(enumDesc(0xD106, 0, {0, 4, 5, 0x11, 0x10}));
    EXPECT_EQ(canon->shootingModeId(CCamera::ContinuousLS), 5u);
    EXPECT_EQ(canon->shootingModeId(CCamera::ContinuousHS), 5u);
    // A body that lists only the high speed shoots its series at that.
    report(enumDesc(0xD106, 0, {0, 4, 0x10}));
    EXPECT_EQ(canon->shootingModeId(CCamera::ContinuousLS), 4u);
    // The programs reach the vendor's continuous shooting through the camera interface.
    EXPECT_TRUE(static_cast<CCamera&>(*canon).hasContinuousShootingControl());
}

TEST_F(CanonCamera, CaptureDestinationFollowsQualityCardAndModes)
{
    ptp->setCards({{0x00020001, 8ull << 30}});
    ptp->setDesc(0xD11C, 1, {1, 2, 4});
    settings["Preferences/ImageSaving/RawImagesDestiantion"] = ZQVariant(0);
    settings["Preferences/ImageSaving/JpegImagesDestiantion"] = ZQVariant(1);
    auto lastDestination = [&] {
        uint32_t v = 0;
        for (const auto& w : writes()) {
            if (w.first == 0xD11C) {
                v = w.second;
            }
        }
        return v;
    };
    // RAW and JPEG: the modes joined, and the JPEG mode keeps the card copy.
    report(enumDesc(0xD120, 0x310046, {0x310046, 0x31}));
    canon->updateCaptureDestination();
    ASSERT_TRUE(settle());
    EXPECT_EQ(lastDestination(), 2u);
    // JPEG only with JPEG mode 0, over USB: the camera's buffer (the device's code 4 for
    // the computer), whatever the RAW mode.
    settings["Preferences/ImageSaving/JpegImagesDestiantion"] = ZQVariant(0);
    settings["Preferences/ImageSaving/RawImagesDestiantion"] = ZQVariant(1);
    report(enumDesc(0xD120, 0x31, {0x310046, 0x31}));
    canon->updateCaptureDestination();
    ASSERT_TRUE(settle());
    EXPECT_EQ(lastDestination(), 4u);
}

TEST_F(CanonCamera, SingleShotPressesTheButtonAndTwiceUnderMirrorLockUp)
{
    const std::vector<uint16_t> cycle{0x9128, 0x9128, 0x9129};
    runProgram(1);
    EXPECT_EQ(canon->shoot(true), ZQ_OK);
    ASSERT_TRUE(settle());
    EXPECT_EQ(codesNoPolls(), cycle);
    EXPECT_EQ(program->completions, std::vector<int>{0});

    // Mirror lock-up with live view off: two cycles, the first raises the mirror.
    auto lv = std::make_shared<SwitchableLv>();
    test->setLiveView(lv);
    report(enumDesc(0xD13A, 1, {0, 1}));
    transport->clearRequests();
    EXPECT_EQ(canon->shoot(false), ZQ_OK);
    ASSERT_TRUE(settle());
    EXPECT_EQ(codesNoPolls(), (std::vector<uint16_t>{0x9128, 0x9128, 0x9129, 0x9128, 0x9128, 0x9129}));
    // With live view on the mirror is up already.
    lv->started = true;
    transport->clearRequests();
    EXPECT_EQ(canon->shoot(false), ZQ_OK);
    ASSERT_TRUE(settle());
    EXPECT_EQ(codesNoPolls(), cycle);
}

namespace {
class CanonCameraOlderBody : public CanonCamera
{
protected:
    const char* deviceName() const override { return "Canon EOS 450D"; }
    int32_t cameraModel() const override { return 34; }
};
} // namespace

TEST_F(CanonCameraOlderBody, ShootsThroughTheGenericCapture)
{
    EXPECT_FALSE(canon->hasSmartAutofocus());
    EXPECT_NE(prop<CPtpPropCanonMLU>(ptMlu), nullptr);
    EXPECT_EQ(prop<CPtpPropCanonNewMLU>(ptMlu), nullptr);
    PtpLogCapture log;
    EXPECT_EQ(canon->shoot(true), ZQ_OK);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(log.contains({"using old good takePicture()"}));
    EXPECT_EQ(transport->requestCount(0x9128), 0u);
    EXPECT_EQ(transport->requestCount(0x910F), 1u);
    EXPECT_EQ(canon->startContinuousShooting(), -3);
}

TEST_F(CanonCamera, BurstHoldsTheButtonAndEndsAfterItsImages)
{
    std::vector<bool> inProgress;
    std::vector<int> started, finished;
    int busy = 0, idleSignals = 0;
    slots += camera->signal_continuousShootingInProgress().connect([&](bool on) { inProgress.push_back(on); });
    slots += camera->signal_continuousShootingStartConfirmed().connect([&](int r) { started.push_back(r); });
    slots += camera->signal_continuousShootingFinishConfirmed().connect([&](int r) { finished.push_back(r); });
    slots += camera->signal_showBusyIndicator().connect([&](CString) { ++busy; });
    slots += camera->signal_hideBusyIndicator().connect([&] { ++idleSignals; });

    // A release while no burst runs: only the confirmation.
    EXPECT_EQ(canon->stopContinuousShooting(), ZQ_OK);
    ASSERT_TRUE(settle());
    EXPECT_EQ(finished, std::vector<int>{0});
    EXPECT_EQ(busy, 0);

    // The measurement flag counts only while a burst runs.
    canon->setFpsMeasurementInProgress(true);
    EXPECT_FALSE(canon->fpsMeasurementInProgress());
    canon->setFpsMeasurementInProgress(false);
    EXPECT_EQ(canon->startContinuousShooting(), ZQ_OK);
    ASSERT_TRUE(settle());
    EXPECT_EQ(started, std::vector<int>{0});
    EXPECT_TRUE(canon->continuousShootingInProgress());
    EXPECT_EQ(canon->stopContinuousShooting(), ZQ_OK);
    ASSERT_TRUE(settle());
    EXPECT_EQ(finished, (std::vector<int>{0, 0}));
    EXPECT_EQ(busy, 1);
    // Downloading the burst: in progress until the queue has been quiet for 4 s.
    EXPECT_TRUE(canon->burstDownloadPending());
    for (int i = 0; i < 30; ++i) {
        tick(100);
    }
    ptp->signal_objectInRAM.invoke(object(0x51, 100, 0x3801, 0x00030000));
    tick(100);
    EXPECT_TRUE(canon->continuousShootingInProgress());
    runProgram(1);
    EXPECT_EQ(canon->downloadImage(0), ZQ_OK);
    for (int i = 0; i < 30; ++i) {
        tick(100);
    }
    EXPECT_TRUE(canon->continuousShootingInProgress()); // the count restarted with the image
    ASSERT_TRUE(tickUntil([&] { return !canon->continuousShootingInProgress(); }, 100, 100));
    EXPECT_EQ(idleSignals, 1);
    EXPECT_EQ(inProgress, (std::vector<bool>{true, false}));

    // A refused press ends the burst at once with the camera's code.
    Answer busyAnswer;
    busyAnswer.retCode = 0x2002;
    transport->setDefaultAnswer(0x9128, busyAnswer);
    canon->setFpsMeasurementInProgress(true);
    EXPECT_EQ(canon->startContinuousShooting(), ZQ_OK);
    ASSERT_TRUE(settle());
    EXPECT_EQ(started.back(), 0x2002);
    EXPECT_EQ(inProgress.back(), false);
    EXPECT_FALSE(canon->continuousShootingInProgress());
}

TEST_F(CanonCamera, MirrorLockUpWithoutLiveViewRefusesBurstsAndRaisesTheMirrorForBulb)
{
    auto lv = std::make_shared<SwitchableLv>();
    test->setLiveView(lv);
    report(enumDesc(0xD13A, 1, {0, 1}));
    PtpLogCapture log;
    EXPECT_EQ(canon->startContinuousShooting(), -3);
    EXPECT_TRUE(log.contains({"CC_Cant_Shoot_Continuously_Without_LV"}));
    ASSERT_TRUE(settle());
    EXPECT_EQ(transport->requestCount(0x9128), 0u);

    ptp->setDesc(0xD102, 0x0C, {0x0C, 0x70});
    EXPECT_EQ(canon->startBulbCapture(), ZQ_OK);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(log.contains({"MLU enabled, acting accordingly"}));
    // The mirror-raising cycle ends in its release before the exposure's own press.
    const std::vector<uint16_t> c = codesNoPolls();
    ASSERT_GE(c.size(), 4u);
    EXPECT_EQ(std::vector<uint16_t>(c.begin(), c.begin() + 3), (std::vector<uint16_t>{0x9128, 0x9128, 0x9129}));
}

TEST_F(CanonCamera, MovieNeedsManualModeWhereTheBodyAsksForIt)
{
    report(enumDesc(0xD105, 9, {0, 1, 2, 3, 9}));
    PtpLogCapture log;
    EXPECT_EQ(canon->startVideoRecording(), -1);
    EXPECT_TRUE(log.contains({"CC_Canon_M_Mode_Required_For_Video_Capture"}));
}

TEST_F(CanonCamera, DownloadQueue)
{
    ptp->setCards({{0x00020001, 8ull << 30}});
    std::vector<unsigned> infos;
    int completes = 0;
    slots += camera->signal_objectInfoReceived().connect([&](const ObjectInfo& i) { infos.push_back(i.handle); });
    slots += camera->signalDownloadComplete().connect([&] { ++completes; });

    // Without a program each announcement starts the download program; a running program
    // downloads stills itself, but a movie always gets its own.
    ptp->signal_objectInRAM.invoke(object(0, 100, 0x3801, 0x00030000));
    EXPECT_TRUE(infos.empty());
    ptp->signal_objectInRAM.invoke(object(0x61, 100, 0x3801, 0x00030000));
    EXPECT_EQ(downloadPrograms, 1);
    runProgram(1);
    ptp->signal_objectAdded.invoke(object(0x62, 100, 0x3801, 0x00020001));
    EXPECT_EQ(downloadPrograms, 1);
    ptp->signal_objectAdded.invoke(object(0x63, 100, 0xB104, 0x00020001));
    EXPECT_EQ(downloadPrograms, 2);
    EXPECT_EQ(canon->numImages(), 3);
    EXPECT_EQ(infos, (std::vector<unsigned>{0x61, 0x62, 0x63}));

    // Mode 0, a still in the buffer: downloaded, then released from the buffer.
    transport->queueAnswer(0x1009, answer(pattern(100)));
    EXPECT_EQ(canon->downloadImage(0), ZQ_OK);
    ASSERT_TRUE(settle());
    EXPECT_EQ(images.size(), 1u);
    EXPECT_EQ(transport->requestCount(0x9117), 1u);
    // Mode 2 for the still on the card: nothing is downloaded.
    settings["Preferences/ImageSaving/JpegImagesDestiantion"] = ZQVariant(2);
    EXPECT_EQ(canon->downloadImage(0), ZQ_OK);
    EXPECT_EQ(completes, 2);
    // A movie in mode 0 whose file cannot be written is kept by the saver, not stored: its
    // card copy stays.
    settings["Preferences/ImageSaving/MoviesDestiantion"] = ZQVariant(0);
    node->stackPath = "/dev/null/stack";
    transport->queueAnswer(0x1009, answer(pattern(100)));
    PtpLogCapture log;
    EXPECT_EQ(canon->downloadImage(0), ZQ_OK);
    ASSERT_TRUE(settle());
    EXPECT_EQ(transport->requestCount(0x9105), 0u);
    EXPECT_EQ(canon->numImages(), 0);
    EXPECT_EQ(canon->downloadImage(0), -1);
}

TEST_F(CanonCamera, MovieCardCopyGoesAfterAGoodWrite)
{
    ptp->setCards({{0x00020001, 8ull << 30}});
    settings["Preferences/ImageSaving/MoviesDestiantion"] = ZQVariant(0);
    runProgram(1);
    ptp->signal_objectAdded.invoke(object(0x71, 100, 0xB104, 0x00020001));
    transport->queueAnswer(0x1009, answer(pattern(100)));
    EXPECT_EQ(canon->downloadImage(0), ZQ_OK);
    ASSERT_TRUE(settle());
    EXPECT_EQ(images.size(), 1u);
    EXPECT_EQ(transport->requestCount(0x9105), 1u);
}

TEST_F(CanonCamera, AnImageInTheBufferIsReleasedOnlyAfterAGoodWrite)
{
    const struct
    {
        const char* what;
        size_t answered; // bytes the camera sends of the 100 described
        int stored;      // the saver's answer
        size_t released;
        int completion;
        size_t handedOn;
    } cases[] = {
        {"stored", 100, 0, 1, ZQ_OK, 1},
        {"the write failed", 100, -9, 0, ZQ_OK, 1},
        {"the download came short", 60, 0, 0, ZQ_ERR_PRECONDITION, 0},
    };
    uint32_t handle = 0xA0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        images.clear();
        storeAnswer = c.stored;
        runProgram(1);
        ++handle;
        ptp->signal_objectInRAM.invoke(object(handle, 100, 0x3801, 0x00030000));
        // A short answer is asked for again until the runner gives up.
        for (int k = 0; k < (c.answered < 100 ? CPtpQueueRunner::kMaxFailures : 1); ++k) {
            transport->queueAnswer(0x1009, answer(pattern(c.answered)));
        }
        const size_t before = transport->requestCount(0x9117);
        EXPECT_EQ(canon->downloadImage(0), ZQ_OK);
        ASSERT_TRUE(settle());
        EXPECT_EQ(images.size(), c.handedOn);
        EXPECT_EQ(transport->requestCount(0x9117) - before, c.released);
        if (c.released != 0) {
            EXPECT_EQ(lastParams(0x9117), std::vector<uint32_t>{handle});
        }
        EXPECT_EQ(canon->pendingMemoryReleases(), 0u);
        // The program waiting for the download hears its end once.
        EXPECT_EQ(program->completions, std::vector<int>{c.completion});
        program->completions.clear();
    }
    storeAnswer = 0;
}

TEST_F(CanonCamera, TestShotKeepsTheUsersDownloadFlagsWhateverHappens)
{
    // No shutter-speed choice possible, nothing started: the flags stay.
    canon->setDownloadFlags(1);
    testShotResult = -1;
    EXPECT_EQ(canon->readMaxImageSize(), -1);
    EXPECT_EQ(test->flags(), 1u);
    // A started test shot whose image never arrives: the program layer ends it.
    testShotResult = 0;
    report(enumDesc(0xD102, 0x70, {0x10, 0x70, 0x80}));
    EXPECT_EQ(canon->readMaxImageSize(), 0);
    ASSERT_EQ(plans.size(), 2u);
    EXPECT_EQ(plans.back().shutterSpeedId, 0x70u);
    EXPECT_EQ(test->flags(), 0u);
    canon->testShotEnded();
    EXPECT_EQ(test->flags(), 1u);
    // The test shot's empty download ends it too.
    EXPECT_EQ(canon->readMaxImageSize(), 0);
    runProgram(CCameraPtpCanon::kRoleTestShot);
    ImageData empty;
    canon->downloadFinished(empty, object(0x81, 0, 0x3801, 0x00030000));
    EXPECT_EQ(test->flags(), 1u);
    EXPECT_TRUE(images.empty());
}

TEST_F(CanonCamera, MirrorMessagesOnlyFromThePublisher)
{
    // The publishing camera drops the mirror-bound messages.
    CNetMsg msg;
    const double f = 85;
    msg.write(&f, sizeof f);
    CClient nobody(nullptr);
    PtpLogCapture log;
    canon->processNetMsg(CCameraPtpCanon::MsgFocalLength, msg, nobody);
    EXPECT_EQ(canon->focalLength(), 0.0);
    // The shared check logs under the name of the handler that called it.
    EXPECT_TRUE(log.contains({"CCameraPtpCanon::processNetMsg message", "dropped"}));
}

namespace {
// A small JPEG with the tags a camera writes, made by imagemagick and exiv2; empty when
// either tool is missing.
// With `tagged` false, a plain picture of 64x48 pixels as imagemagick writes it, with no Exif
// block at all.
std::vector<uint8_t> taggedJpeg(const std::string& focal, int orientation, bool tagged = true)
{
    if (std::system("command -v convert >/dev/null 2>&1 && command -v exiv2 >/dev/null 2>&1") != 0) {
        return {};
    }
    const std::string path = testpaths::makeTempFile("qr-canon-exif-");
    if (path.empty()) {
        return {};
    }
    const std::string file = path + ".jpg";
    std::string cmd = "convert -size 64x48 xc:gray " + file;
    if (tagged) {
        cmd += " && exiv2 -M\"set Exif.Photo.FocalLength Rational " + focal + "\" -M\"set Exif.Image.Orientation Short "
               + std::to_string(orientation) + "\" -M\"set Exif.Photo.PixelXDimension Long 6000\" "
               "-M\"set Exif.Photo.PixelYDimension Long 4000\" " + file + " >/dev/null 2>&1";
    }
    std::vector<uint8_t> bytes;
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::remove(file.c_str());
    std::remove(path.c_str());
    return bytes;
}
} // namespace

TEST_F(CanonCamera, DownloadedImagesBringFocalLengthRotationAndTheLargestSize)
{
    const std::vector<uint8_t> jpeg = taggedJpeg("50/1", 6);
    if (jpeg.empty()) {
        GTEST_SKIP() << "convert or exiv2 missing";
    }
    int focalChanges = 0;
    slots += camera->properties()->signalPropertyChanged().connect([&](enPropType t) { focalChanges += t == ptFocalLength; });
    ptp->signal_objectInRAM.invoke(object(0x91, uint32_t(jpeg.size()), 0x3801, 0x00030000));
    runProgram(1);
    transport->queueAnswer(0x1009, answer(jpeg));
    EXPECT_EQ(canon->downloadImage(0), ZQ_OK);
    ASSERT_TRUE(settle());
    ASSERT_EQ(images.size(), 1u);
    EXPECT_DOUBLE_EQ(canon->focalLength(), 50.0);
    EXPECT_EQ(canon->imgRotation(), 2);
    EXPECT_EQ(text(prop<CPtpPropCanonFocalLength>(ptFocalLength)->itemName(0)), "50");
    const int afterFirst = focalChanges;
    EXPECT_GE(afterFirst, 1);
    // The same focal length again still tells the listeners.
    ptp->signal_objectInRAM.invoke(object(0x92, uint32_t(jpeg.size()), 0x3801, 0x00030000));
    transport->queueAnswer(0x1009, answer(jpeg));
    EXPECT_EQ(canon->downloadImage(0), ZQ_OK);
    ASSERT_TRUE(settle());
    EXPECT_GT(focalChanges, afterFirst);
    EXPECT_EQ(canon->maxImageSize().width(), 0u); // only the test shot measures

    // The test shot measures the largest image, is not stored, and gives the flags back.
    canon->setDownloadFlags(1);
    report(enumDesc(0xD102, 0x70, {0x10, 0x70}));
    ASSERT_EQ(canon->readMaxImageSize(), 0);
    EXPECT_EQ(test->flags(), 0u);
    runProgram(CCameraPtpCanon::kRoleTestShot);
    ptp->signal_objectInRAM.invoke(object(0x93, uint32_t(jpeg.size()), 0x3801, 0x00030000));
    transport->queueAnswer(0x1009, answer(jpeg));
    EXPECT_EQ(canon->downloadImage(0), ZQ_OK);
    ASSERT_TRUE(settle());
    EXPECT_EQ(images.size(), 2u);
    // Nothing stores the test image: the camera's buffer is released at once.
    EXPECT_EQ(lastParams(0x9117), std::vector<uint32_t>{0x93});
    EXPECT_EQ(canon->maxImageSize().width(), 6000u);
    EXPECT_EQ(canon->maxImageSize().height(), 4000u);
    EXPECT_EQ(test->flags(), 1u);
}

// A test shot whose picture carries no Exif size (no Exif at all) is measured by the
// picture's own frame: a live-view click is then placed on a frame of that size, not on 0x0.
TEST_F(CanonCamera, ATestShotWithoutExifIsMeasuredByItsOwnFrame)
{
    const std::vector<uint8_t> jpeg = taggedJpeg("", 0, false);
    if (jpeg.empty()) {
        GTEST_SKIP() << "convert or exiv2 missing";
    }
    canon->setDownloadFlags(1);
    report(enumDesc(0xD102, 0x70, {0x10, 0x70}));
    ASSERT_EQ(canon->readMaxImageSize(), 0);
    runProgram(CCameraPtpCanon::kRoleTestShot);
    ptp->signal_objectInRAM.invoke(object(0x93, uint32_t(jpeg.size()), 0x3801, 0x00030000));
    transport->queueAnswer(0x1009, answer(jpeg));
    EXPECT_EQ(canon->downloadImage(0), ZQ_OK);
    ASSERT_TRUE(settle());
    EXPECT_EQ(canon->maxImageSize().width(), 64u);
    EXPECT_EQ(canon->maxImageSize().height(), 48u);
    EXPECT_EQ(test->flags(), 1u);
}
