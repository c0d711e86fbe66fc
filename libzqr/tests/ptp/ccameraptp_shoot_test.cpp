// Shooting with the PTP camera on the scripted camera: a shot to RAM that ends with the
// image handed on, shots to the card and the fallback to RAM, bulb, movies, autofocus that
// waits by ticks, and the queries the programs ask before they shoot.
#include "ptp/ccameraptp.h"

#include "ptp/cptppropgeneric.h"
#include "support/cameraptpfixture.h"
#include "support/canonfixture.h"
#include "support/ptplogcapture.h"
#include "support/testcamera.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace qrtest;

namespace {

// The Nikon device as it is after its session opened, with every request really sent.
class OpenNikon : public CPtpNikon
{
public:
    void markSessionOpen()
    {
        m_sessionOpened = true;
        m_sessionOpenFinished = true;
    }
    // One card in the first slot, as the storage reads would have reported it.
    void insertCard()
    {
        m_storageIDs = {0x00010001};
        PtpStorageInfo info;
        info.storageID = 0x00010001;
        info.freeSpaceInBytes = 8ull << 30;
        m_storageInfo[0x00010001] = info;
        m_activeMemoryCardId = 0x00010001;
    }
};

class ShotCamera : public CameraPtpFixtureT<OpenNikon>
{
protected:
    void SetUp() override
    {
        CameraPtpFixtureT<OpenNikon>::SetUp();
        for (uint16_t op : {0x1016, 0x90C0, 0x90C8, 0x100B}) {
            transport->setDefaultAnswer(uint16_t(op), Answer());
        }
        transport->setDefaultAnswer(0x90C7, answer({0, 0}));
        ptp->markSessionOpen();
    }

    // A card in the camera, a shot onto it that the event list reports as object `handle`,
    // and the camera's answers that describe and download `jpeg`; a program waits for it.
    void scriptCardShot(const std::vector<uint8_t>& jpeg, uint32_t handle)
    {
        ptp->insertCard();
        transport->setDefaultAnswer(0x9207, Answer());
        transport->setDefaultAnswer(0x1005, answer(PtpBytes().u16(4).u16(2).u16(0).u64(64ull << 30).u64(5ull << 30)
                                                       .u32(1200).str("CF").str("NIKON").bytes()));
        camera->setDownloadFlags(0);
        transport->queueAnswer(0x90C7, answer(PtpBytes().u16(1).u16(0x4002).u32(handle).bytes()));
        transport->queueAnswer(0x1008, answer(objectInfoBytes(0x00010001, 0x3801, uint32_t(jpeg.size()))));
        transport->queueAnswer(0x1009, answer(jpeg));
        runProgram(0);
    }
};

class NikonShooting : public CameraPtpFixtureT<TestNikon>
{
protected:
    void SetUp() override
    {
        CameraPtpFixtureT<TestNikon>::SetUp();
        for (uint16_t op : {0x1016, 0x90C0, 0x90C1, 0x90C8, 0x100B, 0x100E, 0x9207, 0x920A, 0x920C}) {
            transport->setDefaultAnswer(uint16_t(op), Answer());
        }
        transport->setDefaultAnswer(0x90C7, answer({0, 0}));
        ptp->markSessionOpen(true);
    }

    void quality(const char* name)
    {
        camera->properties()->removeAllProperties();
        camera->properties()->addProperty(
            std::make_shared<TestProperty>(ptImageQuality, std::vector<std::string>{name}, std::vector<uint32_t>{1}, 0));
    }
    void focusMode(const char* name)
    {
        camera->properties()->addProperty(
            std::make_shared<TestProperty>(ptFocusMode, std::vector<std::string>{name}, std::vector<uint32_t>{1}, 0));
    }
};

class CanonAutofocus : public CameraPtpFixtureT<TestCanon>
{
protected:
    const char* deviceName() const override { return "Scripted EOS"; }
    void SetUp() override
    {
        CameraPtpFixtureT<TestCanon>::SetUp();
        ptp->setModel(62);
        transport->setDefaultAnswer(0x9160, Answer());
        transport->setDefaultAnswer(0x9116, answer({8, 0, 0, 0, 0, 0, 0, 0}));
    }
};

} // namespace

TEST_F(ShotCamera, ShotToRamEndsWithTheImageHandedOn)
{
    const std::vector<uint8_t> jpeg = pattern(64 * 1024, 3);
    // After the capture the camera lists the new object held in its memory.
    transport->queueAnswer(0x90C7, answer(PtpBytes().u16(1).u16(0xC101).u32(0x1234).bytes()));
    transport->queueAnswer(0x1008, answer(objectInfoBytes(CCameraPtp::kRamStorageId, 0x3801, uint32_t(jpeg.size()))));
    transport->queueAnswer(0x1009, answer(jpeg));
    runProgram(0);

    ASSERT_EQ(camera->shoot(false), ZQ_OK);
    ASSERT_TRUE(tickUntil([&] { return !images.empty() && idle(); }));

    EXPECT_EQ(program->completions, std::vector<int>{0});
    const ImageData& image = images.front();
    EXPECT_EQ(image.ptpObjectInfo.handle, 0x1234u);
    EXPECT_EQ(image.ptpObjectInfo.objectFormat, 0x3801);
    // The node names its stack folder: the download went into it as it arrived.
    ASSERT_TRUE(image.data.isStreamed());
    const CByteArray got = image.data.data();
    ASSERT_EQ(got.getSize(), jpeg.size());
    EXPECT_EQ(0, memcmp(got.getData(), jpeg.data(), jpeg.size()));
    ASSERT_EQ(camera->numDownloadedImages(), 1);
    // The capture came first, the download after the camera described the object.
    const std::vector<uint16_t> sent = codes();
    const auto at = [&](uint16_t code) { return std::find(sent.begin(), sent.end(), code) - sent.begin(); };
    EXPECT_LT(at(0x90C0), at(0x1008));
    EXPECT_LT(at(0x1008), at(0x1009));
    // Nothing is deleted: the object was in the camera's memory.
    EXPECT_EQ(transport->requestCount(0x100B), 0u);
}

TEST_F(ShotCamera, ShotToTheCardIsDownloadedAndOnlyThenDeletedFromTheCard)
{
    const std::vector<uint8_t> jpeg = pattern(32 * 1024, 9);
    scriptCardShot(jpeg, 0x2345);

    ASSERT_TRUE(camera->canSaveToFlash());
    ASSERT_EQ(camera->shoot(true), ZQ_OK);
    ASSERT_TRUE(tickUntil([&] { return !images.empty() && transport->requestCount(0x100B) == 1 && idle(); }));

    EXPECT_EQ(program->completions, std::vector<int>{0});
    EXPECT_EQ(images.front().ptpObjectInfo.handle, 0x2345u);
    EXPECT_EQ(images.front().data.size(), jpeg.size());
    const std::vector<uint16_t> sent = codes();
    const auto at = [&](uint16_t code) { return std::find(sent.begin(), sent.end(), code) - sent.begin(); };
    EXPECT_LT(at(0x9207), at(0x1008));
    EXPECT_LT(at(0x1009), at(0x100B)); // deleted only once the file is here
    EXPECT_EQ(transport->requestCount(0x90C0), 0u);
}

// A shot's requests run one per tick and no tick goes by without one: each answer comes with
// the next tick, and the request after it (in the same list, or first in the list that the
// answer itself queued) goes out on that tick. Capture, readiness, event list, object info,
// storage info and download are six requests: six ticks send them, and the seventh brings
// the image, whose card copy goes on that same tick once the file is stored.
TEST_F(ShotCamera, ACardShotSendsOneRequestOnEveryTickUntilItsImageArrives)
{
    const std::vector<uint8_t> jpeg = pattern(32 * 1024, 5);
    scriptCardShot(jpeg, 0x2346);

    ASSERT_EQ(camera->shoot(true), ZQ_OK);
    std::vector<std::vector<uint16_t>> perTick;
    while (images.empty() && perTick.size() < 50) {
        const size_t before = transport->requests().size();
        tick();
        std::vector<uint16_t> sent;
        for (size_t i = before; i < transport->requests().size(); ++i) {
            sent.push_back(transport->requests()[i].code);
        }
        perTick.push_back(sent);
    }
    std::string log;
    for (size_t t = 0; t < perTick.size(); ++t) {
        log += "tick " + std::to_string(t + 1) + ":";
        for (uint16_t code : perTick[t]) {
            log += " " + ptpHexText(code).toStdString();
        }
        log += "\n";
    }
    ASSERT_EQ(images.size(), 1u) << log;
    const std::vector<std::vector<uint16_t>> expected = {{0x9207}, {0x90C8}, {0x90C7}, {0x1008}, {0x1005}, {0x1009}, {0x100B}};
    EXPECT_EQ(perTick, expected) << log;
    EXPECT_EQ(images.front().data.size(), jpeg.size());
}

TEST_F(NikonShooting, ShotGoesToTheCardWhenAFileOfItIsToStayThere)
{
    struct Case
    {
        int rawMode;
        int jpegMode;
        const char* quality;
        int cards;
        bool toCard;
    };
    const Case cases[] = {
        {0, 1, "RAW + JPEG Fine", 1, true},
        {0, 0, "RAW + JPEG Fine", 1, false},
        {0, 1, "JPEG Fine", 1, true},
        {1, 0, "JPEG Fine", 1, false},
        {1, 0, "RAW", 1, true},
        {0, 1, "RAW", 1, false},
        {1, 1, "RAW + JPEG Fine", 0, false}, // no card, whatever the modes
        {2, 0, "TIFF", 1, false},
    };
    for (const Case& c : cases) {
        settings["Preferences/ImageSaving/RawImagesDestiantion"] = ZQVariant(c.rawMode);
        settings["Preferences/ImageSaving/JpegImagesDestiantion"] = ZQVariant(c.jpegMode);
        ptp->cards = c.cards;
        quality(c.quality);
        EXPECT_EQ(camera->savingToFlashRequested(), c.toCard) << c.quality << " " << c.rawMode << c.jpegMode;
    }
    // The camera's own flags, when set, decide for every kind.
    camera->setDownloadFlags(1);
    ptp->cards = 1;
    quality("JPEG Fine");
    EXPECT_TRUE(camera->savingToFlashRequested());

    ASSERT_EQ(camera->shoot(false), ZQ_OK);
    ASSERT_TRUE(settle());
    EXPECT_EQ(transport->requestCount(0x9207), 1u);
    EXPECT_EQ(transport->requestCount(0x90C0), 0u);
}

TEST_F(NikonShooting, ACameraThatCannotShootToItsCardFallsBackToRamWithOneWarning)
{
    ptp->setModel(4); // D700: needs live view off to shoot onto its card
    PtpLogCapture log;
    runProgram(0);
    ASSERT_EQ(camera->shoot(true), ZQ_OK);
    ASSERT_EQ(camera->shoot(true), ZQ_OK);
    ASSERT_TRUE(settle());
    EXPECT_EQ(transport->requestCount(0x90C0), 2u);
    EXPECT_EQ(transport->requestCount(0x9207), 0u);
    EXPECT_EQ(log.count("CC_Camera_cannot_save_to_flash"), 1u);
    EXPECT_EQ(log.count("Cannot save to flash - shooting to RAM"), 2u);
    EXPECT_EQ(program->completions, (std::vector<int>{0, 0}));
}

TEST_F(NikonShooting, LiveViewForShootingAndTheManualFocusNotice)
{
    ptp->setModel(4);
    EXPECT_FALSE(camera->canSaveToFlash()); // live view is used for shooting by default
    settings["Preferences/Canon/UseLvForShooting"] = ZQVariant(false);
    PtpLogCapture log;
    focusMode("AF-S");
    EXPECT_FALSE(camera->canSaveToFlash());
    EXPECT_FALSE(camera->canSaveToFlash());
    EXPECT_EQ(log.count("CC_Shooting_Without_Live_View_Only_With_MF"), 1u);
    camera->properties()->removeAllProperties();
    focusMode("M (MF)");
    EXPECT_TRUE(camera->canSaveToFlash());
    // Other models can always shoot onto a card that is there.
    ptp->setModel(29);
    EXPECT_TRUE(camera->canSaveToFlash());
    ptp->cards = 0;
    EXPECT_FALSE(camera->canSaveToFlash());
}

TEST_F(NikonShooting, ExposureAndQualityQueries)
{
    struct ModeCase
    {
        const char* name;
        bool manual;
    };
    for (const ModeCase& c : std::initializer_list<ModeCase>{{"Manual", true}, {"MANUAL exposure", true}, {"M", true},
                                                             {"CC_RCC_AEM_M", true}, {"CC_RCC_AEM_BULB", true},
                                                             {"CC_RCC_AEM_LANDSCAPE", false}, {"P", false}}) {
        camera->properties()->removeAllProperties();
        camera->properties()->addProperty(std::make_shared<TestProperty>(
            ptExposureMode, std::vector<std::string>{c.name}, std::vector<uint32_t>{1}, 0));
        EXPECT_EQ(camera->isManualMode(), c.manual) << c.name;
    }

    camera->properties()->removeAllProperties();
    EXPECT_FALSE(camera->isManualMode());
    EXPECT_FALSE(camera->isDoubleImage());
    EXPECT_FLOAT_EQ(camera->currentExposureTime(), 0.0f);
    PtpLogCapture log;
    EXPECT_EQ(camera->bestJpegImageQualityId(), 0xFFFFFFFFu);
    EXPECT_TRUE(log.contains({"imgQual.get()"}));

    camera->properties()->addProperty(std::make_shared<TestProperty>(
        ptImageQuality, std::vector<std::string>{"Large (6000x4000)", "Medium (4000x2667)", "RAW + JPEG"},
        std::vector<uint32_t>{1, 2, 3}, 2));
    const CSizex<uint32_t> size = camera->maxImageSize();
    EXPECT_EQ(size.width(), 6000u);
    EXPECT_EQ(size.height(), 4000u);
    EXPECT_TRUE(camera->isDoubleImage());
}

TEST_F(NikonShooting, BulbMovieAndProgramTracking)
{
    runProgram(0);
    DevicePropDesc speed;
    speed.propCode = 0xD100;
    speed.currentValue = ZQVariant(0x00010001u);
    speed.setAllowed = true;
    ptp->setProperty(0xD100, speed);
    ASSERT_EQ(camera->startBulbCapture(), ZQ_OK);
    ASSERT_TRUE(settle());
    EXPECT_EQ(transport->requestCount(0x9207), 1u);
    EXPECT_EQ(program->completions, std::vector<int>{0});

    // Movie answers reach only a recording program.
    int started = 0;
    int stopped = 0;
    slots += camera->signal_videoRecordingStarted().connect([&] { ++started; });
    slots += camera->signal_videoRecordingStopped().connect([&] { ++stopped; });
    camera->videoRecStartedWithError(0);
    EXPECT_EQ(started, 0);
    PtpLogCapture log;
    camera->videoRecStoppedWithError(0);
    EXPECT_TRUE(log.contains({"prg.get() && prg->role() == CCameraProgram::prVideoRecording"}));
    runProgram(1);
    camera->videoRecStartedWithError(0);
    camera->videoRecStartedWithError(-3);
    camera->videoRecStoppedWithError(0);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(program->completions, (std::vector<int>{0, 0, -3, 0}));

    // A movie needs a card.
    ptp->cards = 0;
    EXPECT_EQ(camera->startVideoRecording(), -1);
    EXPECT_TRUE(log.contains({"CC_No_Movie_Recording_Without_Flashcard"}));

    // Burst programs of a Nikon camera count and mark continuous shooting.
    runProgram(2);
    camera->programStarted();
    EXPECT_TRUE(camera->continuousShootingInProgress());
    camera->programFinished();
    EXPECT_FALSE(camera->continuousShootingInProgress());
    runProgram(4);
    camera->programStarted();
    EXPECT_FALSE(camera->continuousShootingInProgress());
}

TEST_F(CanonAutofocus, FocusPauseIsCountedInTicksAndNeverSleeps)
{
    settings["Preferences/General/AutoFocusPause"] = ZQVariant(2);
    ASSERT_TRUE(camera->isCanon());
    // Asking never holds the tick for the pause: the pause still lies ahead, counted in the
    // ticks below (a question that slept through it would find it over at the first tick).
    EXPECT_TRUE(camera->isAutofocus());
    EXPECT_TRUE(camera->isAutofocus());
    EXPECT_EQ(transport->requestCount(0x9160), 0u);
    int ticks = 0;
    while (camera->isAutofocus() && ticks < 1000) {
        tick(100);
        ++ticks;
    }
    EXPECT_GE(ticks, 19);
    EXPECT_LE(ticks, 21);
    ASSERT_TRUE(tickUntil([&] { return transport->requestCount(0x9160) == 1; }));

    // Without a pause the drive is cancelled at the first question.
    settings["Preferences/General/AutoFocusPause"] = ZQVariant(0);
    EXPECT_FALSE(camera->isAutofocus());
    ASSERT_TRUE(tickUntil([&] { return transport->requestCount(0x9160) == 2; }));
}
