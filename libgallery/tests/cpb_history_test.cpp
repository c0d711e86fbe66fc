// The back and forward history over a real grid view: each step restores its controller,
// and with it the level's renderer and model, and its scroll position; the buttons follow;
// the stacks are bounded.
#include "cpb_history.h"

#include "cpb_controllerabstract.h"
#include "cpb_view.h"
#include "cphotobrowser.h"
#include "view/cpbv_modelrendererabstract.h"
#include "widgets/cbutton.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A level of 40 rows of tiles, so that the grid can scroll.
std::shared_ptr<CPB_ControllerAbstract> level(const char* name)
{
    class Tiles : public CPBV_ModelRendererAbstract
    {
    public:
        CSizex<int> itemSize(unsigned int) const override { return CSizex<int>(100, 100); }
    };
    auto model = std::make_shared<CPB_ModelAbstract>();
    model->addGroupOfItems(name, 1);
    for (unsigned int i = 0; i < 40; ++i)
        model->groupById(1)->addItem(i + 1, std::make_shared<CPBM_GroupItem>());
    auto renderer = std::make_shared<Tiles>();
    renderer->setModel(model);
    auto controller = std::make_shared<CPB_ControllerAbstract>();
    controller->init();
    controller->setRenderer(renderer);
    return controller;
}

// A browser with a grid 200 x 300 pixels and the two buttons, its history, and a way to
// open a level as the browser does (a back step first).
struct Browser
{
    Browser()
    {
        view->init();
        view->contentWidget()->setGeometry(CGuiRect(0, 0, 200, 300, 1.0f));
        back->init();
        forward->init();
        browser->m_view = view;
        browser->m_buttonBack = back;
        browser->m_buttonForward = forward;
        browser->m_history = history;
        view->setPhotoBrowser(browser);
        history->init(browser);
        history->checkUI();
    }
    void open(const std::shared_ptr<CPB_ControllerAbstract>& controller)
    {
        history->addBackAction();
        view->setController(controller);
    }
    std::shared_ptr<CPB_ControllerAbstract> shown() const { return view->controller(); }

    std::shared_ptr<CPhotoBrowser> browser = std::make_shared<CPhotoBrowser>();
    std::shared_ptr<CPB_View> view = std::make_shared<CPB_View>();
    std::shared_ptr<CButton> back = std::make_shared<CButton>();
    std::shared_ptr<CButton> forward = std::make_shared<CButton>();
    std::shared_ptr<CPB_History> history = std::make_shared<CPB_History>();
};

TEST(BrowserHistory, BackAndForwardThroughThreeLevels)
{
    Browser b;
    const auto sources = level("sources"), top = level("top"), folder = level("folder"), sub = level("sub");
    b.view->setController(sources);
    EXPECT_FALSE(b.back->isEnabled());
    EXPECT_FALSE(b.forward->isEnabled());
    EXPECT_EQ(b.view->history(), b.history);

    b.open(top);
    b.view->setShowPosition(120.0f);
    b.open(folder);
    b.open(sub);
    EXPECT_TRUE(b.back->isEnabled());
    EXPECT_FALSE(b.forward->isEnabled());

    b.history->back();
    EXPECT_EQ(b.shown(), folder);
    b.history->back();
    EXPECT_EQ(b.shown(), top);
    // The level comes back scrolled where it was left.
    EXPECT_EQ(b.view->startY(), 120.0f);
    b.history->back();
    EXPECT_EQ(b.shown(), sources);
    EXPECT_FALSE(b.back->isEnabled());
    EXPECT_TRUE(b.forward->isEnabled());
    b.history->back();
    EXPECT_EQ(b.shown(), sources);

    for (int i = 0; i < 3; ++i)
        b.history->forward();
    EXPECT_EQ(b.shown(), sub);
    EXPECT_FALSE(b.forward->isEnabled());
    b.history->forward();
    EXPECT_EQ(b.shown(), sub);
}

TEST(BrowserHistory, ALevelComesBackUnselectedAndOpeningAnotherForgetsForward)
{
    Browser b;
    const auto first = level("first"), second = level("second"), other = level("other");
    b.view->setController(first);
    first->renderer()->calcContentSize();
    b.view->setEnableSelectMode(true);
    first->renderer()->selectAllInGroup(1);
    first->renderer()->groupInfo(1).collapsed = true;
    b.open(second);
    b.history->back();
    EXPECT_EQ(b.shown(), first);
    EXPECT_FALSE(b.view->enabledSelectionMode());
    EXPECT_EQ(b.view->numSelected(), 0u);
    EXPECT_TRUE(first->renderer()->groupInfo(1).collapsed);

    EXPECT_TRUE(b.forward->isEnabled());
    b.open(other);
    EXPECT_FALSE(b.forward->isEnabled());
    EXPECT_EQ(b.history->numForwardSteps(), 0u);
    b.history->back();
    EXPECT_EQ(b.shown(), first);
}

TEST(BrowserHistory, StepsAreBoundedAndReleaseTheirLevels)
{
    Browser b;
    b.view->setController(level("start"));
    std::weak_ptr<CPB_ControllerAbstract> oldest = b.shown();
    for (std::size_t i = 0; i < CPB_History::kMaxSteps + 10; ++i)
        b.open(level("next"));
    EXPECT_EQ(b.history->numBackSteps(), CPB_History::kMaxSteps);
    // The oldest steps were dropped, and with them their levels.
    EXPECT_TRUE(oldest.expired());
    for (std::size_t i = 0; i < CPB_History::kMaxSteps + 10; ++i)
        b.history->back();
    EXPECT_EQ(b.history->numBackSteps(), 0u);
    EXPECT_EQ(b.history->numForwardSteps(), CPB_History::kMaxSteps);
}

TEST(BrowserHistory, WithoutAGridAStepIsEmptyAndChangesNothing)
{
    Browser b;
    b.view->setController(level("only"));
    const auto shown = b.shown();
    b.browser->m_view.reset();
    b.history->addBackAction();
    EXPECT_EQ(b.history->makeCurrentAction().controller, nullptr);
    b.browser->m_view = b.view;
    b.history->back();
    // The empty step is used up and shows nothing new.
    EXPECT_EQ(b.shown(), shown);
    EXPECT_EQ(b.history->numBackSteps(), 0u);
    EXPECT_EQ(b.history->numForwardSteps(), 1u);

    // A history whose browser is gone does nothing at all.
    CPB_History lone;
    lone.addBackAction();
    lone.back();
    lone.checkUI();
    EXPECT_EQ(lone.numForwardSteps(), 1u);
}

} // namespace
