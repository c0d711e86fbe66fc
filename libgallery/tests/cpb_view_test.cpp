// The grid view as a host: which input of its content widget reaches the controller and
// with what offset, what making a controller current resets, its menu table, and the title
// font at other screen densities; on a desktop without a window.
#include "cpb_view.h"

#include "cpb_controllerabstract.h"
#include "view/cpbv_modelrendererabstract.h"

#include "common/cguiclassfabric.h"
#include "events/cmouseevent.h"
#include "events/ctouchevent.h"
#include "widgets/cmenuwidget.h"
#include "widgets/cscrollarea.h"
#include "windowmanager/cdesktop.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A renderer with a tall content, so that the grid can scroll.
class TallRenderer : public CPBV_ModelRendererAbstract
{
public:
    CSizex<int> calcContentSize() const override { return CSizex<int>(400, 5000); }
};

// Logs each input it gets with the offset it came with.
class LogController : public CPB_ControllerAbstract
{
public:
    void onMouseMove(CMouseEvent*, float offset) override { log.push_back("move " + std::to_string(int(offset))); }
    void onMouseClick(CMouseEvent*, float offset) override { log.push_back("click " + std::to_string(int(offset))); }
    void onTap(CTouchEvent*, float offset) override { log.push_back("tap " + std::to_string(int(offset))); }
    void onLongTap(CTouchEvent*, float offset) override { log.push_back("longtap " + std::to_string(int(offset))); }
    std::vector<std::string> log;
};

struct Grid
{
    Grid()
    {
        view->init();
        desktop->addWidget(view);
        view->setGeometry(CGuiRect(0, 0, 400, 300, 1.0f));
        controller->setRenderer(renderer);
        view->setController(controller);
    }
    std::shared_ptr<CDesktop> desktop = std::make_shared<CDesktop>();
    std::shared_ptr<CPB_View> view = std::make_shared<CPB_View>();
    std::shared_ptr<TallRenderer> renderer = std::make_shared<TallRenderer>();
    std::shared_ptr<LogController> controller = std::make_shared<LogController>();
};

TEST(GridView, SingleClicksTapsLongTapsAndMovesReachTheControllerWithTheNegatedScroll)
{
    Grid grid;
    grid.view->setShowPosition(300.0f);
    ASSERT_EQ(grid.view->startY(), 300.0f);
    struct Case
    {
        CGuiEvent::EventType type;
        const char* expected; // nullptr: not forwarded
    };
    const Case cases[] = {
        {CGuiEvent::MouseClick, "click -300"},  {CGuiEvent::MouseMove, "move -300"},
        {CGuiEvent::TouchTap, "tap -300"},      {CGuiEvent::TouchLongTap, "longtap -300"},
        {CGuiEvent::MouseDblClick, nullptr},    {CGuiEvent::TouchDblTap, nullptr},
        {CGuiEvent::MouseDown, nullptr},        {CGuiEvent::MouseUp, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        grid.controller->log.clear();
        if (c.type >= CGuiEvent::MouseMove) {
            CMouseEvent event(CPointx<int>(10, 10), CMouseEvent::LeftButton, 0);
            event.setEventType(c.type);
            grid.view->contentWidget()->runEvent(&event);
        } else {
            CTouchEvent event(c.type, CPointx<int>(10, 10));
            grid.view->contentWidget()->runEvent(&event);
        }
        if (c.expected)
            EXPECT_EQ(grid.controller->log, std::vector<std::string>{c.expected});
        else
            EXPECT_TRUE(grid.controller->log.empty());
    }
}

TEST(GridView, ANewControllerScrollsToTheTopAndEndsSelectModeANullOneOnlyStopsInput)
{
    Grid grid;
    int selectSignals = 0;
    int modelSignals = 0;
    CSlot a = grid.view->signal_selectModeChanged().connect([&] { ++selectSignals; });
    CSlot b = grid.view->signal_modelChanged().connect([&] { ++modelSignals; });
    grid.view->setShowPosition(500.0f);
    grid.view->setEnableSelectMode(true);
    EXPECT_EQ(selectSignals, 1);

    auto next = std::make_shared<LogController>();
    auto nextRenderer = std::make_shared<TallRenderer>();
    next->setRenderer(nextRenderer);
    grid.view->setController(next);
    EXPECT_EQ(grid.view->startY(), 0.0f);
    EXPECT_FALSE(grid.view->enabledSelectionMode());
    EXPECT_EQ(selectSignals, 2);
    EXPECT_EQ(modelSignals, 1);
    EXPECT_EQ(grid.view->modelRenderer(), nextRenderer);
    EXPECT_EQ(next->view(), grid.view);

    grid.view->setController(nullptr);
    EXPECT_EQ(grid.view->modelRenderer(), nextRenderer) << "the drawing stays";
    EXPECT_EQ(modelSignals, 1);
    CMouseEvent click(CPointx<int>(10, 10), CMouseEvent::LeftButton, 0);
    click.setEventType(CGuiEvent::MouseClick);
    grid.view->contentWidget()->runEvent(&click);
    EXPECT_TRUE(next->log.empty());
}

TEST(GridView, MenusAreStoredReplacedAndRemovedById)
{
    Grid grid;
    auto first = std::make_shared<CPopupMenu>();
    auto second = std::make_shared<CPopupMenu>();
    EXPECT_FALSE(grid.view->menuExist(7));
    EXPECT_EQ(grid.view->menuById(7), nullptr);
    grid.view->setMenu(7, first);
    grid.view->setMenu(7, second);
    EXPECT_EQ(grid.view->menuById(7), second);
    grid.view->setMenu(8, nullptr);
    EXPECT_TRUE(grid.view->menuExist(7));
    grid.view->setMenu(7, nullptr);
    EXPECT_FALSE(grid.view->menuExist(7));
}

TEST(GridView, TheTitleFontFollowsTheDensityTruncated)
{
    const std::pair<float, int> cases[] = {{2.0f, 24}, {1.5f, 18}, {1.33f, 15}, {1.0f, 12}};
    Grid grid;
    for (const auto& [density, height] : cases) {
        grid.desktop->setScreenDensity(density);
        EXPECT_EQ(grid.view->titleFont().height(), height) << density;
    }
}

TEST(GridView, TheRegistryMakesAViewWithItsScrollArea)
{
    CPB_View::registerInFabric();
    const auto made = std::dynamic_pointer_cast<CPB_View>(CGuiClassFabric::instance()->createWidget("CPB_View"));
    ASSERT_TRUE(made);
    ASSERT_TRUE(made->scrollArea());
    EXPECT_EQ(made->scrollArea()->contentWidget(), made->contentWidget());
    EXPECT_EQ(made->numSelected(), 0u);
    EXPECT_EQ(made->allSelectedItems(), nullptr);
}

} // namespace
