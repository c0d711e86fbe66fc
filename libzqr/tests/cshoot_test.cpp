// The shot object: single and bracketed shots as inner programs, and the store signal's
// order and naming parameters.
#include "cshoot.h"

#include "program/ccameraprogram.h"
#include "program/cprogramrunner.h"

#include "support/ptplogcapture.h"
#include "support/scriptedcamera.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace qrtest;

namespace {

struct ShootTest : ::testing::Test, ProgramFixture
{
    ShootTest()
    {
        // The stand-in saver answers each store before the signal returns, as the saver
        // does, unless a test holds its answers back.
        slots += node->shoot()->signal_storeImage().connect([this](ImageData image, ImageNamingParams params) {
            stored.push_back(params);
            handles.push_back(image.ptpObjectInfo.handle);
            if (holdAnswers)
                held.push_back(image);
            else
                image.stored.invoke(answer);
        });
    }
    CShoot& shot() { return *node->shoot(); }
    void downloaded(const char* extension, bool valid = true, bool raw = false)
    {
        CCamera::IMAGE image;
        image.extension = CString(extension);
        image.isRAW = raw;
        image.data.ptpObjectInfo.handle = uint32_t(stored.size() + 100);
        if (valid) {
            image.data.data = CDownloadedData(CString(), true);
            image.data.data.appendData(CByteArray("x", 1));
        }
        camera->addImage(image);
    }
    void setBracket(int photos)
    {
        enableBracketing();
        node->ebData()->setNumPhotos(photos);
        ASSERT_EQ(node->ebData()->numPhotos(), photos);
    }
    std::vector<ImageNamingParams> stored;
    std::vector<uint32_t> handles;
    int answer = 0;
    bool holdAnswers = false;
    std::vector<ImageData> held;
};

} // namespace

TEST_F(ShootTest, RawAndJpegShotIsOneStorePassOfTwoFiles)
{
    camera->doubleImage = true;
    camera->extensions = {"nef", "jpg"};
    ASSERT_TRUE(node->creator()->takeShot(nullptr));
    ASSERT_TRUE(runUntil([&] { return !runner()->isRunningProgram(); }));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(stored[0].newShot);
    EXPECT_FALSE(stored[1].newShot);
    EXPECT_EQ(toStd(stored[0].extension), "nef");
    EXPECT_EQ(toStd(stored[1].extension), "jpg");
    EXPECT_EQ(stored[0].bracketShot, 0);
    EXPECT_EQ(stored[1].bracketShot, 0);
    EXPECT_EQ(handles, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(node->ebData()->propertyUpdates(), 1);
}

TEST_F(ShootTest, BracketedSeriesNumbersItsShotsAndRestoresTheSettings)
{
    camera->addProperty(ptShutterSpeed, {10, 11, 12}, 1);
    camera->addProperty(ptIso, {20, 21, 22}, 1);
    setBracket(3);
    settings["Preferences/General/FlashPause"] = ZQVariant(1);
    ASSERT_TRUE(node->creator()->takeShot(nullptr));
    ASSERT_TRUE(runUntil([&] { return runner()->runningProgramRole() == CCameraProgram::prExposureBracketing; }));
    ASSERT_TRUE(runUntil([&] { return !runner()->isRunningProgram(); }));
    ASSERT_EQ(stored.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(stored[size_t(i)].bracketShot, i + 1);
        EXPECT_TRUE(stored[size_t(i)].newShot);
    }
    EXPECT_EQ(shot().bracketShot(), 0);
    EXPECT_EQ(camera->currentPropertyValueId(ptShutterSpeed), 11u);
    EXPECT_EQ(camera->currentPropertyValueId(ptIso), 21u);
}

// A picture of an exposure bracket whose save fails ends the bracket before its next shot,
// and the shot's program with it; the next shot starts afresh.
TEST_F(ShootTest, APictureThatCannotBeSavedEndsTheBracketBeforeItsNextShot)
{
    camera->addProperty(ptShutterSpeed, {10, 11, 12}, 1);
    camera->addProperty(ptIso, {20, 21, 22}, 1);
    setBracket(3);
    answer = -1;
    const auto shots = [&] { return std::count(camera->journal.begin(), camera->journal.end(), std::string("shoot")); };
    ASSERT_TRUE(node->creator()->takeShot(nullptr));
    const std::shared_ptr<CCameraProgram> program = runner()->runningProgram();
    ASSERT_TRUE(runUntil([&] { return !runner()->isRunningProgram(); }));
    EXPECT_EQ(shots(), 1);
    EXPECT_EQ(stored.size(), 1u);
    EXPECT_TRUE(shot().pictureNotSaved());
    EXPECT_TRUE(program->stoppedForUnsavedPicture());
    EXPECT_FALSE(shot().isShooting());
    // The settings the bracket changed are put back.
    EXPECT_EQ(camera->currentPropertyValueId(ptShutterSpeed), 11u);
    EXPECT_EQ(camera->currentPropertyValueId(ptIso), 21u);

    answer = 0;
    ASSERT_TRUE(node->creator()->takeShot(nullptr));
    ASSERT_TRUE(runUntil([&] { return !runner()->isRunningProgram(); }));
    EXPECT_EQ(shots(), 4);
    EXPECT_FALSE(shot().pictureNotSaved());
}

// The saver answers on a later pass, once the file is on the disk: the bracket takes no next
// step while a picture's answer is out. A late 0 lets it run on; a late failure stops it
// before its next shot, and so does an answer that never comes, once the wait passed its
// limit; an answer after that changes nothing.
TEST_F(ShootTest, TheBracketWaitsForTheSaversAnswer)
{
    camera->addProperty(ptShutterSpeed, {10, 11, 12}, 1);
    setBracket(3);
    struct Case
    {
        const char* name;
        bool answers;
        int answer;
        long shots;
    };
    const Case cases[] = {
        {"answers 0 on a later pass", true, 0, 3},
        {"fails on a later pass", true, -1, 1},
        {"never answers", false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camera->journal.clear();
        stored.clear();
        held.clear();
        holdAnswers = true;
        const auto shots = [&] { return std::count(camera->journal.begin(), camera->journal.end(), std::string("shoot")); };
        ASSERT_TRUE(node->creator()->takeShot(nullptr));
        const std::shared_ptr<CCameraProgram> program = runner()->runningProgram();
        ASSERT_TRUE(runUntil([&] { return !held.empty(); }));
        // Many passes while the answer is out: nothing moves on.
        for (int k = 0; k < 40; ++k)
            tick(50.0f);
        EXPECT_EQ(shots(), 1);
        EXPECT_EQ(held.size(), 1u);
        EXPECT_TRUE(runner()->isRunningProgram());
        EXPECT_FALSE(shot().pictureNotSaved());
        size_t answered = 0;
        ASSERT_TRUE(runUntil([&] {
            while (c.answers && answered < held.size())
                held[answered++].stored.invoke(c.answer);
            return !runner()->isRunningProgram();
        }));
        EXPECT_EQ(shots(), c.shots);
        EXPECT_EQ(held.size(), size_t(c.shots));
        const bool stopped = c.shots == 1;
        EXPECT_EQ(shot().pictureNotSaved(), stopped);
        EXPECT_EQ(program->stoppedForUnsavedPicture(), stopped);
        if (!c.answers) {
            held[0].stored.invoke(0);
            EXPECT_TRUE(shot().pictureNotSaved()) << "the answer after the limit is ignored";
        }
    }
    holdAnswers = false;
    held.clear();
    ASSERT_TRUE(node->creator()->takeShot(nullptr));
    ASSERT_TRUE(runUntil([&] { return !runner()->isRunningProgram(); }));
    EXPECT_FALSE(shot().pictureNotSaved());
}

// A series of one photo has no exposure steps: the shot keeps the camera's settings and
// writes no value id of its own (least of all the "none" marker).
TEST_F(ShootTest, BracketOfOnePhotoWritesNoValueIds)
{
    camera->addProperty(ptShutterSpeed, {10, 11, 12}, 1);
    camera->addProperty(ptIso, {20, 21, 22}, 1);
    setBracket(1);
    ASSERT_TRUE(node->creator()->takeShot(nullptr));
    ASSERT_TRUE(runUntil([&] { return !runner()->isRunningProgram(); }));
    for (const std::string& entry : camera->journal) {
        EXPECT_EQ(entry.find("=4294967295"), std::string::npos) << entry;
    }
    EXPECT_EQ(stored.size(), 1u);
    EXPECT_EQ(camera->currentPropertyValueId(ptShutterSpeed), 11u);
    EXPECT_EQ(camera->currentPropertyValueId(ptIso), 21u);
}

TEST_F(ShootTest, ImageFromTheCameraButtonIsNotABracketingShot)
{
    setBracket(3);
    downloaded("jpg");
    shot().storeImages();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].bracketShot, 0);
    EXPECT_EQ(shot().bracketShot(), 0);
    EXPECT_EQ(camera->numDownloadedImages(), 0);
}

TEST_F(ShootTest, FilesLeftOnTheCardAreSkippedWithoutTakingNewShot)
{
    settings["Preferences/ImageSaving/RawImagesDestiantion"] = ZQVariant(int(CCamera::LeaveInTheCamera));
    downloaded("nef", false, true);
    downloaded("jpg");
    PtpLogCapture log;
    shot().storeImages();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0].newShot);
    EXPECT_EQ(toStd(stored[0].extension), "jpg");
    EXPECT_FALSE(log.contains({"rawDownloadMode"}));

    // A missing file that no download mode explains is reported.
    settings.clear();
    downloaded("jpg", false);
    shot().storeImages();
    EXPECT_TRUE(log.contains({"rawDownloadMode"}));
}

TEST_F(ShootTest, NumberOfImagesToExpect)
{
    const struct
    {
        int photos;
        bool doubleImage;
        int expected;
    } cases[] = {{0, false, 1}, {0, true, 2}, {3, false, 3}, {3, true, 6}};
    enableBracketing();
    for (const auto& c : cases) {
        node->ebData()->setNumPhotos(c.photos);
        camera->doubleImage = c.doubleImage;
        EXPECT_EQ(shot().numImages(), c.expected);
    }
}

TEST_F(ShootTest, ShootWhileShootingIsRefusedAndTerminationEndsTheInnerShot)
{
    camera->script = {{ZQ_OK, 100000}};
    auto outer = program();
    outer->shootSuper();
    ASSERT_EQ(outer->execAsync(), ZQ_OK);
    ASSERT_TRUE(runUntil([&] { return shot().isShooting(); }));
    EXPECT_FALSE(shot().shoot());
    runner()->terminateProgram();
    ASSERT_TRUE(runUntil([&] { return outer->isExecuted(); }));
    EXPECT_FALSE(shot().isShooting());
}
