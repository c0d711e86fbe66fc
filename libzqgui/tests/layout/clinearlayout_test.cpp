// The linear layout: placing order, the solved lengths against an independent minimiser,
// the weighted split, the single item, hidden and centred items, the solver's limit, what it
// keeps between runs against a change, and handlers that run or change it while it places.
#include "layout/clinearlayout.h"
#include "support/guitestlog.h"
#include "support/recordingwidget.h"
#include "widgets/cwidget.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include "qrtestpaths.h"

namespace {

struct Spec {
    int min;
    int max;
    int pref;
};

std::shared_ptr<CWidget> makeLinearItem(const Spec& s, int breadth = 10)
{
    auto w = std::make_shared<CWidget>();
    w->init();
    w->setMinAndMaxSize(CGuiSize::fromUnits(float(s.min), 0.0f, 1.0f),
                        CGuiSize::fromUnits(float(s.max), 1000.0f, 1.0f));
    if (s.pref)
        w->setPreferredSize(CGuiSize::fromUnits(float(s.pref), float(breadth), 1.0f));
    return w;
}

CRectx<int> placedRect(const std::shared_ptr<CWidget>& w)
{
    const CGuiRect g = w->geometry();
    return {g.left(), g.right(), g.top(), g.bottom()};
}

struct Placed {
    std::shared_ptr<CHorizontalLayout> layout = std::make_shared<CHorizontalLayout>();
    std::vector<std::shared_ptr<CWidget>> widgets;
};

Placed placeHorizontally(int width, const std::vector<Spec>& specs, bool fixed = false)
{
    Placed p;
    for (const Spec& s : specs) {
        p.widgets.push_back(makeLinearItem(s));
        CLayout::CLayoutItem item(p.widgets.back());
        item.attributes().fixedSize = fixed;
        p.layout->CLayout::addItem(item);
    }
    p.layout->setGeometry({0, width, 0, 20});
    return p;
}

std::vector<int> widths(const Placed& p)
{
    std::vector<int> result;
    for (const auto& w : p.widgets)
        result.push_back(placedRect(w).right - placedRect(w).left);
    return result;
}

// The reference lengths of scipy's L-BFGS-B on the same objective, or empty without scipy.
std::vector<int> referenceLengths(int width, const std::vector<Spec>& specs)
{
    std::ostringstream input;
    input << width;
    for (const Spec& s : specs)
        input << ' ' << s.min << ',' << s.max << ',' << s.pref;
    const std::string script = testpaths::sourceDir() + "/libzqgui/tests/layout/solver_reference.py";
    const std::string command = "echo '" + input.str() + "' | /usr/bin/python3 " + script + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    char buffer[512] = {};
    const bool got = fgets(buffer, sizeof buffer, pipe) != nullptr;
    pclose(pipe);
    if (got && !std::isdigit(static_cast<unsigned char>(buffer[0])))
        std::fprintf(stderr, "reference script: %s", buffer);
    std::vector<int> lengths;
    std::istringstream out(got ? buffer : "");
    for (int v; out >> v;)
        lengths.push_back(v);
    return lengths;
}

} // namespace

TEST(LinearLayout, SolvedLengthsMatchTableAndIndependentMinimiser)
{
    struct Case {
        int width;
        std::vector<Spec> items;
        bool fixed;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {220, {{0, 1000, 100}, {0, 1000, 100}}, false, {118, 102}},
        {300, {{0, 1000, 100}, {0, 1000, 0}}, false, {100, 200}},
        {100, {{40, 1000, 60}, {40, 1000, 60}}, false, {42, 58}},
        {300, {{10, 1000, 0}, {50, 1000, 0}}, false, {130, 170}},
        {300, {{50, 50, 0}, {50, 50, 0}}, true, {50, 50}},
    };
    bool haveReference = true;
    for (const Case& c : cases) {
        const Placed p = placeHorizontally(c.width, c.items, c.fixed);
        const std::vector<int> got = widths(p);
        EXPECT_EQ(got, c.expected) << "width " << c.width;
        // Items follow one another from the left edge.
        for (size_t i = 1; i < got.size(); ++i)
            EXPECT_EQ(placedRect(p.widgets[i]).left, placedRect(p.widgets[i - 1]).right);

        const std::vector<int> reference = referenceLengths(c.width, c.items);
        if (reference.empty()) {
            haveReference = false;
            continue;
        }
        ASSERT_EQ(reference.size(), got.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], reference[i], 1) << "width " << c.width << " item " << i;
    }
    if (!haveReference)
        GTEST_SKIP() << "python3 with scipy is not installed: the reference comparison was skipped";
}

TEST(LinearLayout, EndAlignedItemsArePackedFromTheFarEnd)
{
    using A = CLayout::ItemAttributes;
    auto layout = std::make_shared<CVerticalLayout>();
    std::vector<std::shared_ptr<CWidget>> w;
    for (uint32_t alignment : {0u, uint32_t(A::Bottom), uint32_t(A::Bottom)}) {
        auto widget = std::make_shared<CWidget>();
        widget->init();
        widget->setMinAndMaxSize(CGuiSize::fromUnits(0, 10, 1), CGuiSize::fromUnits(1000, 1000, 1));
        widget->setPreferredSize(CGuiSize::fromUnits(50, 20, 1));
        CLayout::CLayoutItem item(widget);
        item.attributes().alignment = alignment;
        layout->CLayout::addItem(item);
        w.push_back(widget);
    }
    const auto order = layout->itemsSortedByAlignment();
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0].widget(), w[0]);
    EXPECT_EQ(order[1].widget(), w[2]);
    EXPECT_EQ(order[2].widget(), w[1]);

    layout->setGeometry({0, 50, 0, 200});
    EXPECT_EQ(placedRect(w[0]).top, 0);
    EXPECT_EQ(placedRect(w[2]).bottom, 200);
    EXPECT_EQ(placedRect(w[1]).bottom, placedRect(w[2]).top);
    EXPECT_EQ(layout->minimumSize(), CSizex<int>(0, 30));
    EXPECT_EQ(layout->preferredSize(), CSizex<int>(50, 60));
}

TEST(LinearLayout, CentredItemNeverOverlapsItsNeighbour)
{
    auto layout = std::make_shared<CHorizontalLayout>();
    auto centred = makeLinearItem({0, 40, 40});
    auto next = makeLinearItem({0, 40, 40});
    CLayout::CLayoutItem item(centred);
    item.attributes().alignment = CLayout::ItemAttributes::CenterHorizontal;
    layout->CLayout::addItem(item);
    layout->addItem(next);
    layout->setGeometry({0, 200, 0, 20});
    EXPECT_GE(placedRect(next).left, placedRect(centred).right);
    EXPECT_GT(placedRect(centred).left, 0);
}

TEST(LinearLayout, HiddenItemTakesNoSpace)
{
    auto layout = std::make_shared<CHorizontalLayout>();
    auto a = makeLinearItem({0, 1000, 50});
    auto hidden = makeLinearItem({0, 1000, 50});
    auto c = makeLinearItem({0, 1000, 50});
    hidden->setVisible(false);
    for (const auto& w : {a, hidden, c})
        layout->addItem(w);
    layout->setGeometry({0, 100, 0, 20});
    EXPECT_EQ(placedRect(c).left, placedRect(a).right);
}

TEST(LinearLayout, WeightedSingleAndEmptyRectangle)
{
    auto layout = std::make_shared<CHorizontalLayout>();
    std::vector<std::shared_ptr<CWidget>> w;
    for (uint32_t weight : {1u, 2u, 1u}) {
        w.push_back(makeLinearItem({0, 1000, 0}));
        CLayout::CLayoutItem item(w.back());
        item.attributes().weight = weight;
        layout->CLayout::addItem(item);
    }
    layout->setGeometry({0, 8, 0, 4});
    EXPECT_EQ(placedRect(w[0]), CRectx<int>(0, 1, 0, 3));
    EXPECT_EQ(placedRect(w[1]), CRectx<int>(2, 5, 0, 3));
    EXPECT_EQ(placedRect(w[2]), CRectx<int>(6, 7, 0, 3));

    // An empty rectangle places nothing.
    layout->setGeometry({0, 0, 0, 4});
    EXPECT_EQ(placedRect(w[0]), CRectx<int>(0, 1, 0, 3));

    // A single item takes the whole rectangle whatever its preference.
    auto single = std::make_shared<CVerticalLayout>();
    auto only = makeLinearItem({0, 1000, 10});
    single->addItem(only);
    single->setGeometry({3, 53, 4, 94});
    EXPECT_EQ(placedRect(only), CRectx<int>(3, 53, 4, 94));
}

TEST(LinearLayout, MixedWeightsAndIterationLimitAreReported)
{
    GuiTestLog log;
    auto layout = std::make_shared<CHorizontalLayout>();
    auto a = makeLinearItem({0, 1000, 0});
    CLayout::CLayoutItem weighted(a);
    weighted.attributes().weight = 1;
    layout->CLayout::addItem(weighted);
    layout->addItem(makeLinearItem({0, 1000, 0}));
    layout->setGeometry({0, 10, 0, 4});
    EXPECT_TRUE(log.contains("Either all items should have weights assigned, or none."));

    auto limited = std::make_shared<CHorizontalLayout>();
    auto b = makeLinearItem({0, 1000, 100});
    auto c = makeLinearItem({0, 1000, 100});
    limited->addItem(b);
    limited->addItem(c);
    limited->setSolverIterationLimit(1);
    log.clear();
    limited->setGeometry({0, 220, 0, 20});
    EXPECT_TRUE(log.contains("The layout solver stopped at its iteration limit"));
    // It still places what it found.
    EXPECT_EQ(placedRect(c).left, placedRect(b).right);

    limited->setSolverIterationLimit(CLinearLayout::DefaultIterationLimit);
    log.clear();
    limited->setGeometry({0, 220, 0, 20});
    EXPECT_FALSE(log.contains("iteration limit"));
}

namespace {

// The placed rectangles of the items a layout holds now, in item order.
std::vector<CRectx<int>> placedItems(const CLayout& layout)
{
    std::vector<CRectx<int>> rects;
    for (const CLayout::CLayoutItem& item : layout.items())
        rects.push_back(item.geometry());
    return rects;
}

} // namespace

TEST(LinearLayout, ARunAfterAChangeLaysOutAsALayoutThatNeverRanBefore)
{
    // The layout keeps its buffers and its last lengths between runs; after each change a run
    // with the same rectangle must give what a layout that first runs after the change gives.
    struct Case {
        const char* change;
        std::function<void(Placed&)> apply;
    };
    const Case cases[] = {
        {"item added", [](Placed& p) { p.layout->addItem(makeLinearItem({0, 1000, 100})); }},
        {"item removed", [](Placed& p) { p.layout->removeItem(CLayout::CLayoutItem(p.widgets[0])); }},
        {"minimum raised", [](Placed& p) { p.widgets[1]->setMinimumSize(CGuiSize::fromUnits(200, 0, 1)); }},
        {"maximum lowered", [](Placed& p) { p.widgets[0]->setMaximumSize(CGuiSize::fromUnits(60, 1000, 1)); }},
        {"preference changed", [](Placed& p) { p.widgets[2]->setPreferredSize(CGuiSize::fromUnits(40, 10, 1)); }},
        {"item hidden", [](Placed& p) { p.widgets[1]->setVisible(false); }},
    };
    const std::vector<Spec> specs = {{0, 1000, 100}, {0, 1000, 100}, {0, 1000, 100}};
    const CRectx<int> row(0, 360, 0, 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        Placed cold;
        for (const Spec& spec : specs) {
            cold.widgets.push_back(makeLinearItem(spec));
            cold.layout->addItem(cold.widgets.back());
        }
        c.apply(cold);
        cold.layout->setGeometry(row);

        Placed warm = placeHorizontally(row.right, specs);
        warm.layout->setGeometry({0, 300, 0, 30});
        warm.layout->setGeometry(row);
        const std::vector<CRectx<int>> before = placedItems(*warm.layout);
        c.apply(warm);
        warm.layout->setGeometry(row);
        const std::vector<CRectx<int>> after = placedItems(*warm.layout);
        EXPECT_EQ(after, placedItems(*cold.layout));
        EXPECT_NE(after, before) << "the change makes no difference to the row";
    }
}

TEST(LinearLayout, HandlersThatRunOrChangeTheLayoutWhileItPlacesLeaveTheRunWhole)
{
    // Inside the first item's size handler: another run, changes to the item list, the end of
    // the layout's last owner. The run that was placing goes on with the items and lengths
    // it started with; a run afterwards places the items the layout holds then.
    struct Case {
        const char* action;
        std::function<void(std::shared_ptr<CHorizontalLayout>&, std::vector<std::shared_ptr<CWidget>>&)> act;
    };
    const Case cases[] = {
        {"runs it with another length", [](auto& layout, auto&) { layout->setGeometry({0, 150, 0, 20}); }},
        {"runs it with the same length", [](auto& layout, auto&) { layout->setGeometry({0, 300, 0, 20}); }},
        {"removes the last item",
         [](auto& layout, auto& widgets) { layout->removeItem(CLayout::CLayoutItem(widgets[2])); }},
        {"adds an item",
         [](auto& layout, auto& widgets) {
             widgets.push_back(makeLinearItem({0, 1000, 100}));
             layout->addItem(widgets.back());
         }},
        {"drops the layout", [](auto& layout, auto&) { layout.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        Journal journal;
        auto layout = std::make_shared<CHorizontalLayout>();
        std::vector<std::shared_ptr<CWidget>> widgets;
        auto first = RecordingWidget::make("first", &journal);
        first->setMinAndMaxSize(CGuiSize::fromUnits(0, 0, 1), CGuiSize::fromUnits(1000, 1000, 1));
        first->setPreferredSize(CGuiSize::fromUnits(100, 10, 1));
        widgets.push_back(first);
        widgets.push_back(makeLinearItem({0, 1000, 100}));
        widgets.push_back(makeLinearItem({0, 1000, 100}));
        for (const auto& w : widgets)
            layout->addItem(w);
        const std::weak_ptr<CHorizontalLayout> watch = layout;
        // Called through a plain pointer, so that only `layout` owns it.
        CHorizontalLayout* const running = layout.get();
        bool acted = false;
        first->onEvent(CGuiEvent::SizeChanged, [&](RecordingWidget&, CGuiEvent::EventType) {
            if (!std::exchange(acted, true))
                c.act(layout, widgets);
        });

        running->setGeometry({0, 300, 0, 20});
        ASSERT_TRUE(acted);
        // The outer run placed the second and third items where a plain run puts them.
        EXPECT_EQ(placedRect(widgets[1]), CRectx<int>(100, 200, 0, 20));
        EXPECT_EQ(placedRect(widgets[2]), CRectx<int>(200, 300, 0, 20));
        if (!layout) {
            EXPECT_TRUE(watch.expired());
            continue;
        }
        layout->setGeometry({0, 400, 0, 20});
        const std::vector<CRectx<int>> rects = placedItems(*layout);
        ASSERT_EQ(rects.size(), layout->numItems());
        EXPECT_EQ(rects.front().left, 0);
        EXPECT_EQ(rects.back().right, 400);
        for (std::size_t i = 1; i < rects.size(); ++i)
            EXPECT_EQ(rects[i].left, rects[i - 1].right);
    }
}

TEST(LinearLayout, AWidgetThatDiesWhilePlacedTakesNoRoom)
{
    Journal journal;
    auto layout = std::make_shared<CHorizontalLayout>();
    auto first = makeLinearItem({0, 1000, 100});
    auto dying = RecordingWidget::make("dying", &journal);
    dying->setMinAndMaxSize(CGuiSize::fromUnits(0, 0, 1), CGuiSize::fromUnits(1000, 1000, 1));
    dying->setPreferredSize(CGuiSize::fromUnits(100, 10, 1));
    auto last = makeLinearItem({0, 1000, 100});
    layout->addItem(first);
    layout->addItem(std::static_pointer_cast<CWidget>(dying));
    layout->addItem(last);
    std::shared_ptr<RecordingWidget> owner = dying;
    dying.reset();
    const int liveBefore = RecordingWidget::liveCount();
    owner->onEvent(CGuiEvent::SizeChanged, [&](RecordingWidget&, CGuiEvent::EventType) { owner.reset(); });

    layout->setGeometry({0, 300, 0, 20});
    EXPECT_EQ(RecordingWidget::liveCount(), liveBefore - 1);
    EXPECT_EQ(placedRect(first), CRectx<int>(0, 100, 0, 20));
    // The last item starts where the one that died started.
    EXPECT_EQ(placedRect(last), CRectx<int>(100, 200, 0, 20));
}
