// The switch: the state with and without animation, the knob's place and look along the
// 150 ms slide, mouse and touch toggling, its fixed look, and a click under the X server
// that toggles it and moves its knob on screen.
#include "events/ctouchevent.h"
#include "events/cupdateevent.h"
#include "widgets/basicwidgets_support.h"
#include "widgets/cswitch.h"

#include <gtest/gtest.h>

#include <vector>

using namespace basicwidgets;

namespace {

std::shared_ptr<CSwitch> makeSwitch()
{
    auto widget = std::make_shared<CSwitch>();
    widget->init();
    return widget;
}

struct StateRecorder
{
    explicit StateRecorder(CSwitchBase& s) : slot(s.signal_stateChanged().connect([this](bool on) { seen.push_back(on); }))
    {
    }
    std::vector<bool> seen;
    CSlot slot;
};

void tick(CWidget& widget, float ms)
{
    CUpdateEvent update(ms);
    widget.runEvent(&update);
}

TEST(Switch, FixedLookAndSize)
{
    auto s = makeSwitch();
    EXPECT_TRUE(s->on()) << "a new switch is on";
    EXPECT_EQ(s->width(), 33);
    EXPECT_EQ(s->height(), 20);
    const CRectx<int> knob = s->knobRect();
    EXPECT_EQ(knob, CRectx<int>(15, 33, 1, 19));
    EXPECT_EQ(s->knobLook(), CWidget::stPressed);
    EXPECT_EQ(s->background(CWidget::States(4)), nullptr);
}

TEST(Switch, AnimatedSlideMovesTheKnobAndSwapsItsLookLate)
{
    auto s = makeSwitch();
    StateRecorder states(*s);
    s->setOn(true, true);
    EXPECT_TRUE(states.seen.empty()) << "setting the current state changes nothing";

    s->setOn(false, true);
    EXPECT_EQ(states.seen, std::vector<bool>{false}) << "the new state is reported at once";
    ASSERT_TRUE(s->effect());
    // elapsed ms -> knob left edge and look while sliding from on (x 15) to off (x 0).
    const struct
    {
        float step;
        int left;
        CWidget::States look;
    } steps[] = {
        {0, 15, CWidget::stPressed},
        {75, 15 - 7, CWidget::stPressed},    // stage 0.5: still the on look
        {25, 15 - 10, CWidget::stNormal},    // stage 2/3: past 60 %, the off look
        {60, 0, CWidget::stNormal},          // finished: the effect is gone
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.left);
        tick(*s, step.step);
        EXPECT_EQ(s->knobRect().left, step.left);
        EXPECT_EQ(s->knobRect().right - s->knobRect().left, 18);
        EXPECT_EQ(s->knobLook(), step.look);
    }
    EXPECT_FALSE(s->effect());

    // Switching on without animation during a slide drops it and shows the end at once.
    s->setOn(true, true);
    tick(*s, 50);
    EXPECT_GT(s->knobRect().left, 0);
    EXPECT_LT(s->knobRect().left, 15);
    EXPECT_EQ(s->knobLook(), CWidget::stNormal) << "turning on keeps the off look until 70 % of the way";
    s->setOn(false, false);
    EXPECT_FALSE(s->effect());
    EXPECT_EQ(s->knobRect().left, 0);
    s->setOn(true, false);
    EXPECT_EQ(s->knobRect().left, 15);
    EXPECT_EQ(states.seen, (std::vector<bool>{false, true, false, true}));

    // A disabled switch keeps its disabled knob during a slide.
    s->setEnabled(false);
    s->setOn(false, true);
    tick(*s, 20);
    EXPECT_EQ(s->knobLook(), CWidget::stDisabled);
}

TEST(Switch, MouseAndTouchToggle)
{
    auto s = makeSwitch();
    StateRecorder states(*s);
    // Release without a press: nothing.
    CMouseEvent up = mouse(CGuiEvent::MouseUp, 10, 10);
    s->runEvent(&up);
    // Press on it, release outside: nothing.
    CMouseEvent down = mouse(CGuiEvent::MouseDown, 10, 10);
    s->runEvent(&down);
    CMouseEvent away = mouse(CGuiEvent::MouseUp, 100, 10);
    s->runEvent(&away);
    EXPECT_TRUE(states.seen.empty());
    // Press and release on it: toggled with animation.
    s->runEvent(&down);
    s->runEvent(&up);
    EXPECT_EQ(states.seen, std::vector<bool>{false});
    EXPECT_TRUE(s->effect());
    CTouchEvent tap(CGuiEvent::TouchTap, CPointx<int>(5, 5));
    s->runEvent(&tap);
    EXPECT_EQ(states.seen, (std::vector<bool>{false, true}));
}

TEST(Switch, FromXmlIgnoresItsOwnElements)
{
    std::shared_ptr<CWidget> widget = loadXml(R"(<widget type="CSwitch"><switch state="off"/></widget>)");
    auto s = std::dynamic_pointer_cast<CSwitch>(widget);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->on());
    EXPECT_EQ(s->width(), 33);
}

class SwitchWindow : public WidgetWindow
{
};

TEST_F(SwitchWindow, ClickTogglesAndMovesTheKnob)
{
    if (runTool("xdotool", {"version"}) != 0)
        GTEST_SKIP() << "xdotool is not installed";
    constexpr int kLeft = 100, kTop = 100;
    auto s = makeSwitch();
    place(s, kLeft, kTop, 33, 20);
    StateRecorder states(*s);

    const CColorf on(153 / 255.0f, 192 / 255.0f, 228 / 255.0f, 1.0f);
    const CColorf off = on.toGrayScale();
    const auto knobAt = [](const QImage& image, int x, int y, const CColorf& c) {
        return pixelIs(image, x, y, int(c.r * 255 + 0.5f), int(c.g * 255 + 0.5f), int(c.b * 255 + 0.5f), 6);
    };
    // Knob centres: x 24 when on, 9 when off; y 10.
    const int onX = kLeft + 24, offX = kLeft + 9, y = kTop + 10;
    ASSERT_TRUE(waitForPixels([&](const QImage& image) { return knobAt(image, onX, y, on) && !knobAt(image, offX, y, off); }))
        << "the knob of a new switch is not at the right end";

    const QPoint at = global(kLeft + 16, kTop + 10);
    ASSERT_EQ(runTool("xdotool", {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())}), 0);
    ASSERT_EQ(runTool("xdotool", {"click", "1"}), 0);
    EXPECT_TRUE(waitForPixels([&](const QImage& image) { return knobAt(image, offX, y, off) && !knobAt(image, onX, y, on); }))
        << "the knob did not move to the left end";
    EXPECT_EQ(states.seen, std::vector<bool>{false});
    EXPECT_FALSE(s->on());
}

} // namespace
