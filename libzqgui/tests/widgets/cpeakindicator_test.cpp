// The peak indicator: the peak that follows rising values, the hold in steady-clock time and
// the fall in update time, values arriving during a fall, the marker's place in both
// orientations, its XML element and registry name, its value set from a script through the
// progress bar's type, and the marker and the fill on screen.
#include "script/bind/scriptbindings.h"
#include "script/scripttestenv.h"
#include "support/guitestlog.h"
#include "widgets/basicwidgets_support.h"
#include "widgets/cpeakindicator.h"
#include "windowmanager/cdesktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

using namespace basicwidgets;

namespace {

std::shared_ptr<CPeakIndicator> makeIndicator(float minimum, float maximum)
{
    auto indicator = std::make_shared<CPeakIndicator>();
    indicator->init();
    indicator->setGeometry(CGuiRect(0, 0, 200, 10, 1.0f));
    indicator->setMinMaxValues(minimum, maximum);
    return indicator;
}

// An indicator built from XML whose hold ends after `waitMs`.
std::shared_ptr<CPeakIndicator> indicatorWithWait(int waitMs)
{
    CWidget::registerInFabric();
    const std::string xml = R"(<widget type="CPeakIndicator"><value min="0" max="100"/><time wait=")"
                            + std::to_string(waitMs) + R"("/></widget>)";
    return std::dynamic_pointer_cast<CPeakIndicator>(loadXml(xml));
}

void tick(CPeakIndicator& indicator, float ms)
{
    CUpdateEvent update(ms);
    indicator.runEvent(&update);
}

// The marker's level, or NaN when none is drawn.
float marker(const CPeakIndicator& indicator)
{
    float level = 0.0f;
    return indicator.markerLevel(level) ? level : std::numeric_limits<float>::quiet_NaN();
}

// Ticks without elapsed update time until the hold has ended and the fall runs; false when
// it does not start within a generous bound.
bool waitForFall(CPeakIndicator& indicator, const std::function<void()>& eachTick = {})
{
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!indicator.effect()) {
        if (std::chrono::steady_clock::now() > bound)
            return false;
        if (eachTick)
            eachTick();
        tick(indicator, 0.0f);
    }
    return true;
}

TEST(PeakIndicator, PeakFollowsRisingValuesWithinTheRange)
{
    auto indicator = makeIndicator(0, 100);
    EXPECT_TRUE(std::isnan(marker(*indicator))) << "no marker at the minimum";
    for (float v : {20.0f, 60.0f, 30.0f})
        indicator->setValue(v);
    EXPECT_EQ(indicator->peak(), 60.0f);
    EXPECT_EQ(marker(*indicator), 60.0f);
    EXPECT_TRUE(indicator->isHolding());
    EXPECT_EQ(indicator->value(), 30.0f) << "the bar shows the value itself";

    indicator->setValue(150.0f);
    EXPECT_EQ(indicator->peak(), 100.0f) << "limited to the maximum";
    EXPECT_FALSE(indicator->isHolding());
    EXPECT_TRUE(std::isnan(marker(*indicator))) << "no marker at the maximum without a fall";

    indicator->setMinMaxValues(0, 50);
    EXPECT_EQ(indicator->peak(), 0.0f);
    EXPECT_TRUE(std::isnan(marker(*indicator))) << "a new range hides the marker";
    indicator->setValue(10.0f);
    EXPECT_EQ(marker(*indicator), 10.0f);

    indicator->setValue(std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE(indicator->isHolding()) << "a value that is not a number starts the hold";
    EXPECT_EQ(indicator->peak(), 10.0f);

    auto below = makeIndicator(5, 100);
    below->setValue(-20.0f);
    EXPECT_EQ(below->peak(), 5.0f) << "the peak never goes below the minimum";
    EXPECT_TRUE(std::isnan(marker(*below)));
}

TEST(PeakIndicator, HoldsForItsWaitThenFallsInUpdateTimeAndDisappears)
{
    constexpr int kWaitMs = 300;
    auto indicator = indicatorWithWait(kWaitMs);
    ASSERT_TRUE(indicator);
    EXPECT_EQ(indicator->effectTime(), CPeakIndicator::kDefaultEffectMs);
    indicator->setValue(20.0f);
    indicator->setValue(60.0f);
    const auto dropped = std::chrono::steady_clock::now();
    indicator->setValue(30.0f);
    tick(*indicator, 10000.0f);
    if (std::chrono::steady_clock::now() - dropped < std::chrono::milliseconds(kWaitMs)) {
        EXPECT_FALSE(indicator->effect()) << "the hold is steady-clock time, not update time";
    }

    ASSERT_TRUE(waitForFall(*indicator));
    EXPECT_GE(std::chrono::steady_clock::now() - dropped, std::chrono::milliseconds(kWaitMs));
    EXPECT_FALSE(indicator->isHolding());
    EXPECT_EQ(indicator->peak(), 0.0f);
    EXPECT_EQ(indicator->shownLevel(), 60.0f);
    EXPECT_EQ(marker(*indicator), 60.0f);

    tick(*indicator, 250.0f);
    EXPECT_FLOAT_EQ(indicator->shownLevel(), 30.0f) << "falls linearly over 500 ms of updates";
    EXPECT_FLOAT_EQ(marker(*indicator), 30.0f);
    tick(*indicator, 250.0f);
    EXPECT_FALSE(indicator->effect());
    EXPECT_EQ(indicator->shownLevel(), 0.0f);
    EXPECT_TRUE(std::isnan(marker(*indicator))) << "gone at the end of the fall";
}

TEST(PeakIndicator, LowerValuesDoNotRestartTheHold)
{
    auto indicator = indicatorWithWait(100);
    ASSERT_TRUE(indicator);
    indicator->setValue(60.0f);
    // Were each lower value to restart the hold, the fall would never begin.
    EXPECT_TRUE(waitForFall(*indicator, [&] { indicator->setValue(30.0f); }));
}

TEST(PeakIndicator, ValuesArrivingDuringAFall)
{
    struct Case
    {
        const char* what;
        float value;
        bool fallGoesOn;
        float markerNow;
        float markerAfterFall;
    } cases[] = {
        {"above the falling marker stops the fall", 70.0f, false, 70.0f, 70.0f},
        {"below it lets the fall pass, then stays", 30.0f, true, 40.0f, 30.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto indicator = indicatorWithWait(0);
        ASSERT_TRUE(indicator);
        indicator->setValue(80.0f);
        indicator->setValue(10.0f);
        ASSERT_TRUE(waitForFall(*indicator));
        tick(*indicator, 250.0f);   // 80 falls to 40 in half of its 500 ms
        ASSERT_FLOAT_EQ(marker(*indicator), 40.0f);
        indicator->setValue(c.value);
        EXPECT_EQ(bool(indicator->effect()), c.fallGoesOn);
        EXPECT_FLOAT_EQ(marker(*indicator), c.markerNow);
        tick(*indicator, 200.0f);
        EXPECT_FLOAT_EQ(marker(*indicator), c.fallGoesOn ? c.markerAfterFall : c.markerNow)
            << "passed below the new peak, the marker stays there";
        tick(*indicator, 100.0f);
        EXPECT_FALSE(indicator->effect());
        EXPECT_FLOAT_EQ(marker(*indicator), c.markerAfterFall);
    }
}

TEST(PeakIndicator, MarkerRectangleInBothOrientations)
{
    struct Case
    {
        const char* what;
        CWidget::Orientation orientation;
        int width, height;
        float density;
        float level;
        CRectx<int> rect;   // left, right, top, bottom
    } cases[] = {
        {"horizontal, centred on the level", CWidget::horizontal, 200, 10, 1.0f, 50.0f, {99, 102, 0, 10}},
        {"horizontal, at the bottom", CWidget::horizontal, 200, 10, 1.0f, 0.0f, {-1, 2, 0, 10}},
        {"three units at density 2", CWidget::horizontal, 200, 10, 2.0f, 25.0f, {47, 53, 0, 10}},
        // Upright, the marker keeps its shape: three units wide, the height tall, centred.
        {"vertical", CWidget::vertical, 10, 100, 1.0f, 50.0f, {4, 7, 0, 100}},
        {"vertical, at the top", CWidget::vertical, 10, 100, 1.0f, 100.0f, {4, 7, -50, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto indicator = makeIndicator(0, 100);
        indicator->setOrientation(c.orientation);
        auto desktop = std::make_shared<CDesktop>();
        desktop->setScreenDensity(c.density);
        indicator->setDesktop(desktop);
        indicator->setGeometry(CGuiRect(0, 0, c.width, c.height, c.density));
        ASSERT_EQ(indicator->width(), c.width);
        const CRectx<int> rect = indicator->markerRect(c.level);
        EXPECT_EQ(rect.left, c.rect.left);
        EXPECT_EQ(rect.right, c.rect.right);
        EXPECT_EQ(rect.top, c.rect.top);
        EXPECT_EQ(rect.bottom, c.rect.bottom);
    }
    // A range emptied during a fall leaves no place to divide by: the marker sits at the bottom.
    auto indicator = indicatorWithWait(0);
    ASSERT_TRUE(indicator);
    indicator->setGeometry(CGuiRect(0, 0, 200, 10, 1.0f));
    indicator->setValue(50.0f);
    indicator->setValue(0.0f);
    ASSERT_TRUE(waitForFall(*indicator));
    indicator->setMinMaxValues(5.0f, 5.0f);
    EXPECT_EQ(indicator->markerRect(marker(*indicator)).left, -1);
}

TEST(PeakIndicator, XmlElementsAndRegistryName)
{
    CWidget::registerInFabric();
    GuiTestLog log;
    std::shared_ptr<CWidget> widget = loadXml(R"(<widget type="CPeakIndicator">
        <geometry x="0" y="0" width="100" height="8"/>
        <indicator><fill_rect left="0" top="0" right="1" bottom="1"><color name="red"/></fill_rect></indicator>
        <time wait="2000" effect="nonsense"/>
        <value min="10" max="90" cur="50"/>
        <orientation value="vertical"/>
        <platform name="linux"><time wait="7"/></platform>
    </widget>)");
    auto indicator = std::dynamic_pointer_cast<CPeakIndicator>(widget);
    ASSERT_TRUE(indicator);
    EXPECT_EQ(indicator->waitTime(), 2000.0f);
    EXPECT_EQ(indicator->effectTime(), 500.0f) << "an effect time that does not convert keeps the default";
    EXPECT_EQ(indicator->markerDrawer().numPrimitives(), 1u);
    EXPECT_EQ(indicator->minValue(), 10.0f);
    EXPECT_EQ(indicator->maxValue(), 90.0f);
    EXPECT_EQ(indicator->value(), 50.0f);
    EXPECT_EQ(indicator->orientation(), CWidget::vertical);
    EXPECT_EQ(indicator->peak(), 10.0f) << "the end of reading hides the marker";
    EXPECT_FALSE(log.contains("\"indicator\""));
    EXPECT_FALSE(log.contains("\"time\""));

    std::shared_ptr<CWidget> nested = loadXml(R"(<widget type="CPeakIndicator">
        <indicator><time wait="2000" effect="90"/></indicator>
    </widget>)");
    auto defaults = std::dynamic_pointer_cast<CPeakIndicator>(nested);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->waitTime(), 1000.0f) << "a time inside the indicator is not the indicator's";
    EXPECT_EQ(defaults->effectTime(), 500.0f);

    std::shared_ptr<CWidget> other = loadXml(R"(<widget type="CPeakIndicator"/>)");
    EXPECT_TRUE(std::dynamic_pointer_cast<CPeakIndicator>(other));
    EXPECT_NE(other, widget) << "each lookup makes a new indicator";
}

TEST(PeakIndicator, ScriptSetsTheValueThroughTheProgressBarType)
{
    CWidget::registerInFabric();
    for (CScriptEngine::Convention convention : {CScriptEngine::Convention::Library, CScriptEngine::Convention::Generic}) {
        SCOPED_TRACE(int(convention));
        ScriptHost scripts(convention);
        renderer_registerInScriptEngine(scripts.engine);
        CWindowManager::registerInScriptEngine(scripts.engine);
        std::shared_ptr<CScriptModule> module = scripts.build(R"(
int level(CWidget root) { CProgressBar b = root.widgetByName("peak"); b.setValue(60); b.setValue(30); return int(b.value()); }
)");
        ASSERT_TRUE(module);
        std::shared_ptr<CWidget> root = loadXml(R"(<widget type="CWidget">
            <children><widget type="CPeakIndicator" name="peak"><value min="0" max="100"/></widget></children>
        </widget>)");
        ASSERT_TRUE(root);
        auto indicator = std::dynamic_pointer_cast<CPeakIndicator>(root->widgetByName("peak"));
        ASSERT_TRUE(indicator);
        ASSERT_TRUE(module->callFunctionByName("level", &root));
        EXPECT_EQ(indicator->value(), 30.0f);
        EXPECT_EQ(indicator->peak(), 60.0f) << "the script reaches the indicator's own setValue";
        EXPECT_TRUE(indicator->isHolding());
    }
}

class PeakIndicatorWindow : public WidgetWindow
{
};

TEST_F(PeakIndicatorWindow, MarkerAtThePeakOverTheFill)
{
    constexpr int kLeft = 20, kTop = 100, kW = 150, kH = 20;
    CWidget::registerInFabric();
    // The hold outlasts the test: the marker stays at the peak.
    auto indicator = std::dynamic_pointer_cast<CPeakIndicator>(loadXml(R"(<widget type="CPeakIndicator">
        <value min="0" max="100"/>
        <fillBorder value="0"/>
        <background color="blue"/>
        <fill color="white"/>
        <time wait="100000000"/>
        <indicator><fill_rect left="0" top="0" right="1" bottom="1"><color name="red"/></fill_rect></indicator>
    </widget>)"));
    ASSERT_TRUE(indicator);
    place(indicator, kLeft, kTop, kW, kH);
    indicator->setValue(60.0f);
    indicator->setValue(30.0f);
    const int y = kTop + kH / 2;
    // The fill ends at 30 % of the width (45 pixels); the marker's three pixels sit around
    // 60 % (90).
    const struct
    {
        int x;
        int r, g, b;
    } expected[] = {
        {kLeft + 20, 255, 255, 255}, {kLeft + 43, 255, 255, 255}, {kLeft + 47, 0, 0, 255},
        {kLeft + 88, 0, 0, 255},     {kLeft + 89, 255, 0, 0},     {kLeft + 91, 255, 0, 0},
        {kLeft + 92, 0, 0, 255},     {kLeft + 140, 0, 0, 255},
    };
    std::string mismatch;
    EXPECT_TRUE(waitForPixels([&](const QImage& image) {
        for (const auto& e : expected)
            if (!pixelIs(image, e.x, y, e.r, e.g, e.b)) {
                const QColor c = image.pixelColor(e.x, y);
                mismatch = std::to_string(e.x - kLeft) + ": " + std::to_string(c.red()) + "," + std::to_string(c.green())
                           + "," + std::to_string(c.blue());
                return false;
            }
        return true;
    })) << mismatch;
}

} // namespace
