// The splitter: the panels' rectangles by orientation, density and slider position (to the
// limits and beyond), a hidden panel giving its room to the other, panels from XML and code,
// and under the X server the slider moved to its limits on screen while a mouse drag over
// the gap leaves it where it is.
#include "common/cguiclassfabric.h"
#include "widgets/basicwidgets_support.h"
#include "widgets/csplitter.h"
#include "windowmanager/cdesktop.h"
#include "support/shotfolder.h"

#include <gtest/gtest.h>

#include <tinyxml.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace basicwidgets;

namespace {

std::shared_ptr<CWidget> makePanel()
{
    auto panel = std::make_shared<CWidget>();
    panel->init();
    return panel;
}

// A splitter with two panels among its children.
struct SplitterWithPanels
{
    SplitterWithPanels()
    {
        splitter = std::make_shared<CSplitter>();
        splitter->init();
        left = makePanel();
        right = makePanel();
        splitter->setLeftPanel(left);
        splitter->setRightPanel(right);
        splitter->children().addChild(left);
        splitter->children().addChild(right);
    }
    std::shared_ptr<CSplitter> splitter;
    std::shared_ptr<CWidget> left;
    std::shared_ptr<CWidget> right;
};

// A rectangle's edges in pixels, as floats: left, top, right, bottom.
struct Edges
{
    float left, top, right, bottom;
    bool operator==(const Edges&) const = default;
};

Edges edgesOf(const CWidget& widget)
{
    const CGuiRect g = widget.geometry();
    const float d = g.densityFactor();
    return {g.unitsLeft() * d, g.unitsTop() * d, g.unitsRight() * d, g.unitsBottom() * d};
}

std::ostream& operator<<(std::ostream& out, const Edges& e)
{
    return out << "(" << e.left << ", " << e.top << ", " << e.right << ", " << e.bottom << ")";
}

TEST(Splitter, Defaults)
{
    auto splitter = std::make_shared<CSplitter>();
    splitter->init();
    EXPECT_EQ(splitter->orientation(), CWidget::horizontal);
    EXPECT_FLOAT_EQ(splitter->sliderPosition(), 0.5f);
    EXPECT_TRUE(splitter->normalizedPosition());
    EXPECT_EQ(splitter->sliderThickness(), 3);
    EXPECT_FALSE(splitter->leftPanel());
    EXPECT_FALSE(splitter->rightPanel());
    splitter->setGeometry(CGuiRect(0, 0, 200, 100, 1.0f));
    splitter->layoutPanels();   // nothing to lay out
}

TEST(Splitter, PanelRectanglesBySliderPosition)
{
    // A slider beyond the far edge is lowered to the extent, so the second panel would start
    // past the edge; the geometry's minimum of 0 turns such rectangles empty.
    const struct
    {
        CWidget::Orientation orientation;
        float density;
        int width, height;   // pixels
        float position;
        bool normalized;
        Edges first, second;
    } cases[] = {
        {CWidget::horizontal, 1.0f, 200, 100, 0.5f, true, {0, 0, 98.5f, 100}, {101, 0, 200, 100}},
        {CWidget::horizontal, 2.0f, 400, 100, 0.5f, true, {0, 0, 197, 100}, {203, 0, 400, 100}},
        {CWidget::vertical, 1.0f, 200, 100, 0.25f, true, {0, 0, 200, 23.5f}, {0, 26, 200, 100}},
        {CWidget::horizontal, 1.0f, 200, 100, 60.0f, false, {0, 0, 58.5f, 100}, {61, 0, 200, 100}},
        // The limits: the near edge, the far edge, and pixel positions beyond them.
        {CWidget::horizontal, 1.0f, 200, 100, 0.0f, true, {0, 0, 0, 100}, {1, 0, 200, 100}},
        {CWidget::horizontal, 1.0f, 200, 100, 1.0f, true, {0, 0, 198.5f, 100}, {201, 0, 201, 100}},
        {CWidget::horizontal, 1.0f, 200, 100, 500.0f, false, {0, 0, 198.5f, 100}, {201, 0, 201, 100}},
        {CWidget::vertical, 1.0f, 200, 100, 500.0f, false, {0, 0, 200, 98.5f}, {0, 101, 200, 101}},
        {CWidget::horizontal, 1.0f, 200, 100, -10.0f, false, {0, 0, 0, 100}, {-8, 0, 200, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "orientation " << c.orientation << " density " << c.density
                                        << " position " << c.position << (c.normalized ? " normalized" : " px"));
        auto desktop = std::make_shared<CDesktop>();
        desktop->setScreenDensity(c.density);
        SplitterWithPanels s;
        desktop->addWidget(s.splitter);
        s.splitter->setOrientation(c.orientation);
        s.splitter->setGeometry(CGuiRect(0, 0, c.width, c.height, c.density));
        s.splitter->setSliderPosition(c.position, c.normalized);
        EXPECT_EQ(edgesOf(*s.left), c.first);
        EXPECT_EQ(edgesOf(*s.right), c.second);
        if (!c.normalized) {
            EXPECT_FLOAT_EQ(s.splitter->calcSliderPosition(),
                            std::min(c.position, float(c.orientation == CWidget::horizontal ? c.width : c.height)));
        }
    }
}

TEST(Splitter, AHiddenPanelGivesItsRoomToTheOther)
{
    SplitterWithPanels s;
    s.splitter->setGeometry(CGuiRect(0, 0, 200, 100, 1.0f));
    const Edges split = edgesOf(*s.left);
    EXPECT_EQ(split, (Edges{0, 0, 98.5f, 100})) << "a size change lays the panels out";

    s.right->setVisible(false);
    EXPECT_EQ(edgesOf(*s.left), (Edges{0, 0, 200, 100}));
    EXPECT_EQ(edgesOf(*s.right), (Edges{101, 0, 200, 100})) << "the hidden panel is not touched";
    s.right->setVisible(true);
    EXPECT_EQ(edgesOf(*s.left), split);

    s.left->setVisible(false);
    EXPECT_EQ(edgesOf(*s.right), (Edges{0, 0, 200, 100}));
    s.right->setVisible(false);
    s.splitter->setSliderPosition(0.25f, true);
    EXPECT_EQ(edgesOf(*s.right), (Edges{0, 0, 200, 100})) << "with no panel shown nothing moves";
}

TEST(Splitter, PanelsSetFromCode)
{
    auto splitter = std::make_shared<CSplitter>();
    splitter->init();
    splitter->setGeometry(CGuiRect(0, 0, 200, 100, 1.0f));
    auto outside = makePanel();
    splitter->setLeftPanel(outside);
    splitter->setSliderPosition(0.5f, true);
    EXPECT_EQ(edgesOf(*outside), (Edges{0, 0, 200, 100})) << "a panel that is no child still gets its rectangle";
    EXPECT_EQ(splitter->children().numChildren(), 0u);

    // A replaced panel is no longer followed: showing or hiding it lays nothing out.
    auto replacement = makePanel();
    auto right = makePanel();
    splitter->setLeftPanel(replacement);
    splitter->setRightPanel(right);
    splitter->setSliderPosition(0.5f, true);
    EXPECT_EQ(edgesOf(*replacement), (Edges{0, 0, 98.5f, 100}));
    replacement->setGeometry(CGuiRect(5, 5, 6, 6, 1.0f));
    outside->setVisible(false);
    EXPECT_EQ(edgesOf(*replacement), (Edges{5, 5, 6, 6}));
    right->setVisible(false);
    EXPECT_EQ(edgesOf(*replacement), (Edges{0, 0, 200, 100})) << "the new panel is followed";

    // A destroyed panel counts as absent.
    right->setVisible(true);
    replacement.reset();
    EXPECT_FALSE(splitter->leftPanel());
    splitter->setSliderPosition(0.3f, true);
    EXPECT_EQ(edgesOf(*right), (Edges{0, 0, 200, 100}));
    splitter->setRightPanel(nullptr);
    EXPECT_FALSE(splitter->rightPanel());
    right->setVisible(false);   // no longer followed
}

TEST(Splitter, FromXml)
{
    CWidget::registerInFabric();
    auto splitter = std::dynamic_pointer_cast<CSplitter>(loadXml(R"(<widget type="CSplitter" name="split">
        <geometry left="0" top="0" width="200" height="100"/>
        <orientation value="vertical"/>
        <orientation value="diagonal"/>
        <leftPanel><widget type="CWidget" name="top"/><widget type="CWidget" name="ignored"/></leftPanel>
        <rightPanel><widget type="CWidget" name="bottom"/></rightPanel>
        <rightPanel><!-- not a widget --><widget type="CWidget" name="after a comment"/></rightPanel>
    </widget>)"));
    ASSERT_TRUE(splitter);
    EXPECT_EQ(splitter->orientation(), CWidget::vertical) << "an unknown word keeps the orientation";
    ASSERT_TRUE(splitter->leftPanel());
    ASSERT_TRUE(splitter->rightPanel());
    EXPECT_EQ(splitter->leftPanel()->name(), CString("top"));
    EXPECT_EQ(splitter->rightPanel()->name(), CString("bottom")) << "a first node that makes no widget changes nothing";
    EXPECT_EQ(splitter->children().numChildren(), 2u);
    EXPECT_FALSE(splitter->widgetByName("ignored"));
    EXPECT_EQ(edgesOf(*splitter->leftPanel()), (Edges{0, 0, 200, 48.5f})) << "laid out after reading";
    EXPECT_EQ(edgesOf(*splitter->rightPanel()), (Edges{0, 51, 200, 100}));
}

// Records the types of the events that reach a widget.
struct SplitterEventLog : CCallableObject<CDummy>
{
    void filter(std::shared_ptr<CWidget>, CGuiEvent* event)
    {
        if (event)
            types.push_back(event->eventType());
    }
    bool saw(CGuiEvent::EventType type) const { return std::find(types.begin(), types.end(), type) != types.end(); }
    std::vector<CGuiEvent::EventType> types;
};

class SplitterWindow : public WidgetWindow
{
};

TEST_F(SplitterWindow, SliderAtItsLimitsOnScreenAndNoMouseDragging)
{
    if (runTool("xdotool", {"version"}) != 0)
        GTEST_SKIP() << "xdotool is not installed";
    constexpr int kLeft = 20, kTop = 20, kW = 160, kH = 100;
    SplitterWithPanels s;
    s.left->setBackgroundColor(CColorf(0, 0, 1, 1));
    s.right->setBackgroundColor(CColorf(1, 1, 0, 1));
    s.splitter->setBackgroundColor(CColorf(1, 1, 1, 1));   // shows in the gap
    place(s.splitter, kLeft, kTop, kW, kH);
    SplitterEventLog events;
    s.splitter->installEventFilter(&events, &SplitterEventLog::filter);

    // The colour at a splitter pixel x, mid-height: 'b' first panel, 'y' second, 'w' the gap.
    const auto colourAt = [&](const QImage& image, int x) {
        const int wx = kLeft + x, wy = kTop + kH / 2;
        if (pixelIs(image, wx, wy, 0, 0, 255))
            return 'b';
        if (pixelIs(image, wx, wy, 255, 255, 0))
            return 'y';
        if (pixelIs(image, wx, wy, 255, 255, 255))
            return 'w';
        return '?';
    };
    const auto shows = [&](std::vector<std::pair<int, char>> expected) {
        return waitForPixels([&](const QImage& image) {
            for (const auto& [x, colour] : expected)
                if (colourAt(image, x) != colour)
                    return false;
            return true;
        });
    };
    const bool split = shows({{0, 'b'}, {77, 'b'}, {79, 'w'}, {81, 'y'}, {159, 'y'}});
    saveShot(grabScreen(), "splitter.png");
    ASSERT_TRUE(split) << "the even split";

    // A mouse drag from the gap towards the window's right edge: the press reaches the
    // splitter, which has no input handling, so the split stays.
    ASSERT_EQ(movePointer(kLeft + 79, kTop + kH / 2), 0);
    ASSERT_EQ(runTool("xdotool", {"mousedown", "1"}), 0);
    ASSERT_EQ(movePointer(kLeft + kW + 15, kTop + kH / 2), 0);
    ASSERT_EQ(runTool("xdotool", {"mouseup", "1"}), 0);
    const auto released = [&] {
        return std::any_of(root->log.begin(), root->log.end(),
                           [](const std::string& line) { return line.rfind("MouseUp", 0) == 0; });
    };
    ASSERT_TRUE(waitUntil(released)) << "the release did not arrive";
    EXPECT_TRUE(events.saw(CGuiEvent::MouseDown)) << "the press was not on the splitter";
    EXPECT_FLOAT_EQ(s.splitter->sliderPosition(), 0.5f);
    EXPECT_TRUE(shows({{77, 'b'}, {79, 'w'}, {81, 'y'}}));

    // The slider set from code to each limit and past it.
    const struct
    {
        float position;
        bool normalized;
        std::vector<std::pair<int, char>> expected;
    } limits[] = {
        {0.0f, true, {{0, 'w'}, {1, 'y'}, {159, 'y'}}},
        {1.0f, true, {{0, 'b'}, {157, 'b'}, {159, 'w'}}},
        {1000.0f, false, {{0, 'b'}, {157, 'b'}, {159, 'w'}}},
        {-50.0f, false, {{0, 'y'}, {159, 'y'}}},
        {40.0f, false, {{37, 'b'}, {39, 'w'}, {41, 'y'}}},
    };
    for (const auto& limit : limits) {
        SCOPED_TRACE(limit.position);
        s.splitter->setSliderPosition(limit.position, limit.normalized);
        EXPECT_TRUE(shows(limit.expected));
    }
}

} // namespace
