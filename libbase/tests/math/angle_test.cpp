#include "math/angle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(Angle, UnitConversions)
{
    EXPECT_EQ(CAngle().toRadians(), 0.0f);
    EXPECT_EQ(CAngle(180, os_degrees).toRadians(), 3.1415927f);
    EXPECT_EQ(CAngle(180, os_degrees).toDegrees(), 180.0f);
    EXPECT_EQ(CAngle::fromDegrees(90).toRadians(), CAngle(90, os_degrees).toRadians());
    EXPECT_EQ(CAngle::fromRadians(1.5f).toRadians(), 1.5f);
    // Any unit other than radians is taken as degrees.
    EXPECT_EQ(CAngle(180, static_cast<OS_AngleUnit>(7)).toRadians(), 3.1415927f);
    CAngle a;
    a.setDegrees(-90);
    EXPECT_FLOAT_EQ(a.toRadians(), -1.5707964f);
    a.setRadians(2);
    EXPECT_EQ(a.toRadians(), 2.0f);
}

TEST(Angle, Normalize)
{
    struct Case
    {
        float radians;
        float normalized;
        float normalized180;
    };
    const Case cases[] = {
        {CAngle(-90, os_degrees).toRadians(), 4.712389f, -1.5707964f},
        {CAngle(270, os_degrees).toRadians(), 4.712389f, -1.5707965f},
        {CAngle(-180, os_degrees).toRadians(), 3.1415927f, 3.1415927f},
        {CAngle(180, os_degrees).toRadians(), 3.1415927f, 3.1415927f},
        {6.2831855f, 0.0f, 0.0f},
        {-1e-8f, 6.2831855f, 0.0f}, // the sum rounds to 2pi, which then folds to 0
        {0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        CAngle n(c.radians, os_radians);
        n.normalize();
        EXPECT_FLOAT_EQ(n.toRadians(), c.normalized) << c.radians;
        CAngle h(c.radians, os_radians);
        h.normalize180();
        EXPECT_FLOAT_EQ(h.toRadians(), c.normalized180) << c.radians;
    }
    EXPECT_EQ(CAngle(270, os_degrees).normalize180().toRadians(), -1.5707965f);
    EXPECT_EQ(CAngle(-1e-8f, os_radians).normalize().toRadians(), 6.2831855f);
    EXPECT_TRUE(std::isnan(CAngle(std::numeric_limits<float>::infinity(), os_radians).normalize().toRadians()));
    EXPECT_TRUE(std::isnan(CAngle(std::numeric_limits<float>::quiet_NaN(), os_radians).normalize180().toRadians()));
}

TEST(Angle, ArithmeticAndComparison)
{
    const CAngle zero;
    const CAngle full(6.2831855f, os_radians);
    EXPECT_TRUE(zero < full);
    EXPECT_FALSE(zero == full);
    EXPECT_TRUE(zero != full);
    EXPECT_TRUE(full >= full && full <= full && full > zero);
    EXPECT_EQ((CAngle(1, os_radians) + CAngle(2, os_radians)).toRadians(), 3.0f);
    EXPECT_EQ((CAngle(1, os_radians) - CAngle(2, os_radians)).toRadians(), -1.0f);
    EXPECT_EQ((CAngle(3, os_radians) * 2.0f).toRadians(), 6.0f);
    EXPECT_EQ((CAngle(3, os_radians) / 2.0f).toRadians(), 1.5f);
    EXPECT_EQ((CAngle(3, os_radians) * CAngle(2, os_radians)).toRadians(), 6.0f);
    CAngle a(1, os_radians);
    a += CAngle(1, os_radians);
    a *= CAngle(3, os_radians);
    a /= CAngle(2, os_radians);
    a -= CAngle(1, os_radians);
    EXPECT_EQ(a.toRadians(), 2.0f);
}

} // namespace
