#include "math/rect.h"

#include "support/capturinglog.h"

#include <gtest/gtest.h>

#include <unordered_set>

TEST(Geometry, PointCopyIsIndependentAndReferencesStayBound)
{
    CPointx<int> a(3, 4);
    CPointx<int> b(a);
    b.setX(10);
    b.y = 20;
    EXPECT_EQ(a.x, 3);
    EXPECT_EQ(a.y_sc(), 4);
    EXPECT_EQ(b.x_sc(), 10);
    EXPECT_EQ(b.y_sc(), 20);

    CPointx<int> c;
    EXPECT_EQ(c, CPointx<int>(0, 0));
    c = b;
    c.x = 7; // assignment must not rebind c's references to b
    EXPECT_EQ(b.x, 10);
    EXPECT_EQ(c.x_sc(), 7);

    EXPECT_EQ(CPointx<int>(5, 5) - CPointx<int>(2, 1), CPointx<int>(3, 4));
    std::unordered_set<CPointx<int>> cells{CPointx<int>(1, 2), CPointx<int>(1, 2), CPointx<int>(2, 1)};
    EXPECT_EQ(cells.size(), 2u);
}

TEST(Geometry, SizeAndRectExtents)
{
    CSizex<float> s(1.5f, 2.0f);
    EXPECT_FLOAT_EQ(s.width(), 1.5f);
    EXPECT_FLOAT_EQ(s.height(), 2.0f);
    CRectx<int> r(10, 30, 5, 8);
    EXPECT_EQ(r.width(), 20);
    EXPECT_EQ(r.height(), 3);
}

TEST(Geometry, SplitHorizontallyTable)
{
    struct Case {
        std::vector<unsigned int> weights;
        std::vector<std::pair<int, int>> cells; // left, right
    };
    const Case cases[] = {
        {{1, 1}, {{0, 49}, {50, 99}}},
        {{1, 2}, {{0, 32}, {33, 99}}},
        {{1}, {{0, 99}}},
        {{1, 1, 1}, {{0, 32}, {33, 66}, {67, 99}}}, // every column belongs to one cell
    };
    const CRectx<int> r(0, 100, 0, 10);
    for (const Case& c : cases) {
        const auto cells = r.splitHorizontally(c.weights);
        ASSERT_EQ(cells.size(), c.cells.size());
        for (size_t i = 0; i < cells.size(); ++i) {
            EXPECT_EQ(cells[i].left, c.cells[i].first) << i;
            EXPECT_EQ(cells[i].right, c.cells[i].second) << i;
            EXPECT_EQ(cells[i].top, 0);
            EXPECT_EQ(cells[i].bottom, 9);
        }
    }
}

TEST(Geometry, SplitVerticallyAndGrid)
{
    const CRectx<int> r(0, 100, 0, 60);
    const auto rows = r.splitVertically({1, 2});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].top, 0);
    EXPECT_EQ(rows[0].bottom, 19);
    EXPECT_EQ(rows[1].top, 20);
    EXPECT_EQ(rows[1].bottom, 59);
    EXPECT_EQ(rows[1].left, 0);
    EXPECT_EQ(rows[1].right, 99);

    const auto grid = r.splitIntoGrid({1, 1}, {1, 1, 1});
    ASSERT_EQ(grid.size(), 3u);
    for (const auto& row : grid)
        ASSERT_EQ(row.size(), 2u);
    EXPECT_EQ(grid[2][1], CRectx<int>(50, 99, 40, 59));

    EXPECT_TRUE(r.splitIntoGrid({1}, {}).empty());
    // Weights summing to zero give empty cells rather than a division by zero.
    const auto zero = r.splitHorizontally({0, 0});
    ASSERT_EQ(zero.size(), 2u);
    EXPECT_EQ(zero[1].left, 0);
}

TEST(Geometry, ChopSlicesReportInvertedRectangles)
{
    CapturingLog log;
    CRectx<int> r(0, 20, 0, 10);
    r.chopVerticalSlice(true, 5);
    EXPECT_EQ(r.right, 15);
    EXPECT_EQ(log.lines().size(), 0u);
    r.chopHorizontalSlice(false, 4);
    EXPECT_EQ(r.top, 4);

    CRectx<int> bad(0, 20, 0, 10);
    bad.chopVerticalSlice(false, 30);
    EXPECT_EQ(bad.left, 30);
    EXPECT_EQ(bad.right, 20);
    EXPECT_EQ(log.count("Assertion failed: left <= right"), 1u);
    EXPECT_EQ(log.count("::chopVerticalSlice(bool, T) ["), 1u);
    bad.chopHorizontalSlice(true, 11);
    EXPECT_EQ(log.count("Assertion failed: top <= bottom"), 1u);
    EXPECT_EQ(log.count("::chopHorizontalSlice(bool, T) ["), 1u);
}
