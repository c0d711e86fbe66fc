// The popover: the side it picks beside a point over an anchor (with the strict margins of the
// first two sides and the edgeless third), its content following resizes, the fixed-point and
// empty-frame forms, closing by tap or click outside the content, what it draws on the
// OpenGL 2 backend, and under the X server a popover on each side of its anchor closed by a
// click outside while a click on its content leaves it open.
#include "events/ctouchevent.h"
#include "support/ogl2backendfixture.h"
#include "widgets/basicwidgets_support.h"
#include "widgets/cpopover.h"
#include "windowmanager/cdesktop.h"
#include "support/shotfolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace basicwidgets;

namespace {

std::shared_ptr<CWidget> makePlainWidget(int left, int top, int right, int bottom)
{
    auto widget = std::make_shared<CWidget>();
    widget->init();
    widget->setGeometry(CGuiRect(left, top, right, bottom, 1.0f));
    return widget;
}

std::shared_ptr<CPopover> makePopover()
{
    auto popover = std::make_shared<CPopover>();
    popover->init();
    return popover;
}

// Edges in pixels: left, top, right, bottom.
struct Box
{
    int left, top, right, bottom;
    bool operator==(const Box&) const = default;
};

Box boxOf(const CGuiRect& r)
{
    return {r.left(), r.top(), r.right(), r.bottom()};
}

std::ostream& operator<<(std::ostream& out, const Box& b)
{
    return out << "(" << b.left << ", " << b.top << ")-(" << b.right << ", " << b.bottom << ")";
}

// A 400 x 300 window with one desktop; the anchor lies at window (60, 50), inside a root
// widget at (10, 10), so its corner is found through its ancestors.
struct PopoverScene
{
    PopoverScene()
    {
        wm = std::make_shared<CWindowManager>();
        desktop = wm->createDesktop();
        wm->onWindowSizeChanged(CSizex<int>(400, 300));
        root = makePlainWidget(10, 10, 390, 290);
        anchor = makePlainWidget(50, 40, 250, 190);
        root->children().addChild(anchor);
        desktop->addWidget(root);
    }
    // A point given in window pixels, in the anchor's coordinates.
    static CGuiPoint overAnchor(int x, int y) { return CGuiPoint(x - 60, y - 50, 1.0f); }

    std::shared_ptr<CWindowManager> wm;
    std::shared_ptr<CDesktop> desktop;
    std::shared_ptr<CWidget> root;
    std::shared_ptr<CWidget> anchor;
};

TEST(Popover, DrawerDefaults)
{
    CPopoverDrawer drawer;
    EXPECT_EQ(drawer.backgroundColor(), CColorf(1, 0, 0, 1));
    EXPECT_EQ(drawer.shadowColor(), CColorf(0, 0, 0, 0.3f));
    drawer.setShadowColor(CColorf(0, 0, 1, 0.5f));
    EXPECT_EQ(drawer.shadowColor(), CColorf(0, 0, 1, 0.5f));
    auto popover = makePopover();
    ASSERT_TRUE(popover->drawer());
    EXPECT_EQ(boxOf(popover->frameRect()), (Box{0, 0, 0, 0}));
}

TEST(Popover, PlacementBesideTheAnchor)
{
    // A 60 x 30 content makes an 84 x 54 frame. Window point -> content rectangle.
    const struct
    {
        const char* what;
        int x, y;
        int width, height;
        Box content;
    } cases[] = {
        {"below left", 200, 100, 60, 30, {140, 124, 200, 154}},
        {"below right: too close to the left edge", 30, 100, 60, 30, {54, 124, 114, 154}},
        {"above left: too close to the bottom", 200, 250, 60, 30, {140, 220, 200, 250}},
        {"above right: fits nowhere else", 30, 250, 60, 30, {54, 220, 114, 250}},
        // The first two sides need more than 12 pixels to each edge: exactly 12 is refused.
        {"below left ends 12 px from the left edge", 84, 100, 60, 30, {108, 124, 168, 154}},
        {"below left ends 13 px from the left edge", 85, 100, 60, 30, {25, 124, 85, 154}},
        {"below right ending 12 px from the bottom is refused", 30, 222, 60, 30, {54, 192, 114, 222}},
        // The third side may come up to one pixel from the edges.
        {"above left one pixel from the bottom", 200, 287, 60, 30, {140, 257, 200, 287}},
        {"above left touching the bottom", 200, 288, 60, 30, {224, 258, 284, 288}},
        {"a content larger than the window", 100, 100, 500, 400, {124, -300, 624, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PopoverScene scene;
        auto content = makePlainWidget(0, 0, c.width, c.height);
        auto popover = makePopover();
        popover->show(scene.anchor, PopoverScene::overAnchor(c.x, c.y), content);
        EXPECT_EQ(boxOf(content->geometry()), c.content);
        const Box frame = boxOf(popover->frameRect());
        EXPECT_EQ(frame, (Box{c.content.left - 12, c.content.top - 12, c.content.right + 12, c.content.bottom + 12}));
        EXPECT_EQ(boxOf(popover->geometry()), (Box{0, 0, 400, 300})) << "the popover covers the window";
        EXPECT_EQ(scene.desktop->numPIPs(), 1u);
        EXPECT_EQ(content->parent(), popover);
        EXPECT_EQ(popover->anchorWidget(), scene.anchor);
        EXPECT_EQ(popover->contentWidget(), content);
    }
}

TEST(Popover, ResizedContentIsPlacedAgainWithTheShowsPoint)
{
    PopoverScene scene;
    auto content = makePlainWidget(0, 0, 60, 30);
    auto popover = makePopover();
    popover->show(scene.anchor, PopoverScene::overAnchor(200, 100), content);
    content->setSize(CGuiSize(80.0f, 40.0f, 1.0f));
    EXPECT_EQ(boxOf(content->geometry()), (Box{120, 124, 200, 164}));
    // Now too tall for any side: the last one, above and to the right, takes it.
    content->setSize(CGuiSize(80.0f, 170.0f, 1.0f));
    EXPECT_EQ(boxOf(content->geometry()), (Box{224, -70, 304, 100}));

    popover->hide();
    EXPECT_EQ(scene.desktop->numPIPs(), 0u);
    EXPECT_EQ(content->parent(), popover) << "the content stays a child";
    content->setSize(CGuiSize(10.0f, 10.0f, 1.0f));
    EXPECT_EQ(boxOf(content->geometry()), (Box{224, -70, 234, -60})) << "a hidden popover no longer places it";
}

TEST(Popover, ShownAtAWindowPoint)
{
    PopoverScene scene;
    auto content = makePlainWidget(0, 0, 50, 20);
    auto popover = makePopover();
    popover->show(std::shared_ptr<CWindowManager>(), CGuiPoint(10, 10, 1.0f), content);
    popover->show(std::shared_ptr<CWidget>(), CGuiPoint(10, 10, 1.0f), content);
    popover->show(scene.wm, CGuiPoint(10, 10, 1.0f), nullptr);
    EXPECT_EQ(scene.desktop->numPIPs(), 0u) << "null arguments show nothing";

    popover->show(scene.wm, CGuiPoint(30, 40, 1.0f), content);
    EXPECT_EQ(boxOf(content->geometry()), (Box{30, 40, 80, 60})) << "moved, not resized";
    EXPECT_EQ(boxOf(popover->frameRect()), (Box{18, 28, 92, 72}));
    EXPECT_EQ(boxOf(popover->geometry()), (Box{0, 0, 400, 300}));
    EXPECT_EQ(scene.desktop->numPIPs(), 1u);
    EXPECT_FALSE(popover->anchorWidget()) << "this form keeps no references";

    content->setSize(CGuiSize(100.0f, 50.0f, 1.0f));
    EXPECT_EQ(boxOf(content->geometry()), (Box{30, 40, 130, 90})) << "the content is not placed again";
    EXPECT_EQ(boxOf(popover->frameRect()), (Box{18, 28, 142, 102})) << "the frame follows it";

    // The window grows: the popover covers it again, frame and content stay.
    scene.wm->onWindowSizeChanged(CSizex<int>(500, 350));
    EXPECT_EQ(boxOf(popover->geometry()), (Box{0, 0, 500, 350}));
    EXPECT_EQ(boxOf(popover->frameRect()), (Box{18, 28, 142, 102}));
}

TEST(Popover, HideOffAnyDesktopOnlyStopsFollowing)
{
    auto wm = std::make_shared<CWindowManager>();   // no desktop
    wm->onWindowSizeChanged(CSizex<int>(200, 100));
    auto content = makePlainWidget(0, 0, 50, 20);
    auto popover = makePopover();
    popover->show(wm, CGuiPoint(30, 40, 1.0f), content);
    EXPECT_EQ(boxOf(popover->geometry()), (Box{0, 0, 200, 100})) << "laid out though not displayed";
    popover->hide();
    content->setSize(CGuiSize(100.0f, 50.0f, 1.0f));
    EXPECT_EQ(boxOf(popover->frameRect()), (Box{18, 28, 92, 72}));
}

TEST(Popover, EmptyFrameOfAGivenSize)
{
    PopoverScene scene;
    auto popover = makePopover();
    popover->showPopoverWithSize(scene.wm, CGuiPoint(20, 30, 1.0f), CGuiSize(0.0f, 40.0f, 1.0f));
    popover->showPopoverWithSize(scene.wm, CGuiPoint(20, 30, 1.0f), CGuiSize(40.0f, 0.5f, 1.0f));
    popover->showPopoverWithSize(nullptr, CGuiPoint(20, 30, 1.0f), CGuiSize(40.0f, 40.0f, 1.0f));
    EXPECT_EQ(scene.desktop->numPIPs(), 0u) << "a size 0 px wide or high shows nothing";
    popover->showPopoverWithSize(scene.wm, CGuiPoint(20, 30, 1.0f), CGuiSize(40.0f, 50.0f, 1.0f));
    EXPECT_EQ(boxOf(popover->frameRect()), (Box{20, 30, 60, 80}));
    EXPECT_EQ(scene.desktop->numPIPs(), 1u);
}

TEST(Popover, TapOrPressAndReleaseCloseIt)
{
    PopoverScene scene;
    auto content = makePlainWidget(0, 0, 60, 30);
    auto popover = makePopover();
    const CGuiPoint point = PopoverScene::overAnchor(200, 100);

    popover->show(scene.anchor, point, content);
    CMouseEvent up = mouse(CGuiEvent::MouseUp, 5, 5);
    popover->runEvent(&up);
    EXPECT_EQ(scene.desktop->numPIPs(), 1u) << "a release without a press does nothing";
    CWheelEvent wheel(0.0f, 120.0f, CPointx<int>(5, 5), CMouseEvent::NoButton, 0);
    popover->runEvent(&wheel);
    CTouchEvent scroll(CGuiEvent::TouchScrollBegan, CPointx<int>(5, 5));
    popover->runEvent(&scroll);
    EXPECT_EQ(boxOf(popover->geometry()), (Box{0, 0, 400, 300})) << "no zoom or drag by wheel or touch";
    CMouseEvent down = mouse(CGuiEvent::MouseDown, 5, 5);
    popover->runEvent(&down);
    popover->runEvent(&up);
    EXPECT_EQ(scene.desktop->numPIPs(), 0u);

    popover->show(scene.anchor, point, content);
    popover->runEvent(&down);
    popover->show(scene.anchor, point, content);   // showing again forgets the press
    popover->runEvent(&up);
    EXPECT_EQ(scene.desktop->numPIPs(), 1u);

    popover->setPopoverDrawer(nullptr);
    CTouchEvent tap(CGuiEvent::TouchTap, CPointx<int>(5, 5));
    popover->runEvent(&tap);
    EXPECT_EQ(scene.desktop->numPIPs(), 0u) << "a popover without a drawer still closes on a tap";
}

// A content widget that tells when it is destroyed.
struct MortalContent : CWidget
{
    explicit MortalContent(bool* gone) : gone(gone) {}
    ~MortalContent() override { *gone = true; }
    bool* gone;
};

TEST(Popover, HeldOnlyByItsDesktopItHidesItselfSafely)
{
    // No weak reference to the popover stays here, so its memory goes with its last owner.
    PopoverScene scene;
    bool gone = false;
    auto content = std::make_shared<MortalContent>(&gone);
    content->init();
    content->setGeometry(CGuiRect(0, 0, 60, 30, 1.0f));
    auto popover = makePopover();
    popover->show(scene.anchor, PopoverScene::overAnchor(200, 100), content);
    CPopover* raw = popover.get();
    popover.reset();
    content.reset();
    ASSERT_FALSE(gone) << "the desktop holds a shown popover and the popover its content";
    raw->hide();   // drops the desktop's reference from inside the popover
    EXPECT_TRUE(gone);
    EXPECT_EQ(scene.desktop->numPIPs(), 0u);
}

// Draws popovers on the OpenGL 2 backend into a white 64 x 64 target.
class PopoverDrawing : public Ogl2Backend
{
protected:
    void draw(CPopover& popover)
    {
        glClearColor(1, 1, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        popover.onRender(*gc);
    }
    // The colour at (x, y) from the top, within 4 per channel; the blended alpha is not compared.
    bool colourAt(int x, int y, int r, int g, int b)
    {
        const Rgba p = pixelAtTop(x, y);
        return near(p, {r, g, b, p.a}, 4);
    }
};

TEST_F(PopoverDrawing, DimsTheWindowAndFramesTheContent)
{
    auto wm = std::make_shared<CWindowManager>();
    wm->onWindowSizeChanged(CSizex<int>(kSide, kSide));
    auto content = makePlainWidget(0, 0, 20, 16);
    content->setBackgroundColor(CColorf(0, 0, 1, 1));
    auto popover = makePopover();
    popover->show(wm, CGuiPoint(22, 24, 1.0f), content);
    draw(*popover);
    saveShot("popover_gl", grabRgb(), kSide, kSide);
    EXPECT_TRUE(colourAt(2, 2, 178, 178, 178)) << "the window dimmed by 0.3 black";
    EXPECT_TRUE(colourAt(16, 30, 51, 51, 51)) << "the frame's dark grey";
    EXPECT_TRUE(colourAt(30, 30, 0, 0, 255)) << "the content";

    popover->setPopoverDrawer(nullptr);
    draw(*popover);
    EXPECT_TRUE(colourAt(2, 2, 255, 255, 255)) << "no drawer: no dimming";
    EXPECT_TRUE(colourAt(16, 30, 255, 255, 255)) << "no drawer: no frame";
    EXPECT_TRUE(colourAt(30, 30, 0, 0, 255)) << "the content draws itself";
}

class PopoverWindow : public WidgetWindow
{
};

// The fixture's window is 200 x 150 with the green child, the anchor here, at (40, 30). A 30 x 20
// content makes a 54 x 44 frame; each point below leaves room on one side only.
TEST_F(PopoverWindow, BesideItsAnchorOnEachSideAndClosedByAClickOutside)
{
    if (runTool("xdotool", {"version"}) != 0)
        GTEST_SKIP() << "xdotool is not installed";
    const struct
    {
        const char* name;
        int x, y;   // window pixels
        Box content;
    } sides[] = {
        {"below_left", 120, 40, {90, 64, 120, 84}},
        {"below_right", 40, 40, {64, 64, 94, 84}},
        {"above_left", 120, 120, {90, 100, 120, 120}},
        {"above_right", 40, 120, {64, 100, 94, 120}},
    };
    const auto click = [&](int x, int y) {
        return movePointer(x, y) == 0 && runTool("xdotool", {"click", "1"}) == 0;
    };
    for (const auto& side : sides) {
        SCOPED_TRACE(side.name);
        auto content = LogWidget::make(CGuiRect(0, 0, 30, 20, 1.0f), CColorf(0, 0, 1, 1));
        auto popover = makePopover();
        popover->show(child, CGuiPoint(side.x - kChildLeft, side.y - kChildTop, 1.0f), content);
        ASSERT_EQ(boxOf(content->geometry()), side.content);
        const Box& c = side.content;
        // Content blue, the frame's margin dark grey, the window outside dimmed red.
        const bool shown = waitForPixels([&](const QImage& image) {
            return pixelIs(image, (c.left + c.right) / 2, (c.top + c.bottom) / 2, 0, 0, 255)
                   && pixelIs(image, c.left - 6, (c.top + c.bottom) / 2, 51, 51, 51, 4)
                   && pixelIs(image, 3, 3, 178, 0, 0, 4);
        });
        saveShot(grabScreen(), QString("popover_%1.png").arg(side.name));
        ASSERT_TRUE(shown) << "the popover was not drawn there";

        // A click on the content reaches the content and leaves the popover open.
        ASSERT_TRUE(click((c.left + c.right) / 2, (c.top + c.bottom) / 2));
        ASSERT_TRUE(waitUntil([&] {
            return std::any_of(content->log.begin(), content->log.end(),
                               [](const std::string& line) { return line.rfind("MouseUp", 0) == 0; });
        })) << "the click did not reach the content";
        EXPECT_EQ(desktop->numPIPs(), 1u);

        // A click outside the content closes it, and the window is no longer dimmed.
        ASSERT_TRUE(click(3, 3));
        ASSERT_TRUE(waitUntil([&] { return desktop->numPIPs() == 0; })) << "the click outside did not close it";
        EXPECT_TRUE(waitForPixels([](const QImage& image) { return pixelIs(image, 3, 3, 255, 0, 0); }));
    }
}

} // namespace
