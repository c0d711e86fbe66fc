// The scroll bar: handle length and place, the position rule and its signal, the wheel, the
// handle drag (also with a handle that fills the track), paging on the track, its XML element,
// its script type with listeners, and the handle drawn where it belongs.
#include "common/cguiclassfabric.h"
#include "events/cupdateevent.h"
#include "script/bind/scriptbindings.h"
#include "script/scripttestenv.h"
#include "support/guitestlog.h"
#include "support/ogl2backendfixture.h"
#include "widgets/basicwidgets_support.h"
#include "widgets/cscrollbar.h"

#include <tinyxml.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace basicwidgets;

namespace {

std::shared_ptr<CScrollBar> makeBar(int length, float content, float page, float position,
                                    CWidget::Orientation orientation = CWidget::vertical)
{
    auto bar = std::make_shared<CScrollBar>();
    bar->init();
    bar->setOrientation(orientation);
    bar->setGeometry(orientation == CWidget::vertical ? CGuiRect(0, 0, 8, length, 1.0f)
                                                      : CGuiRect(0, 0, length, 8, 1.0f));
    bar->setContentSize(content);
    bar->setPageSize(page);
    bar->setCurrentPosition(position);
    return bar;
}

// Records every emission of the position signal.
struct Emissions
{
    explicit Emissions(CScrollBar& bar)
        : slot(bar.signal_positionChanged().connect([this](float v) { values.push_back(v); }))
    {
    }
    std::vector<float> values;
    CSlot slot;
};

CMouseDragEvent drag(int x, int y, int dx, int dy)
{
    CMouseDragEvent e(CPointx<int>(x, y), CMouseEvent::LeftButton, 0);
    e.setEventType(CGuiEvent::MouseDrag);
    e.setDelta(CPointx<int>(dx, dy));
    return e;
}

void press(CWidget& widget, CGuiEvent::EventType type, int x, int y)
{
    CMouseEvent e = mouse(type, x, y);
    widget.runEvent(&e);
}

void dragBy(CWidget& widget, int x, int y, int dx, int dy)
{
    CMouseDragEvent e = drag(x, y, dx, dy);
    widget.runEvent(&e);
}

void wheel(CWidget& widget, float dx, float dy)
{
    CWheelEvent e(dx, dy, CPointx<int>(0, 0), CMouseEvent::NoButton, 0);
    widget.runEvent(&e);
}

void tick(CWidget& widget, float ms)
{
    CUpdateEvent e(ms);
    widget.runEvent(&e);
}

std::shared_ptr<CScrollBar> loadBar(const std::string& body)
{
    return std::dynamic_pointer_cast<CScrollBar>(loadXml("<widget type=\"CScrollBar\">" + body + "</widget>"));
}

} // namespace

TEST(ScrollBar, NewBarIsAnEmptyVerticalStripEightUnitsWide)
{
    auto bar = std::make_shared<CScrollBar>();
    bar->init();
    EXPECT_EQ(bar->orientation(), CWidget::vertical);
    EXPECT_EQ(bar->geometry().width(), 8);
    EXPECT_EQ(bar->geometry().height(), 8);
    EXPECT_EQ(bar->maximumSize().width(), 8);
    EXPECT_EQ(bar->contentSize(), 0.0f);
    EXPECT_EQ(bar->pageSize(), 0.0f);
    EXPECT_EQ(bar->currentPosition(), 0.0f);
    EXPECT_EQ(bar->calcHandleSize(), 0.0f);
    // Nothing to scroll: a press and a drag move nothing.
    Emissions seen(*bar);
    press(*bar, CGuiEvent::MouseDown, 4, 4);
    dragBy(*bar, 4, 40, 0, 36);
    EXPECT_TRUE(seen.values.empty());

    bar->setOrientation(CWidget::horizontal);
    bar->setGeometry(CGuiRect(0, 0, 300, 50, 1.0f));
    EXPECT_EQ(bar->geometry().width(), 300);
    EXPECT_EQ(bar->geometry().height(), 8) << "the thickness stays 8 units";
}

TEST(ScrollBar, HandleLengthAndPlace)
{
    struct Case
    {
        const char* what;
        CWidget::Orientation orientation;
        int length;
        float content, page, position;
        float handle, offset;
    };
    const Case cases[] = {
        {"a quarter page at the start", CWidget::vertical, 200, 100, 25, 0, 50, 0},
        {"a quarter page half way", CWidget::vertical, 200, 100, 25, 50, 50, 75},
        {"a quarter page at the end is flush", CWidget::vertical, 200, 100, 25, 100, 50, 150},
        {"no page: a square handle", CWidget::vertical, 200, 100, 0, 100, 8, 192},
        {"horizontal", CWidget::horizontal, 400, 100, 50, 50, 200, 100},
        {"page above the content overhangs", CWidget::vertical, 200, 100, 200, 0, 400, 0},
        {"no content: no handle", CWidget::vertical, 200, 0, 25, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const auto bar = makeBar(c.length, c.content, c.page, c.position, c.orientation);
        const float h = bar->calcHandleSize();
        EXPECT_FLOAT_EQ(h, c.handle) << c.what;
        EXPECT_FLOAT_EQ(bar->calcHandlePos(h), c.offset) << c.what;
    }
}

TEST(ScrollBar, PositionRuleClampsAndIgnoresTinyChanges)
{
    const auto bar = makeBar(200, 100, 0, 0);
    Emissions seen(*bar);
    bar->setCurrentPosition(150);
    bar->setCurrentPosition(150);   // already at the end: emits the same position again
    bar->setCurrentPosition(100.005f);
    bar->setCurrentPosition(-3);
    bar->setCurrentPosition(std::nanf(""));
    EXPECT_EQ(seen.values, (std::vector<float>{100, 100, 0}));
    EXPECT_EQ(bar->currentPosition(), 0.0f);

    bar->setCurrentPosition(80);
    seen.values.clear();
    bar->setContentSize(30);
    EXPECT_EQ(bar->currentPosition(), 30.0f);
    EXPECT_TRUE(seen.values.empty()) << "lowering the range moves the position silently";
}

TEST(ScrollBar, WheelMovesOneUnitPerEvent)
{
    struct Case
    {
        const char* what;
        float dx, dy;
        float position;
    };
    const Case cases[] = {
        {"down (negative)", 0.0f, -3.7f, 11.0f},
        {"up", 0.0f, 120.0f, 9.0f},
        {"no delta counts as up", 0.0f, 0.0f, 9.0f},
        {"sideways when there is no vertical delta", -240.0f, 0.0f, 11.0f},
        {"vertical wins over sideways", -240.0f, 1.0f, 9.0f},
    };
    for (const Case& c : cases) {
        const auto bar = makeBar(200, 100, 0, 10);
        wheel(*bar, c.dx, c.dy);
        EXPECT_FLOAT_EQ(bar->currentPosition(), c.position) << c.what;
    }
}

TEST(ScrollBar, HandleDragFollowsThePointer)
{
    struct Step
    {
        CGuiEvent::EventType type;
        int x, y, dy;
    };
    struct Case
    {
        const char* what;
        float content, page, start;
        std::vector<Step> steps;
        float position;
    };
    using E = CGuiEvent;
    // 200 pixels long: page 75 of 300 gives a 50 pixel handle, which has 150 pixels to go.
    const Case cases[] = {
        {"ten pixels down from the start", 300, 75, 0, {{E::MouseDown, 4, 10, 0}, {E::MouseDrag, 4, 20, 10}}, 20},
        {"scaled movement is rounded up", 100, 25, 0, {{E::MouseDown, 4, 10, 0}, {E::MouseDrag, 4, 11, 1}}, 1},
        {"delta counts from the press", 300, 75, 0,
         {{E::MouseDown, 4, 10, 0}, {E::MouseDrag, 4, 20, 10}, {E::MouseDrag, 4, 15, 5}}, 10},
        {"past the end clamps", 300, 75, 0, {{E::MouseDown, 4, 10, 0}, {E::MouseDrag, 4, 400, 390}}, 300},
        {"up from the middle", 300, 75, 150, {{E::MouseDown, 4, 80, 0}, {E::MouseDrag, 4, 70, -10}}, 130},
        {"the edge of the handle counts", 300, 75, 0, {{E::MouseDown, 4, 50, 0}, {E::MouseDrag, 4, 60, 10}}, 20},
        {"no press, no drag", 300, 75, 0, {{E::MouseDrag, 4, 20, 10}}, 0},
        {"released, no drag", 300, 75, 0,
         {{E::MouseDown, 4, 10, 0}, {E::MouseUp, 4, 10, 0}, {E::MouseDrag, 4, 20, 10}}, 0},
        {"handle as long as the track stays put", 300, 300, 100,
         {{E::MouseDown, 4, 10, 0}, {E::MouseDrag, 4, 20, 10}}, 100},
        {"overhanging handle stays put", 300, 600, 100, {{E::MouseDown, 4, 10, 0}, {E::MouseDrag, 4, 20, 10}}, 100},
    };
    for (const Case& c : cases) {
        const auto bar = makeBar(200, c.content, c.page, c.start);
        for (const Step& s : c.steps) {
            if (s.type == E::MouseDrag)
                dragBy(*bar, s.x, s.y, 0, s.dy);
            else
                press(*bar, s.type, s.x, s.y);
        }
        EXPECT_FLOAT_EQ(bar->currentPosition(), c.position) << c.what;
        EXPECT_TRUE(std::isfinite(bar->currentPosition())) << c.what;
    }

    // A horizontal bar takes the x part of the delta.
    const auto across = makeBar(200, 300, 75, 0, CWidget::horizontal);
    press(*across, CGuiEvent::MouseDown, 10, 4);
    dragBy(*across, 20, 40, 10, 36);
    EXPECT_FLOAT_EQ(across->currentPosition(), 20.0f);
}

TEST(ScrollBar, PressOnTheTrackPagesTowardsThePointer)
{
    // Content 100 on 200 pixels with a page of 10: a press at y = 150 aims at 75.
    const auto bar = makeBar(200, 100, 10, 0);
    Emissions seen(*bar);
    press(*bar, CGuiEvent::MouseDown, 4, 150);
    tick(*bar, 499.0f);
    EXPECT_TRUE(seen.values.empty()) << "the first step waits half a second";
    tick(*bar, 1.0f);
    tick(*bar, 199.0f);
    tick(*bar, 1.0f);
    EXPECT_EQ(seen.values, (std::vector<float>{10, 20}));
    for (int i = 0; i < 10; ++i)
        tick(*bar, 200.0f);
    EXPECT_EQ(seen.values.back(), 75.0f) << "paging stops at the pointer";
    EXPECT_EQ(seen.values.size(), 8u);

    // Moving the pointer back behind the handle is refused; after the release nothing pages.
    dragBy(*bar, 4, 20, 0, -130);
    tick(*bar, 1000.0f);
    EXPECT_EQ(bar->currentPosition(), 75.0f);
    press(*bar, CGuiEvent::MouseUp, 4, 20);
    press(*bar, CGuiEvent::MouseDown, 4, 20);   // now aims back at 10
    press(*bar, CGuiEvent::MouseUp, 4, 20);
    tick(*bar, 1000.0f);
    EXPECT_EQ(bar->currentPosition(), 75.0f);

    // Pressing above the handle pages back.
    press(*bar, CGuiEvent::MouseDown, 4, 20);
    tick(*bar, 500.0f);
    EXPECT_EQ(bar->currentPosition(), 65.0f);
}

TEST(ScrollBar, XmlElements)
{
    GuiTestLog log;
    struct Case
    {
        const char* what;
        std::string body;
        CWidget::Orientation orientation;
        float content, page, position;
        size_t invalid;
    };
    const Case cases[] = {
        {"horizontal", R"(<orientation value="horizontal"/>)", CWidget::horizontal, 0, 0, 0, 0},
        {"capitalised word is not horizontal", R"(<orientation value="horizontal"/><orientation value="Horizontal"/>)",
         CWidget::vertical, 0, 0, 0, 0},
        {"missing value is vertical", R"(<orientation value="horizontal"/><orientation/>)", CWidget::vertical, 0, 0,
         0, 0},
        {"size, page and position, whatever their order", R"(<content pos="40" page="10" size="100"/>)",
         CWidget::vertical, 100, 10, 40, 0},
        {"position is clamped", R"(<content size="100" pos="250"/>)", CWidget::vertical, 100, 0, 100, 0},
        {"a bad size drops the rest", R"(<content size="abc" page="5" pos="7"/>)", CWidget::vertical, 0, 0, 0, 1},
        {"a bad page keeps the size", R"(<content size="50" page="x" pos="7"/>)", CWidget::vertical, 50, 0, 0, 1},
        {"a bad position", R"(<content size="50" page="5" pos="?"/>)", CWidget::vertical, 50, 5, 0, 1},
    };
    for (const Case& c : cases) {
        log.clear();
        const auto bar = loadBar(c.body);
        ASSERT_TRUE(bar) << c.what;
        EXPECT_EQ(bar->orientation(), c.orientation) << c.what;
        EXPECT_FLOAT_EQ(bar->contentSize(), c.content) << c.what;
        EXPECT_FLOAT_EQ(bar->pageSize(), c.page) << c.what;
        EXPECT_FLOAT_EQ(bar->currentPosition(), c.position) << c.what;
        EXPECT_EQ(log.count("invalid value in xml"), c.invalid) << c.what;
        EXPECT_FALSE(log.contains("Unknown")) << c.what;
    }
    // The base widget's elements are read too.
    const auto named = loadBar(R"(<geometry left="3" top="4" width="8" height="90"/>)");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->geometry().bottom(), 94);
}

TEST(ScrollBar, ScriptTypeAndListeners)
{
    for (auto convention : {CScriptEngine::Convention::Library, CScriptEngine::Convention::Generic}) {
        GuiTestLog log;
        ScriptHost scripts(convention);
        renderer_registerInScriptEngine(scripts.engine);
        CWindowManager::registerInScriptEngine(scripts.engine);
        EXPECT_FALSE(log.contains("asSUCCESS")) << "every registration succeeds";
        const auto module = scripts.build(R"(
class Watcher : IWidgetEventFilter
{
    void moved(float v) { toLog("moved " + int(v)); }
}
Watcher watcher;
int drive(CWidget w)
{
    CScrollBar b = w;
    b.setContentSize(200);
    b.setPageSize(20);
    b.addListner(watcher, "moved");
    b.setCurrentPosition(300);
    int result = int(b.contentSize()) * 10000 + int(b.pageSize()) * 100 + int(b.currentPosition() / 10);
    b.removeListner(watcher);
    b.setCurrentPosition(5);
    CWidget back = b;
    return result + back.height() * 0;
}
int emptyHandle() { CScrollBar b; return int(b.currentPosition()); }
)");
        ASSERT_TRUE(module);
        const auto bar = makeBar(100, 0, 0, 0);
        std::shared_ptr<CWidget> value = bar;
        std::shared_ptr<CScriptContext> context =
            module->makeContextForFunction(module->functionByDeclaration("int drive(CWidget)"));
        ASSERT_TRUE(context);
        context->setArg(0, &value);
        ASSERT_TRUE(context->execute());
        EXPECT_EQ(int(context->returnValueDWord()), 200 * 10000 + 20 * 100 + 20);
        EXPECT_EQ(log.count("moved 200"), 1u);
        EXPECT_EQ(log.count("moved"), 1u) << "the removed listener hears nothing more";
        EXPECT_EQ(bar->currentPosition(), 5.0f);

        bool ok = true;
        scripts.callInt(module, "int emptyHandle()", &ok);
        EXPECT_FALSE(ok) << "a call on an empty handle raises the null-pointer exception";
        EXPECT_TRUE(log.contains("Attempting to call member function of a null pointer"));
    }
}

TEST(ScrollBar, RegisteredByTypeName)
{
    CWidget::registerInFabric();
    const auto a = std::dynamic_pointer_cast<CScrollBar>(CGuiClassFabric::instance()->createWidget("CScrollBar"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->children().owner(), a);
}

namespace {

class ScrollBarDrawing : public Ogl2Backend
{
protected:
    Rgba at(int x, int y) { return pixelAtTop(x, y); }
};

} // namespace

TEST_F(ScrollBarDrawing, TrackAndHandleWhereTheyBelong)
{
    // A vertical bar 8 x 56 at (10, 4): content 100, page 25, position 50. The handle is 14
    // pixels long at 21 .. 35 of the bar; the rounded ends leave the middles solid.
    const auto bar = makeBar(56, 100, 25, 50);
    bar->setGeometry(CGuiRect(10, 4, 18, 60, 1.0f));
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    bar->onRender(*gc);
    const Rgba track{64, 64, 64, 255};
    const Rgba handle{127, 127, 127, 255};
    EXPECT_TRUE(near(at(14, 4 + 12), track)) << "track above the handle";
    EXPECT_TRUE(near(at(14, 4 + 28), handle)) << "handle";
    EXPECT_TRUE(near(at(14, 4 + 44), track)) << "track below the handle";
    EXPECT_TRUE(near(at(20, 4 + 28), {0, 0, 0, 255})) << "beside the bar";

    bar->setCurrentPosition(0);
    glClear(GL_COLOR_BUFFER_BIT);
    bar->onRender(*gc);
    EXPECT_TRUE(near(at(14, 4 + 7), handle)) << "handle at the top";
    EXPECT_TRUE(near(at(14, 4 + 28), track)) << "track where the handle was";

    // Horizontal: 56 x 8 at (4, 40), handle 14 long at the end.
    const auto across = makeBar(56, 100, 25, 100, CWidget::horizontal);
    across->setGeometry(CGuiRect(4, 40, 60, 48, 1.0f));
    glClear(GL_COLOR_BUFFER_BIT);
    across->onRender(*gc);
    EXPECT_TRUE(near(at(4 + 49, 44), handle)) << "horizontal handle at the end";
    EXPECT_TRUE(near(at(4 + 20, 44), track)) << "horizontal track";
}
