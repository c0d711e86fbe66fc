#include "math/vector4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/capturinglog.h"

namespace {

using V4f = CVector4<float>;
using V4d = CVector4<double>;
using V4i = CVector4<int>;
using V4u = CVector4<unsigned int>;
using V4ub = CVector4<unsigned char>;

static_assert(sizeof(V4f) == 16 && alignof(V4f) == 16);
static_assert(sizeof(V4d) == 32 && alignof(V4d) == 16);
static_assert(sizeof(CVector4<short>) == 8);

void expectVec(const V4f& v, float x, float y, float z, float w)
{
    EXPECT_FLOAT_EQ(v.x(), x);
    EXPECT_FLOAT_EQ(v.y(), y);
    EXPECT_FLOAT_EQ(v.z(), z);
    EXPECT_FLOAT_EQ(v.w(), w);
}

TEST(Vector4Float, NormalizeKeepsWAndLeavesZeroVectors)
{
    V4f v(3, 4, 0, 7);
    v.normalize3();
    expectVec(v, 0.6f, 0.8f, 0.0f, 7.0f);

    EXPECT_EQ(V4f::normalize4(V4f(0, 0, 0, 0)), V4f(0, 0, 0, 0));
    EXPECT_EQ(V4f::normalize3(V4f(0, 0, 0, 5)), V4f(0, 0, 0, 5));
    expectVec(V4f::normalize4(V4f(1, 1, 1, 1)), 0.5f, 0.5f, 0.5f, 0.5f);

    // The static form leaves its argument alone.
    const V4f source(0, 10, 0, 1);
    EXPECT_EQ(V4f::normalize3(source), V4f(0, 1, 0, 1));
    EXPECT_EQ(source, V4f(0, 10, 0, 1));
}

TEST(Vector4Float, DotCrossLengthDistance)
{
    const V4f a(1, 2, 3, 4), b(5, 6, 7, 8);
    EXPECT_FLOAT_EQ(V4f::dot3(a, b), 38.0f);
    EXPECT_FLOAT_EQ(a.dot4(b), 70.0f);
    EXPECT_EQ(V4f::cross3(V4f(1, 0, 0, 9), V4f(0, 1, 0, 9)), V4f(0, 0, 1, 0));
    V4f c(0, 1, 0, 3);
    c.cross3(V4f(1, 0, 0, 3));
    EXPECT_EQ(c, V4f(0, 0, -1, 0));
    EXPECT_FLOAT_EQ(V4f(3, 4, 0, 100).length3(), 5.0f);
    EXPECT_FLOAT_EQ(V4f(1, 1, 1, 1).length4(), 2.0f);
    EXPECT_FLOAT_EQ(V4f(1, 1, 1, 9).distance3(V4f(4, 5, 1, 0)), 5.0f);
    EXPECT_FLOAT_EQ(V4f(0, 0, 0, 0).distance4(V4f(1, 1, 1, 1)), 2.0f);
}

TEST(Vector4Float, RotateAboutAxis)
{
    const V4f r = V4f::rotate3(V4f(1, 0, 0, 5), CAngle(90, os_degrees), V4f(0, 0, 1, 123));
    EXPECT_EQ(r.x(), std::cos(CAngle::kPi / 2));
    EXPECT_FLOAT_EQ(r.x(), -4.371139e-8f);
    EXPECT_FLOAT_EQ(r.y(), 1.0f);
    EXPECT_FLOAT_EQ(r.z(), 0.0f);
    EXPECT_FLOAT_EQ(r.w(), 5.0f);

    // Counter-clockwise seen from the axis's tip: y turns towards -x about +z.
    V4f y(0, 1, 0, 0);
    y.rotate3(CAngle(90, os_degrees), V4f(0, 0, 1, 0));
    EXPECT_NEAR(y.x(), -1.0f, 1e-6f);
    EXPECT_NEAR(y.y(), 0.0f, 1e-6f);

    // The axis is used as given: a longer axis scales the result.
    const V4f scaled = V4f::rotate3(V4f(0, 0, 1, 0), CAngle(0, os_radians), V4f(0, 0, 2, 0));
    EXPECT_FLOAT_EQ(scaled.z(), 1.0f);
}

TEST(Vector4Float, AngleBetweenVectors)
{
    EXPECT_FLOAT_EQ(V4f(1, 0, 0, 0).angle3(V4f(0, 2, 0, 0)).toRadians(), CAngle::kPi / 2);
    EXPECT_FLOAT_EQ(V4f(1, 0, 0, 7).angle3(V4f(3, 0, 0, 1)).toRadians(), 0.0f);
    EXPECT_TRUE(std::isnan(V4f(1, 0, 0, 0).angle3(V4f(0, 0, 0, 0)).toRadians()));
}

TEST(Vector4Float, RoundHalvesUp)
{
    EXPECT_EQ(V4f::round(V4f(2.5f, -2.5f, 0.49f, -0.5f)), V4f(3, -2, 0, 0));
    V4f v(1.4f, 1.6f, -1.4f, -1.6f);
    v.round();
    EXPECT_EQ(v, V4f(1, 2, -1, -2));
}

TEST(Vector4Double, RoundsInSinglePrecision)
{
    // 16777217.3 becomes the float 16777218 (floats there are two apart) and stays there.
    EXPECT_EQ(V4d::round(V4d(16777217.3, 0.5, -0.5, 2.4)), V4d(16777218.0, 1.0, 0.0, 2.0));
    EXPECT_DOUBLE_EQ(V4d(3, 4, 0, 0).length3(), 5.0);
    EXPECT_FLOAT_EQ(V4d(1, 0, 0, 0).angle3(V4d(0, 2, 0, 0)).toRadians(), CAngle::kPi / 2);
}

TEST(Vector4Float, ArithmeticAndComparison)
{
    V4f a(1, 2, 3, 4);
    EXPECT_EQ(a + V4f(1, 1, 1, 1), V4f(2, 3, 4, 5));
    EXPECT_EQ(a - 1.0f, V4f(0, 1, 2, 3));
    EXPECT_EQ(a * 2.0f, V4f(2, 4, 6, 8));
    EXPECT_EQ(a / V4f(1, 2, 3, 4), V4f(1, 1, 1, 1));
    a *= V4f(2, 2, 2, 2);
    a -= 2.0f;
    EXPECT_EQ(a, V4f(0, 2, 4, 6));
    a /= 2.0f;
    EXPECT_EQ(a, V4f(0, 1, 2, 3));
    const V4f inf = V4f(1, -1, 0, 1) / 0.0f;
    EXPECT_TRUE(std::isinf(inf.x()) && inf.x() > 0);
    EXPECT_TRUE(std::isinf(inf.y()) && inf.y() < 0);
    EXPECT_TRUE(std::isnan(inf.z()));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(V4f(nan, 0, 0, 0) == V4f(nan, 0, 0, 0));
    EXPECT_TRUE(V4f(nan, 0, 0, 0) != V4f(nan, 0, 0, 0));
}

TEST(Vector4Construction, FromOtherShapesAndMemory)
{
    EXPECT_EQ(V4f(CVector2<float>(1, 2)), V4f(1, 2, 0, 0));
    EXPECT_EQ(V4f(CVector3<float>(1, 2, 3)), V4f(1, 2, 3, 0));
    const float p[4] = {4, 3, 2, 1};
    V4f fromMemory(p);
    EXPECT_EQ(fromMemory, V4f(4, 3, 2, 1));
    const float* raw = fromMemory;
    EXPECT_EQ(raw[3], 1.0f);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(raw) % 16, 0u);
    fromMemory[2u] = 9;
    EXPECT_EQ(fromMemory.z(), 9.0f);
}

// Integer element types: wrapping, rounded lengths and integer division.
TEST(Vector4Integer, WrapsAndRounds)
{
    EXPECT_EQ(V4ub(250, 10, 0, 0) + V4ub(10, 250, 0, 0), V4ub(4, 4, 0, 0));
    EXPECT_EQ(V4ub(200, 200, 0, 0).length3(), 27); // 283 narrowed to 8 bits
    EXPECT_EQ(V4i(3, 4, 0, 0).length3(), 5);
    EXPECT_EQ(V4i(1, 1, 0, 0).length3(), 1);
    EXPECT_EQ(V4i::normalize3(V4i(3, 4, 0, 0)), V4i(0, 0, 0, 0));
    EXPECT_EQ(V4i::normalize3(V4i(10, 0, 0, 7)), V4i(1, 0, 0, 7));
    EXPECT_EQ(V4i::normalize4(V4i(0, 0, 0, 0)), V4i(0, 0, 0, 0));
    EXPECT_EQ(V4i(-7, 7, 0, 0) / 2, V4i(-3, 3, 0, 0));
    EXPECT_EQ(CVector4<char>(-7, 100, 0, 0) * 2, CVector4<char>(-14, -56, 0, 0));
    EXPECT_EQ(V4i(std::numeric_limits<int>::max(), 0, 0, 0) + 1, V4i(std::numeric_limits<int>::min(), 1, 1, 1));
    EXPECT_EQ(CVector4<unsigned short>(65535, 2, 0, 0) * CVector4<unsigned short>(65535, 3, 0, 0),
              CVector4<unsigned short>(1, 6, 0, 0));
    EXPECT_EQ(V4u(7, 0, 0, 0) / 2u, V4u(3, 0, 0, 0));
    // A zero integer divisor gives a defined value rather than a trap.
    EXPECT_EQ(V4i(7, 1, 1, 1) / 0, V4i(0, 0, 0, 0));
}

TEST(Vector4Integer, DistanceWrapsForUnsigned)
{
    EXPECT_EQ(V4i(0, 0, 0, 0).distance3(V4i(3, -4, 0, 9)), 5);
    EXPECT_EQ(V4ub(0, 0, 0, 0).distance3(V4ub(3, 4, 0, 0)), 5);
    EXPECT_EQ(CVector4<unsigned short>(0, 0, 0, 0).distance4(CVector4<unsigned short>(1, 1, 1, 1)), 2);
    EXPECT_EQ(V4u(3, 4, 0, 0).distance3(V4u(0, 0, 0, 0)), 5u);
}

TEST(Vector4Integer, AngleRotateRound)
{
    EXPECT_FLOAT_EQ(V4i(1, 1, 0, 0).angle3(V4i(1, 0, 0, 0)).toRadians(), 0.0f);
    EXPECT_FLOAT_EQ(V4i(1, 0, 0, 0).angle3(V4i(0, 5, 0, 0)).toRadians(), CAngle::kPi / 2);
    EXPECT_TRUE(std::isnan(V4i(1, 0, 0, 0).angle3(V4i(0, 0, 0, 0)).toRadians()));

    EXPECT_EQ(V4i::rotate3(V4i(1, 0, 0, 3), CAngle(90, os_degrees), V4i(0, 0, 1, 0)), V4i(0, 1, 0, 3));
    EXPECT_EQ(V4i::rotate3(V4i(1, 0, 0, 3), CAngle(45, os_degrees), V4i(0, 0, 1, 0)), V4i(0, 0, 0, 3));
    EXPECT_EQ(V4i::rotate3(V4i(100, 0, 0, 0), CAngle(45, os_degrees), V4i(0, 0, 1, 0)), V4i(70, 70, 0, 0));

    // Whole numbers below 2^24 come back unchanged, odd ones above 2^23 included.
    V4i r(5, -5, 8388609, 16777215);
    r.round();
    EXPECT_EQ(r, V4i(5, -5, 8388609, 16777215));
    EXPECT_EQ(V4i::round(V4i(-16777215, 0, 0, 16777217)), V4i(-16777215, 0, 0, 16777216));
}

TEST(Vector4Integer, CrossAndDot)
{
    EXPECT_EQ(V4i::cross3(V4i(1, 0, 0, 9), V4i(0, 1, 0, 9)), V4i(0, 0, 1, 0));
    EXPECT_EQ(V4i(2, 3, 4, 5).dot4(V4i(1, 1, 1, 1)), 14);
    EXPECT_EQ(CVector4<unsigned char>(16, 16, 0, 0).dot3(CVector4<unsigned char>(16, 1, 0, 0)), 16);
}

// Index checking: every element type reports with its own function text.
template<typename T>
class Vector4Index : public ::testing::Test
{
};

using ElementTypes = ::testing::Types<unsigned char, char, unsigned short, short, unsigned int, int, float, double>;
TYPED_TEST_SUITE(Vector4Index, ElementTypes);

// The element type as clang spells it, then as g++ does where that differs.
template<typename T>
std::vector<std::string> typeNames();
template<> std::vector<std::string> typeNames<unsigned char>() { return {"unsigned char"}; }
template<> std::vector<std::string> typeNames<char>() { return {"char"}; }
template<> std::vector<std::string> typeNames<unsigned short>() { return {"unsigned short", "short unsigned int"}; }
template<> std::vector<std::string> typeNames<short>() { return {"short", "short int"}; }
template<> std::vector<std::string> typeNames<unsigned int>() { return {"unsigned int"}; }
template<> std::vector<std::string> typeNames<int>() { return {"int"}; }
template<> std::vector<std::string> typeNames<float>() { return {"float"}; }
template<> std::vector<std::string> typeNames<double>() { return {"double"}; }

TYPED_TEST(Vector4Index, OutOfRangeIsReported)
{
    CapturingLog log;
    CVector4<TypeParam> v(1, 2, 3, 4);
    EXPECT_EQ(v[3], TypeParam(4));
    EXPECT_TRUE(log.lines().empty());

    (void)v[4];
    const CVector4<TypeParam>& cv = v;
    (void)cv[-1];
    ASSERT_EQ(log.lines().size(), 2u);
    const std::vector<std::string> names = typeNames<TypeParam>();
    const std::string prefix = "Assertion failed: index >= 0 && index < 4 at ";
    // Each operator names itself and its element type, in a form g++ and clang both give.
    const std::string named[] = {"::operator[](int) [", "::operator[](int) const ["};
    for (size_t i = 0; i < 2; ++i) {
        const std::string& line = log.lines()[i];
        EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
        EXPECT_NE(line.find("CVector4<"), std::string::npos) << line;
        EXPECT_NE(line.find(named[i]), std::string::npos) << line;
        EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            return line.find("T = " + name + "] (src/math/vector4:") != std::string::npos;
        })) << line;
    }
}

} // namespace
