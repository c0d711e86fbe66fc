// The linear layout: placing order, the solved lengths against an independent minimiser,
// the weighted split, the single item, hidden and centred items, and the solver's limit.
#include "layout/clinearlayout.h"
#include "support/guitestlog.h"
#include "widgets/cwidget.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <sstream>
#include <string>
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
