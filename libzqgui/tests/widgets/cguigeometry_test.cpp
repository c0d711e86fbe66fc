// Geometry values in units with a density factor: pixel conversion truncates each result
// toward zero, the rectangle's pixel constructor takes edges, setSize adds units, and the
// point's equality has a tolerance that its inequality agrees with.
#include "widgets/cguigeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct RectCase
{
    const char* what;
    CGuiRect rect;
    int left, top, right, bottom, width, height;
    float widthf, heightf;
};

} // namespace

TEST(GuiGeometry, RectanglesConvertToPixelsByTruncatingEachResult)
{
    const RectCase cases[] = {
        {"edges, not a width and height", CGuiRect(10, 20, 110, 70, 1.0f), 10, 20, 110, 70, 100, 50, 100.0f, 50.0f},
        {"third and fourth are edges", CGuiRect(10, 20, 100, 50, 1.0f), 10, 20, 100, 50, 90, 30, 90.0f, 30.0f},
        {"density 2 round trip", CGuiRect(3, 5, 9, 11, 2.0f), 3, 5, 9, 11, 6, 6, 6.0f, 6.0f},
        // Stored 0.5 units per edge at 1.5: edges 0.75 -> 0, width 1.5 -> 1 (not 1 - 0).
        {"width truncates the product of the difference", CGuiRect::fromUnits(0.5f, 0.5f, 1.5f, 1.5f, 1.5f), 0, 0, 2,
         2, 1, 1, 1.5f, 1.5f},
        {"empty", CGuiRect(7, 7, 7, 7, 1.0f), 7, 7, 7, 7, 0, 0, 0.0f, 0.0f},
        {"reversed gives a negative width", CGuiRect(50, 40, 20, 10, 1.0f), 50, 40, 20, 10, -30, -30, -30.0f, -30.0f},
        {"negative toward zero", CGuiRect::fromUnits(-0.75f, -0.25f, 0.0f, 0.0f, 2.0f), -1, 0, 0, 0, 1, 0, 1.5f,
         0.5f},
        {"default is zero at density 1", CGuiRect(), 0, 0, 0, 0, 0, 0, 0.0f, 0.0f},
    };
    for (const RectCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.rect.left(), c.left);
        EXPECT_EQ(c.rect.top(), c.top);
        EXPECT_EQ(c.rect.right(), c.right);
        EXPECT_EQ(c.rect.bottom(), c.bottom);
        EXPECT_EQ(c.rect.width(), c.width);
        EXPECT_EQ(c.rect.height(), c.height);
        EXPECT_FLOAT_EQ(c.rect.widthf(), c.widthf);
        EXPECT_FLOAT_EQ(c.rect.heightf(), c.heightf);
    }
    EXPECT_FLOAT_EQ(CGuiRect().densityFactor(), 1.0f);
    EXPECT_FLOAT_EQ(CGuiSize().densityFactor(), 1.0f);
}

TEST(GuiGeometry, PointStoresUnitsAndConvertsWithItsOwnFactor)
{
    CGuiPoint p(3, 5, 2.0f);
    EXPECT_FLOAT_EQ(p.unitsX(), 1.5f);
    EXPECT_FLOAT_EQ(p.unitsY(), 2.5f);
    EXPECT_EQ(p.x(), 3);
    EXPECT_FLOAT_EQ(p.xf(), 3.0f);
    EXPECT_EQ(p.y(), 5);
    p.setDensityFactor(1.0f);   // the units stay; only the factor changes
    EXPECT_EQ(p.x(), 1);
    EXPECT_FLOAT_EQ(p.xf(), 1.5f);

    EXPECT_EQ(CGuiPoint::fromUnits(-0.75f, -0.25f, 2.0f).x(), -1);
    EXPECT_EQ(CGuiPoint::fromUnits(-0.75f, -0.25f, 2.0f).y(), 0);

    CGuiPoint sum = CGuiPoint::fromUnits(1.0f, 2.0f, 2.0f);
    sum += CGuiPoint::fromUnits(10.0f, 20.0f, 3.0f);
    EXPECT_FLOAT_EQ(sum.unitsX(), 11.0f);
    EXPECT_FLOAT_EQ(sum.unitsY(), 22.0f);
    EXPECT_FLOAT_EQ(sum.densityFactor(), 2.0f);
}

TEST(GuiGeometry, PointInequalityIsTheNegationOfEquality)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* what;
        CGuiPoint a, b;
        bool equal;
    } cases[] = {
        {"identical", CGuiPoint::fromUnits(1.0f, 1.0f, 1.0f), CGuiPoint::fromUnits(1.0f, 1.0f, 1.0f), true},
        {"within the tolerance", CGuiPoint::fromUnits(1.0f, 1.0f, 1.0f), CGuiPoint::fromUnits(1.0000005f, 1.0f, 1.0f),
         true},
        {"density ignored", CGuiPoint::fromUnits(4.0f, 2.0f, 1.0f), CGuiPoint::fromUnits(4.0f, 2.0f, 2.0f), true},
        {"beyond the tolerance in y", CGuiPoint::fromUnits(1.0f, 1.0f, 1.0f), CGuiPoint::fromUnits(1.0f, 1.001f, 1.0f),
         false},
        {"NaN is never equal", CGuiPoint::fromUnits(nan, 0.0f, 1.0f), CGuiPoint::fromUnits(nan, 0.0f, 1.0f), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
        EXPECT_EQ(c.b == c.a, c.equal);
    }
}

TEST(GuiGeometry, RectangleFromPointAndSizeAndSetSizeWorkInUnits)
{
    const CGuiRect r(CGuiPoint(10, 20, 2.0f), CGuiSize(100.0f, 50.0f, 2.0f));
    EXPECT_FLOAT_EQ(r.unitsLeft(), 5.0f);
    EXPECT_FLOAT_EQ(r.unitsRight(), 55.0f);
    EXPECT_FLOAT_EQ(r.unitsBottom(), 35.0f);
    EXPECT_FLOAT_EQ(r.densityFactor(), 2.0f);
    EXPECT_EQ(r.width(), 100);

    const CGuiRect origin(CGuiSize(30.0f, 40.0f, 2.0f));
    EXPECT_FLOAT_EQ(origin.unitsLeft(), 0.0f);
    EXPECT_FLOAT_EQ(origin.unitsRight(), 15.0f);
    EXPECT_FLOAT_EQ(origin.densityFactor(), 2.0f);

    // A size at density 1 with 100 units makes a rectangle of density 2 200 pixels wide.
    CGuiRect dense(10, 10, 20, 20, 2.0f);
    dense.setSize(CGuiSize(100.0f, 10.0f, 1.0f));
    EXPECT_FLOAT_EQ(dense.unitsRight() - dense.unitsLeft(), 100.0f);
    EXPECT_EQ(dense.width(), 200);
    EXPECT_FLOAT_EQ(dense.densityFactor(), 2.0f);

    EXPECT_EQ(dense.topLeft(), CGuiPoint::fromUnits(5.0f, 5.0f, 2.0f));
    EXPECT_FLOAT_EQ(dense.size().unitsWidth(), 100.0f);
    EXPECT_FLOAT_EQ(dense.size().densityFactor(), 2.0f);
}

TEST(GuiGeometry, AFactorThatIsNotPositiveIsTakenAsOne)
{
    for (float bad : {0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(bad);
        const CGuiRect r(10, 20, 30, 40, bad);
        EXPECT_TRUE(std::isfinite(r.unitsLeft()));
        EXPECT_EQ(r.width(), 20);
        EXPECT_EQ(CGuiPoint(7, 9, bad).x(), 7);
        EXPECT_EQ(CGuiSize(7.0f, 9.0f, bad).height(), 9);
    }
}
