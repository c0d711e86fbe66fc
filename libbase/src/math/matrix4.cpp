#include "math/matrix4.h"

#include <cmath>
#include <cstring>

#include "core/logger.h"
#include "core/assertfunction.h"
#include "system/csystem.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

float* newStorage()
{
    return static_cast<float*>(CSystem::alignedAlloc(16 * sizeof(float), 16));
}

// dst column = (a * sa + b * sb) + (c * sc + d * sd), four rows at once.
inline void combineColumns(float* dst, const float* a, const float* b, const float* c, const float* d, float sa,
                           float sb, float sc, float sd)
{
#if defined(__SSE__)
    const __m128 left = _mm_add_ps(_mm_mul_ps(_mm_load_ps(a), _mm_set1_ps(sa)), _mm_mul_ps(_mm_load_ps(b), _mm_set1_ps(sb)));
    const __m128 right = _mm_add_ps(_mm_mul_ps(_mm_load_ps(c), _mm_set1_ps(sc)), _mm_mul_ps(_mm_load_ps(d), _mm_set1_ps(sd)));
    _mm_store_ps(dst, _mm_add_ps(left, right));
#else
    for (int r = 0; r < 4; ++r)
        dst[r] = (a[r] * sa + b[r] * sb) + (c[r] * sc + d[r] * sd);
#endif
}

} // namespace

CMatrix4f::CMatrix4f() : m(newStorage())
{
    std::memset(m, 0, 16 * sizeof(float));
}

CMatrix4f::CMatrix4f(float e0, float e1, float e2, float e3, float e4, float e5, float e6, float e7, float e8,
                     float e9, float e10, float e11, float e12, float e13, float e14, float e15)
    : m(newStorage())
{
    const float values[16] = {e0, e1, e2, e3, e4, e5, e6, e7, e8, e9, e10, e11, e12, e13, e14, e15};
    std::memcpy(m, values, sizeof(values));
}

CMatrix4f::CMatrix4f(const float* p) : m(newStorage())
{
    std::memcpy(m, p, 16 * sizeof(float));
}

CMatrix4f::CMatrix4f(const CMatrix4f& other) : m(newStorage())
{
    std::memcpy(m, other.m, 16 * sizeof(float));
}

CMatrix4f::~CMatrix4f()
{
    CSystem::alignedFree(m);
    m = nullptr;
}

CMatrix4f& CMatrix4f::operator=(const CMatrix4f& other)
{
    if (this != &other)
        std::memcpy(m, other.m, 16 * sizeof(float));
    return *this;
}

bool CMatrix4f::operator==(const CMatrix4f& other) const
{
    // A NaN difference is not greater than the tolerance, so it never makes them unequal.
    for (int i = 0; i < 16; ++i) {
        if (std::fabs(m[i] - other.m[i]) > 1e-5f)
            return false;
    }
    return true;
}

float* CMatrix4f::operator[](int index)
{
    if (!(index < 4 && index >= 0)) {
        triggerAssertion("index < 4 && index >= 0", QR_ASSERT_FUNCTION, "src/math/matrix4", __LINE__);
        return m;
    }
    return m + 4 * index;
}

CMatrix4f CMatrix4f::scale(float sx, float sy, float sz) const
{
    CMatrix4f e(*this);
    for (int r = 0; r < 4; ++r) {
        e.m[r] = m[r] * sx;
        e.m[4 + r] = m[4 + r] * sy;
        e.m[8 + r] = m[8 + r] * sz;
    }
    return e;
}

CMatrix4f CMatrix4f::translate(float tx, float ty, float tz) const
{
    // Only the translation column changes; equal to this x T for affine matrices.
    CMatrix4f e(*this);
    for (int i = 0; i < 3; ++i)
        e.m[12 + i] = ((m[i] * tx + m[4 + i] * ty) + m[8 + i] * tz) + m[12 + i];
    return e;
}

CMatrix4f CMatrix4f::rotate(const CAngle& angle, float x, float y, float z) const
{
    return multiply(makeRotation(angle, x, y, z));
}

CMatrix4f CMatrix4f::multiply(const CMatrix4f& n) const
{
    CMatrix4f e;
    for (int j = 0; j < 4; ++j)
        combineColumns(e.m + 4 * j, m, m + 4, m + 8, m + 12, n.m[4 * j], n.m[4 * j + 1], n.m[4 * j + 2], n.m[4 * j + 3]);
    return e;
}

CMatrix4f CMatrix4f::operator*(const CMatrix4f& n) const
{
    return multiply(n);
}

CMatrix4f CMatrix4f::add(const CMatrix4f& n) const
{
    CMatrix4f e;
    for (int i = 0; i < 16; ++i)
        e.m[i] = m[i] + n.m[i];
    return e;
}

CMatrix4f CMatrix4f::substract(const CMatrix4f& n) const
{
    CMatrix4f e;
    for (int i = 0; i < 16; ++i)
        e.m[i] = m[i] - n.m[i];
    return e;
}

CMatrix4f CMatrix4f::transpose() const
{
    CMatrix4f e;
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r)
            e.m[4 * c + r] = m[4 * r + c];
    }
    return e;
}

CVector4<float> CMatrix4f::multiply(const CVector4<float>& v) const
{
    CVector4<float> result;
    combineColumns(static_cast<float*>(result), m, m + 4, m + 8, m + 12, v.x(), v.y(), v.z(), v.w());
    return result;
}

CMatrix4f CMatrix4f::identity()
{
    CMatrix4f e;
    e.m[0] = e.m[5] = e.m[10] = e.m[15] = 1.0f;
    return e;
}

CMatrix4f CMatrix4f::makeRotation(const CAngle& angle, float x, float y, float z)
{
    const CVector3<float> axis = CVector3<float>::normalize(CVector3<float>(x, y, z));
    const float ax = axis.x(), ay = axis.y(), az = axis.z();
    const float theta = angle.toRadians();
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    const float t = 1.0f - c;
    return CMatrix4f(t * ax * ax + c, t * ax * ay + s * az, t * ax * az - s * ay, 0.0f,
                     t * ax * ay - s * az, t * ay * ay + c, t * ay * az + s * ax, 0.0f,
                     t * ax * az + s * ay, t * ay * az - s * ax, t * az * az + c, 0.0f,
                     0.0f, 0.0f, 0.0f, 1.0f);
}

CMatrix4f CMatrix4f::makeRotationX(const CAngle& angle)
{
    CMatrix4f e = identity();
    const float c = std::cos(angle.toRadians());
    const float s = std::sin(angle.toRadians());
    e.m[5] = c;
    e.m[6] = s;
    e.m[9] = -s;
    e.m[10] = c;
    return e;
}

CMatrix4f CMatrix4f::makeRotationY(const CAngle& angle)
{
    CMatrix4f e = identity();
    const float c = std::cos(angle.toRadians());
    const float s = std::sin(angle.toRadians());
    e.m[0] = c;
    e.m[2] = -s;
    e.m[8] = s;
    e.m[10] = c;
    return e;
}

CMatrix4f CMatrix4f::makeRotationZ(const CAngle& angle)
{
    CMatrix4f e = identity();
    const float c = std::cos(angle.toRadians());
    const float s = std::sin(angle.toRadians());
    e.m[0] = c;
    e.m[1] = s;
    e.m[4] = -s;
    e.m[5] = c;
    return e;
}

CMatrix4f CMatrix4f::makeTranslate(float x, float y, float z)
{
    CMatrix4f e = identity();
    e.m[12] = x;
    e.m[13] = y;
    e.m[14] = z;
    return e;
}

CMatrix4f CMatrix4f::makeScale(float x, float y, float z)
{
    CMatrix4f e;
    e.m[0] = x;
    e.m[5] = y;
    e.m[10] = z;
    e.m[15] = 1.0f;
    return e;
}

CMatrix4f CMatrix4f::ortho2D(float left, float right, float bottom, float top, float near, float far)
{
    CMatrix4f e;
    const float width = right - left;
    const float height = top - bottom;
    const float depth = far - near;
    e.m[0] = 2.0f / width;
    e.m[5] = 2.0f / height;
    e.m[10] = -2.0f / depth;
    e.m[12] = -(left + right) / width;
    e.m[13] = -(bottom + top) / height;
    e.m[14] = -(near + far) / depth;
    e.m[15] = 1.0f;
    return e;
}

void CMatrix4f::toLog() const
{
    Logger line;
    line << lmNoSpace;
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r)
            line << m[4 * c + r] << ", ";
        line << "\r\n";
    }
}
