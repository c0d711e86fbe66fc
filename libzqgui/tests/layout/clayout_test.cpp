// Layout items (sizes with margins, alignment inside a rectangle, the layoutAttr element),
// the overlay layout, nested layouts' ownership, and the weighted split's pixel coverage.
#include "layout/clinearlayout.h"
#include "layout/coverlaylayout.h"
#include "support/guitestlog.h"
#include "widgets/cwidget.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

namespace {

std::shared_ptr<CWidget> makeWidget(int minW, int minH, int maxW, int maxH, int prefW = 0, int prefH = 0)
{
    auto w = std::make_shared<CWidget>();
    w->init();
    w->setMinAndMaxSize(CGuiSize::fromUnits(float(minW), float(minH), 1.0f),
                        CGuiSize::fromUnits(float(maxW), float(maxH), 1.0f));
    if (prefW || prefH)
        w->setPreferredSize(CGuiSize::fromUnits(float(prefW), float(prefH), 1.0f));
    return w;
}

CRectx<int> pixels(const std::shared_ptr<CWidget>& w)
{
    const CGuiRect g = w->geometry();
    return {g.left(), g.right(), g.top(), g.bottom()};
}

} // namespace

TEST(LayoutItem, SizesIncludeMarginsAndFollowVisibilityAndFixedSize)
{
    auto w = makeWidget(10, 20, 100, 200, 50, 0);
    CLayout::CLayoutItem item(w);
    item.attributes() = {0, 1, 2, 3, 4, 0, false}; // top 1, bottom 2, left 3, right 4
    EXPECT_EQ(item.minimumSize(), CSizex<int>(17, 23));
    EXPECT_EQ(item.maximumSize(), CSizex<int>(107, 203));
    // The widget raises its preferred height 0 to its minimum.
    EXPECT_EQ(item.preferredSize(), CSizex<int>(57, 23));
    EXPECT_EQ(item.sizeHint(), CSizex<int>(57, 23));

    item.attributes().fixedSize = true;
    EXPECT_EQ(item.maximumSize(), item.minimumSize());
    EXPECT_EQ(item.preferredSize(), item.minimumSize());

    item.attributes().fixedSize = false;
    w->setVisible(false);
    EXPECT_FALSE(item.isVisible());
    EXPECT_EQ(item.minimumSize(), CSizex<int>(7, 3));
    EXPECT_EQ(item.maximumSize(), CSizex<int>(7, 3));
    EXPECT_EQ(item.preferredSize(), CSizex<int>(0, 0));

    // A widget without a maximum is unbounded, and margins keep it unbounded.
    w->setVisible(true);
    w->setMaximumSize(CGuiSize::fromUnits(-1.0f, -1.0f, 1.0f));
    EXPECT_EQ(item.maximumSize(), CSizex<int>(CLayout::Unbounded, CLayout::Unbounded));

    // A destroyed widget counts as none: only margins, invisible, placing does nothing.
    w.reset();
    EXPECT_TRUE(item.isEmpty());
    EXPECT_EQ(item.minimumSize(), CSizex<int>(7, 3));
    EXPECT_EQ(item.preferredSize(), CSizex<int>(0, 0));
    item.setGeometry({0, 10, 0, 10});
}

TEST(LayoutItem, CalcItemRectTable)
{
    using A = CLayout::ItemAttributes;
    struct Case {
        uint32_t alignment;
        CSizex<int> size;
        CRectx<int> outer;
    };
    const CRectx<int> rect(0, 11, 0, 20);
    const Case cases[] = {
        {0, {4, 5}, {0, 4, 0, 5}},                              // top-left by default
        {A::Right, {4, 5}, {7, 11, 0, 5}},                      //
        {A::Right | A::CenterHorizontal, {4, 5}, {7, 11, 0, 5}}, // the edge wins over the centre
        {A::CenterHorizontal, {4, 5}, {3, 7, 0, 5}},            // odd leftover: extra pixel right
        {A::Bottom | A::CenterHorizontal, {4, 5}, {3, 7, 15, 20}},
        {A::CenterVertical, {4, 6}, {0, 4, 7, 13}},
        {A::Right, {11, 20}, {0, 11, 0, 20}},                   // exactly as large: unchanged
        {A::Right, {30, 30}, {0, 11, 0, 20}},                   // larger: the rectangle
    };
    for (const Case& c : cases) {
        CLayout::CLayoutItem item;
        item.attributes().alignment = c.alignment;
        item.attributes().marginLeft = 1;
        item.attributes().marginBottom = 2;
        const auto [outer, inner] = item.calcItemRect(c.size, rect);
        EXPECT_EQ(outer, c.outer) << c.alignment;
        EXPECT_EQ(inner, CRectx<int>(outer.left + 1, outer.right, outer.top, outer.bottom - 2)) << c.alignment;
    }
}

TEST(LayoutItem, ParsesLayoutAttr)
{
    struct Case {
        const char* xml;
        CLayout::ItemAttributes expected;
    };
    const Case cases[] = {
        {"<layoutAttr><margin left='2.9' top='-1.5' right='' /></layoutAttr>", {0, -1, 0, 2, 0, 0, false}},
        {"<layoutAttr><alignment value='right'/><alignment value='bottom'/><alignment value='Left'/></layoutAttr>",
         {2 | 8, 0, 0, 0, 0, 0, false}},
        {"<layoutAttr><fixedSize value='TRUE'/></layoutAttr>", {0, 0, 0, 0, 0, 0, false}},
        {"<layoutAttr><fixedSize value='true'/><other/>text</layoutAttr>", {0, 0, 0, 0, 0, 0, true}},
        {"<notLayoutAttr><fixedSize value='true'/></notLayoutAttr>", {0, 0, 0, 0, 0, 0, false}},
    };
    for (const Case& c : cases) {
        TiXmlDocument doc;
        doc.Parse(c.xml);
        CLayout::CLayoutItem item;
        item.parseXmlParameters(doc.RootElement());
        const CLayout::ItemAttributes& a = item.attributes();
        EXPECT_EQ(a.alignment, c.expected.alignment) << c.xml;
        EXPECT_EQ(a.marginLeft, c.expected.marginLeft) << c.xml;
        EXPECT_EQ(a.marginTop, c.expected.marginTop) << c.xml;
        EXPECT_EQ(a.marginRight, c.expected.marginRight) << c.xml;
        EXPECT_EQ(a.fixedSize, c.expected.fixedSize) << c.xml;
    }
}

TEST(Layout, DuplicatesInsertRemoveAndXmlHandOff)
{
    GuiTestLog log;
    auto layout = std::make_shared<CHorizontalLayout>();
    auto a = makeWidget(0, 0, 10, 10);
    auto b = makeWidget(0, 0, 10, 10);
    layout->addItem(a);
    layout->addItem(a);
    EXPECT_EQ(layout->numItems(), 2u);
    EXPECT_EQ(log.count("This item is already in the layout"), 1u);
    EXPECT_EQ(a->parentLayout(), layout);

    layout->insertItem(CLayout::CLayoutItem(b), CLayout::CLayoutItem(a));
    EXPECT_EQ(layout->itemAt(1).widget(), b);
    EXPECT_TRUE(layout->removeItem(CLayout::CLayoutItem(a)));
    EXPECT_EQ(layout->itemAt(0).widget(), b);
    EXPECT_FALSE(layout->removeItem(CLayout::CLayoutItem(makeWidget(0, 0, 1, 1))));
    // Membership follows adding and removing, a second copy counted on its own; a widget
    // that died leaves an empty item behind, which only an empty item equals.
    EXPECT_TRUE(layout->containsItem(CLayout::CLayoutItem(a), false)) << "the second copy of a";
    EXPECT_TRUE(layout->removeItem(CLayout::CLayoutItem(a)));
    EXPECT_FALSE(layout->containsItem(CLayout::CLayoutItem(a), false));
    layout->addItem(a);
    EXPECT_TRUE(layout->containsItem(CLayout::CLayoutItem(a), false));
    EXPECT_EQ(log.count("This item is already in the layout"), 1u) << "a was no longer there";
    {
        auto gone = makeWidget(0, 0, 1, 1);
        layout->addItem(gone);
        EXPECT_TRUE(layout->containsItem(CLayout::CLayoutItem(gone), false));
    }
    EXPECT_TRUE(layout->containsItem(CLayout::CLayoutItem(), false));
    EXPECT_FALSE(layout->containsItem(CLayout::CLayoutItem(makeWidget(0, 0, 1, 1)), false));
    EXPECT_TRUE(layout->removeItem(CLayout::CLayoutItem()));
    EXPECT_FALSE(layout->containsItem(CLayout::CLayoutItem(), false));
    EXPECT_TRUE(layout->removeItem(CLayout::CLayoutItem(a)));
    ASSERT_EQ(layout->numItems(), 1u);

    TiXmlDocument doc;
    doc.Parse("<layoutAttr><alignment value='top'/></layoutAttr>");
    layout->parseXmlParameters(doc.RootElement(), b);
    EXPECT_EQ(layout->itemAt(0).attributes().alignment, 4u);
    EXPECT_EQ(layout->name(), CString("Horizontal layout"));
    EXPECT_EQ(CVerticalLayout().name(), CString("Vertical layout"));
}

TEST(Layout, NestedLayoutsHoldTheirParentWeaklyAndAreReleased)
{
    std::weak_ptr<CLayout> outerWatch;
    std::weak_ptr<CLayout> innerWatch;
    auto w = makeWidget(0, 0, 100, 100);
    {
        auto owner = makeWidget(0, 0, 1000, 1000);
        auto outer = std::make_shared<CVerticalLayout>();
        auto inner = std::make_shared<COverlayLayout>();
        outer->addItem(std::shared_ptr<CLayout>(inner));
        inner->addItem(w);
        owner->setLayout(outer);
        outerWatch = outer;
        innerWatch = inner;
        EXPECT_EQ(inner->parent().layout(), outer);
        EXPECT_TRUE(outer->containsItem(CLayout::CLayoutItem(w), true));
        EXPECT_FALSE(outer->containsItem(CLayout::CLayoutItem(w), false));
        // The look-up by address answers as the look-up by item, nested or not, held or not.
        auto stranger = makeWidget(0, 0, 1, 1);
        for (const bool recursive : {false, true})
            for (const auto& widget : {w, stranger, owner})
                EXPECT_EQ(outer->containsWidget(widget.get(), recursive),
                          outer->containsItem(CLayout::CLayoutItem(widget), recursive))
                    << "recursive " << recursive;
        inner->removeItem(CLayout::CLayoutItem(w));
        EXPECT_FALSE(outer->containsWidget(w.get(), true));
        inner->addItem(w);
        EXPECT_TRUE(outer->itemAt(0).isVisible());
    }
    EXPECT_TRUE(outerWatch.expired());
    EXPECT_TRUE(innerWatch.expired());
}

TEST(Layout, OverlayGivesEveryItemTheRectangleWithinItsBounds)
{
    COverlayLayout empty;
    EXPECT_EQ(empty.maximumSize(), CSizex<int>(CLayout::Unbounded, CLayout::Unbounded));
    EXPECT_EQ(empty.minimumSize(), CSizex<int>(0, 0));

    auto overlay = std::make_shared<COverlayLayout>();
    auto small = makeWidget(0, 0, 30, 40);
    auto big = makeWidget(150, 10, 500, 500, 60, 70);
    overlay->addItem(small);
    overlay->addItem(big);
    EXPECT_EQ(overlay->minimumSize(), CSizex<int>(150, 10));
    EXPECT_EQ(overlay->preferredSize(), CSizex<int>(150, 70)); // the widget raises 60 to its minimum
    EXPECT_EQ(overlay->maximumSize(), CSizex<int>(150, 40)); // raised to the minimum
    overlay->setGeometry({0, 100, 0, 100});
    EXPECT_EQ(pixels(small), CRectx<int>(0, 30, 0, 40));
    EXPECT_EQ(pixels(big), CRectx<int>(0, 150, 0, 100));
    EXPECT_EQ(overlay->geometry(), CRectx<int>(0, 150, 0, 100));
}

TEST(Layout, OddSplitsCoverEveryPixelExactlyOnce)
{
    const std::vector<std::vector<unsigned int>> weightSets = {
        {1, 1, 1}, {1, 2, 1}, {3, 5, 7, 11}, {1, 1, 1, 1, 1, 1, 1}, {1000, 1}, {2, 2}};
    for (int length : {1, 7, 8, 10, 13, 99, 101, 1023}) {
        for (const auto& weights : weightSets) {
            const CRectx<int> rect(5, 5 + length, -3, -3 + length);
            std::vector<int> horizontalCover(size_t(length), 0);
            for (const CRectx<int>& cell : rect.splitHorizontally(weights))
                for (int x = cell.left; x <= cell.right; ++x)
                    ++horizontalCover.at(size_t(x - 5));
            std::vector<int> verticalCover(size_t(length), 0);
            for (const CRectx<int>& cell : rect.splitVertically(weights))
                for (int y = cell.top; y <= cell.bottom; ++y)
                    ++verticalCover.at(size_t(y + 3));
            for (int i = 0; i < length; ++i) {
                ASSERT_EQ(horizontalCover[size_t(i)], 1) << "length " << length << " column " << i;
                ASSERT_EQ(verticalCover[size_t(i)], 1) << "length " << length << " row " << i;
            }
        }
    }
}
