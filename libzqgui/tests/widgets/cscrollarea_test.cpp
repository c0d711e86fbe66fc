// The scroll area: ranges from content and viewport, positions clamped by the bars and the
// signals they cause, drags, touch scrolls and the wheel over the content widget, layout with
// and without auto-hide, replacing the content widget, its XML element and script type, and,
// in a real window under the X server, content dragged and wheeled and a bar's handle dragged
// with xdotool, with the content's pixels read back.
#include "2d/cdraw2d.h"
#include "common/cguiclassfabric.h"
#include "render/cgraphiccontext.h"
#include "script/bind/scriptbindings.h"
#include "script/scripttestenv.h"
#include "support/guitestlog.h"
#include "support/hostsupport.h"
#include "widgets/basicwidgets_support.h"
#include "widgets/cscrollarea.h"
#include "widgets/cscrollbar.h"
#include "support/shotfolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace basicwidgets;

namespace {

using Point = CPointx<float>;

std::shared_ptr<CWidget> plainWidget()
{
    auto widget = std::make_shared<CWidget>();
    widget->init();
    return widget;
}

// An area of `width` x `height` pixels whose content widget is what the bars leave, with the
// given content size.
std::shared_ptr<CScrollArea> makeArea(int width, int height, float contentWidth, float contentHeight,
                                      const std::shared_ptr<CWidget>& content = plainWidget())
{
    auto area = std::make_shared<CScrollArea>();
    area->init();
    area->setGeometry(CGuiRect(0, 0, width, height, 1.0f));
    area->setContentWidget(content);
    area->setContentSize(CSizex<float>(contentWidth, contentHeight), true);
    return area;
}

std::shared_ptr<CScrollBar> bar(const CScrollArea& area, CWidget::Orientation orientation)
{
    for (std::size_t i = 0; i < area.children().numChildren(); ++i) {
        auto b = std::dynamic_pointer_cast<CScrollBar>(area.children().child(i));
        if (b && b->orientation() == orientation)
            return b;
    }
    return nullptr;
}

// Records every emission of the area's signals.
struct Emissions
{
    explicit Emissions(CScrollArea& area)
        : moved(area.signal_contentPositionChanged().connect([this](Point p) {
              positions.push_back({p.x_sc(), p.y_sc()});
          })),
          began(area.signal_scrollBegan().connect([this] { events.push_back("began"); })),
          ended(area.signal_scrollEnded().connect([this] { events.push_back("ended"); }))
    {
    }
    std::vector<std::pair<float, float>> positions;
    std::vector<std::string> events;
    CSlot moved, began, ended;
};

bool dragEvent(CWidget& widget, CGuiEvent::EventType type, int dx = 0, int dy = 0)
{
    CMouseDragEvent e(CPointx<int>(50, 50), CMouseEvent::LeftButton, 0);
    e.setEventType(type);
    e.setDelta(CPointx<int>(dx, dy));
    widget.runEvent(&e);
    return e.isAccepted();
}

bool touchEvent(CWidget& widget, CGuiEvent::EventType type, float tx = 0, float ty = 0)
{
    CTouchEvent e(type, CPointx<int>(50, 50));
    e.setTranslation(Point(tx, ty));
    widget.runEvent(&e);
    return e.isAccepted();
}

bool wheelEvent(CWidget& widget, float dx, float dy)
{
    CWheelEvent e(dx, dy, CPointx<int>(50, 50), CMouseEvent::NoButton, 0);
    widget.runEvent(&e);
    return e.isAccepted();
}

void expectAt(const CScrollArea& area, float x, float y, const char* what)
{
    EXPECT_FLOAT_EQ(area.contentPosition().x_sc(), x) << what;
    EXPECT_FLOAT_EQ(area.contentPosition().y_sc(), y) << what;
}

} // namespace

TEST(ScrollArea, WithoutInitThereAreNoBarsAndNoPosition)
{
    CScrollArea area;
    Emissions seen(area);
    area.setContentSize(CSizex<float>(500, 500), true);
    area.setContentPosition(Point(10, 10));
    area.prepareGui();
    EXPECT_TRUE(seen.positions.empty());
    expectAt(area, 0, 0, "before init");
    EXPECT_EQ(area.children().numChildren(), 0u);
    EXPECT_EQ(area.contentSize().width(), 500.0f);
}

TEST(ScrollArea, RangesAreContentLessViewportAndPositionsClamp)
{
    // 308 x 208 leaves a 300 x 200 viewport beside the 8 pixel bars.
    const auto content = plainWidget();
    const auto area = makeArea(308, 208, 1000, 500, content);
    EXPECT_EQ(content->geometry().width(), 300);
    EXPECT_EQ(content->geometry().height(), 200);
    EXPECT_FLOAT_EQ(bar(*area, CWidget::horizontal)->contentSize(), 700.0f);
    EXPECT_FLOAT_EQ(bar(*area, CWidget::vertical)->contentSize(), 300.0f);

    Emissions seen(*area);
    area->setContentPosition(Point(800, -5));
    expectAt(*area, 700, 0, "clamped");
    ASSERT_FALSE(seen.positions.empty());
    EXPECT_EQ(seen.positions.back(), (std::pair<float, float>(700, 0)));
    EXPECT_LE(seen.positions.size(), 3u);

    // Nothing moves, yet the position is announced.
    seen.positions.clear();
    area->setContentPosition(Point(700, 0));
    EXPECT_EQ(seen.positions.size(), 1u);

    // Moving one bar reaches the area's listeners.
    seen.positions.clear();
    bar(*area, CWidget::vertical)->setCurrentPosition(40);
    ASSERT_FALSE(seen.positions.empty());
    EXPECT_EQ(seen.positions.back(), (std::pair<float, float>(700, 40)));

    // Shrinking the content lowers the position silently.
    seen.positions.clear();
    area->setContentSize(CSizex<float>(400, 220), true);
    expectAt(*area, 100, 20, "after shrinking");
    EXPECT_TRUE(seen.positions.empty());

    area->setContentSize(CSizex<float>(-3, 50), true);
    EXPECT_EQ(area->contentSize().width(), 0.0f);
    EXPECT_EQ(area->contentSize().height(), 50.0f);
    EXPECT_EQ(bar(*area, CWidget::vertical)->contentSize(), 0.0f);

    // Without subtracting, the range is the whole size.
    area->setContentSize(CSizex<float>(10, 20), false);
    EXPECT_EQ(bar(*area, CWidget::horizontal)->contentSize(), 10.0f);
}

TEST(ScrollArea, DragAndTouchScrollFollowThePointer)
{
    struct Step
    {
        bool touch;
        CGuiEvent::EventType type;
        int dx, dy;
    };
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
        Point position;
        std::vector<std::string> events;
    };
    using E = CGuiEvent;
    const Case cases[] = {
        {"mouse drag",
         {{false, E::MouseDragBegin, 0, 0}, {false, E::MouseDrag, 30, -20}, {false, E::MouseDragEnd, 0, 0}},
         Point(70, 120), {"began", "ended"}},
        {"clamped at the ends", {{false, E::MouseDragBegin, 0, 0}, {false, E::MouseDrag, 500, -900}}, Point(0, 300),
         {"began"}},
        {"a drag without its beginning", {{false, E::MouseDrag, 30, -20}}, Point(100, 100), {}},
        {"after the end the drag stops", {{false, E::MouseDragBegin, 0, 0}, {false, E::MouseDragEnd, 0, 0},
                                          {false, E::MouseDrag, 30, -20}},
         Point(100, 100), {"began", "ended"}},
        {"touch scroll",
         {{true, E::TouchScrollBegan, 0, 0}, {true, E::TouchScroll, -10, 15}, {true, E::TouchScrollEnded, 0, 0}},
         Point(110, 85), {"began", "ended"}},
    };
    for (const Case& c : cases) {
        const auto content = plainWidget();
        const auto area = makeArea(308, 208, 1000, 500, content);
        area->setContentPosition(Point(100, 100));
        Emissions seen(*area);
        for (const Step& s : c.steps) {
            const bool accepted = s.touch ? touchEvent(*content, s.type, float(s.dx), float(s.dy))
                                          : dragEvent(*content, s.type, s.dx, s.dy);
            EXPECT_TRUE(accepted) << c.what;
        }
        expectAt(*area, c.position.x_sc(), c.position.y_sc(), c.what);
        EXPECT_EQ(seen.events, c.events) << c.what;
    }
}

TEST(ScrollArea, WheelOverTheContent)
{
    struct Case
    {
        const char* what;
        float contentHeight;
        float dx, dy;
        Point position;
    };
    // Content 1000 wide on a 300 x 200 viewport, starting at (100, 100) (clamped to the range).
    const Case cases[] = {
        {"two notches up", 400, 0, 240, Point(100, 80)},
        {"two notches down", 400, 0, -240, Point(100, 120)},
        {"notches near the top stop at 0", 400, 0, 1320, Point(100, 0)},
        {"a trackpad value as it comes", 400, 0, 3.5f, Point(100, 96.5f)},
        {"no content height: the wheel scrolls sideways", 0, 0, 240, Point(80, 0)},
        {"a sideways notch", 400, -120, 0, Point(110, 100)},
        {"both axes", 400, 2.5f, -120, Point(97.5f, 110)},
    };
    for (const Case& c : cases) {
        const auto content = plainWidget();
        const auto area = makeArea(308, 208, 1000, c.contentHeight, content);
        area->setContentPosition(Point(100, 100));
        EXPECT_TRUE(wheelEvent(*content, c.dx, c.dy)) << c.what;
        expectAt(*area, c.position.x_sc(), c.position.y_sc(), c.what);
    }
}

TEST(ScrollArea, WheelScalesWithTheScreenDensity)
{
    auto wm = std::make_shared<CWindowManager>();
    const auto desktop = wm->createDesktop();
    desktop->setScreenDensity(2.0f);
    const auto content = plainWidget();
    auto area = std::make_shared<CScrollArea>();
    area->init();
    desktop->addWidget(area);
    area->setGeometry(CGuiRect(0, 0, 316, 216, 2.0f));
    area->setContentWidget(content);
    area->setContentSize(CSizex<float>(1000, 600), true);
    area->setContentPosition(Point(100, 100));
    wheelEvent(*content, 0, 240);
    expectAt(*area, 100, 60, "20 pixels times the density");
}

TEST(ScrollArea, LayoutWithAndWithoutAutoHide)
{
    // Bars along the right and bottom edges; the corner square belongs to neither.
    const auto content = plainWidget();
    const auto area = makeArea(100, 80, 500, 500, content);
    const auto vertical = bar(*area, CWidget::vertical);
    const auto horizontal = bar(*area, CWidget::horizontal);
    EXPECT_EQ(vertical->geometry().left(), 92);
    EXPECT_EQ(vertical->geometry().bottom(), 72);
    EXPECT_EQ(horizontal->geometry().top(), 72);
    EXPECT_EQ(horizontal->geometry().right(), 92);
    // The bars lie above the content.
    EXPECT_GT(area->children().childOrd(vertical), area->children().childOrd(content));
    EXPECT_GT(area->children().childOrd(horizontal), area->children().childOrd(content));

    // Narrower than a bar: the content keeps its rectangle and the ranges stay.
    area->setGeometry(CGuiRect(0, 0, 5, 80, 1.0f));
    EXPECT_EQ(content->geometry().width(), 92);
    EXPECT_EQ(horizontal->contentSize(), 408.0f);

    // Auto-hide set before the content: the content covers the area, the bars are hidden.
    auto hidden = std::make_shared<CScrollArea>();
    hidden->init();
    hidden->setGeometry(CGuiRect(0, 0, 100, 80, 1.0f));
    hidden->setAutoHideScrolls(true);
    const auto full = plainWidget();
    hidden->setContentWidget(full);
    hidden->setContentSize(CSizex<float>(500, 500), true);
    EXPECT_EQ(full->geometry().width(), 100);
    EXPECT_EQ(full->geometry().height(), 80);
    EXPECT_FALSE(bar(*hidden, CWidget::vertical)->isVisible());
    EXPECT_FALSE(bar(*hidden, CWidget::horizontal)->isVisible());
    EXPECT_EQ(bar(*hidden, CWidget::vertical)->contentSize(), 420.0f);
    // Hidden bars still scroll by drag.
    dragEvent(*full, CGuiEvent::MouseDragBegin);
    dragEvent(*full, CGuiEvent::MouseDrag, -10, -20);
    expectAt(*hidden, 10, 20, "auto-hidden area dragged");
}

TEST(ScrollArea, ReplacedContentNoLongerScrolls)
{
    const auto first = plainWidget();
    const auto area = makeArea(308, 208, 1000, 500, first);
    const auto second = plainWidget();
    area->setContentWidget(second);
    EXPECT_EQ(area->contentWidget(), second);
    EXPECT_FALSE(area->children().isChildExist(first));
    EXPECT_EQ(second->geometry().width(), 300);

    EXPECT_FALSE(dragEvent(*first, CGuiEvent::MouseDragBegin));
    EXPECT_FALSE(dragEvent(*first, CGuiEvent::MouseDrag, -50, -50));
    expectAt(*area, 0, 0, "drag on the old content");
    EXPECT_TRUE(dragEvent(*second, CGuiEvent::MouseDragBegin));
    EXPECT_TRUE(dragEvent(*second, CGuiEvent::MouseDrag, -50, -50));
    expectAt(*area, 50, 50, "drag on the new content");

    // Put back, the first one scrolls again.
    area->setContentWidget(first);
    EXPECT_TRUE(dragEvent(*first, CGuiEvent::MouseDragBegin));
    EXPECT_TRUE(dragEvent(*first, CGuiEvent::MouseDrag, 20, 20));
    expectAt(*area, 30, 30, "drag on the first content again");

    // No content: the range is the whole content size.
    area->setContentWidget(nullptr);
    area->setContentSize(CSizex<float>(1000, 500), true);
    EXPECT_EQ(bar(*area, CWidget::horizontal)->contentSize(), 1000.0f);
}

TEST(ScrollArea, XmlElements)
{
    GuiTestLog log;
    const auto area = std::dynamic_pointer_cast<CScrollArea>(loadXml(R"(<widget type="CScrollArea" name="area">
        <geometry left="0" top="0" width="208" height="108"/>
        <autoHideScroll value="true"/>
        <contentView><widget type="CLabel" name="inner"/></contentView>
        <contentSize width="1000" height="abc"/>
    </widget>)"));
    ASSERT_TRUE(area);
    const auto inner = area->contentWidget();
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->name(), CString("inner"));
    EXPECT_TRUE(area->autoHideScrolls());
    EXPECT_EQ(inner->geometry().width(), 208) << "auto-hide came first, so the content fills the area";
    EXPECT_EQ(area->contentSize().width(), 1000.0f);
    EXPECT_EQ(bar(*area, CWidget::horizontal)->contentSize(), 792.0f);
    EXPECT_FALSE(log.contains("Unknown"));

    // An empty contentView leaves no content; an unknown type leaves none either.
    const auto empty = std::dynamic_pointer_cast<CScrollArea>(
        loadXml(R"(<widget type="CScrollArea"><contentView/><contentSize width="10" height="20"/></widget>)"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->contentWidget(), nullptr);
    EXPECT_EQ(empty->contentSize().height(), 20.0f);
    const auto unknown = std::dynamic_pointer_cast<CScrollArea>(loadXml(
        R"(<widget type="CScrollArea"><contentView><widget type="CNoSuchThing"/></contentView></widget>)"));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->contentWidget(), nullptr);
}

TEST(ScrollArea, ScriptTypeAndListeners)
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
    void moved(float x, float y) { toLog("moved " + int(x) + "," + int(y)); }
}
Watcher watcher;
void listen(CWidget w) { CScrollArea a = w; a.addListner(watcher, "moved"); }
void stop(CWidget w) { CScrollArea a = w; a.removeListner(watcher); }
int sizes(CWidget w)
{
    CScrollArea a = w;
    a.setContentSize(900, 600);
    CWidget c = a.contentWidget();
    return int(a.contentSizeWidth()) * 1000 + int(a.contentSizeHeight()) + c.width() * 1000000;
}
int position(CWidget w) { CScrollArea a = w; return int(a.contentPosX()) * 1000 + int(a.contentPosY()); }
int emptyHandle() { CScrollArea a; return int(a.contentPosX()); }
)");
        ASSERT_TRUE(module);
        const auto area = makeArea(308, 208, 1000, 500);
        std::shared_ptr<CWidget> value = area;
        const auto run = [&](const char* declaration) {
            std::shared_ptr<CScriptContext> context =
                module->makeContextForFunction(module->functionByDeclaration(declaration));
            EXPECT_TRUE(context) << declaration;
            if (!context)
                return -1;
            context->setArg(0, &value);
            EXPECT_TRUE(context->execute()) << declaration;
            return int(context->returnValueDWord());
        };
        EXPECT_EQ(run("int sizes(CWidget)"), 300 * 1000000 + 900 * 1000 + 600);
        run("void listen(CWidget)");
        area->setContentPosition(Point(50, 60));
        EXPECT_TRUE(log.contains("moved 50,60"));
        EXPECT_EQ(run("int position(CWidget)"), 50 * 1000 + 60);
        run("void stop(CWidget)");
        log.clear();
        area->setContentPosition(Point(10, 10));
        EXPECT_FALSE(log.contains("moved"));

        bool ok = true;
        scripts.callInt(module, "int emptyHandle()", &ok);
        EXPECT_FALSE(ok) << "a call on an empty handle raises the null-pointer exception";
    }
}

// ---------------------------------------------------------------------------------------
// Input from the X server

namespace {

// The content widget of the X tests: white, with a blue 40 x 40 square at (100, 100) of the
// content, drawn shifted by the area's position and clipped to the widget.
class Canvas : public CWidget
{
public:
    std::weak_ptr<CScrollArea> area;

protected:
    void onDraw(CPaintEvent* event) override
    {
        if (!event)
            return;
        CGraphicContext& gc = event->gc();
        CGuiRect screen(size());
        toScreen(screen);
        gc.setClipRect(CRectx<int>(screen.left(), screen.right(), screen.top(), screen.bottom()));
        const float w = float(width());
        const float h = float(height());
        CDraw2D::fillRect(gc, 0.0f, 0.0f, w, h, CColorf(1, 1, 1, 1), nullptr);
        Point p;
        if (const auto a = area.lock())
            p = a->contentPosition();
        const float x = 100.0f - p.x_sc();
        const float y = 100.0f - p.y_sc();
        CDraw2D::fillRect(gc, x, y, x + 40.0f, y + 40.0f, CColorf(0, 0, 1, 1), nullptr);
        gc.resetClipRect();
    }
};

// Runs in a process of its own, as the slider's X input test does.
class ScrollAreaXInput : public WidgetWindow
{
protected:
    void SetUp() override
    {
        if (!isChildRun())
            GTEST_SKIP() << "runs in the child process of ScrollAreaXServer";
        HostWindow::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // At (10, 10), 160 x 130: a 152 x 122 viewport on content 400 x 300, so the ranges
        // are 248 and 178.
        area = std::make_shared<CScrollArea>();
        area->init();
        place(area, 10, 10, 160, 130);
        canvas = std::make_shared<Canvas>();
        canvas->init();
        canvas->area = area;
        area->setContentWidget(canvas);
        area->setContentSize(CSizex<float>(400, 300), true);
        wm->needRedraw();
    }

    // Window pixel of a content point at the current position.
    QPoint onWindow(float contentX, float contentY) const
    {
        const Point p = area->contentPosition();
        return QPoint(int(10 + contentX - p.x_sc()), int(10 + contentY - p.y_sc()));
    }

    std::shared_ptr<CScrollArea> area;
    std::shared_ptr<Canvas> canvas;
};

} // namespace

TEST(ScrollAreaXServer, DraggedWheeledAndScrolledByTheHandle)
{
    expectChildRunPasses("ScrollAreaXInput.*", {});
}

TEST_F(ScrollAreaXInput, DraggedWheeledAndScrolledByTheHandle)
{
    if (runTool("xdotool", {"version"}) != 0)
        GTEST_SKIP() << "xdotool is not installed";
    const auto xdo = [](const QStringList& args) { return runTool("xdotool", args); };
    const auto moveTo = [this](int x, int y) { return movePointer(x, y); };
    const auto at = [this](float x, float y) {
        const Point p = area->contentPosition();
        return std::to_string(p.x_sc()) + "," + std::to_string(p.y_sc()) + " (want " + std::to_string(x) + ","
               + std::to_string(y) + ")";
    };
    const auto isAt = [this](float x, float y) {
        return area->contentPosition().x_sc() == x && area->contentPosition().y_sc() == y;
    };
    QImage shot;
    // The square's inside is blue and just beside it white, where the position puts it.
    const auto squareShown = [this, &shot] {
        host->onUpdate();
        QCoreApplication::processEvents();
        shot = grabScreen();
        const QPoint inside = onWindow(120, 120);
        const QPoint beside = onWindow(150, 120);
        return shot.pixel(inside) == qRgb(0, 0, 255) && shot.pixel(beside) == qRgb(255, 255, 255);
    };

    ASSERT_TRUE(waitUntil(squareShown)) << "the square at the start";

    // Drag the content up and left by (30, 20): the position grows by as much.
    ASSERT_EQ(moveTo(5, 5), 0);
    ASSERT_EQ(moveTo(60, 60), 0);
    ASSERT_EQ(xdo({"mousedown", "1"}), 0);
    ASSERT_EQ(moveTo(45, 50), 0);
    ASSERT_EQ(moveTo(30, 40), 0);
    ASSERT_TRUE(waitUntil([&] { return isAt(30, 20); })) << at(30, 20);
    ASSERT_EQ(xdo({"mouseup", "1"}), 0);
    ASSERT_TRUE(waitUntil(squareShown)) << "the square after the drag";
    EXPECT_EQ(onWindow(120, 120), QPoint(100, 110));

    // Dragging far down and right stops at the start of the content.
    ASSERT_EQ(moveTo(40, 40), 0);
    ASSERT_EQ(xdo({"mousedown", "1"}), 0);
    ASSERT_EQ(moveTo(60, 60), 0);
    ASSERT_EQ(moveTo(150, 125), 0);
    ASSERT_TRUE(waitUntil([&] { return isAt(0, 0); })) << at(0, 0);
    ASSERT_EQ(xdo({"mouseup", "1"}), 0);

    // Two notches down over the content, then one up: 10 pixels a notch.
    ASSERT_EQ(moveTo(60, 60), 0);
    ASSERT_EQ(xdo({"click", "5"}), 0);
    ASSERT_EQ(xdo({"click", "5"}), 0);
    ASSERT_TRUE(waitUntil([&] { return isAt(0, 20); })) << at(0, 20);
    ASSERT_EQ(xdo({"click", "4"}), 0);
    ASSERT_TRUE(waitUntil([&] { return isAt(0, 10); })) << at(0, 10);

    // The vertical bar spans window (162, 10)-(170, 132); at 10 of 178 its 8 pixel handle
    // starts 6 pixels down. Dragging it by 50 pixels moves by ceil(50 * 178 / 114) = 79.
    ASSERT_EQ(moveTo(166, 20), 0);
    ASSERT_EQ(xdo({"mousedown", "1"}), 0);
    ASSERT_EQ(moveTo(166, 70), 0);
    ASSERT_TRUE(waitUntil([&] { return isAt(0, 89); })) << at(0, 89);
    ASSERT_EQ(xdo({"mouseup", "1"}), 0);

    // The handle is drawn at 89 / 178 of the 114 pixels it can travel, the square followed.
    const auto handleShown = [&] {
        if (!squareShown())
            return false;
        return shot.pixel(166, 10 + 57 + 4) == qRgb(127, 127, 127) && shot.pixel(166, 10 + 100) == qRgb(64, 64, 64);
    };
    ASSERT_TRUE(waitUntil(handleShown)) << "square or handle not where expected";
    saveShot(shot, "scrollarea.png");
}
