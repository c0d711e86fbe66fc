// The button: its state machine under mouse and touch input (a click only for a release over
// it), its XML element (per-state drawers and captions, the toggle flag, a style file read
// from the resources before the element), and a press dragged off a real window's button
// under the X server, which does not click.
#include "events/ctouchevent.h"
#include "support/fonttestenv.h"
#include "support/guitestlog.h"
#include "widgets/basicwidgets_support.h"
#include "widgets/cbutton.h"

#include <gtest/gtest.h>

#include <vector>

using namespace basicwidgets;

namespace {

std::shared_ptr<CButton> makeButton(bool toggle)
{
    auto button = std::make_shared<CButton>();
    button->init();
    button->setGeometry(CGuiRect(0, 0, 40, 20, 1.0f));
    button->setToggle(toggle);
    return button;
}

struct ClickCounter
{
    explicit ClickCounter(CButton& b) : slot(b.signal_clicked().connect([this] { ++clicks; })) {}
    int clicks = 0;
    CSlot slot;
};

TEST(Button, StateMachine)
{
    using T = CGuiEvent::EventType;
    struct Input
    {
        T type;
        int x, y;
        CMouseEvent::MouseButtons button = CMouseEvent::LeftButton;
    };
    const Input downIn{CGuiEvent::MouseDown, 10, 10}, upIn{CGuiEvent::MouseUp, 10, 10},
        upOut{CGuiEvent::MouseUp, 100, 100}, enter{CGuiEvent::MouseEnter, 10, 10},
        leave{CGuiEvent::MouseLeave, 100, 100};
    struct Case
    {
        const char* what;
        bool toggle;
        std::vector<Input> inputs;
        CWidget::States state;
        int clicks;
    } cases[] = {
        {"released over it clicks and shows focus", false, {downIn, upIn}, CWidget::stFocus, 1},
        {"dragged off and released outside cancels", false, {enter, downIn, leave, upOut}, CWidget::stNormal, 0},
        {"released outside without leaving first cancels", false, {downIn, upOut}, CWidget::stNormal, 0},
        {"dragged back over it still clicks", false, {downIn, leave, enter, upIn}, CWidget::stFocus, 1},
        {"pressed while held, back over it", false, {downIn, leave, enter}, CWidget::stPressed, 0},
        {"a release without a press does nothing", false, {upIn}, CWidget::stNormal, 0},
        {"the right button does nothing",
         false,
         {{CGuiEvent::MouseDown, 10, 10, CMouseEvent::RightButton}, upIn},
         CWidget::stNormal,
         0},
        {"toggle: first click presses", true, {downIn, upIn}, CWidget::stPressed, 1},
        {"toggle: second click releases", true, {downIn, upIn, downIn, upIn}, CWidget::stNormal, 2},
        {"toggle: enter and leave keep the state", true, {downIn, upIn, enter, leave}, CWidget::stPressed, 1},
        {"toggle: released outside keeps the state", true, {downIn, upOut}, CWidget::stNormal, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto button = makeButton(c.toggle);
        ClickCounter counter(*button);
        for (const Input& input : c.inputs) {
            CMouseEvent e = mouse(input.type, input.x, input.y, input.button);
            button->runEvent(&e);
            if (input.button != CMouseEvent::LeftButton) {
                EXPECT_FALSE(e.isAccepted());
            }
        }
        EXPECT_EQ(button->state(), c.state);
        EXPECT_EQ(counter.clicks, c.clicks);
    }
}

TEST(Button, TouchTapClicksWithoutChangingTheStateAndPressedIsForToggles)
{
    auto button = makeButton(false);
    ClickCounter counter(*button);
    CTouchEvent tap(CGuiEvent::TouchTap, CPointx<int>(5, 5));
    button->runEvent(&tap);
    EXPECT_TRUE(tap.isAccepted());
    EXPECT_EQ(counter.clicks, 1);
    EXPECT_EQ(button->state(), CWidget::stNormal);
    button->setPressed(true);
    EXPECT_EQ(button->state(), CWidget::stNormal) << "only a toggle button can be set pressed";
    button->setToggle(true);
    button->setPressed(true);
    EXPECT_EQ(button->state(), CWidget::stPressed);
    EXPECT_EQ(counter.clicks, 1);
    EXPECT_NE(button->drawerByState(CWidget::stDisabled), nullptr);
    EXPECT_EQ(button->drawerByState(CWidget::States(4)), nullptr);
    EXPECT_EQ(button->drawerByState(CWidget::States(-1)), nullptr);
}

TEST(Button, StyleFileIsReadBeforeTheElementFromTheResources)
{
    CWidget::registerInFabric();
    struct Case
    {
        const char* what;
        const char* folder;   // the GUI XML folder the style's name is appended to
        const char* element;
        bool styled;
        bool toggle;
        int width;
    } cases[] = {
        {"style alone", "#/guixml/", R"(<widget type="CButton" style="buttonstyle.xml"/>)", true, true, 60},
        {"folder without the resource mark", "guixml/", R"(<widget type="CButton" style="buttonstyle.xml"/>)", true, true,
         60},
        {"the element overrides the style", "#/guixml/",
         R"(<widget type="CButton" style="buttonstyle.xml"><geometry left="0" top="0" width="80" height="24"/><flags/></widget>)",
         true, false, 80},
        {"a missing style is skipped", "#/guixml/",
         R"(<widget type="CButton" style="nosuchstyle.xml"><geometry left="0" top="0" width="80" height="24"/></widget>)",
         false, false, 80},
        {"a malformed style is skipped", "#/guixml_malformed/",
         R"(<widget type="CButton" style="broken.xml"><geometry left="0" top="0" width="80" height="24"/></widget>)",
         false, false, 80},
        // Read like every other XML text: nesting past the parser's bound is refused unread.
        {"a style nested too deep is skipped", "#/guixml_malformed/",
         R"(<widget type="CButton" style="deep.xml"><geometry left="0" top="0" width="80" height="24"/></widget>)",
         false, false, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuiTestLog log;
        CGuiCreator::setPathToXml(c.folder);
        auto button = std::dynamic_pointer_cast<CButton>(loadXml(c.element));
        CGuiCreator::setPathToXml(CString());
        ASSERT_TRUE(button);
        EXPECT_EQ(button->toggleButton(), c.toggle);
        EXPECT_EQ(button->width(), c.width);
        // The style's normal look is copied to every state; its pressed element adds two
        // primitives to the pressed copy.
        const std::size_t normal = c.styled ? 1 : 0, pressed = c.styled ? 3 : 0;
        EXPECT_EQ(button->drawerByState(CWidget::stNormal)->numPrimitives(), normal);
        EXPECT_EQ(button->drawerByState(CWidget::stFocus)->numPrimitives(), normal);
        EXPECT_EQ(button->drawerByState(CWidget::stDisabled)->numPrimitives(), normal);
        EXPECT_EQ(button->drawerByState(CWidget::stPressed)->numPrimitives(), pressed);
        EXPECT_FALSE(log.contains("style")) << "a style that cannot be used is skipped without a message";
    }
}

class ButtonFonts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string why = fonttest::ensureFontEnvironment();
        if (!why.empty())
            GTEST_SKIP() << why;
    }
};

TEST_F(ButtonFonts, XmlCaptionsPerStateAndToggleFlag)
{
    std::shared_ptr<CWidget> widget = loadXml(R"(<widget type="CButton">
        <flags toggle="true"/>
        <text value="Go" state="default"/>
        <text state="pressed"><color name="red"/></text>
    </widget>)");
    auto button = std::dynamic_pointer_cast<CButton>(widget);
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->toggleButton());
    for (CWidget::States s : {CWidget::stNormal, CWidget::stFocus, CWidget::stPressed, CWidget::stDisabled}) {
        SCOPED_TRACE(int(s));
        EXPECT_EQ(button->textDrawer(s).text(), CString("Go"));
        EXPECT_EQ(button->textDrawer(s).color() == CColorf(1, 0, 0, 1), s == CWidget::stPressed);
    }

    std::shared_ptr<CWidget> plain = loadXml(R"(<widget type="CButton"><flags/></widget>)");
    auto second = std::dynamic_pointer_cast<CButton>(plain);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->toggleButton());
    second->setText(CWidget::stPressed, "P");
    EXPECT_EQ(second->textDrawer(CWidget::stPressed).text(), CString("P"));
    EXPECT_EQ(second->textDrawer(CWidget::stNormal).text(), CString(""));
    second->setText(CWidget::stNormal, "N");
    for (CWidget::States s : {CWidget::stNormal, CWidget::stFocus, CWidget::stPressed, CWidget::stDisabled})
        EXPECT_EQ(second->textDrawer(s).text(), CString("N"));
}

class ButtonWindow : public WidgetWindow
{
};

TEST_F(ButtonWindow, PressDraggedOffDoesNotClickAndAClickOverItDoes)
{
    if (runTool("xdotool", {"version"}) != 0)
        GTEST_SKIP() << "xdotool is not installed";
    auto button = makeButton(false);
    place(button, 20, 100, 60, 30);
    ClickCounter counter(*button);
    const auto moveTo = [this](int x, int y) {
        const QPoint g = global(x, y);
        return runTool("xdotool", {"mousemove", "--sync", QString::number(g.x()), QString::number(g.y())});
    };
    const auto rootSaw = [this](const char* what) {
        for (const std::string& line : root->log)
            if (line.rfind(what, 0) == 0)
                return true;
        return false;
    };

    ASSERT_EQ(moveTo(150, 20), 0);
    ASSERT_EQ(moveTo(50, 115), 0);
    ASSERT_EQ(runTool("xdotool", {"mousedown", "1"}), 0);
    ASSERT_TRUE(waitUntil([&] { return button->state() == CWidget::stPressed; })) << "the press did not arrive";
    ASSERT_EQ(moveTo(120, 60), 0);
    ASSERT_EQ(moveTo(180, 20), 0);
    ASSERT_EQ(runTool("xdotool", {"mouseup", "1"}), 0);
    // A click on the root behind the release proves the release was handled.
    root->log.clear();
    ASSERT_EQ(runTool("xdotool", {"click", "1"}), 0);
    ASSERT_TRUE(waitUntil([&] { return rootSaw("MouseUp") || rootSaw("MouseDblClick"); }))
        << "the later click on the root did not arrive";
    EXPECT_EQ(counter.clicks, 0) << "a press dragged off the button must not click";
    EXPECT_EQ(button->state(), CWidget::stNormal);

    ASSERT_EQ(moveTo(50, 115), 0);
    ASSERT_EQ(runTool("xdotool", {"click", "1"}), 0);
    EXPECT_TRUE(waitUntil([&] { return counter.clicks == 1; }));
    EXPECT_EQ(button->state(), CWidget::stFocus);
}

} // namespace
