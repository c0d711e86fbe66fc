// The slider: value clamping and its signal, pointer and wheel input mapped to values, the
// handle's hover state, its XML element, its registration by type name and in the script
// host, and, in a real window under the X server, a drag and wheel notches from xdotool with
// the handle's pixels read back.
#include "common/cguiclassfabric.h"
#include "common/cguicreator.h"
#include "core/cbytearray.h"
#include "io/cmemorydevice.h"
#include "script/bind/scriptbindings.h"
#include "script/scripttestenv.h"
#include "support/guitestlog.h"
#include "support/hostsupport.h"
#include "support/ogl2backendfixture.h"
#include "widgets/cslider.h"

#include <tinyxml.h>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

std::shared_ptr<CSlider> makeSlider(const CGuiRect& rect, int minimum, int maximum,
                                    CWidget::Orientation orientation = CWidget::horizontal)
{
    auto slider = std::make_shared<CSlider>();
    slider->init();
    slider->setGeometry(rect);
    slider->setOrientation(orientation);
    slider->setRange(minimum, maximum);
    return slider;
}

std::shared_ptr<CSlider> loadSlider(const std::string& body)
{
    const std::string xml = "<widget type=\"CSlider\" name=\"s\">\n" + body + "</widget>\n";
    CByteArray bytes;
    bytes.append(xml.data(), xml.size());
    CMemoryDevice device(&bytes);
    return std::dynamic_pointer_cast<CSlider>(CGuiCreator::createWidgetFromIODevice(device, nullptr, "slider.xml"));
}

// Records every emission of the value-changed signal.
struct Emissions
{
    explicit Emissions(CSlider& slider)
        : slot(slider.signal_curValueChanged().connect([this](std::shared_ptr<CSlider> s, int v) {
              values.push_back(v);
              senders.push_back(s.get());
          }))
    {
    }
    std::vector<int> values;
    std::vector<CSlider*> senders;
    CSlot slot;
};

void send(CWidget& widget, CGuiEvent::EventType type, int x, int y)
{
    CTouchEvent touch(type, CPointx<int>(x, y));
    CMouseEvent mouse(CPointx<int>(x, y), CMouseEvent::LeftButton, 0);
    mouse.setEventType(type);
    CMouseDragEvent drag(CPointx<int>(x, y), CMouseEvent::LeftButton, 0);
    drag.setEventType(type);
    switch (type) {
    case CGuiEvent::TouchTap:
    case CGuiEvent::TouchScroll:
        widget.runEvent(&touch);
        break;
    case CGuiEvent::MouseDrag:
        widget.runEvent(&drag);
        break;
    default:
        widget.runEvent(&mouse);
    }
}

void wheel(CWidget& widget, float deltaY, int x = 0, int y = 0)
{
    CWheelEvent event(0.0f, deltaY, CPointx<int>(x, y), CMouseEvent::NoButton, 0);
    event.setEventType(CGuiEvent::Wheel);
    widget.runEvent(&event);
}

} // namespace

TEST(Slider, NewSliderIsVerticalAndEmpty)
{
    CSlider slider;
    EXPECT_EQ(slider.orientation(), CWidget::vertical);
    EXPECT_EQ(slider.value(), 0);
    EXPECT_EQ(slider.rangeMin(), 0);
    EXPECT_EQ(slider.rangeMax(), 0);
    EXPECT_EQ(slider.handleState(), CWidget::stNormal);
    for (uint32_t state = 0; state < 4; ++state)
        EXPECT_NE(slider.handleImageSetForState(CWidget::States(state)), nullptr);
    EXPECT_EQ(slider.handleImageSetForState(CWidget::States(4)), nullptr);
}

TEST(Slider, SetValueClampsAndEmitsOnlyOnChange)
{
    struct Case
    {
        const char* what;
        int minimum, maximum;
        std::vector<int> set;
        std::vector<int> emitted;
        int value;
        float position;
    };
    const Case cases[] = {
        {"above the range, twice", 0, 100, {150, 150}, {100}, 100, 1.0f},
        {"below the range", 10, 20, {-5}, {10}, 10, 0.0f},
        {"inside the range", 0, 200, {50, 50, 60}, {50, 60}, 60, 0.3f},
        {"reversed range gives the maximum", 10, 5, {7, 100, -100}, {5}, 5, 1.0f},
        {"empty range keeps the position", 3, 3, {9}, {3}, 3, 0.0f},
    };
    for (const Case& c : cases) {
        const auto slider = makeSlider(CGuiRect(0, 0, 100, 20, 1.0f), c.minimum, c.maximum);
        Emissions seen(*slider);
        for (int v : c.set)
            slider->setValue(v);
        EXPECT_EQ(seen.values, c.emitted) << c.what;
        for (CSlider* sender : seen.senders)
            EXPECT_EQ(sender, slider.get()) << c.what;
        EXPECT_EQ(slider->value(), c.value) << c.what;
        EXPECT_FLOAT_EQ(slider->position(), c.position) << c.what;
    }
}

TEST(Slider, SetRangeNeitherReclampsNorEmits)
{
    const auto slider = makeSlider(CGuiRect(0, 0, 100, 20, 1.0f), 0, 100);
    slider->setValue(80);
    Emissions seen(*slider);
    slider->setRange(0, 50);
    EXPECT_EQ(slider->value(), 80);
    EXPECT_TRUE(seen.values.empty());
    // The next setValue clamps into the new range.
    slider->setValue(80);
    EXPECT_EQ(seen.values, std::vector<int>{50});
}

TEST(Slider, PointerInputMapsAlongTheTrack)
{
    struct Step
    {
        CGuiEvent::EventType type;
        int x, y;
    };
    struct Case
    {
        const char* what;
        CWidget::Orientation orientation;
        int minimum, maximum;
        std::vector<Step> steps;
        int value;
    };
    using E = CGuiEvent;
    const Case cases[] = {
        {"tap on a horizontal slider", CWidget::horizontal, 0, 100, {{E::TouchTap, 150, 10}}, 75},
        {"tap left of the slider", CWidget::horizontal, 0, 100, {{E::TouchTap, 150, 10}, {E::TouchTap, -30, 10}}, 0},
        {"tap right of the slider", CWidget::horizontal, 0, 100, {{E::TouchTap, 250, 10}}, 100},
        {"touch scroll", CWidget::horizontal, -100, 100, {{E::TouchScroll, 50, 5}}, -50},
        {"vertical top edge is the maximum", CWidget::vertical, 0, 100, {{E::TouchTap, 5, 0}}, 100},
        {"vertical bottom edge is the minimum", CWidget::vertical, 0, 100,
         {{E::TouchTap, 5, 0}, {E::TouchTap, 5, 200}}, 0},
        {"vertical grows upwards", CWidget::vertical, 0, 100, {{E::TouchTap, 5, 150}}, 25},
        {"drag while pressed", CWidget::horizontal, 0, 100, {{E::MouseDown, 0, 0}, {E::MouseDrag, 100, 3}}, 50},
        {"drag without a press changes nothing", CWidget::horizontal, 0, 100, {{E::MouseDrag, 100, 3}}, 0},
        {"drag after the release changes nothing", CWidget::horizontal, 0, 100,
         {{E::MouseDown, 0, 0}, {E::MouseUp, 0, 0}, {E::MouseDrag, 100, 3}}, 0},
    };
    for (const Case& c : cases) {
        const CGuiRect rect = c.orientation == CWidget::horizontal ? CGuiRect(0, 0, 200, 20, 1.0f)
                                                                   : CGuiRect(0, 0, 20, 200, 1.0f);
        const auto slider = makeSlider(rect, c.minimum, c.maximum, c.orientation);
        for (const Step& s : c.steps)
            send(*slider, s.type, s.x, s.y);
        EXPECT_EQ(slider->value(), c.value) << c.what;
    }
}

TEST(Slider, PointerOnAnOffsetSliderIsTakenInItsOwnCoordinates)
{
    auto parent = std::make_shared<CWidget>();
    parent->init();
    parent->setGeometry(CGuiRect(30, 0, 400, 100, 1.0f));
    const auto slider = makeSlider(CGuiRect(20, 10, 220, 30, 1.0f), 0, 100);
    parent->children().addChild(slider);
    send(*slider, CGuiEvent::TouchTap, 30 + 20 + 50, 20);
    EXPECT_EQ(slider->value(), 25);
}

TEST(Slider, EmptyRangeDragMovesTheHandleButNotTheValue)
{
    const auto slider = makeSlider(CGuiRect(0, 0, 200, 20, 1.0f), 5, 5);
    slider->setValue(5);
    send(*slider, CGuiEvent::MouseDown, 0, 0);
    send(*slider, CGuiEvent::MouseDrag, 300, 0);
    EXPECT_EQ(slider->value(), 5);
    EXPECT_FLOAT_EQ(slider->position(), 1.5f);
    EXPECT_EQ(slider->calcPointerPos().x(), 300);
}

TEST(Slider, WheelStepsByOneAndClamps)
{
    const auto slider = makeSlider(CGuiRect(0, 0, 200, 20, 1.0f), 0, 3);
    Emissions seen(*slider);
    for (float delta : {120.0f, 120.0f, 120.0f, 120.0f, 0.0f, -120.0f})
        wheel(*slider, delta);
    // Up three to the maximum, the fourth clamps; a delta of 0 steps down like a negative one.
    EXPECT_EQ(seen.values, (std::vector<int>{1, 2, 3, 2, 1}));
}

TEST(Slider, RangesWiderThanAnIntMapWithoutOverflow)
{
    constexpr int lo = std::numeric_limits<int>::min();
    constexpr int hi = std::numeric_limits<int>::max();
    struct Step
    {
        CGuiEvent::EventType type;
        int x;
        float wheelDelta;
    };
    struct Case
    {
        const char* what;
        int minimum, maximum, start;
        std::vector<Step> steps;
        int value;
        float position;
    };
    using E = CGuiEvent;
    const Case cases[] = {
        // Half of 2^32 - 1 steps above INT_MIN, cut towards zero.
        {"the middle of the whole int range", lo, hi, lo, {{E::TouchTap, 100, 0}}, -1, 0.5f},
        {"the right end", lo, hi, 0, {{E::TouchTap, 200, 0}}, hi, 1.0f},
        {"far right of the track", lo, hi, 0, {{E::TouchTap, 900, 0}}, hi, 1.0f},
        {"far left of the track", lo, hi, 0, {{E::TouchTap, -900, 0}}, lo, 0.0f},
        {"a wheel notch up at the maximum", lo, hi, hi, {{E::Wheel, 0, 120.0f}}, hi, 1.0f},
        {"a wheel notch down at the minimum", lo, hi, lo, {{E::Wheel, 0, -120.0f}}, lo, 0.0f},
        {"a wheel notch below the maximum", 0, hi, hi, {{E::Wheel, 0, -120.0f}}, hi - 1, 1.0f},
        {"a drag over a wide positive range", -10, hi, -10, {{E::MouseDown, 0, 0}, {E::MouseDrag, 400, 0}}, hi, 1.0f},
    };
    for (const Case& c : cases) {
        const auto slider = makeSlider(CGuiRect(0, 0, 200, 20, 1.0f), c.minimum, c.maximum);
        slider->setValue(c.start);
        for (const Step& s : c.steps) {
            if (s.type == E::Wheel)
                wheel(*slider, s.wheelDelta);
            else
                send(*slider, s.type, s.x, 10);
        }
        EXPECT_EQ(slider->value(), c.value) << c.what;
        EXPECT_NEAR(slider->position(), c.position, 1e-6f) << c.what;
    }
    // A track of no width has no position to map a pointer to.
    const auto flat = makeSlider(CGuiRect(0, 0, 0, 20, 1.0f), lo, hi);
    flat->setValue(7);
    send(*flat, E::TouchTap, 0, 10);
    EXPECT_EQ(flat->value(), 7);
}

TEST(Slider, HandleGeometryAndHoverState)
{
    const auto slider = makeSlider(CGuiRect(0, 0, 200, 40, 1.0f), 0, 100);
    slider->setHandleSize(CGuiSize(10.0f, 20.0f, 1.0f));
    slider->setValue(50);
    const CGuiRect handle = slider->calcPointerRect();
    EXPECT_EQ(handle.left(), 95);
    EXPECT_EQ(handle.right(), 105);
    EXPECT_EQ(handle.top(), 0);
    EXPECT_EQ(handle.bottom(), 20);

    const auto vertical = makeSlider(CGuiRect(0, 0, 40, 200, 1.0f), 0, 100, CWidget::vertical);
    vertical->setHandleSize(CGuiSize(30.0f, 10.0f, 1.0f));
    vertical->setValue(75);
    const CGuiRect up = vertical->calcPointerRect();
    EXPECT_EQ(up.top(), 45);
    EXPECT_EQ(up.bottom(), 55);
    EXPECT_EQ(up.right(), 30);

    struct Case
    {
        const char* what;
        std::function<void()> input;
        CWidget::States state;
    };
    const Case cases[] = {
        {"press shows pressed", [&] { send(*slider, CGuiEvent::MouseDown, 100, 10); }, CWidget::stPressed},
        {"release over the handle shows focus", [&] { send(*slider, CGuiEvent::MouseUp, 100, 10); }, CWidget::stFocus},
        {"leaving shows normal", [&] { send(*slider, CGuiEvent::MouseLeave, 100, 10); }, CWidget::stNormal},
        {"edge of the handle counts", [&] { send(*slider, CGuiEvent::MouseDrag, 105, 20); }, CWidget::stFocus},
        {"beside the handle", [&] { send(*slider, CGuiEvent::MouseDrag, 106, 10); }, CWidget::stNormal},
        {"wheel over the handle", [&] { wheel(*slider, 0.0f, 99, 5); }, CWidget::stFocus},
    };
    for (const Case& c : cases) {
        c.input();
        EXPECT_EQ(slider->handleState(), c.state) << c.what;
    }
}

TEST(Slider, XmlElements)
{
    GuiTestLog log;
    struct Case
    {
        const char* what;
        std::string body;
        std::function<void(CSlider&)> check;
    };
    const Case cases[] = {
        {"value with range and current", R"(<value min="10" max="20" cur="15"/>)",
         [](CSlider& s) {
             EXPECT_EQ(s.rangeMin(), 10);
             EXPECT_EQ(s.rangeMax(), 20);
             EXPECT_EQ(s.value(), 15);
             EXPECT_FLOAT_EQ(s.position(), 0.5f);
         }},
        {"current is clamped", R"(<value min="0" max="100" cur="500"/>)", [](CSlider& s) { EXPECT_EQ(s.value(), 100); }},
        {"no cur leaves value and position", R"(<value min="0" max="100" cur="40"/><value min="0" max="10" curValue="5"/>)",
         [](CSlider& s) {
             EXPECT_EQ(s.rangeMax(), 10);
             EXPECT_EQ(s.value(), 40);
             EXPECT_FLOAT_EQ(s.position(), 0.4f);
         }},
        {"unconvertible min keeps the old end", R"(<value min="-7" max="9"/><value min="abc" max="50"/>)",
         [](CSlider& s) {
             EXPECT_EQ(s.rangeMin(), -7);
             EXPECT_EQ(s.rangeMax(), 50);
         }},
        {"orientation words", R"(<orientation value="horizontal"/>)",
         [](CSlider& s) { EXPECT_EQ(s.orientation(), CWidget::horizontal); }},
        {"unknown orientation is ignored", R"(<orientation value="diagonal"/>)",
         [](CSlider& s) { EXPECT_EQ(s.orientation(), CWidget::vertical); }},
        {"track colour", R"(<background><color r="1" g="0.5" b="0"/></background>)",
         [](CSlider& s) {
             EXPECT_FLOAT_EQ(s.backgroundColor().r, 1.0f);
             EXPECT_FLOAT_EQ(s.backgroundColor().g, 0.5f);
             EXPECT_FLOAT_EQ(s.backgroundColor().a, 1.0f);
         }},
        {"handle size, offset and states",
         R"(<handle><size width="12" height="24"/><offset x="3" y="4"/>
              <state type="normal"><fill_rect/></state>
              <state type="focus"><fill_rect/><line/></state>
              <state type="pressed"><fill_rect/><line/><line/></state>
              <state type="disabled"><fill_rect/></state></handle>)",
         [](CSlider& s) {
             EXPECT_EQ(s.handleSize().width(), 12);
             EXPECT_EQ(s.handleSize().height(), 24);
             EXPECT_NEAR(s.handleOffset().unitsX(), 3.0f, 1e-3f);
             EXPECT_NEAR(s.handleOffset().unitsY(), 4.0f, 1e-3f);
             EXPECT_EQ(s.handleImageSetForState(CWidget::stNormal)->numPrimitives(), 1u);
             EXPECT_EQ(s.handleImageSetForState(CWidget::stFocus)->numPrimitives(), 2u);
             EXPECT_EQ(s.handleImageSetForState(CWidget::stPressed)->numPrimitives(), 3u);
             EXPECT_EQ(s.handleImageSetForState(CWidget::stDisabled)->numPrimitives(), 0u);
         }},
        {"base elements still apply", R"(<geometry left="1" top="2" width="30" height="40"/>)",
         [](CSlider& s) {
             EXPECT_EQ(s.geometry().right(), 31);
             EXPECT_EQ(s.name(), CString("s"));
         }},
    };
    CWidget::registerInFabric();
    for (const Case& c : cases) {
        log.clear();
        const auto slider = loadSlider(c.body);
        ASSERT_TRUE(slider) << c.what;
        c.check(*slider);
        // The slider's own elements are not reported as unknown.
        EXPECT_FALSE(log.contains("Unknown")) << c.what;
    }
}

TEST(Slider, RegisteredByTypeNameAsNewInstances)
{
    CWidget::registerInFabric();
    CGuiClassFabric* fabric = CGuiClassFabric::instance();
    ASSERT_TRUE(fabric->isRegistered("CSlider"));
    EXPECT_FALSE(fabric->isRegistered("cslider"));
    const auto a = std::dynamic_pointer_cast<CSlider>(fabric->createWidget("CSlider"));
    const auto b = std::dynamic_pointer_cast<CSlider>(fabric->createWidget("CSlider"));
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_NE(a, b);
}

TEST(Slider, ScriptCastsWidgetsToSliders)
{
    for (auto convention : {CScriptEngine::Convention::Library, CScriptEngine::Convention::Generic}) {
        ScriptHost scripts(convention);
        renderer_registerInScriptEngine(scripts.engine);
        CWindowManager::registerInScriptEngine(scripts.engine);
        const auto module = scripts.build(R"(
int sliderWidth(CWidget w) { CSlider s = w; return s.width(); }
int backToWidget(CWidget w) { CSlider s = w; CWidget again = s; return again.height(); }
)");
        ASSERT_TRUE(module);
        const auto slider = makeSlider(CGuiRect(0, 0, 70, 30, 1.0f), 0, 10);
        std::shared_ptr<CWidget> value = slider;
        bool ok = false;
        std::shared_ptr<CScriptFunction> width = module->functionByDeclaration("int sliderWidth(CWidget)");
        std::shared_ptr<CScriptContext> context = module->makeContextForFunction(width);
        ASSERT_TRUE(context);
        context->setArg(0, &value);
        ok = context->execute();
        ASSERT_TRUE(ok);
        EXPECT_EQ(int(context->returnValueDWord()), 70);

        // A plain widget is no slider: the cast gives an empty value, whose call fails.
        auto plain = std::make_shared<CWidget>();
        plain->init();
        std::shared_ptr<CWidget> plainValue = plain;
        context = module->makeContextForFunction(width);
        context->setArg(0, &plainValue);
        EXPECT_FALSE(context->execute());

        std::shared_ptr<CScriptFunction> back = module->functionByDeclaration("int backToWidget(CWidget)");
        context = module->makeContextForFunction(back);
        context->setArg(0, &value);
        ASSERT_TRUE(context->execute());
        EXPECT_EQ(int(context->returnValueDWord()), 30);
    }
}

namespace {

class SliderDrawing : public Ogl2Backend
{
protected:
    Rgba at(int x, int y) { return pixelAtTop(x, y); }
};

} // namespace

TEST_F(SliderDrawing, TrackInTheMiddleFifthAndHandleMovedByItsOffset)
{
    // 60 x 20 at (2, 10): the track is rows 8..12 of the slider, the handle 10 x 20 at the value.
    const auto slider = makeSlider(CGuiRect(2, 10, 62, 30, 1.0f), 0, 100);
    slider->setBackgroundColor(CColorf(1, 1, 1, 1));
    slider->setHandleSize(CGuiSize(10.0f, 20.0f, 1.0f));
    slider->handleImageSetForState(CWidget::stNormal)
        ->addFillRect(CRectx<float>(0, 1, 0, 1), CColorf(0, 0, 1, 1), CGeometryDrawer::ctRelative);
    slider->setValue(50);
    struct Case
    {
        const char* what;
        int offsetX;
        int handleX, besideX;
    };
    // The value 50 puts the handle at 25..35 of the slider; drawing is relative to the slider,
    // whose own position the widget's renderer applies.
    const Case cases[] = {
        {"no offset", 0, 30, 40},
        {"offset 8 units right", 8, 40, 30},
    };
    for (const Case& c : cases) {
        if (c.offsetX) {
            const std::string xml = "<handle><offset x=\"" + std::to_string(c.offsetX) + "\" y=\"0\"/></handle>";
            TiXmlDocument doc;
            doc.Parse(("<widget>" + xml + "</widget>").c_str());
            slider->parseXmlParameters(doc.RootElement());
        }
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        slider->onRender(*gc);
        EXPECT_TRUE(near(at(2 + c.handleX, 10 + 2), {0, 0, 255, 255})) << c.what;
        EXPECT_TRUE(near(at(2 + c.besideX, 10 + 2), {0, 0, 0, 255})) << c.what;
        EXPECT_TRUE(near(at(2 + 15, 10 + 10), {255, 255, 255, 255})) << c.what << ": track";
        EXPECT_TRUE(near(at(2 + 15, 10 + 5), {0, 0, 0, 255})) << c.what << ": above the track";
    }
}

// ---------------------------------------------------------------------------------------
// Input from the X server

namespace {

// Runs in a process of its own, as the host's X input test does: input injected earlier by
// QTest would leave Qt's idea of the pointer out of step with the X server's.
class SliderXInput : public HostWindow
{
protected:
    void SetUp() override
    {
        if (!isChildRun())
            GTEST_SKIP() << "runs in the child process of SliderXServer";
        HostWindow::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Below the green child, across most of the window: value = 100 * (x - 20) / 160.
        slider = makeSlider(CGuiRect(20, 100, 180, 120, 1.0f), 0, 100);
        slider->setHandleSize(CGuiSize(10.0f, 20.0f, 1.0f));
        slider->setBackgroundColor(CColorf(1, 1, 1, 1));
        const auto fill = [](float r, float g, float b) {
            CGeometryDrawer d;
            d.addFillRect(CRectx<float>(0, 1, 0, 1), CColorf(r, g, b, 1), CGeometryDrawer::ctRelative);
            return d;
        };
        *slider->handleImageSetForState(CWidget::stNormal) = fill(1, 1, 0);
        *slider->handleImageSetForState(CWidget::stFocus) = fill(0, 0, 1);
        *slider->handleImageSetForState(CWidget::stPressed) = fill(0, 1, 1);
        root->children().addChild(slider);
        seen = std::make_unique<Emissions>(*slider);
        wm->needRedraw();
    }

    std::shared_ptr<CSlider> slider;
    std::unique_ptr<Emissions> seen;
};

QRgb rgb(int r, int g, int b)
{
    return qRgb(r, g, b);
}

} // namespace

TEST(SliderXServer, DraggedAndWheeled)
{
    expectChildRunPasses("SliderXInput.*", {});
}

TEST_F(SliderXInput, DraggedAndWheeled)
{
    if (runTool("xdotool", {"version"}) != 0)
        GTEST_SKIP() << "xdotool is not installed";
    const auto xdo = [](const QStringList& args) { return runTool("xdotool", args); };
    const auto moveTo = [this, &xdo](int x, int y) {
        const QPoint g = global(x, y);
        return xdo({"mousemove", "--sync", QString::number(g.x()), QString::number(g.y())});
    };
    const auto values = [this] {
        std::string text;
        for (int v : seen->values)
            text += std::to_string(v) + " ";
        return text;
    };

    ASSERT_EQ(moveTo(5, 5), 0);
    ASSERT_EQ(moveTo(40, 110), 0);
    ASSERT_EQ(xdo({"mousedown", "1"}), 0);
    ASSERT_TRUE(waitUntil([this] { return slider->handleState() == CWidget::stPressed; }));
    // Past the drag threshold, then on along the track and beyond its right end.
    ASSERT_EQ(moveTo(70, 110), 0);
    ASSERT_TRUE(waitUntil([this] { return slider->value() == 31; })) << values();
    ASSERT_EQ(moveTo(260, 140), 0);
    ASSERT_TRUE(waitUntil([this] { return slider->value() == 100; })) << values();
    ASSERT_EQ(moveTo(140, 110), 0);
    ASSERT_TRUE(waitUntil([this] { return slider->value() == 75; })) << values();
    ASSERT_EQ(xdo({"mouseup", "1"}), 0);
    // The handle (115..125 on the slider) is under the pointer at the release.
    ASSERT_TRUE(waitUntil([this] { return slider->handleState() == CWidget::stFocus; }));

    // One notch up, two down.
    ASSERT_EQ(xdo({"click", "4"}), 0);
    ASSERT_TRUE(waitUntil([this] { return slider->value() == 76; })) << values();
    ASSERT_EQ(xdo({"click", "5"}), 0);
    ASSERT_EQ(xdo({"click", "5"}), 0);
    ASSERT_TRUE(waitUntil([this] { return slider->value() == 74; })) << values();
    EXPECT_EQ(seen->values.back(), 74);
    EXPECT_EQ(seen->values.front(), 31);

    // At 74 the handle spans 113..123 of the slider, window 133..143, in its focus colour;
    // the track is the band 108..112 of the window's rows.
    QImage shot;
    const auto describe = [&shot] {
        std::string text;
        for (const QPoint p : {QPoint(138, 102), QPoint(128, 102), QPoint(60, 110), QPoint(60, 104)})
            text += std::to_string(p.x()) + "," + std::to_string(p.y()) + ": " + std::to_string(qRed(shot.pixel(p)))
                    + " " + std::to_string(qGreen(shot.pixel(p))) + " " + std::to_string(qBlue(shot.pixel(p))) + "; ";
        return text;
    };
    ASSERT_TRUE(waitUntil([this, &shot] {
        // A tick draws the frame that the changes asked for.
        host->onUpdate();
        QCoreApplication::processEvents();
        shot = grabScreen();
        return shot.pixel(138, 102) == rgb(0, 0, 255) && shot.pixel(128, 102) == rgb(255, 0, 0)
               && shot.pixel(60, 110) == rgb(255, 255, 255) && shot.pixel(60, 104) == rgb(255, 0, 0);
    })) << "handle or track not where expected: " << describe();
}
