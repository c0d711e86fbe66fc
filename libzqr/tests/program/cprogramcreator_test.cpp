// The program creator: the road of one shot, previews and fast previews with their image
// callbacks, the fragments and the pause before a focus move.
#include "program/cprogramcreator.h"

#include "support/ptplogcapture.h"
#include "support/scriptedcamera.h"

#include <gtest/gtest.h>

using namespace qrtest;

namespace {

struct CreatorTest : ::testing::Test, ProgramFixture
{
    CreatorTest()
    {
        // The stand-in saver answers each store before the signal returns, as the saver does.
        slots += node->shoot()->signal_storeImage().connect([this](ImageData image, ImageNamingParams params) {
            stored.push_back(params);
            image.stored.invoke(0);
        });
        slots += creator().signal_previewImage().connect(
            [this](CByteArray bytes, CString ext) { previews.push_back(toStd(ext) + ":" + std::to_string(bytes.getSize())); });
        slots += creator().signal_previewEnd().connect([this] { ++previewEnds; });
        slots += creator().signal_fastPreviewImage().connect([this](const CByteArray&) { ++fastPreviews; });
        slots += creator().signal_beginShooting().connect([this](int n) { beginShooting.push_back(n); });
    }
    CProgramCreator& creator() { return *node->creator(); }
    bool idle() { return !runner()->isRunningProgram(); }
    std::vector<std::string> props() const
    {
        std::vector<std::string> out;
        for (const std::string& e : camera->journal) {
            if (e.rfind("set ", 0) == 0) {
                out.push_back(e);
            }
        }
        return out;
    }

    // The command codes of a built program, in order.
    static std::vector<CCameraProgram::Commands> codesOf(const CCameraProgram& p)
    {
        std::vector<CCameraProgram::Commands> codes;
        for (const auto& c : p.commands()) {
            codes.push_back(c.command);
        }
        return codes;
    }

    std::vector<ImageNamingParams> stored;
    std::vector<std::string> previews;
    int previewEnds = 0;
    int fastPreviews = 0;
    std::vector<int> beginShooting;
};

} // namespace

TEST_F(CreatorTest, TakeShotRunsTheShotAndStoresItsImage)
{
    camera->lv = std::make_shared<ScriptedLiveView>(camera.get());
    camera->lv->started = true;
    camera->addProperty(ptDof, {0, 1}, 1);
    ASSERT_TRUE(creator().takeShot(nullptr));
    EXPECT_EQ(beginShooting, std::vector<int>{1});
    ASSERT_TRUE(runUntil([&] { return idle(); }));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0].newShot);
    EXPECT_EQ(stored[0].bracketShot, 0);
    EXPECT_EQ(toStd(stored[0].extension), "jpg");
    EXPECT_EQ(camera->numDownloadedImages(), 0) << "stored images leave the camera's list";
    EXPECT_EQ(props(), (std::vector<std::string>{"set 16=0", "set 16=1"}));
    EXPECT_FALSE(session()->state(CSession::stShooting));
    EXPECT_TRUE(camera->lv->started);
}

TEST_F(CreatorTest, TakeShotIntoAGivenProgramOnlyAppends)
{
    auto p = program();
    ASSERT_TRUE(creator().takeShot(p));
    EXPECT_TRUE(beginShooting.empty());
    EXPECT_FALSE(runner()->isRunningProgram());
    using P = CCameraProgram;
    EXPECT_EQ(codesOf(*p), (std::vector<CCameraProgram::Commands>{P::cmdPushState, P::cmdSetState, P::cmdStoreLVState,
                                                             P::cmdShootSuper, P::cmdPause, P::cmdRestoreLVState,
                                                             P::cmdPopState}));
    EXPECT_EQ(toStd(p->comment()), "take shot");
}

TEST_F(CreatorTest, ShootingProhibitedBuildsNothing)
{
    camera->shootingAllowed = false;
    EXPECT_FALSE(creator().takeShot(nullptr));
    creator().takePreview(-1, -1, -1);
    EXPECT_FALSE(runner()->isRunningProgram());
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(toStd(dialogs[0].text), "CC_Nikon_Shooting_Prohibited");
}

TEST_F(CreatorTest, PreviewDeliversItsImageAndRestoresWhatItPushed)
{
    camera->addProperty(ptShutterSpeed, {10, 11}, 0);
    camera->addProperty(ptIso, {20, 21}, 0);
    camera->addProperty(ptAperture, {30, 31}, 0);
    const struct
    {
        int tv, iso, av;
        std::vector<std::string> sets;
    } cases[] = {
        {-1, -1, -1, {}},
        {11, -1, 31, {"set 2=11", "set 3=31", "set 3=30", "set 2=10"}},
    };
    for (const auto& c : cases) {
        camera->journal.clear();
        previews.clear();
        previewEnds = 0;
        creator().takePreview(c.tv, c.iso, c.av);
        ASSERT_EQ(runner()->runningProgramRole(), CCameraProgram::prPreview);
        ASSERT_TRUE(runUntil([&] { return idle(); }));
        EXPECT_EQ(props(), c.sets);
        EXPECT_EQ(previews, std::vector<std::string>{"jpg:9"});
        EXPECT_EQ(previewEnds, 1);
        EXPECT_TRUE(stored.empty()) << "a preview is not stored";
        EXPECT_EQ(camera->downloadFlags(), CCamera::DownloadModesFromPreferences);
        EXPECT_FALSE(session()->state(CSession::stShooting));
    }
}

TEST_F(CreatorTest, FastPreviewCanBeSwallowedOnce)
{
    camera->addProperty(ptImageQuality, {40, 41, 42}, 2);
    creator().disableShowFastPreview(true);
    creator().takeFastPreview(-1, -1, -1);
    ASSERT_TRUE(runUntil([&] { return idle(); }));
    EXPECT_EQ(fastPreviews, 0);
    EXPECT_EQ(props(), (std::vector<std::string>{"set 4=40", "set 4=42"}));

    settings["Preferences/Shooting/PreviewQuality"] = ZQVariant(1u);
    camera->journal.clear();
    creator().takeFastPreview(-1, -1, -1);
    ASSERT_TRUE(runUntil([&] { return idle(); }));
    EXPECT_EQ(fastPreviews, 1);
    EXPECT_EQ(props(), (std::vector<std::string>{"set 4=41", "set 4=42"}));
}

// A shot of a series leaves live view as the shot leaves it and holds the camera no longer
// than the shot: the series' wait follows it and the series puts live view back once.
TEST_F(CreatorTest, SeriesShotIsTheShotAlone)
{
    auto p = program();
    ASSERT_TRUE(creator().takeSeriesShot(p));
    EXPECT_FALSE(creator().takeSeriesShot(nullptr));
    EXPECT_TRUE(beginShooting.empty());
    EXPECT_FALSE(runner()->isRunningProgram());
    using P = CCameraProgram;
    EXPECT_EQ(codesOf(*p), (std::vector<CCameraProgram::Commands>{P::cmdPushState, P::cmdSetState, P::cmdShootSuper,
                                                             P::cmdPopState}));
}

TEST_F(CreatorTest, FragmentsFollowTheCamera)
{
    camera->addProperty(ptDof, {0, 1}, 0);
    auto begin = program();
    ASSERT_TRUE(CProgramCreator::createProgramShootBegin(begin, camera));
    EXPECT_EQ(begin->commands()[3].command, CCameraProgram::cmdPushProperty) << "tested by presence only";
    EXPECT_FALSE(CProgramCreator::createProgramShootBegin(nullptr, camera));
    EXPECT_FALSE(CProgramCreator::stopLiveView(nullptr));

    // A Canon body whose drive mode cannot be changed shoots without switching it.
    const struct
    {
        bool canon;
        bool fixedDriveMode;
        size_t steps;
        int firstPause;
    } cases[] = {{true, false, 6, 200}, {false, false, 3, 100}, {true, true, 3, 200}};
    for (const auto& c : cases) {
        camera->canon = c.canon;
        camera->fixedDriveMode = c.fixedDriveMode;
        auto shot = program();
        ASSERT_TRUE(CProgramCreator::createProgramShoot(shot, 1, false));
        EXPECT_EQ(shot->commands().size(), c.steps);
        auto lv = program();
        ASSERT_TRUE(CProgramCreator::startLiveView(lv));
        EXPECT_EQ(lv->commands()[0].iParam, c.firstPause);
    }
}

TEST_F(CreatorTest, PauseBeforeFocusMove)
{
    auto lens = std::make_shared<ScriptedFocusDevice>(0);
    lens->setRole(CFocusDevice::rlFocus);
    auto rail = std::make_shared<ScriptedFocusDevice>(1);
    rail->setRole(CFocusDevice::rlFocus);
    const struct
    {
        int flashPause;
        int photos;
        bool lensIsFocus;
        int expected;
    } cases[] = {
        {2, 0, false, 2000}, {2, 0, true, 2000}, {0, 0, false, 0},
        {0, 0, true, 100},   {2, 3, false, 0},   {2, 3, true, 0},
    };
    enableBracketing();
    for (const auto& c : cases) {
        settings["Preferences/General/FlashPause"] = ZQVariant(c.flashPause);
        node->ebData()->setNumPhotos(c.photos);
        camera->removeFocusDevice(lens);
        camera->removeFocusDevice(rail);
        camera->addFocusDevice(c.lensIsFocus ? lens : rail);
        EXPECT_EQ(creator().calcPauseBeforeFocusMove(), c.expected)
            << c.flashPause << " " << c.photos << " " << c.lensIsFocus;
    }
}
