// The spin box: clamping and the value signal, placeholders, its XML, the arrow zones under
// mouse, touch and wheel, the held-press repeat (once at the press, after 1000 ms, then every
// 200 ms, frozen while the pointer is away), its drawing on the OpenGL 2 backend, and a press
// held under the X server for 1.5 s on the host's test clock.
#include "2d/cdraw2d.h"
#include "core/tickpace.h"
#include "common/cguiclassfabric.h"
#include "events/ctouchevent.h"
#include "events/cupdateevent.h"
#include "support/fontdrawingbackend.h"
#include "widgets/basicwidgets_support.h"
#include "widgets/cspinbox.h"
#include "support/shotfolder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <tinyxml.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

using namespace basicwidgets;

namespace {

std::shared_ptr<CSpinBox> makeSpinBox()
{
    auto spin = std::make_shared<CSpinBox>();
    spin->init();
    return spin;
}

// The values seen by the value signal, one entry per emission.
struct SpinRecorder
{
    explicit SpinRecorder(CSpinBox& spin)
        : slot(spin.signal_valueChanged().connect([this, &spin] { seen.push_back(spin.value()); }))
    {
    }
    std::vector<int> seen;
    CSlot slot;
};

void spinTick(CWidget& widget, float ms)
{
    CUpdateEvent update(ms);
    widget.runEvent(&update);
}

void spinMouse(CWidget& widget, CGuiEvent::EventType type, int x, int y)
{
    if (type == CGuiEvent::MouseDrag) {
        CMouseDragEvent drag(CPointx<int>(x, y), CMouseEvent::LeftButton, 0);
        drag.setEventType(type);
        widget.runEvent(&drag);
        return;
    }
    CMouseEvent e = mouse(type, x, y);
    widget.runEvent(&e);
}

TEST(SpinBox, Defaults)
{
    auto spin = makeSpinBox();
    EXPECT_EQ(spin->minValue(), 0);
    EXPECT_EQ(spin->maxValue(), 100);
    EXPECT_EQ(spin->value(), 0);
    EXPECT_EQ(spin->textDrawer().text(), CString("0"));
    EXPECT_EQ(spin->minimumSize().width(), 140);
    EXPECT_EQ(spin->minimumSize().height(), 30);
    EXPECT_EQ(spin->preferredSize().width(), 140);
    EXPECT_EQ(spin->width(), 140) << "the minimum widens the geometry";
    EXPECT_EQ(spin->textDrawer().alignHorizontal(), CTextDrawer::ahCenter);
    EXPECT_EQ(spin->textDrawer().alignVertical(), CTextDrawer::avCenter);
    EXPECT_FALSE(spin->isRepeating());
}

TEST(SpinBox, ClampingAndTheValueSignal)
{
    auto spin = makeSpinBox();
    SpinRecorder values(*spin);
    spin->setValue(250);
    spin->setValue(-5);
    EXPECT_EQ(values.seen, (std::vector<int>{100, 0})) << "both differ from the value, so both emit";
    spin->setValue(0);
    EXPECT_EQ(values.seen.size(), 2u) << "the current value emits nothing";
    spin->setMinValue(0);
    EXPECT_EQ(values.seen.size(), 3u) << "a limit setter emits even when nothing changes";
    spin->checkValue();
    EXPECT_EQ(values.seen.size(), 4u);

    // Crossed limits: raised to the minimum, then lowered to the maximum.
    spin->setMinValue(10);
    EXPECT_EQ(spin->value(), 10);
    spin->setMaxValue(5);
    EXPECT_EQ(spin->value(), 5);
    spin->setValue(7);
    EXPECT_EQ(spin->value(), 5);
    spin->setValue(1);
    EXPECT_EQ(spin->value(), 5);
    EXPECT_EQ(spin->textDrawer().text(), CString("5"));
}

TEST(SpinBox, PlaceholdersShowFromTheNextValueOperation)
{
    auto spin = makeSpinBox();
    spin->addPlaceHolder(0, CString("off"));
    EXPECT_EQ(spin->textDrawer().text(), CString("0")) << "adding does not refresh the text";
    spin->checkValue();
    EXPECT_EQ(spin->textDrawer().text(), CString("off"));
    spin->addPlaceHolder(0, CString("none"));
    spin->addPlaceHolder(1, CString());
    EXPECT_EQ(spin->placeholder(0), CString("none")) << "a later text replaces the earlier one";
    EXPECT_TRUE(spin->placeholder(1).isEmpty()) << "an empty text is ignored";
    EXPECT_TRUE(spin->placeholder(42).isEmpty());
    spin->setValue(1);
    EXPECT_EQ(spin->textDrawer().text(), CString("1"));
    spin->setValue(0);
    EXPECT_EQ(spin->textDrawer().text(), CString("none"));
    spin->removePlaceHolder(0);
    spin->removePlaceHolder(7);
    EXPECT_EQ(spin->textDrawer().text(), CString("none")) << "removing does not refresh the text";
    spin->checkValue();
    EXPECT_EQ(spin->textDrawer().text(), CString("0"));
}

TEST(SpinBox, FromXml)
{
    CWidget::registerInFabric();
    const struct
    {
        const char* inner;
        int min, max, value;
        const char* text;
        size_t emissions;
    } cases[] = {
        // min, max and value each clamp and emit, then checkValue emits once more.
        {R"(<value min="1" max="10" value="3"/><placeholders><placeholder value="1" name="one"/></placeholders>)",
         1, 10, 3, "3", 4},
        // The placeholder is read after the value, and checkValue shows it; setValue with the
        // value it already has emits nothing.
        {R"(<value min="1" max="10" value="1"/><placeholders><placeholder value="1" name="one"/>)"
         R"(<placeholder value="2" name=""/><other value="3" name="x"/></placeholders>)",
         1, 10, 1, "one", 3},
        // Missing attributes read as 0: the maximum 0 wins over the minimum 5.
        {R"(<value min="5"/>)", 5, 0, 0, "0", 3},
        // Without a value element only checkValue runs.
        {R"(<unknown/>)", 0, 100, 0, "0", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inner);
        auto spin = std::dynamic_pointer_cast<CSpinBox>(CGuiClassFabric::instance()->createWidget("CSpinBox"));
        ASSERT_TRUE(spin);
        SpinRecorder values(*spin);
        const std::string xml = std::string(R"(<widget type="CSpinBox">)") + c.inner + "</widget>";
        TiXmlDocument document;
        document.Parse(xml.c_str());
        ASSERT_TRUE(document.RootElement());
        spin->parseXmlParameters(document.RootElement());
        EXPECT_EQ(spin->minValue(), c.min);
        EXPECT_EQ(spin->maxValue(), c.max);
        EXPECT_EQ(spin->value(), c.value);
        EXPECT_EQ(spin->textDrawer().text(), CString(c.text));
        EXPECT_EQ(values.seen.size(), c.emissions);
    }
    auto loaded = std::dynamic_pointer_cast<CSpinBox>(
        loadXml(R"(<widget type="CSpinBox" name="s"><value min="-3" max="3" value="-2"/></widget>)"));
    ASSERT_TRUE(loaded) << "the creator makes the type by its name";
    EXPECT_EQ(loaded->value(), -2);
}

TEST(SpinBox, Zones)
{
    auto spin = makeSpinBox();
    spin->setGeometry(CGuiRect(10, 20, 150, 50, 1.0f));
    EXPECT_EQ(spin->leftZone().left(), 0);
    EXPECT_EQ(spin->leftZone().right(), 25);
    EXPECT_EQ(spin->leftZone().bottom(), 30);
    EXPECT_EQ(spin->rightZone().left(), 115);
    EXPECT_EQ(spin->rightZone().right(), 140);
    EXPECT_EQ(spin->textRect().left(), 25);
    EXPECT_EQ(spin->textRect().right(), 115);

    // Window pixel x (y 35) -> step of a press, and of a tap; zone edges are inclusive.
    const struct
    {
        int x;
        int delta;
    } presses[] = {{10, -1}, {35, -1}, {36, 0}, {124, 0}, {125, +1}, {150, +1}, {151, 0}};
    for (const auto& p : presses) {
        SCOPED_TRACE(p.x);
        spin->setValue(50);
        SpinRecorder values(*spin);
        spinMouse(*spin, CGuiEvent::MouseDown, p.x, 35);
        EXPECT_EQ(spin->value(), 50 + p.delta);
        EXPECT_EQ(spin->isRepeating(), p.delta != 0) << "only a press on a zone starts the repeat";
        EXPECT_EQ(values.seen.size(), p.delta != 0 ? 1u : 0u);
        spinMouse(*spin, CGuiEvent::MouseUp, p.x, 35);
        EXPECT_FALSE(spin->isRepeating());

        spin->setValue(50);
        CTouchEvent tap(CGuiEvent::TouchTap, CPointx<int>(p.x, 35));
        spin->runEvent(&tap);
        EXPECT_EQ(spin->value(), 50 + p.delta);
        EXPECT_FALSE(spin->isRepeating()) << "a tap never repeats";
    }
    spin->setValue(50);
    CTouchEvent below(CGuiEvent::TouchTap, CPointx<int>(12, 51));
    spin->runEvent(&below);
    EXPECT_EQ(spin->value(), 50) << "a tap below the bar is in no zone";
}

TEST(SpinBox, WheelSteps)
{
    auto spin = makeSpinBox();
    spin->setValue(5);
    SpinRecorder values(*spin);
    for (const float dy : {120.0f, 0.0f, -120.0f, 1.0f}) {
        CWheelEvent wheel(0.0f, dy, CPointx<int>(70, 15), CMouseEvent::NoButton, 0);
        spin->runEvent(&wheel);
    }
    EXPECT_EQ(values.seen, (std::vector<int>{6, 5, 4, 5})) << "a delta of exactly 0 decrements";
    spin->setValue(0);
    CWheelEvent down(0.0f, -120.0f, CPointx<int>(70, 15), CMouseEvent::NoButton, 0);
    spin->runEvent(&down);
    EXPECT_EQ(spin->value(), 0);
    EXPECT_EQ(values.seen.back(), 0) << "a step at a limit still emits";
}

TEST(SpinBox, SteppingAtTheEndsOfTheIntRangeStaysThere)
{
    constexpr int lo = std::numeric_limits<int>::min();
    constexpr int hi = std::numeric_limits<int>::max();
    struct Case
    {
        const char* what;
        int value;
        float wheelDelta;
        int expected;
    };
    const Case cases[] = {
        {"up at INT_MAX", hi, 120.0f, hi},
        {"down at INT_MIN", lo, -120.0f, lo},
        {"down from INT_MAX", hi, -120.0f, hi - 1},
        {"up from INT_MIN", lo, 120.0f, lo + 1},
    };
    for (const Case& c : cases) {
        auto spin = makeSpinBox();
        spin->setMinValue(lo);
        spin->setMaxValue(hi);
        spin->setValue(c.value);
        CWheelEvent wheel(0.0f, c.wheelDelta, CPointx<int>(70, 15), CMouseEvent::NoButton, 0);
        spin->runEvent(&wheel);
        EXPECT_EQ(spin->value(), c.expected) << c.what;
    }
    // The arrow zones and the held-press repeat step the same way.
    auto spin = makeSpinBox();
    spin->setGeometry(CGuiRect(0, 0, 140, 30, 1.0f));
    spin->setMinValue(lo);
    spin->setMaxValue(hi);
    spin->setValue(hi);
    spinMouse(*spin, CGuiEvent::MouseDown, 135, 15);
    EXPECT_EQ(spin->value(), hi);
    spinTick(*spin, 1500.0f);
    EXPECT_EQ(spin->value(), hi);
    spinMouse(*spin, CGuiEvent::MouseUp, 135, 15);
    spin->setValue(lo);
    CTouchEvent tap(CGuiEvent::TouchTap, CPointx<int>(3, 15));
    spin->runEvent(&tap);
    EXPECT_EQ(spin->value(), lo);
}

TEST(SpinBox, HeldPressRepeatsAndPausesWhileAway)
{
    auto spin = makeSpinBox();
    spin->setGeometry(CGuiRect(0, 0, 140, 30, 1.0f));
    spin->setValue(50);
    SpinRecorder values(*spin);
    spinMouse(*spin, CGuiEvent::MouseDown, 130, 15);
    EXPECT_EQ(values.seen, std::vector<int>{51}) << "one step at the press";
    EXPECT_FLOAT_EQ(spin->repeatCountdown(), 1000.0f);

    spinTick(*spin, 999.0f);
    EXPECT_EQ(values.seen.size(), 1u);
    spinTick(*spin, 30.0f);
    EXPECT_EQ(values.seen, (std::vector<int>{51, 52})) << "the second step after 1000 ms";
    EXPECT_FLOAT_EQ(spin->repeatCountdown(), 200.0f) << "the overshoot is not carried over";

    // Away from the held zone (the other zone counts as away): the countdown freezes.
    spinTick(*spin, 150.0f);
    spinMouse(*spin, CGuiEvent::MouseDrag, 10, 15);
    spinTick(*spin, 5000.0f);
    EXPECT_EQ(values.seen.size(), 2u);
    EXPECT_FLOAT_EQ(spin->repeatCountdown(), 50.0f);
    // Back on the zone's far corner (its edges count): the countdown resumes.
    spinMouse(*spin, CGuiEvent::MouseDrag, 140, 30);
    spinTick(*spin, 49.0f);
    EXPECT_EQ(values.seen.size(), 2u);
    spinTick(*spin, 1.0f);
    EXPECT_EQ(values.seen, (std::vector<int>{51, 52, 53}));

    spinMouse(*spin, CGuiEvent::MouseUp, 300, 300);
    EXPECT_FALSE(spin->isRepeating());
    spinTick(*spin, 5000.0f);
    EXPECT_EQ(values.seen.size(), 3u) << "the release ends the repeat";

    // At the maximum a press still emits, repeats and draws ">" dim.
    spin->setValue(100);
    values.seen.clear();
    spinMouse(*spin, CGuiEvent::MouseDown, 130, 15);
    spinTick(*spin, 1000.0f);
    EXPECT_EQ(values.seen, (std::vector<int>{100, 100}));
    spinMouse(*spin, CGuiEvent::MouseUp, 130, 15);
}

// Draws spin boxes on the OpenGL 2 backend, 320 x 64 pixels.
class SpinBoxDrawing : public FontDrawingBackend
{
protected:
    std::vector<unsigned char> draw(CSpinBox& spin)
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        spin.onRender(*gc);
        return grabRgb();
    }

    // The brightest pixel of the column range [x0, x1) over the bar's height.
    int brightest(const std::vector<unsigned char>& rgb, int x0, int x1) const
    {
        int best = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = x0; x < x1; ++x)
                best = std::max(best, int(rgb[(size_t(y) * targetWidth + x) * 3]));
        return best;
    }
};

TEST_F(SpinBoxDrawing, BarTextAndArrowsByValueAndState)
{
    auto spin = makeSpinBox();
    spin->setGeometry(CGuiRect(0, 0, 140, 30, 1.0f));
    spin->setValue(100);
    std::vector<unsigned char> rgb = draw(*spin);
    saveShot("spinbox_gl", rgb, targetWidth, targetHeight);
    EXPECT_TRUE(near(pixelAtTop(70, 2), {64, 64, 64, 255})) << "the dark bar";
    EXPECT_TRUE(near(pixelAtTop(150, 15), {0, 0, 0, 255})) << "nothing outside the widget";
    const int less = brightest(rgb, 1, 24);
    const int more = brightest(rgb, 116, 139);
    const int text = brightest(rgb, 27, 113);
    // Bright arrows mix 0.8 white into the bar (about 217), dim ones 0.4 of grey (about 89).
    EXPECT_GT(less, 180) << "value above the minimum: \"<\" bright";
    EXPECT_LT(more, 110) << "value at the maximum: \">\" dim";
    EXPECT_GT(text, 230) << "the value in white";

    spin->setEnabled(false);
    rgb = draw(*spin);
    EXPECT_LT(brightest(rgb, 1, 24), 110) << "disabled: both arrows dim";
    EXPECT_LT(brightest(rgb, 27, 113), 110) << "disabled: the text dim";

    // Drawing ends without a clip rectangle, whatever was set before.
    gc->setClipRect(CRectx<int>(0, 10, 0, 10));
    draw(*spin);
    CDraw2D::fillRect(*gc, 0.0f, 0.0f, 320.0f, 64.0f, CColorf(0, 1, 0, 1), nullptr);
    EXPECT_TRUE(near(pixelAtTop(300, 50), {0, 255, 0, 255})) << "a clip rectangle was left set";
}

class SpinBoxWindow : public WidgetWindow
{
protected:
    static constexpr int kLeft = 30, kTop = 60;

    // A spin box at 50 placed on the window and drawn; empty when it was not drawn.
    std::shared_ptr<CSpinBox> placedSpinBox()
    {
        auto spin = makeSpinBox();
        place(spin, kLeft, kTop, 140, 30);
        spin->setValue(50);
        if (!waitForPixels([&](const QImage& image) { return pixelIs(image, kLeft + 70, kTop + 2, 64, 64, 64); }))
            return nullptr;
        return spin;
    }
};

// A press held on ">" for 1.5 s of the host's clock, delivered by the X server: the value
// steps at the press, at 1000 ms, at 1200 ms and at 1400 ms, and no more after the release.
TEST_F(SpinBoxWindow, HoldingTheMouseStepsOnTheHostClock)
{
    if (runTool("xdotool", {"version"}) != 0)
        GTEST_SKIP() << "xdotool is not installed";
    using Clock = CSysWidget::Clock;
    const std::shared_ptr<CSpinBox> spin = placedSpinBox();
    ASSERT_TRUE(spin) << "the spin box was not drawn";
    saveShot(grabScreen(), "spinbox.png");

    // From here on, ticks run only when the test calls them, each 50 ms of the test clock.
    Clock::time_point now = Clock::now();
    host->fakeNow = now;
    host->onUpdate();
    std::vector<std::pair<int, int>> steps;   // (test-clock ms since the press, value)
    int elapsed = 0;
    CSlot slot(spin->signal_valueChanged().connect([&] { steps.emplace_back(elapsed, spin->value()); }));

    ASSERT_EQ(movePointer(kLeft + 128, kTop + 15), 0);
    ASSERT_EQ(runTool("xdotool", {"mousedown", "1"}), 0);
    ASSERT_TRUE(waitUntil([&] { return spin->isRepeating(); })) << "the press did not arrive";
    for (elapsed = 50; elapsed <= 1500; elapsed += 50) {
        now += std::chrono::milliseconds(50);
        host->fakeNow = now;
        host->onUpdate();
    }
    elapsed = 1500;
    ASSERT_EQ(runTool("xdotool", {"mouseup", "1"}), 0);
    ASSERT_TRUE(waitUntil([&] { return !spin->isRepeating(); })) << "the release did not arrive";
    for (int i = 0; i < 10; ++i) {
        now += std::chrono::milliseconds(50);
        host->fakeNow = now;
        host->onUpdate();
    }
    const std::vector<std::pair<int, int>> expected = {{0, 51}, {1000, 52}, {1200, 53}, {1400, 54}};
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(spin->value(), 54);
}

// The same press with the host left to its own beats: idle, it sleeps its longest beat;
// the press brings a tick, and then the host beats when the repeat falls due, so the value
// still steps at the press, at 1000 ms, at 1200 ms and at 1400 ms, with few beats between.
TEST_F(SpinBoxWindow, AHeldPressRepeatsAtItsPaceWhileTheHostSleeps)
{
    if (runTool("xdotool", {"version"}) != 0)
        GTEST_SKIP() << "xdotool is not installed";
    using Clock = CSysWidget::Clock;
    const std::shared_ptr<CSpinBox> spin = placedSpinBox();
    ASSERT_TRUE(spin) << "the spin box was not drawn";

    // Each beat of the host's timer: its interval passes on the host's clock.
    Clock::time_point now = Clock::now();
    host->fakeNow = now;
    const auto beat = [&] {
        now += std::chrono::milliseconds(host->tickInterval());
        host->fakeNow = now;
        host->onUpdate();
    };
    ASSERT_EQ(movePointer(kLeft + 128, kTop + 15), 0);
    QCoreApplication::processEvents();
    for (int i = 0; i < 10 && host->tickInterval() != coretickpace::kHostIdleBeatMs; ++i)
        beat();
    ASSERT_EQ(host->tickInterval(), coretickpace::kHostIdleBeatMs) << "the idle host beats at its slowest";

    Clock::time_point pressed;
    std::vector<std::pair<int, int>> steps; // (host-clock ms since the press, value)
    CSlot slot(spin->signal_valueChanged().connect([&] {
        steps.emplace_back(int(std::chrono::duration_cast<std::chrono::milliseconds>(now - pressed).count()),
                           spin->value());
    }));
    // A second of the host's clock passes in its slow beat before the press.
    now += std::chrono::milliseconds(1000);
    host->fakeNow = now;
    pressed = now;
    ASSERT_EQ(runTool("xdotool", {"mousedown", "1"}), 0);
    ASSERT_TRUE(waitUntil([&] { return spin->isRepeating(); })) << "the press did not arrive";
    int beats = 0;
    // The beats that come within 1.5 s of the press.
    while (now + std::chrono::milliseconds(host->tickInterval()) - pressed <= std::chrono::milliseconds(1500)
           && beats < 200) {
        beat();
        ++beats;
    }
    ASSERT_EQ(runTool("xdotool", {"mouseup", "1"}), 0);
    ASSERT_TRUE(waitUntil([&] { return !spin->isRepeating(); })) << "the release did not arrive";
    const std::vector<std::pair<int, int>> expected = {{0, 51}, {1000, 52}, {1200, 53}, {1400, 54}};
    EXPECT_EQ(steps, expected);
    EXPECT_LE(beats, 10) << "the host beat more often than its repeat asks";
}

} // namespace
