// The window manager: desktops and the current one, which desktops get which events, the
// redraw and cursor signals, the display window's size, rendering with the model-view stack,
// and a long run of ticks over a large desktop whose memory stays flat.
#include "render/cdisplaywindow.h"
#include "render/cgraphiccontext.h"
#include "support/fakeproviders.h"
#include "support/recordingwidget.h"
#include "windowmanager/cdesktop.h"
#include "windowmanager/cwindowmanager.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of live heap bytes (its header comes only with clang).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {

CGuiRect units(float l, float t, float r, float b)
{
    return CGuiRect::fromUnits(l, t, r, b, 1.0f);
}

std::size_t allocatedBytes()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

struct WindowManagerTest : ::testing::Test
{
    Journal journal;
    std::shared_ptr<CWindowManager> wm = std::make_shared<CWindowManager>();
    int redraws = 0;
    CSlot redrawSlot = wm->signal_needRedraw().connect([this] { ++redraws; });

    // A desktop named `name` with one full-size widget of the same name.
    std::shared_ptr<CDesktop> desktopWithWidget(const char* name)
    {
        auto d = wm->createDesktop();
        d->setName(name);
        d->addWidget(RecordingWidget::make(name, &journal, units(0, 0, 100, 100)));
        return d;
    }
};

// Notes the translation of the model-view matrix it is drawn with.
class PaintProbe : public RecordingWidget
{
public:
    using RecordingWidget::RecordingWidget;
    static std::shared_ptr<PaintProbe> make(const std::string& name, Journal* journal, const CGuiRect& rect)
    {
        auto w = std::make_shared<PaintProbe>(journal);
        w->init();
        w->setName(CString(name.c_str()));
        w->setGeometry(rect);
        return w;
    }
    std::vector<std::pair<float, float>> drawnAt;

protected:
    void onDraw(CPaintEvent* e) override
    {
        const CMatrix4f mv = e->gc().matrixModelView();
        drawnAt.emplace_back(mv.m[12], mv.m[13]);
        RecordingWidget::onDraw(e);
    }
};

} // namespace

TEST_F(WindowManagerTest, CreatingDesktopsMakesEachCurrentAndOnlyTheCurrentGetsInputTicksAndDrawing)
{
    auto first = desktopWithWidget("first");
    EXPECT_EQ(redraws, 1);
    EXPECT_EQ(wm->desktop(), first);
    EXPECT_EQ(first->windowManager(), wm);
    auto second = desktopWithWidget("second");
    EXPECT_EQ(wm->desktop(), second);
    journal.clear();

    CMouseEvent move = mouseAt(CGuiEvent::MouseMove, 10, 10);
    wm->doMouseEvent(&move);
    CTouchEvent tap(CGuiEvent::TouchTap, CPointx<int>(10, 10));
    wm->doTouchEvent(&tap);
    wm->onUpdate(16.0f);
    CGraphicContext gc;
    wm->onRender(gc);
    CPrefChangedEvent pref;
    wm->doEvent(&pref);
    EXPECT_EQ(journal, (Journal {"second:Enter", "second:Move", "second:TouchTap", "second:Update", "second:Paint",
                                 "first:Pref", "second:Pref"}));

    wm->doEvent(nullptr);
    wm->doMouseEvent(nullptr);
    wm->doTouchEvent(nullptr);
}

TEST_F(WindowManagerTest, RedrawRequestsPassOnlyFromTheCurrentDesktop)
{
    auto first = desktopWithWidget("first");
    auto second = desktopWithWidget("second");
    redraws = 0;
    first->needRedraw();
    EXPECT_EQ(redraws, 0);
    second->needRedraw();
    EXPECT_EQ(redraws, 1);
    second->widgetByOrd(0)->setBackgroundColor(CColorf::red());   // a widget's request climbs too
    EXPECT_EQ(redraws, 2);
    wm->setDesktopCurrent(second);   // the same desktop again still emits
    EXPECT_EQ(redraws, 3);
    wm->needRedraw();
    EXPECT_EQ(redraws, 4);
    wm->needRedaw(nullptr);
    EXPECT_EQ(redraws, 4);
}

TEST_F(WindowManagerTest, ChoosingTheCurrentDesktopByIndexAndName)
{
    auto first = desktopWithWidget("first");
    auto second = desktopWithWidget("second");
    wm->setDesktopCurrent(2ul);
    EXPECT_EQ(wm->desktop(), second);
    wm->setDesktopCurrent(0ul);
    EXPECT_EQ(wm->desktop(), first);
    wm->setDesktopCurrent(CString("second"));
    EXPECT_EQ(wm->desktop(), second);
    const int before = redraws;
    wm->setDesktopCurrent(CString(""));
    wm->setDesktopCurrent(CString("nobody"));
    EXPECT_EQ(wm->desktop(), second);
    EXPECT_EQ(redraws, before);
    EXPECT_EQ(wm->desktop(CString("first")), first);
    EXPECT_EQ(wm->desktop(CString("")), nullptr);
    EXPECT_EQ(wm->desktop(CString("nobody")), nullptr);
}

TEST_F(WindowManagerTest, RemovingDesktops)
{
    auto first = desktopWithWidget("first");
    auto second = desktopWithWidget("second");
    redraws = 0;
    wm->removeDesktop(second);
    EXPECT_EQ(wm->desktop(), nullptr);
    EXPECT_EQ(redraws, 1);
    EXPECT_EQ(wm->numDesktopEntries(), 1u);
    second->needRedraw();   // disconnected
    EXPECT_EQ(redraws, 1);
    wm->removeDesktop(second);
    wm->removeDesktop(nullptr);
    EXPECT_EQ(wm->numDesktopEntries(), 1u);

    auto third = desktopWithWidget("third");
    std::weak_ptr<CDesktop> weakFirst = first;
    first.reset();
    third.reset();
    redraws = 0;
    wm->removeAllDesktops();
    EXPECT_EQ(redraws, 1);
    EXPECT_TRUE(weakFirst.expired());
    EXPECT_EQ(wm->numDesktopEntries(), 2u);   // the entries stay, empty
    journal.clear();
    CPrefChangedEvent pref;
    wm->doEvent(&pref);
    wm->resetAllObjects();
    wm->onUpdate(1.0f);
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(wm->desktop(CString("third")), nullptr);
    wm->setDesktopCurrent(0ul);
    EXPECT_EQ(wm->desktop(), nullptr);
}

TEST_F(WindowManagerTest, DisplayWindowSizeReachesEveryDesktopAndDensityFallsBackToOne)
{
    desktopWithWidget("first");
    desktopWithWidget("second");
    EXPECT_FLOAT_EQ(wm->screenDensity(), 1.0f);
    EXPECT_EQ(wm->windowSize(), CSizex<int>(0, 0));

    auto display = std::make_shared<CDisplayWindow>();
    display->setScreenDensityFactor(2.0f);
    display->onSurfaceSizeChanged(320, 240);
    wm->setDisplayWindow(display);
    EXPECT_EQ(wm->windowSize(), CSizex<int>(320, 240));
    EXPECT_FLOAT_EQ(wm->screenDensity(), 2.0f);
    journal.clear();
    display->onSurfaceSizeChanged(640, 480);
    EXPECT_EQ(wm->windowSize(), CSizex<int>(640, 480));
    EXPECT_EQ(journal, (Journal {"first:SurfSize 640x480", "second:SurfSize 640x480"}));

    // Only the latest display window is followed.
    auto other = std::make_shared<CDisplayWindow>();
    wm->setDisplayWindow(other);
    journal.clear();
    display->onSurfaceSizeChanged(1, 1);
    EXPECT_TRUE(journal.empty());
    other.reset();
    EXPECT_EQ(wm->display(), nullptr);
    EXPECT_FLOAT_EQ(wm->screenDensity(), 1.0f);
    wm->onRender();   // no display: nothing
}

TEST_F(WindowManagerTest, CursorRequestsAreEmittedEveryTime)
{
    auto d = desktopWithWidget("d");
    std::vector<int> cursors;
    CSlot slot = wm->signal_setMouseCursor().connect([&](CWindowManager::MouseCursor c) { cursors.push_back(c); });
    EXPECT_EQ(wm->mouseCursor(), CWindowManager::mcArrow);
    d->widgetByOrd(0)->setMouseCursor(CWindowManager::MouseCursor(3));
    wm->setMouseCursor(CWindowManager::MouseCursor(3));
    EXPECT_EQ(cursors, (std::vector<int> {3, 3}));
    EXPECT_EQ(wm->mouseCursor(), 3);
}

TEST_F(WindowManagerTest, RenderingTranslatesEachWidgetAndRestoresTheModelView)
{
    FakeCalls calls;
    CGraphicContext gc(std::make_shared<FakeGcProvider>(&calls));
    gc.onSurfaceSizeChanged(400, 200);
    gc.setMatrixModelView(CMatrix4f::makeTranslate(7.0f, 7.0f, 0.0f));

    auto d = wm->createDesktop();
    auto root = PaintProbe::make("root", &journal, units(100, 50, 300, 150));
    auto child = PaintProbe::make("child", &journal, units(20, 10, 40, 30));
    auto hidden = PaintProbe::make("hidden", &journal, units(0, 0, 10, 10));
    auto pip = PaintProbe::make("pip", &journal, units(0, 0, 10, 10));
    root->children().addChild(child);
    root->children().addChild(hidden);
    hidden->setVisible(false);
    d->addWidget(root);
    d->addPIP(pip);
    journal.clear();

    wm->onRender(gc);
    EXPECT_EQ(journal, (Journal {"root:Paint", "child:Paint", "pip:Paint"}));
    // Pixels over the longer window side, starting from the identity.
    ASSERT_EQ(root->drawnAt.size(), 1u);
    EXPECT_FLOAT_EQ(root->drawnAt[0].first, 0.25f);
    EXPECT_FLOAT_EQ(root->drawnAt[0].second, 0.125f);
    ASSERT_EQ(child->drawnAt.size(), 1u);
    EXPECT_FLOAT_EQ(child->drawnAt[0].first, 0.3f);
    EXPECT_FLOAT_EQ(child->drawnAt[0].second, 0.15f);
    EXPECT_TRUE(hidden->drawnAt.empty());
    EXPECT_EQ(gc.matrixModelView(), CMatrix4f::makeTranslate(7.0f, 7.0f, 0.0f));
}

TEST_F(WindowManagerTest, DestructionClearsTheCurrentDesktopAndReleasesEveryWidget)
{
    RecordingWidget::liveCount() = 0;
    auto d = desktopWithWidget("d");
    std::weak_ptr<CDesktop> weak = d;
    d.reset();
    redraws = 0;
    wm.reset();
    EXPECT_EQ(redraws, 1);
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(RecordingWidget::liveCount(), 0);
}

// 1,000 widgets (100 top-level ones with nine children each) ticked, hovered and drawn for
// 1,000 frames: after the first frames neither the number of widgets nor the allocated
// bytes grow.
TEST_F(WindowManagerTest, LargeDesktopOverManyFramesKeepsMemoryFlat)
{
    RecordingWidget::liveCount() = 0;
    auto d = wm->createDesktop();
    for (int i = 0; i < 100; ++i) {
        auto top = RecordingWidget::make("top", nullptr, units(float(i % 10) * 40, float(i / 10) * 40,
                                                                float(i % 10) * 40 + 40, float(i / 10) * 40 + 40));
        for (int j = 0; j < 9; ++j)
            top->children().addChild(
                RecordingWidget::make("leaf", nullptr, units(float(j % 3) * 12, float(j / 3) * 12,
                                                             float(j % 3) * 12 + 10, float(j / 3) * 12 + 10)));
        d->addWidget(top);
    }
    ASSERT_EQ(RecordingWidget::liveCount(), 1000);
    FakeCalls calls;
    CGraphicContext gc(std::make_shared<FakeGcProvider>(&calls));
    gc.onSurfaceSizeChanged(400, 400);

    const auto frame = [&](int n) {
        wm->onUpdate(16.0f);
        CMouseEvent move = mouseAt(CGuiEvent::MouseMove, (n * 7) % 400, (n * 13) % 400);
        wm->doMouseEvent(&move);
        wm->onRender(gc);
        calls.log.clear();
    };
    for (int n = 0; n < 10; ++n)
        frame(n);
    const std::size_t settled = allocatedBytes();
    for (int n = 10; n < 1000; ++n)
        frame(n);
    const std::size_t after = allocatedBytes();

    EXPECT_EQ(RecordingWidget::liveCount(), 1000);
    auto first = std::static_pointer_cast<RecordingWidget>(d->widgetByOrd(0));
    EXPECT_EQ(first->updates, 1000);
    auto leaf = std::static_pointer_cast<RecordingWidget>(d->widgetByOrd(99)->children().child(8));
    EXPECT_EQ(leaf->updates, 1000);
    // Allowance for allocator bookkeeping; a leak of one small block per widget and frame
    // would add tens of megabytes.
    EXPECT_LT(after, settled + 64 * 1024) << "settled " << settled << " after " << after;

    first.reset();
    leaf.reset();
    d.reset();
    wm.reset();
    EXPECT_EQ(RecordingWidget::liveCount(), 0);
}
