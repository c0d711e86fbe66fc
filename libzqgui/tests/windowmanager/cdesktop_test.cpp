// A desktop routes pointer input to one widget: captures first, then picture-in-picture
// widgets, then ordinary ones; it sends leave and enter as the hovered widget changes,
// broadcasts other events through whole trees, and forgets widgets that lists remove.
#include "support/recordingwidget.h"
#include "windowmanager/cdesktop.h"
#include "windowmanager/cwindowmanager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace {

CGuiRect units(float l, float t, float r, float b)
{
    return CGuiRect::fromUnits(l, t, r, b, 1.0f);
}

// One window manager and its desktop with a small tree:
//   root (0,0)-(200,200) holding b (10,10)-(110,110) and c (50,50)-(150,150) above b,
//   and a picture-in-picture widget pip (140,140)-(190,190).
struct DesktopFixture : ::testing::Test
{
    Journal journal;
    std::shared_ptr<CWindowManager> wm = std::make_shared<CWindowManager>();
    std::shared_ptr<CDesktop> desktop = wm->createDesktop();
    std::shared_ptr<RecordingWidget> root = RecordingWidget::make("root", &journal, units(0, 0, 200, 200));
    std::shared_ptr<RecordingWidget> b = RecordingWidget::make("b", &journal, units(10, 10, 110, 110));
    std::shared_ptr<RecordingWidget> c = RecordingWidget::make("c", &journal, units(50, 50, 150, 150));
    std::shared_ptr<RecordingWidget> pip = RecordingWidget::make("pip", &journal, units(140, 140, 190, 190));

    void SetUp() override
    {
        desktop->addWidget(root);
        root->children().addChild(b);
        root->children().addChild(c);
        desktop->addPIP(pip);
        journal.clear();
    }

    void mouse(CGuiEvent::EventType type, int x, int y)
    {
        CMouseEvent e = mouseAt(type, x, y);
        wm->doMouseEvent(&e);
    }
    void wheel(int x, int y)
    {
        CWheelEvent e(0.0f, 120.0f, CPointx<int>(x, y), CMouseEvent::NoButton, 0);
        wm->doMouseEvent(&e);
    }
};

} // namespace

TEST_F(DesktopFixture, PointerInputReachesTheTopmostDeepestWidgetInOrder)
{
    mouse(CGuiEvent::MouseMove, 20, 20);     // into b
    mouse(CGuiEvent::MouseMove, 60, 60);     // c lies above b here
    mouse(CGuiEvent::MouseDown, 60, 60);
    mouse(CGuiEvent::MouseUp, 60, 60);
    mouse(CGuiEvent::MouseClick, 60, 60);
    wheel(20, 20);                           // over b: no leave or enter
    mouse(CGuiEvent::MouseMove, 145, 145);   // the picture-in-picture widget is hit before c
    mouse(CGuiEvent::MouseMove, 180, 20);    // root itself
    mouse(CGuiEvent::MouseMove, 300, 300);   // nothing: root still gets its leave
    EXPECT_EQ(journal, (Journal {"b:Enter", "b:Move", "b:Leave", "c:Enter", "c:Move",
                                 "c:Down", "c:Up", "c:Click", "b:Wheel", "c:Leave", "pip:Enter", "pip:Move",
                                 "pip:Leave", "root:Enter", "root:Move", "root:Leave"}));
    EXPECT_EQ(desktop->hoveredWidget(), nullptr);
}

TEST_F(DesktopFixture, CaptureTakesEveryMouseEventUntilReleased)
{
    mouse(CGuiEvent::MouseMove, 60, 60);
    desktop->lockMouse(b);
    b->setVisible(false);   // a capture holds whatever the widget's state
    mouse(CGuiEvent::MouseDown, 180, 20);
    mouse(CGuiEvent::MouseMove, 500, 500);
    desktop->unlockMouse();
    mouse(CGuiEvent::MouseUp, 60, 60);
    EXPECT_EQ(journal, (Journal {"c:Enter", "c:Move", "c:Leave", "b:Enter", "b:Down", "b:Move", "b:Leave", "c:Enter",
                                 "c:Up"}));

    journal.clear();
    desktop->lockTouch(b);
    CTouchEvent tap(CGuiEvent::TouchTap, CPointx<int>(180, 20));
    wm->doTouchEvent(&tap);
    desktop->lockTouch(nullptr);
    wm->doTouchEvent(&tap);
    EXPECT_EQ(journal, (Journal {"b:TouchTap", "root:TouchTap"}));
}

TEST_F(DesktopFixture, RemovingTheHoveredOrCapturingWidgetForgetsIt)
{
    mouse(CGuiEvent::MouseMove, 60, 60);
    desktop->lockMouse(c);
    desktop->lockTouch(c);
    root->children().removeChild(c);
    EXPECT_EQ(desktop->hoveredWidget(), nullptr);
    EXPECT_EQ(desktop->getMouseWidget(CPointx<int>(60, 60)), b);
    EXPECT_EQ(desktop->getTouchWidget(CPointx<int>(60, 60)), b);
    journal.clear();
    mouse(CGuiEvent::MouseMove, 60, 60);
    EXPECT_EQ(journal, (Journal {"b:Enter", "b:Move"}));

    // An expired reference is cleared by a notice about no widget in particular.
    mouse(CGuiEvent::MouseMove, 180, 20);
    desktop->removeAllWidgets();
    EXPECT_EQ(desktop->numWidgets(), 0u);
    EXPECT_EQ(desktop->hoveredWidget(), nullptr);
}

TEST_F(DesktopFixture, AWidgetRemovingItselfAndItsSiblingMidEventLeavesNothingDangling)
{
    std::weak_ptr<RecordingWidget> weakB = b, weakC = c;
    c->onEvent(CGuiEvent::MouseDown, [this, weakB](RecordingWidget& self, CGuiEvent::EventType) {
        desktop->lockMouse(self.shared_from_this_nothrow());
        root->children().removeChild(self.shared_from_this_nothrow());
        root->children().removeChild(std::static_pointer_cast<CWidget>(weakB.lock()));
    });
    b.reset();
    c.reset();
    mouse(CGuiEvent::MouseMove, 60, 60);
    mouse(CGuiEvent::MouseDown, 60, 60);
    EXPECT_TRUE(weakB.expired());
    EXPECT_TRUE(weakC.expired());
    EXPECT_EQ(desktop->hoveredWidget(), nullptr);
    EXPECT_EQ(desktop->getMouseWidget(CPointx<int>(60, 60)), root);
    mouse(CGuiEvent::MouseUp, 60, 60);
    wm->onUpdate(1.0f);
    EXPECT_EQ(journal, (Journal {"c:Enter", "c:Move", "c:Down", "root:Enter", "root:Up", "root:Update", "pip:Update"}));
}

TEST_F(DesktopFixture, DestroyingTheDesktopFromAWidgetsEventIsSafe)
{
    std::weak_ptr<CDesktop> weakDesktop = desktop;
    c->onEvent(CGuiEvent::MouseDown, [this](RecordingWidget&, CGuiEvent::EventType) {
        wm->removeDesktop(desktop);
        desktop.reset();
    });
    mouse(CGuiEvent::MouseDown, 60, 60);
    EXPECT_TRUE(weakDesktop.expired());
    EXPECT_EQ(wm->desktop(), nullptr);
    EXPECT_EQ(c->desktop(), nullptr);
    EXPECT_EQ(root->parent(), nullptr);
}

TEST_F(DesktopFixture, BroadcastsReachEveryWidgetHiddenOrNotAndDensityIsAdopted)
{
    c->setVisible(false);
    journal.clear();
    CScreenDensityChangedEvent density(2.0f);
    wm->doEvent(&density);
    EXPECT_EQ(journal, (Journal {"root:Density", "b:Density", "c:Density", "pip:Density"}));
    EXPECT_FLOAT_EQ(desktop->screenDensity(), 2.0f);
    EXPECT_FLOAT_EQ(b->screenDensity(), 2.0f);
    EXPECT_EQ(b->width(), 200);   // 100 units at 2.0

    journal.clear();
    wm->onWindowSizeChanged(CSizex<int>(800, 600));
    EXPECT_EQ(journal, (Journal {"root:SurfSize 800x600", "b:SurfSize 800x600", "c:SurfSize 800x600",
                                 "pip:SurfSize 800x600"}));
}

TEST_F(DesktopFixture, PictureInPictureChangesAskForARedraw)
{
    int redraws = 0;
    CSlot slot = wm->signal_needRedraw().connect([&] { ++redraws; });
    auto extra = RecordingWidget::make("extra", &journal);
    desktop->addPIP(extra);
    EXPECT_EQ(redraws, 1);
    desktop->removePIP(extra);
    EXPECT_EQ(redraws, 2);
    EXPECT_EQ(desktop->numPIPs(), 1u);
    desktop->addPIP(nullptr);
    desktop->removePIP(nullptr);
    EXPECT_EQ(redraws, 2);
}

// A hold drops the requests of the thread that holds it, nested or not, and only while it
// lasts; another thread's requests (a decoder's new frame) still pass, and a hold taken on
// that thread meanwhile does not steal the first one's.
TEST_F(DesktopFixture, ARedrawHoldDropsOnlyTheHoldingThreadsRequests)
{
    std::atomic<int> redraws {0};
    CSlot slot = wm->signal_needRedraw().connect([&] { ++redraws; });
    const auto fromOtherThread = [&](bool holdThere) {
        std::thread other([&] {
            const std::optional<CDesktop::RedrawHold> hold =
                holdThere ? std::optional<CDesktop::RedrawHold>(std::in_place, desktop) : std::nullopt;
            desktop->needRedraw();
        });
        other.join();
    };
    {
        const CDesktop::RedrawHold outer(desktop);
        desktop->needRedraw();
        {
            const CDesktop::RedrawHold inner(desktop);
            root->needRedraw();
        }
        desktop->needRedraw();
        EXPECT_EQ(redraws.load(), 0);
        fromOtherThread(false);
        EXPECT_EQ(redraws.load(), 1);
        fromOtherThread(true);
        EXPECT_EQ(redraws.load(), 2);
        desktop->needRedraw();
        EXPECT_EQ(redraws.load(), 2);
    }
    desktop->needRedraw();
    EXPECT_EQ(redraws.load(), 3);
    const CDesktop::RedrawHold none(nullptr);
    desktop->needRedraw();
    EXPECT_EQ(redraws.load(), 4);
}
