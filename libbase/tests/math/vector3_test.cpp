#include "math/vector3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "support/capturinglog.h"

namespace {

using V3f = CVector3<float>;
using V3d = CVector3<double>;
using V3i = CVector3<int>;

TEST(Vector3, ConstructionAndConversion)
{
    EXPECT_EQ(V3f(), V3f(0, 0, 0));
    EXPECT_EQ(V3f(CVector4<float>(1, 2, 3, 4)), V3f(1, 2, 3));
    EXPECT_EQ(V3i(CVector2<int>(5, 6)), V3i(5, 6, 0));
    const short p[3] = {7, 8, 9};
    EXPECT_EQ(CVector3<short>(p), CVector3<short>(7, 8, 9));
}

// Each three-component operation matches the four-component "3" form on x, y and z.
TEST(Vector3, MatchesFourComponentForms)
{
    const V3f a(3, -4, 12), b(-2, 5, 1);
    const CVector4<float> a4(a), b4(b);
    EXPECT_EQ(a.length(), a4.length3());
    EXPECT_EQ(a.dot(b), a4.dot3(b4));
    EXPECT_EQ(a.distance(b), a4.distance3(b4));
    EXPECT_EQ(V3f::cross(a, b), V3f(CVector4<float>::cross3(a4, b4)));
    EXPECT_EQ(V3f::normalize(a), V3f(CVector4<float>::normalize3(a4)));
    EXPECT_EQ(a.angle(b), a4.angle3(b4));
    const CAngle angle(33, os_degrees);
    EXPECT_EQ(V3f::rotate(a, angle, V3f(0, 0.6f, 0.8f)), V3f(CVector4<float>::rotate3(a4, angle, CVector4<float>(0, 0.6f, 0.8f, 0))));

    const V3i ai(10, 0, 0);
    EXPECT_EQ(V3i::normalize(ai), V3i(1, 0, 0));
    EXPECT_EQ(V3i(3, 4, 0).length(), 5);
    EXPECT_EQ(V3i::rotate(V3i(1, 0, 0), CAngle(90, os_degrees), V3i(0, 0, 1)), V3i(0, 1, 0));
}

TEST(Vector3, MemberFormsChangeThisVector)
{
    V3f v(0, 3, 4);
    v.normalize();
    EXPECT_FLOAT_EQ(v.y(), 0.6f);
    V3f c(1, 0, 0);
    c.cross(V3f(0, 1, 0));
    EXPECT_EQ(c, V3f(0, 0, 1));
    V3f r(2.5f, -2.5f, 0.5f);
    r.round();
    EXPECT_EQ(r, V3f(3, -2, 1));
    V3f s(1, 2, 3);
    s += 1.0f;
    s *= V3f(2, 2, 2);
    EXPECT_EQ(s, V3f(4, 6, 8));
    EXPECT_EQ(s / 2.0f - V3f(1, 1, 1), V3f(1, 2, 3));
}

TEST(Vector3, DoubleRoundsInDoublePrecision)
{
    // Unlike the four-component form, 16777217.3 keeps its whole part.
    EXPECT_EQ(V3d::round(V3d(16777217.3, -2.5, 0.49)), V3d(16777217.0, -2.0, 0.0));
    EXPECT_EQ(CVector4<double>::round(CVector4<double>(16777217.3, 0, 0, 0)).x(), 16777218.0);
}

TEST(Vector3, OutOfRangeIsReported)
{
    CapturingLog log;
    V3f v(1, 2, 3);
    EXPECT_EQ(v[2], 3.0f);
    EXPECT_TRUE(log.lines().empty());
    (void)v[3];
    const CVector3<double> d(1, 2, 3);
    (void)d[-1];
    ASSERT_EQ(log.lines().size(), 2u);
    // Each operator names itself and its element type, in a form g++ and clang both give.
    const std::pair<const char*, const char*> named[] = {
        {"::operator[](int) [", "T = float] (src/math/vector3:"},
        {"::operator[](int) const [", "T = double] (src/math/vector3:"},
    };
    for (size_t i = 0; i < 2; ++i) {
        const std::string& line = log.lines()[i];
        EXPECT_EQ(line.rfind("Assertion failed: index >= 0 && index < 3 at ", 0), 0u) << line;
        EXPECT_NE(line.find(named[i].first), std::string::npos) << line;
        EXPECT_NE(line.find(named[i].second), std::string::npos) << line;
    }
}

} // namespace
