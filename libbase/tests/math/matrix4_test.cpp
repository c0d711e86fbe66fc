#include "math/matrix4.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#define GLM_FORCE_CTOR_INIT
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "support/capturinglog.h"

namespace {

// GLM is an independent, column-major implementation of the same OpenGL formulas.
void expectNear(const CMatrix4f& a, const glm::mat4& g, float tolerance = 1e-5f)
{
    const float* e = glm::value_ptr(g);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(a.m[i], e[i], tolerance) << "element " << i;
}

// A matrix with no zeros and no symmetry, so that row/column mix-ups show.
CMatrix4f sample()
{
    return CMatrix4f(1, 2, 3, 0, -4, 5, 0.5f, 0, 7, -8, 9, 0, 10, 11, -12, 1);
}

glm::mat4 toGlm(const CMatrix4f& a)
{
    return glm::make_mat4(a.m);
}

TEST(Matrix4, ConstructionAndStorage)
{
    const CMatrix4f zero;
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(zero.m[i], 0.0f);
    const CMatrix4f id = CMatrix4f::identity();
    expectNear(id, glm::mat4(1.0f));
    EXPECT_FALSE(zero == id);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(id.m) % 16, 0u);

    CMatrix4f copy(id);
    EXPECT_NE(copy.m, id.m);
    EXPECT_TRUE(copy == id);
    float* storage = copy.m;
    copy = sample();
    EXPECT_EQ(copy.m, storage); // assignment keeps its own storage
    EXPECT_EQ(copy[3][2], -12.0f);
    EXPECT_EQ(copy.m[14], -12.0f);
}

TEST(Matrix4, BuildersMatchGlm)
{
    const CAngle angle(37, os_degrees);
    const float rad = angle.toRadians();
    expectNear(CMatrix4f::makeTranslate(1, 2, 3), glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)));
    expectNear(CMatrix4f::makeScale(2, 3, 4), glm::scale(glm::mat4(1.0f), glm::vec3(2, 3, 4)));
    expectNear(CMatrix4f::makeRotationX(angle), glm::rotate(glm::mat4(1.0f), rad, glm::vec3(1, 0, 0)));
    expectNear(CMatrix4f::makeRotationY(angle), glm::rotate(glm::mat4(1.0f), rad, glm::vec3(0, 1, 0)));
    expectNear(CMatrix4f::makeRotationZ(angle), glm::rotate(glm::mat4(1.0f), rad, glm::vec3(0, 0, 1)));
    expectNear(CMatrix4f::makeRotation(angle, 1, -2, 0.5f),
               glm::rotate(glm::mat4(1.0f), rad, glm::normalize(glm::vec3(1, -2, 0.5f))));
    expectNear(CMatrix4f::ortho2D(-3, 5, -1, 7, 0.5f, 20), glm::ortho(-3.0f, 5.0f, -1.0f, 7.0f, 0.5f, 20.0f));
}

TEST(Matrix4, OperationsMatchGlm)
{
    const CMatrix4f a = sample();
    const glm::mat4 g = toGlm(a);
    const CMatrix4f b = CMatrix4f::makeRotation(CAngle(71, os_degrees), 0.3f, 0.4f, -1).translate(3, -2, 1);
    const glm::mat4 gb = toGlm(b);

    expectNear(a * b, g * gb, 1e-4f);
    expectNear(a.multiply(b), g * gb, 1e-4f);
    expectNear(a.translate(1, 2, 3), glm::translate(g, glm::vec3(1, 2, 3)), 1e-4f);
    expectNear(a.scale(2, -3, 0.5f), glm::scale(g, glm::vec3(2, -3, 0.5f)));
    expectNear(a.rotate(CAngle(-20, os_degrees), 0, 2, 2),
               glm::rotate(g, CAngle(-20, os_degrees).toRadians(), glm::normalize(glm::vec3(0, 2, 2))), 1e-4f);
    expectNear(a.transpose(), glm::transpose(g));
    expectNear(a.add(b), g + gb);
    expectNear(a.substract(b), g - gb);

    const CVector4<float> v = a.multiply(CVector4<float>(1, -2, 3, 1));
    const glm::vec4 gv = g * glm::vec4(1, -2, 3, 1);
    EXPECT_FLOAT_EQ(v.x(), gv.x);
    EXPECT_FLOAT_EQ(v.y(), gv.y);
    EXPECT_FLOAT_EQ(v.z(), gv.z);
    EXPECT_FLOAT_EQ(v.w(), gv.w);

    // Operations return new matrices and leave this one alone.
    EXPECT_TRUE(a == sample());
}

TEST(Matrix4, WorkedValues)
{
    EXPECT_TRUE(CMatrix4f::identity().translate(1, 2, 3) == CMatrix4f::makeTranslate(1, 2, 3));
    EXPECT_TRUE(CMatrix4f::identity().scale(2, 3, 4) == CMatrix4f::makeScale(2, 3, 4));

    const CVector4<float> turned = CMatrix4f::makeRotationZ(CAngle(90, os_degrees)).multiply(CVector4<float>(1, 0, 0, 1));
    EXPECT_FLOAT_EQ(turned.x(), -4.371139e-8f);
    EXPECT_EQ(turned.y(), 1.0f);
    EXPECT_EQ(turned.z(), 0.0f);
    EXPECT_EQ(turned.w(), 1.0f);

    EXPECT_TRUE(CMatrix4f::makeRotation(CAngle(90, os_degrees), 0, 0, 5) == CMatrix4f::makeRotationZ(CAngle(90, os_degrees)));
    const CAngle theta(30, os_degrees);
    const float c = std::cos(theta.toRadians());
    const CMatrix4f zeroAxis = CMatrix4f::makeRotation(theta, 0, 0, 0);
    EXPECT_TRUE(zeroAxis == CMatrix4f(c, 0, 0, 0, 0, c, 0, 0, 0, 0, c, 0, 0, 0, 0, 1));

    const CMatrix4f o = CMatrix4f::ortho2D(0, 800, 600, 0, -1, 1);
    EXPECT_FLOAT_EQ(o.m[0], 0.0025f);
    EXPECT_FLOAT_EQ(o.m[5], -1.0f / 300.0f);
    EXPECT_EQ(o.m[10], -1.0f);
    EXPECT_EQ(o.m[12], -1.0f);
    EXPECT_EQ(o.m[13], 1.0f);
    EXPECT_EQ(o.m[14], 0.0f);
    EXPECT_TRUE(std::signbit(o.m[14]));
    EXPECT_EQ(o.m[15], 1.0f);
    for (int i : {1, 2, 3, 4, 6, 7, 8, 9, 11})
        EXPECT_EQ(o.m[i], 0.0f) << i;
}

TEST(Matrix4, EqualityTolerance)
{
    const CMatrix4f a = sample();
    CMatrix4f close(a), far(a);
    close.m[9] += 1e-6f;
    far.m[9] += 1e-4f;
    EXPECT_TRUE(a == close);
    EXPECT_FALSE(a == far);
    CMatrix4f withNan(a);
    withNan.m[0] = std::nanf("");
    EXPECT_TRUE(a == withNan);
}

TEST(Matrix4, AlgebraicRoundTrips)
{
    const CMatrix4f a = sample();
    const CMatrix4f b = CMatrix4f::makeScale(3, 4, 5);
    EXPECT_TRUE(a.transpose().transpose() == a);
    EXPECT_TRUE(a.substract(a) == CMatrix4f());
    EXPECT_TRUE(a.add(b).substract(b) == a);

    // translate copies element 15 and so differs from a product when element 3 is not 0.
    CMatrix4f projective = CMatrix4f::identity();
    projective.m[3] = 1;
    projective.m[15] = 7;
    const CMatrix4f t = projective.translate(2, 0, 0);
    EXPECT_EQ(t.m[15], 7.0f);
    EXPECT_FALSE(t == projective * CMatrix4f::makeTranslate(2, 0, 0));
}

TEST(Matrix4, LogAndIndexReports)
{
    CapturingLog log;
    CMatrix4f::identity().toLog();
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0],
              "1, 0, 0, 0, \r\n0, 1, 0, 0, \r\n0, 0, 1, 0, \r\n0, 0, 0, 1, \r\n");
    log.clear();
    CMatrix4f::makeScale(0.333333343f, 1234567.0f, -2.5f).toLog();
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].substr(0, 24), "0.333333, 0, 0, 0, \r\n0, ");
    EXPECT_NE(log.lines()[0].find("1.23457e+06, "), std::string::npos);

    log.clear();
    CMatrix4f a = sample();
    EXPECT_EQ(a[3][0], 10.0f);
    EXPECT_TRUE(log.lines().empty());
    (void)a[4];
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("Assertion failed: index < 4 && index >= 0 at float", 0), 0u) << log.lines()[0];
    EXPECT_NE(log.lines()[0].find("CMatrix4f::operator[](int) (src/math/matrix4:"), std::string::npos) << log.lines()[0];
}

} // namespace
