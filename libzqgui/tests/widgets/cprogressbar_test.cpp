// The progress bar: the fill ratio and rectangle (the right edge that shrinks with the
// inset, the vertical bar growing upwards), its XML element, its script type, and the fill
// extent on screen at 0, 0.5 and 1.
#include "script/bind/scriptbindings.h"
#include "script/scripttestenv.h"
#include "support/guitestlog.h"
#include "widgets/basicwidgets_support.h"
#include "widgets/cprogressbar.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace basicwidgets;

namespace {

std::shared_ptr<CProgressBar> sizedBar(int width, int height)
{
    auto bar = std::make_shared<CProgressBar>();
    bar->init();
    bar->setGeometry(CGuiRect(0, 0, width, height, 1.0f));
    return bar;
}

TEST(ProgressBar, FillRatioAndRectangle)
{
    struct Case
    {
        const char* what;
        CProgressBar::Orientation orientation;
        int width, height;
        float border, minimum, maximum, value;
        float ratio;
        CRectx<float> fill;   // left, right, top, bottom
    } cases[] = {
        {"half, inset 0.6", CProgressBar::horizontal, 200, 4, 0.3f, 0, 100, 50, 0.5f, {1, 100, 1, 4}},
        {"empty: the right edge lies left of the left", CProgressBar::horizontal, 200, 4, 0.3f, 0, 100, 0, 0, {1, 0, 1, 4}},
        {"below the minimum", CProgressBar::horizontal, 200, 4, 0.3f, 0, 100, -5, 0, {1, 0, 1, 4}},
        {"full", CProgressBar::horizontal, 200, 4, 0.3f, 0, 100, 100, 1, {1, 200, 1, 4}},
        {"above the maximum", CProgressBar::horizontal, 200, 4, 0.3f, 0, 100, 250, 1, {1, 200, 1, 4}},
        {"no inset touches the frame", CProgressBar::horizontal, 100, 10, 0, 0, 1, 0.5f, 0.5f, {0, 50, 0, 10}},
        {"default border leaves no height", CProgressBar::horizontal, 100, 10, 1, 0, 1, 0.5f, 0.5f, {5, 48, 5, 5}},
        {"empty range, value at it", CProgressBar::horizontal, 100, 10, 0, 3, 3, 3, 0, {0, 0, 0, 10}},
        {"empty range, value above", CProgressBar::horizontal, 100, 10, 0, 3, 3, 4, 1, {0, 100, 0, 10}},
        {"vertical grows upwards", CProgressBar::vertical, 10, 100, 0, 0, 1, 0.25f, 0.25f, {0, 10, 75, 100}},
        {"vertical with inset", CProgressBar::vertical, 10, 100, 0.2f, 0, 1, 0.5f, 0.5f, {1, 9, 50, 99}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bar = sizedBar(c.width, c.height);
        bar->setOrientation(c.orientation);
        bar->setFillBorder(c.border);
        bar->setMinMaxValues(c.minimum, c.maximum);
        bar->setValue(c.value);
        EXPECT_FLOAT_EQ(bar->fillRatio(), c.ratio);
        const CRectx<float> fill = bar->fillRect();
        EXPECT_EQ(fill.left, c.fill.left);
        EXPECT_EQ(fill.right, c.fill.right);
        EXPECT_EQ(fill.top, c.fill.top);
        EXPECT_EQ(fill.bottom, c.fill.bottom);
    }
}

TEST(ProgressBar, XmlElement)
{
    std::shared_ptr<CWidget> widget = loadXml(R"(<widget type="CProgressBar">
        <geometry x="0" y="0" width="200" height="4"/>
        <value min="10" max="90" cur="49.9"/>
        <value max="nonsense" cur="-2.7"/>
        <orientation value="diagonal"/>
        <orientation value="vertical"/>
        <fillBorder value="0.3"/>
        <fillBorder value="x"/>
        <background color="blue"/>
        <frame color="red"/>
        <fill color="white"><color r="0" g="1" b="0"/><color r="0.5" g="0.5" b="0.5"/></fill>
    </widget>)");
    auto bar = std::dynamic_pointer_cast<CProgressBar>(widget);
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->minValue(), 10.0f);
    EXPECT_EQ(bar->maxValue(), 90.0f) << "a maximum that does not parse keeps the range";
    EXPECT_EQ(bar->value(), -2.0f) << "cur is truncated toward zero";
    EXPECT_EQ(bar->orientation(), CProgressBar::vertical);
    EXPECT_FLOAT_EQ(bar->fillBorder(), 0.3f);
    EXPECT_EQ(bar->backgroundColor(), CColorf(0, 0, 1, 1));
    EXPECT_EQ(bar->frameColor(), CColorf(1, 0, 0, 1));
    EXPECT_EQ(bar->fillColor(), CColorf(0.5f, 0.5f, 0.5f, 1)) << "the last colour child wins";

    std::shared_ptr<CWidget> first = loadXml(R"(<widget type="CProgressBar"><value cur="49.9"/></widget>)");
    auto defaults = std::dynamic_pointer_cast<CProgressBar>(first);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->value(), 49.0f);
    EXPECT_EQ(defaults->minValue(), 0.0f);
    EXPECT_EQ(defaults->maxValue(), 1.0f);
    EXPECT_EQ(defaults->orientation(), CProgressBar::horizontal);
}

// setValue is virtual and the script reaches an override through it.
class CountingBar : public CProgressBar
{
public:
    void setValue(float value) override
    {
        ++calls;
        CProgressBar::setValue(value);
    }
    int calls = 0;
};

TEST(ProgressBar, ScriptSetsAndReadsTheValueOfABarGivenAsWidget)
{
    for (CScriptEngine::Convention convention : {CScriptEngine::Convention::Library, CScriptEngine::Convention::Generic}) {
        SCOPED_TRACE(int(convention));
        GuiTestLog log;
        ScriptHost scripts(convention);
        renderer_registerInScriptEngine(scripts.engine);
        CWindowManager::registerInScriptEngine(scripts.engine);
        std::shared_ptr<CScriptModule> module = scripts.build(R"(
int bar(CWidget w) { CProgressBar b = w; b.setValue(42.5f); return int(b.value() * 2) + b.width(); }
int notABar(CWidget w) { CProgressBar b = w; b.setValue(1); return 7; }
)");
        ASSERT_TRUE(module);
        auto bar = std::make_shared<CountingBar>();
        bar->init();
        bar->setGeometry(CGuiRect(0, 0, 30, 5, 1.0f));
        std::shared_ptr<CWidget> value = bar;
        ASSERT_TRUE(module->callFunctionByName("bar", &value));
        EXPECT_EQ(bar->value(), 42.5f);
        EXPECT_EQ(bar->calls, 1);

        // A widget of another class casts to an empty bar, whose calls raise an exception.
        std::shared_ptr<CWidget> plain = std::make_shared<CWidget>();
        EXPECT_FALSE(module->callFunctionByName("notABar", &plain));
        EXPECT_TRUE(log.contains("Attempting to call member function of a null pointer"));
    }
}

class ProgressBarWindow : public WidgetWindow
{
};

TEST_F(ProgressBarWindow, FillExtentOnScreenAtZeroHalfAndFull)
{
    constexpr int kLeft = 20, kTop = 100, kW = 100, kH = 20;
    auto bar = std::make_shared<CProgressBar>();
    bar->init();
    bar->setBackgroundColor(CColorf(0, 0, 1, 1));
    bar->setFillColor(CColorf(1, 1, 1, 1));
    bar->setFillBorder(0.0f);
    place(bar, kLeft, kTop, kW, kH);

    // The last white pixel of the bar's middle row, or -1 when there is none.
    const auto lastWhite = [&](const QImage& image) {
        int last = -1;
        for (int x = kLeft; x < kLeft + kW; ++x)
            if (pixelIs(image, x, kTop + kH / 2, 255, 255, 255))
                last = x;
        return last;
    };
    const struct
    {
        float value;
        int lastWhite;
    } cases[] = {{0.5f, kLeft + kW / 2 - 1}, {1.0f, kLeft + kW - 1}, {0.0f, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        bar->setValue(c.value);
        int seen = -2;
        EXPECT_TRUE(waitForPixels([&](const QImage& image) {
            // The background shows in the middle unless the bar is full.
            seen = lastWhite(image);
            // The frame line at the far end may take the last column of a full bar.
            const bool extent = c.lastWhite < 0 ? seen < 0 : std::abs(seen - c.lastWhite) <= 1;
            return extent && pixelIs(image, kLeft + kW / 2, kTop + kH / 2, 0, 0, 255) == (c.value < 1.0f);
        })) << "last white pixel at " << seen;
    }
}

} // namespace
