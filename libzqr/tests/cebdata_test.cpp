// The exposure-bracketing data: the step selector, Tv x ISO candidates and their costs,
// the plan per mode, the manual table, the texts, and how the data follows the camera.
#include "cebdata.h"

#include "support/ptplogcapture.h"
#include "support/scriptedcamera.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qrtest;

namespace {

std::vector<uint32_t> idsFrom(uint32_t first, size_t n)
{
    std::vector<uint32_t> ids;
    for (size_t k = 0; k < n; ++k) {
        ids.push_back(first + uint32_t(k));
    }
    return ids;
}

// Item order as cameras report it: longest time first.
const std::vector<std::string> kTv = {"1/30",  "1/40",  "1/50",  "1/60",  "1/80",  "1/100", "1/125",
                                      "1/160", "1/200", "1/250", "1/320", "1/400", "1/500"};
const std::vector<std::string> kIso = {"Auto", "100", "125", "160", "200", "250", "320", "400", "500", "640", "800"};

struct EbDataTest : ::testing::Test, ProgramFixture
{
    EbDataTest()
    {
        programsettings::setWriter([this](const char* key, const ZQVariant& v) { settings[key] = v; });
        camera->manualMode = true;
        slots += eb().signalNumPhotosChanged().connect([this](int n) { events.push_back("photos " + std::to_string(n)); });
        slots += eb().signalDuplicatesChanged().connect([this](bool d) { events.push_back(d ? "dup" : "nodup"); });
        slots += eb().signalTvChanged().connect([this] { events.push_back("tv"); });
        slots += eb().signalIsoChanged().connect([this] { events.push_back("iso"); });
        slots += eb().signalBracketingDataChanged().connect([this] { events.push_back("data"); });
    }
    ~EbDataTest() override { programsettings::setWriter({}); }
    CEbData& eb() { return *node->ebData(); }
    std::shared_ptr<TestProperty> prop(enPropType type, const std::vector<std::string>& names, int current)
    {
        auto p = std::make_shared<TestProperty>(type, names, idsFrom(uint32_t(type) * 100, names.size()), current);
        camera->properties()->addProperty(p);
        return p;
    }
    // The camera at `tv` and `iso` (names), lists as above; the data read afresh.
    void at(const char* tv, const char* iso)
    {
        const auto pos = [](const std::vector<std::string>& v, const char* s) {
            return int(std::find(v.begin(), v.end(), std::string(s)) - v.begin());
        };
        tvProp = prop(ptShutterSpeed, kTv, pos(kTv, tv));
        isoProp = prop(ptIso, kIso, pos(kIso, iso));
        eb().sessionStarted();
    }
    std::string tvOf(const CEbData::EVDATA& e) { return toStd(eb().tvNameByOrd(e.tv)); }
    std::string isoOf(const CEbData::EVDATA& e) { return toStd(eb().isoNameByOrd(e.iso)); }

    std::shared_ptr<TestProperty> tvProp;
    std::shared_ptr<TestProperty> isoProp;
    std::vector<std::string> events;
    std::map<std::string, ZQVariant> written;
};

} // namespace

TEST_F(EbDataTest, AFreshObjectOffersNoBracket)
{
    EXPECT_EQ(eb().numPhotos(), 0);
    EXPECT_FALSE(eb().isEnableBracketing());
    EXPECT_EQ(eb().numSteps(), 4);
    EXPECT_EQ(eb().stepCurrentOrd(), 0);
    EXPECT_EQ(eb().bracketingMode(), CEbData::bmSmart);
    for (const auto& [stored, ord] : std::vector<std::pair<unsigned, int>>{{2, 2}, {3, 3}, {4, 0}, {9, 0}}) {
        settings["Preferences/Internal/ExposureBracketing/Interval"] = ZQVariant(stored);
        eb().bracketingClear();
        EXPECT_EQ(eb().stepCurrentOrd(), ord) << stored;
    }
}

TEST_F(EbDataTest, CountIsRefusedUnlessExposureIsFullyManual)
{
    camera->manualMode = false;
    at("1/125", "200");
    events.clear();
    eb().setNumPhotos(5);
    EXPECT_EQ(eb().numPhotos(), 0);
    EXPECT_TRUE(events.empty());
    at("1/125", "Auto");
    camera->manualMode = true;
    eb().onAeModeChanged();
    EXPECT_FALSE(eb().isManualIso());
    EXPECT_EQ(eb().numIso(), 10) << "the automatic item is not in the list";
    EXPECT_FALSE(eb().isEnableBracketing());
}

TEST_F(EbDataTest, ListsAreReadInTheirOrderWithTheCurrentEntry)
{
    at("1/125", "200");
    EXPECT_TRUE(eb().isEnableBracketing());
    ASSERT_EQ(eb().numTv(), 13);
    EXPECT_EQ(toStd(eb().tvNameByOrd(0)), "1/500") << "shortest time first";
    EXPECT_EQ(toStd(eb().tvNameByOrd(12)), "1/30");
    EXPECT_EQ(eb().tvNativeIndexByOrd(0), 212);
    EXPECT_EQ(eb().tvNativeIndexByOrd(13), -1);
    EXPECT_EQ(eb().numEv(), 13 * 10);
    EXPECT_EQ(toStd(eb().evNameByOrd(0)), "-3.0( 1/500; 100)");
    EXPECT_EQ(eb().evByOrd(999).tv, -1);
}

TEST_F(EbDataTest, CandidateEvAndLabel)
{
    at("1/125", "100");
    CEbData::EVDATA e;
    e.tv = 9;   // 1/60
    e.iso = 0;  // 100
    eb().calcEv(e);
    EXPECT_NEAR(e.ev, 1.0589, 1e-4);
    EXPECT_EQ(toStd(e.name), "1.1( 1/60; 100)");
    e.tv = 6;   // 1/125 itself
    eb().calcEv(e);
    EXPECT_EQ(toStd(e.name), "0.0( 1/125; 100)");
}

// At 1/125 s and ISO 200, -1 EV is exactly 1/250 s or ISO 100 (or 1/200 s at ISO 160);
// the mode decides.
TEST_F(EbDataTest, TheModeDecidesBetweenEqualExposures)
{
    at("1/125", "200");
    struct Case
    {
        CEbData::BracketingMode mode;
        const char* tv;
        const char* iso;
    };
    for (const Case c : {Case{CEbData::bmTimeFirst, "1/250", "200"}, Case{CEbData::bmIsoFirst, "1/125", "100"},
                         Case{CEbData::bmSmart, "1/125", "100"}}) {
        eb().setBracketingMode(c.mode);
        EXPECT_EQ(settings["Preferences/Internal/BracketingMode"].toInt32(), int(c.mode));
        const CEbData::EVDATA best = eb().findBestStep(-1.0);
        EXPECT_DOUBLE_EQ(best.ev, -1.0) << c.mode;
        EXPECT_EQ(tvOf(best), c.tv) << c.mode;
        EXPECT_EQ(isoOf(best), c.iso) << c.mode;
    }
    eb().setBracketingMode(CEbData::BracketingMode(7));
    EXPECT_EQ(eb().findBestStep(-1.0).tv, -1) << "an unknown mode plans nothing";
}

TEST_F(EbDataTest, PlanTargetsAreCentredOnTheCurrentExposure)
{
    at("1/125", "200");
    struct Case
    {
        int stepOrd;
        int photos;
        std::vector<double> targets;
    };
    for (const Case& c : {Case{2, 4, {-1, 0, 1, 2}}, Case{0, 3, {-1.0 / 3, 0, 1.0 / 3}}, Case{2, 2, {0, 1}},
                          Case{3, 3, {-2, 0, 2}}}) {
        eb().setStepById(eb().stepIdByOrd(c.stepOrd));
        eb().setNumPhotos(c.photos);
        ASSERT_EQ(eb().numPhotos(), c.photos);
        for (int i = 0; i < c.photos; ++i) {
            EXPECT_NEAR(eb().evByShot(i).ev, c.targets[size_t(i)], 0.1) << c.stepOrd << " shot " << i;
        }
        EXPECT_FALSE(eb().hasDuplicates());
    }
    EXPECT_EQ(settings["Preferences/Internal/ExposureBracketing/Interval"].toUInt32(), 3u);
}

TEST_F(EbDataTest, ACountOfOneHasNoPlan)
{
    at("1/125", "200");
    events.clear();
    eb().setNumPhotos(1);
    EXPECT_EQ(events, (std::vector<std::string>{"nodup", "photos 1"}));
    EXPECT_TRUE(eb().bracketingInfoSimple().size() <= 1u);
}

TEST_F(EbDataTest, SettingsThatCannotSpreadAreFlaggedAsDuplicates)
{
    tvProp = prop(ptShutterSpeed, {"1/125"}, 0);
    isoProp = prop(ptIso, {"200"}, 0);
    eb().sessionStarted();
    eb().setNumPhotos(3);
    EXPECT_TRUE(eb().hasDuplicates());
    const auto info = eb().bracketingInfoSimple();
    ASSERT_EQ(info.size(), 3u);
    for (const auto& line : info) {
        EXPECT_TRUE(line.second);
    }
    const std::string html = toStd(eb().bracketingInfoHTML());
    EXPECT_EQ(html.rfind("<HTML><br>\r\n", 0), 0u);
    EXPECT_NE(html.find("<FONT COLOR='Red'>"), std::string::npos);
    EXPECT_EQ(html.substr(html.size() - 2), "\r\n");
}

TEST_F(EbDataTest, InfoLinesNameTheSettingsOfEveryShot)
{
    at("1/125", "200");
    eb().setStepById(eb().stepIdByOrd(2));
    eb().setNumPhotos(3);
    const auto info = eb().bracketingInfoSimple();
    ASSERT_EQ(info.size(), 3u);
    EXPECT_EQ(toStd(info[1].first), "Ev 0.0 (CC_Tv_Caption 1/125; CC_ISO_Caption 200)");
    EXPECT_FALSE(info[1].second);
    const std::string html = toStd(eb().bracketingInfoHTML());
    EXPECT_EQ(html.find("FONT"), std::string::npos);
    EXPECT_EQ(html.substr(html.size() - 6), "<br>\r\n");
}

// The camera names its own values: in the summary they read as text, never as markup.
TEST_F(EbDataTest, CameraValueNamesInTheInfoAreNotMarkup)
{
    tvProp = prop(ptShutterSpeed, {"1/60<img src='x'>&", "1/125", "1/250"}, 1);
    isoProp = prop(ptIso, {"100", "200", "400"}, 1);
    eb().sessionStarted();
    eb().setBracketingMode(CEbData::bmTimeFirst);
    eb().setStepById(eb().stepIdByOrd(2));
    eb().setNumPhotos(3);
    const std::string html = toStd(eb().bracketingInfoHTML());
    EXPECT_NE(html.find("1/60&lt;img src=&#39;x&#39;&gt;&amp;"), std::string::npos) << html;
    EXPECT_EQ(html.find("<img"), std::string::npos) << html;
}

TEST_F(EbDataTest, HandEditedSettingsReplaceThePlanUntilTheCountChanges)
{
    at("1/125", "200");
    eb().setStepById(eb().stepIdByOrd(2));
    eb().setNumPhotos(3);
    eb().fillManualModeList();
    ASSERT_EQ(eb().numManualEV(), 3);
    CEbData::EVDATA e = eb().manualEVByOrd(0);
    e.tv = 0;   // 1/500
    e.iso = 9;  // 800
    eb().setManualEVByOrd(0, e);
    eb().endAddManualData();
    EXPECT_EQ(eb().numSteps(), 5);
    EXPECT_EQ(eb().stepCurrentOrd(), 4);
    EXPECT_EQ(tvOf(eb().evByShot(0)), "1/500");
    EXPECT_EQ(isoOf(eb().evByShot(0)), "800");
    EXPECT_DOUBLE_EQ(eb().evByShot(0).ev, 0.0);
    EXPECT_EQ(settings["Preferences/Internal/ExposureBracketing/Interval"].toUInt32(), 2u)
        << "the manual step is never stored";

    // A re-read that keeps every entry leaves the hand-edited settings alone.
    eb().onIsoChanged();
    EXPECT_EQ(eb().stepCurrentOrd(), 4);
    EXPECT_EQ(tvOf(eb().evByShot(0)), "1/500");

    eb().setNumPhotos(3);
    EXPECT_EQ(eb().stepCurrentOrd(), 2);
    EXPECT_EQ(eb().numManualEV(), 0);
    EXPECT_EQ(eb().numSteps(), 4);
}

TEST_F(EbDataTest, ABulbShutterMakesBracketingUnavailable)
{
    at("1/125", "200");
    eb().setNumPhotos(3);
    events.clear();
    tvProp = prop(ptShutterSpeed, {"Bulb", "30\"", "1/125"}, 0);
    eb().onShSpeedChanged();
    EXPECT_EQ(eb().numTv(), 0);
    EXPECT_FALSE(eb().isManualShutterSpeed());
    EXPECT_FALSE(eb().isEnableBracketing());
    EXPECT_EQ(eb().numPhotos(), 0);
    EXPECT_EQ(events, (std::vector<std::string>{"tv", "data", "photos 0"}));
}

TEST_F(EbDataTest, NotificationsDuringAShotChangeNothing)
{
    at("1/125", "200");
    session()->setState(CSession::stShooting, true);
    tvProp = prop(ptShutterSpeed, {"1/125"}, 0);
    eb().propertyChanged(ptShutterSpeed);
    EXPECT_EQ(eb().numTv(), 13);
    session()->setState(CSession::stShooting, false);
    eb().updateProperties();
    EXPECT_EQ(eb().numTv(), 1);
}

TEST_F(EbDataTest, SessionStopClearsAndAnnouncesZero)
{
    at("1/125", "200");
    eb().setNumPhotos(3);
    events.clear();
    eb().stopSessionStarted();
    EXPECT_EQ(events, std::vector<std::string>{"photos 0"});
    EXPECT_EQ(eb().numPhotos(), 0);
    EXPECT_EQ(eb().numTv(), 0);
}

TEST_F(EbDataTest, ShutterTextsReadAsSeconds)
{
    const struct
    {
        const char* text;
        double seconds;
    } cases[] = {{"1/125", 0.008}, {"30", 30.0}, {"15\"", 15.0}, {"0\"3", 0.3}, {"1\"3", 1.3}, {"BULB", 0.0},
                 {"bulb", 0.0},    {"1/0", 0.0}, {"", 0.0},      {"1/", 1.0}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(eb().tvStringToDouble(CString(c.text)), c.seconds) << c.text;
    }
    const std::string huge(400, '9');
    EXPECT_EQ(eb().tvStringToDouble(CString(huge + "/" + huge)), 0.0) << "overflowing digits give no time";
}

// On a Canon camera a planned 30-second shot suggests Bulb, unless the camera is in Bulb
// mode already.
TEST_F(EbDataTest, ThirtySecondShotsSuggestBulbOnCanonOnly)
{
    camera->canon = true;
    auto ae = prop(ptExposureMode, {"CC_RCC_AEM_M", "CC_RCC_AEM_BULB"}, 0);
    tvProp = prop(ptShutterSpeed, {"30\"", "15\"", "8\""}, 1);
    isoProp = prop(ptIso, {"100"}, 0);
    eb().sessionStarted();
    eb().setStepById(eb().stepIdByOrd(2));
    balloons.clear();
    eb().setNumPhotos(3);
    EXPECT_EQ(balloons.size(), 1u);

    ae->setValue(ae->itemId(1));
    balloons.clear();
    eb().setNumPhotos(3);
    EXPECT_TRUE(balloons.empty()) << "Bulb mode needs no hint";

    camera->canon = false;
    camera->nikon = true;
    ae->setValue(ae->itemId(0));
    balloons.clear();
    eb().setNumPhotos(3);
    EXPECT_TRUE(balloons.empty());
}
