// The widget base: dispatch of every event type to one handler, event filters, geometry
// rules (clamping, change detection, layout hand-off), hit testing, coordinates, z-order,
// density adoption and the tree's weak back references.
#include "support/guitestlog.h"
#include "support/recordingwidget.h"
#include "windowmanager/cdesktop.h"
#include "windowmanager/cwindowmanager.h"

#include <gtest/gtest.h>

namespace {

// A filter object that records what it sees and accepts events of one type.
class Filter : public CCallableObject<CDummy>
{
public:
    Filter(Journal* journal, std::string name, CGuiEvent::EventType accepts)
        : m_journal(journal), m_name(std::move(name)), m_accepts(accepts)
    {
    }
    void filter(std::shared_ptr<CWidget> widget, CGuiEvent* e)
    {
        m_journal->push_back(m_name + ":" + std::to_string(int(e->eventType())) + (widget ? "" : " (no widget)"));
        if (e->eventType() == m_accepts)
            e->accept();
    }

private:
    Journal* m_journal;
    std::string m_name;
    CGuiEvent::EventType m_accepts;
};

// A layout that records the rectangles it is given and reports fixed sizes.
class RecordingLayout : public CLayout
{
public:
    CSizex<int> minimum {0, 0};
    CSizex<int> preferred {0, 0};
    std::vector<CRectx<int>> runs;

    CSizex<int> minimumSize() const override { return minimum; }
    CSizex<int> maximumSize() const override { return CSizex<int>(2147483647, 2147483647); }
    CSizex<int> preferredSize() const override { return preferred; }
    void updateLayout(const CRectx<int>& rect) override
    {
        runs.push_back(rect);
        for (std::size_t i = 0; i < numItems(); ++i)
            itemAt(i).setGeometry(rect);
    }
};

CGuiRect units(float l, float t, float r, float b)
{
    return CGuiRect::fromUnits(l, t, r, b, 1.0f);
}

} // namespace

TEST(Widget, EveryEventTypeReachesExactlyItsHandler)
{
    Journal journal;
    auto w = RecordingWidget::make("w", &journal);
    journal.clear();
    struct Case
    {
        CGuiEvent::EventType type;
        const char* handler;
    } cases[] = {
        {CGuiEvent::MouseMove, "w:Move"},         {CGuiEvent::MouseDown, "w:Down"},
        {CGuiEvent::MouseUp, "w:Up"},             {CGuiEvent::MouseClick, "w:Click"},
        {CGuiEvent::MouseDblClick, "w:DblClick"}, {CGuiEvent::MouseEnter, "w:Enter"},
        {CGuiEvent::MouseLeave, "w:Leave"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handler);
        journal.clear();
        CMouseEvent e = mouseAt(c.type, 0, 0);
        w->runEvent(&e);
        EXPECT_EQ(journal, Journal {c.handler});
    }
    const std::pair<std::shared_ptr<CGuiEvent>, const char*> others[] = {
        {std::make_shared<CUpdateEvent>(5.0f), "w:Update"},
        {std::make_shared<CResetEvent>(), "w:Reset"},
        {std::make_shared<CPrefChangedEvent>(), "w:Pref"},
        {std::make_shared<CLanguageChangedEvent>(), "w:Language"},
        {std::make_shared<CSurfSizeChangedEvent>(640, 480), "w:SurfSize 640x480"},
        {std::make_shared<CSizeChangedEvent>(CGuiSize()), "w:SizeChanged"},
        {std::make_shared<CScreenDensityChangedEvent>(1.0f), "w:Density"},
        {std::make_shared<CWheelEvent>(0.0f, 120.0f, CPointx<int>(), CMouseEvent::NoButton, 0), "w:Wheel"},
        {std::make_shared<CTouchEvent>(CGuiEvent::TouchTap, CPointx<int>()), "w:TouchTap"},
        {std::make_shared<CTouchEventScale>(CGuiEvent::TouchScale, CPointx<int>(), 2.0f), "w:TouchScale"},
    };
    for (const auto& [event, handler] : others) {
        SCOPED_TRACE(handler);
        journal.clear();
        w->runEvent(event.get());
        EXPECT_EQ(journal, Journal {handler});
    }

    // A drag type carried by a plain mouse event arrives as null; unknown types go nowhere.
    journal.clear();
    CMouseEvent notADrag = mouseAt(CGuiEvent::MouseDrag, 0, 0);
    w->runEvent(&notADrag);
    CGuiEvent unknown;
    w->runEvent(&unknown);
    w->runEvent(nullptr);
    EXPECT_EQ(journal, Journal {"w:Drag(null)"});
}

TEST(Widget, FilterThatAcceptsStopsLaterFiltersAndTheHandler)
{
    Journal journal;
    auto w = RecordingWidget::make("w", &journal);
    auto first = std::make_unique<Filter>(&journal, "first", CGuiEvent::MouseDown);
    Filter second(&journal, "second", CGuiEvent::Unknown);
    w->installEventFilter(first.get(), &Filter::filter);
    w->installEventFilter(&second, &Filter::filter);
    journal.clear();

    CMouseEvent down = mouseAt(CGuiEvent::MouseDown, 0, 0);
    w->runEvent(&down);
    CMouseEvent up = mouseAt(CGuiEvent::MouseUp, 0, 0);
    w->runEvent(&up);
    EXPECT_EQ(journal, (Journal {"first:19", "first:20", "second:20", "w:Up"}));

    // A filter whose object died is inert; the others go on.
    first.reset();
    journal.clear();
    CMouseEvent again = mouseAt(CGuiEvent::MouseDown, 0, 0);
    w->runEvent(&again);
    EXPECT_EQ(journal, (Journal {"second:19", "w:Down"}));
}

TEST(Widget, MinimumAndMaximumClampTheGeometryAndChangesAreSignalledOnce)
{
    Journal journal;
    auto w = RecordingWidget::make("w", &journal);
    w->journalOnly({CGuiEvent::SizeChanged});
    int geometrySignals = 0;
    CSlot slot = w->signalGeometryChanged().connect([&] { ++geometrySignals; });
    w->setMinimumSize(CGuiSize(50.0f, 50.0f, 1.0f));
    journal.clear();

    w->setGeometry(units(5, 5, 15, 15));
    EXPECT_FLOAT_EQ(w->geometry().unitsRight(), 55.0f);
    EXPECT_FLOAT_EQ(w->geometry().unitsBottom(), 55.0f);
    EXPECT_EQ(journal, Journal {"w:SizeChanged"});
    EXPECT_EQ(geometrySignals, 1);

    // Clamped back to the same rectangle: still a change, since it differs from what was set.
    w->setGeometry(units(5, 5, 15, 15));
    EXPECT_EQ(geometrySignals, 2);
    // Exactly the current rectangle (within 1e-6): no event, no signal.
    w->setGeometry(units(5, 5, 55, 55));
    EXPECT_EQ(geometrySignals, 2);
    EXPECT_EQ(journal.size(), 2u);

    // The default maximum is 100000; -1 removes it; a minimum above the maximum gives the maximum.
    w->setGeometry(units(0, 0, 200000, 10));
    EXPECT_FLOAT_EQ(w->geometry().unitsRight(), 100000.0f);
    w->setMaximumSize(CGuiSize::fromUnits(-1.0f, -1.0f, 1.0f));
    w->setGeometry(units(0, 0, 200000, 10));
    EXPECT_FLOAT_EQ(w->geometry().unitsRight(), 200000.0f);
    w->setMinAndMaxSize(CGuiSize(80.0f, 80.0f, 1.0f), CGuiSize(60.0f, 60.0f, 1.0f));
    EXPECT_FLOAT_EQ(w->geometry().unitsRight() - w->geometry().unitsLeft(), 60.0f);
    EXPECT_FLOAT_EQ(w->geometry().unitsBottom() - w->geometry().unitsTop(), 60.0f);
}

TEST(Widget, PreferredSizeIsBoundedAndNoMaximumMeansUnbounded)
{
    Journal journal;
    auto w = RecordingWidget::make("w", &journal);
    std::vector<float> signalled;
    CSlot slot = w->signalPreferredSizeChanged().connect([&](CGuiSize s) { signalled.push_back(s.unitsWidth()); });
    w->setMinAndMaxSize(CGuiSize(10.0f, 10.0f, 1.0f), CGuiSize(100.0f, 100.0f, 1.0f));
    w->setPreferredSize(CGuiSize(500.0f, 5.0f, 1.0f));
    EXPECT_FLOAT_EQ(w->preferredSize().unitsWidth(), 100.0f);
    EXPECT_FLOAT_EQ(w->preferredSize().unitsHeight(), 10.0f);

    w->setMaximumSize(CGuiSize::fromUnits(-1.0f, -1.0f, 1.0f));
    w->setPreferredSize(CGuiSize(500.0f, 300.0f, 1.0f));
    EXPECT_FLOAT_EQ(w->preferredSize().unitsWidth(), 500.0f);
    EXPECT_FLOAT_EQ(w->preferredSize().unitsHeight(), 300.0f);
    EXPECT_EQ(signalled, (std::vector<float> {100.0f, 500.0f}));
}

TEST(Widget, LayoutIsToldTheGeometryEveryTimeAndAParentUpdatingLaysOutItsChildInstead)
{
    Journal journal;
    auto parent = RecordingWidget::make("parent", &journal);
    auto parentLayout = std::make_shared<RecordingLayout>();
    parent->setLayout(parentLayout);
    EXPECT_EQ(parentLayout->parent().widget(), parent);

    parent->setGeometry(units(0, 0, 40, 30));
    parent->setGeometry(units(0, 0, 40, 30));
    ASSERT_EQ(parentLayout->runs.size(), 2u);
    EXPECT_EQ(parentLayout->runs[1], CRectx<int>(0, 40, 0, 30));

    auto child = RecordingWidget::make("child", &journal);
    auto childLayout = std::make_shared<RecordingLayout>();
    child->setLayout(childLayout);
    auto grandchild = RecordingWidget::make("grandchild", &journal);
    childLayout->addItem(std::static_pointer_cast<CWidget>(grandchild));
    EXPECT_EQ(grandchild->parentLayout(), childLayout);
    parent->children().addChild(child);
    parentLayout->addItem(std::static_pointer_cast<CWidget>(child));

    // The child asks its parent, whose layout places the child, which lays out its own layout.
    parentLayout->runs.clear();
    childLayout->runs.clear();
    EXPECT_TRUE(child->updateLayout());
    EXPECT_EQ(parentLayout->runs.size(), 1u);
    EXPECT_EQ(child->geometry().right(), 40);
    EXPECT_FALSE(childLayout->runs.empty());

    // With the child's minimum from its layout, the parent's layout items ask for more.
    childLayout->minimum = CSizex<int>(70, 5);
    EXPECT_EQ(child->minimumSize().width(), 70);

    // setPreferredSize on a widget with a layout is reported, and the layout's size wins.
    GuiTestLog log;
    childLayout->preferred = CSizex<int>(33, 44);
    child->setPreferredSize(CGuiSize(1.0f, 1.0f, 1.0f));
    EXPECT_TRUE(log.contains("Assertion failed: !m_layout.get()"));
    EXPECT_EQ(child->preferredSize().width(), 33);

    child->setLayout(nullptr);
    EXPECT_TRUE(childLayout->parent().isEmpty());
}

TEST(Widget, AChildPlacedWhileItsParentUpdatesLaysOutItsOwnLayoutInsteadOfRecursing)
{
    Journal journal;
    auto parent = RecordingWidget::make("parent", &journal, units(0, 0, 40, 30));
    auto parentLayout = std::make_shared<RecordingLayout>();
    parent->setLayout(parentLayout);
    auto child = RecordingWidget::make("child", &journal);
    auto childLayout = std::make_shared<RecordingLayout>();
    child->setLayout(childLayout);
    auto grandchild = RecordingWidget::make("grandchild", &journal);
    childLayout->addItem(std::static_pointer_cast<CWidget>(grandchild));
    parent->children().addChild(child);
    parentLayout->addItem(std::static_pointer_cast<CWidget>(child));
    parentLayout->runs.clear();

    // The parent's layout gives the child a new rectangle; the child's own layout runs once
    // from its geometry and once from its own update, whose question to the busy parent
    // is answered with false.
    EXPECT_TRUE(parent->updateLayout());
    EXPECT_EQ(parentLayout->runs.size(), 1u);
    ASSERT_EQ(childLayout->runs.size(), 2u);
    EXPECT_EQ(childLayout->runs[1], CRectx<int>(0, 40, 0, 30));
    EXPECT_EQ(grandchild->geometry().right(), 40);
}

TEST(Widget, HitTestFindsTheDeepestEnabledVisibleWidgetEdgesIncluded)
{
    Journal journal;
    auto root = RecordingWidget::make("root", &journal, units(10, 10, 110, 110));
    auto child = RecordingWidget::make("child", &journal, units(10, 10, 50, 50));
    auto grandchild = RecordingWidget::make("grandchild", &journal, units(0, 0, 10, 10));
    root->children().addChild(child);
    child->children().addChild(grandchild);

    struct Case
    {
        const char* what;
        CPointx<int> pos;
        std::shared_ptr<CWidget> expected;
    } cases[] = {
        {"deepest", CPointx<int>(25, 25), grandchild},
        {"grandchild's right-bottom edge", CPointx<int>(30, 30), grandchild},
        {"child", CPointx<int>(45, 45), child},
        {"child's right-bottom edge", CPointx<int>(60, 60), child},
        {"root", CPointx<int>(100, 100), root},
        {"root's edge", CPointx<int>(110, 110), root},
        {"outside", CPointx<int>(111, 50), nullptr},
        {"left of the origin", CPointx<int>(9, 50), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(root->hasMouse(c.pos), c.expected);
    }

    child->setEnabled(false);
    EXPECT_EQ(root->hasMouse(CPointx<int>(25, 25)), root);   // nor its children
    child->setEnabled(true);
    child->setVisible(false);
    EXPECT_EQ(root->hasMouse(CPointx<int>(25, 25)), root);
    child->setVisible(true);

    root->setInputTransparent(true);
    EXPECT_EQ(root->hasMouse(CPointx<int>(25, 25)), grandchild);
    EXPECT_EQ(root->hasMouse(CPointx<int>(100, 100)), nullptr);

    // A widget not held by a shared pointer cannot hand itself out.
    RecordingWidget loose(&journal);
    loose.setGeometry(units(0, 0, 10, 10));
    EXPECT_EQ(loose.hasMouse(CPointx<int>(5, 5)), nullptr);
}

TEST(Widget, ScreenCoordinatesAddTheAncestorsOrigins)
{
    Journal journal;
    auto root = RecordingWidget::make("root", &journal, units(100, 200, 300, 400));
    auto child = RecordingWidget::make("child", &journal, units(10, 20, 60, 70));
    root->children().addChild(child);

    CGuiPoint p = child->position();
    child->toScreen(p);
    CGuiRect r(child->size());
    child->toScreen(r);
    EXPECT_EQ(p, r.topLeft());
    EXPECT_FLOAT_EQ(r.unitsLeft(), 110.0f);
    EXPECT_FLOAT_EQ(r.unitsBottom(), 270.0f);

    // Origins are truncated to whole units for rectangles; the inverse is exact.
    child->setPosition(CGuiPoint::fromUnits(10.5f, 20.0f, 1.0f));
    CGuiRect fractional(child->size());
    child->toScreen(fractional);
    EXPECT_FLOAT_EQ(fractional.unitsLeft(), 110.0f);
    const CGuiPoint local = child->screenPos2WidgetPos(CGuiPoint::fromUnits(111.0f, 221.0f, 1.0f));
    EXPECT_FLOAT_EQ(local.unitsX(), 0.5f);
    EXPECT_FLOAT_EQ(local.unitsY(), 1.0f);

    RecordingWidget loose(&journal);
    CGuiRect unchanged = units(1, 2, 3, 4);
    loose.toScreen(unchanged);
    EXPECT_FLOAT_EQ(unchanged.unitsLeft(), 1.0f);
}

TEST(Widget, AlwaysOnTopIsDrawnLastUntilAMoveToTop)
{
    Journal journal;
    auto root = RecordingWidget::make("root", &journal);
    auto a = RecordingWidget::make("a", &journal);
    auto b = RecordingWidget::make("b", &journal);
    auto c = RecordingWidget::make("c", &journal);
    for (auto& w : {a, b, c})
        root->children().addChild(w);
    const auto order = [&] {
        std::string s;
        for (std::size_t i = 0; i < root->children().numChildren(); ++i)
            s += root->children().child(i)->name().toStdString();
        return s;
    };
    a->setAlwaysOnTop(true);
    EXPECT_EQ(order(), "bca");
    root->children().moveToTop(b);
    EXPECT_EQ(order(), "cab");
    root->children().resortWidgets();
    EXPECT_EQ(order(), "cba");
    root->children().addChild(b);   // already held: ignored
    EXPECT_EQ(root->children().numChildren(), 3u);
    // A new ordinary widget goes below the always-on-top ones and a new always-on-top one
    // last; after a moveToTop the next addition sorts the whole list again.
    auto d = RecordingWidget::make("d", &journal);
    root->children().addChild(d);
    EXPECT_EQ(order(), "cbda");
    auto e = RecordingWidget::make("e", &journal);
    e->setAlwaysOnTop(true);
    root->children().addChild(e);
    EXPECT_EQ(order(), "cbdae");
    root->children().moveToTop(b);
    EXPECT_EQ(order(), "cdaeb");
    auto f = RecordingWidget::make("f", &journal);
    root->children().addChild(f);
    EXPECT_EQ(order(), "cdbfae");
    // A removed widget is no longer held and may be added again.
    EXPECT_TRUE(root->children().removeChild(d));
    EXPECT_FALSE(root->children().isChildExist(d));
    root->children().addChild(d);
    EXPECT_EQ(order(), "cbfdae");
    for (auto& w : {d, e, f})
        root->children().removeChild(w);
    EXPECT_EQ(root->children().childOrd(nullptr), -1);
    EXPECT_EQ(root->children().child(3), nullptr);
    EXPECT_EQ(root->widgetByName("a"), a);
    EXPECT_EQ(root->widgetByName("root"), root);
    EXPECT_EQ(root->widgetByName("zzz"), nullptr);
}

TEST(Widget, ChildAdoptsTheDensityOfItsNewParentKeepingItsUnits)
{
    Journal journal;
    auto wm = std::make_shared<CWindowManager>();
    auto desktop = wm->createDesktop();
    desktop->setScreenDensity(2.0f);
    auto root = RecordingWidget::make("root", &journal);
    desktop->addWidget(root);
    auto child = RecordingWidget::make("child", &journal, units(0, 0, 30, 10));

    root->children().addChild(child);
    EXPECT_FLOAT_EQ(child->screenDensity(), 2.0f);
    EXPECT_FLOAT_EQ(child->geometry().densityFactor(), 2.0f);
    EXPECT_FLOAT_EQ(child->size().unitsWidth(), 30.0f);
    EXPECT_EQ(child->width(), 60);
    EXPECT_EQ(child->wndManager(), wm);

    // Removal keeps the parent reference while the parent lives; it is weak.
    root->children().removeChild(child);
    EXPECT_EQ(child->parent(), root);
    desktop->removeAllWidgets();
    root.reset();
    EXPECT_EQ(child->parent(), nullptr);
    EXPECT_EQ(child->desktop(), desktop);
    desktop.reset();
    wm.reset();
    EXPECT_EQ(child->desktop(), nullptr);
    EXPECT_EQ(child->wndManager(), nullptr);
    EXPECT_FLOAT_EQ(child->screenDensity(), 1.0f);
}

TEST(Widget, SetPositionOnlyMovesWhenThePointDiffers)
{
    Journal journal;
    auto w = RecordingWidget::make("w", &journal, units(0, 0, 10, 10));
    int moves = 0;
    CSlot slot = w->signalGeometryChanged().connect([&] { ++moves; });
    w->setPosition(CGuiPoint::fromUnits(0.0000005f, 0.0f, 1.0f));
    EXPECT_EQ(moves, 0);
    w->setPosition(CGuiPoint::fromUnits(5.0f, 0.0f, 1.0f));
    EXPECT_EQ(moves, 1);
    EXPECT_FLOAT_EQ(w->geometry().unitsRight(), 15.0f);
    w->setSize(CGuiSize::fromUnits(20.0f, 20.0f, 1.0f));
    EXPECT_FLOAT_EQ(w->geometry().unitsRight(), 25.0f);
    EXPECT_EQ(moves, 2);

    int visibility = 0;
    CSlot visible = w->signalVisibleChanged().connect([&] { ++visibility; });
    w->setVisible(true);
    w->setVisible(false);
    w->setVisible(false);
    EXPECT_EQ(visibility, 1);
}
