#pragma once
// CVector3 and CVector2: small geometry vectors over the eight element types, with
// lengths, products, rotation and rounding that behave the same as CVector4's "3" forms.

#include "core/assertfunction.h"
#include "core/logger.h"
#include "math/angle.h"
#include "math/vectorelement.h"

template<typename T>
class CVector4;

// Two components; the library uses it only as the source of conversions.
template<typename T>
struct CVector2
{
    CVector2() = default;
    CVector2(const T& x_, const T& y_) : x(x_), y(y_) {}

    T x {};
    T y {};
};

template<typename T>
class CVector3
{
public:
    CVector3() : m_c {T(0), T(0), T(0)} {}
    CVector3(const CVector2<T>& v) : m_c {v.x, v.y, T(0)} {}
    CVector3(const CVector4<T>& v);
    CVector3(const T& x, const T& y, const T& z) : m_c {x, y, z} {}
    explicit CVector3(const T* p) : m_c {p[0], p[1], p[2]} {}

    CVector3(const CVector3&) = default;
    CVector3& operator=(const CVector3&) = default;

    T& x() { return m_c[0]; }
    T& y() { return m_c[1]; }
    T& z() { return m_c[2]; }
    const T& x() const { return m_c[0]; }
    const T& y() const { return m_c[1]; }
    const T& z() const { return m_c[2]; }

    T& operator[](int index)
    {
        if (!(index >= 0 && index < 3)) {
            triggerAssertion("index >= 0 && index < 3", QR_ASSERT_FUNCTION, "src/math/vector3", __LINE__);
            return m_c[0];
        }
        return m_c[index];
    }
    const T& operator[](int index) const
    {
        if (!(index >= 0 && index < 3)) {
            triggerAssertion("index >= 0 && index < 3", QR_ASSERT_FUNCTION, "src/math/vector3", __LINE__);
            return m_c[0];
        }
        return m_c[index];
    }
    T& operator[](unsigned int index) { return m_c[index]; }
    const T& operator[](unsigned int index) const { return m_c[index]; }

    operator T*() { return m_c; }
    operator const T*() const { return m_c; }

    static CVector3 normalize(const CVector3& v)
    {
        CVector3 copy(v);
        copy.normalize();
        return copy;
    }
    // Divides by the length; a zero length leaves the vector as it is.
    CVector3& normalize()
    {
        const T len = length();
        if (len == T(0))
            return *this;
        for (int i = 0; i < 3; ++i)
            m_c[i] = zqvec::narrow<T>(zqvec::quot<T>(zqvec::wide(m_c[i]), zqvec::wide(len)));
        return *this;
    }

    static T dot(const CVector3& a, const CVector3& b)
    {
        using zqvec::wide;
        return zqvec::narrow<T>((wide(a.m_c[0]) * wide(b.m_c[0]) + wide(a.m_c[1]) * wide(b.m_c[1]))
                                + wide(a.m_c[2]) * wide(b.m_c[2]));
    }
    T dot(const CVector3& other) const { return dot(*this, other); }

    static CVector3 cross(const CVector3& a, const CVector3& b)
    {
        using zqvec::wide;
        using zqvec::narrow;
        return CVector3(narrow<T>(wide(a.m_c[1]) * wide(b.m_c[2]) - wide(a.m_c[2]) * wide(b.m_c[1])),
                        narrow<T>(wide(a.m_c[2]) * wide(b.m_c[0]) - wide(a.m_c[0]) * wide(b.m_c[2])),
                        narrow<T>(wide(a.m_c[0]) * wide(b.m_c[1]) - wide(a.m_c[1]) * wide(b.m_c[0])));
    }
    CVector3& cross(const CVector3& other)
    {
        *this = cross(*this, other);
        return *this;
    }

    // Rotates about the axis as given (not normalised).
    static CVector3 rotate(const CVector3& v, const CAngle& angle, const CVector3& axis)
    {
        CVector3 copy(v);
        copy.rotate(angle, axis);
        return copy;
    }
    CVector3& rotate(const CAngle& angle, const CVector3& axis)
    {
        T out[3];
        zqvec::rotateComponents<T>(m_c, axis.m_c, angle, out);
        m_c[0] = out[0];
        m_c[1] = out[1];
        m_c[2] = out[2];
        return *this;
    }

    static CVector3 round(const CVector3& v)
    {
        CVector3 copy(v);
        copy.round();
        return copy;
    }
    CVector3& round()
    {
        for (T& c : m_c)
            c = zqvec::roundComponent<T, false>(c);
        return *this;
    }

    T length() const
    {
        using zqvec::wide;
        return zqvec::lengthFromSquares<T>((wide(m_c[0]) * wide(m_c[0]) + wide(m_c[1]) * wide(m_c[1]))
                                           + wide(m_c[2]) * wide(m_c[2]));
    }
    T distance(const CVector3& o) const
    {
        using zqvec::diffSquared;
        return zqvec::distanceFromSquares<T>((diffSquared(m_c[0], o.m_c[0]) + diffSquared(m_c[1], o.m_c[1]))
                                             + diffSquared(m_c[2], o.m_c[2]));
    }
    CAngle angle(const CVector3& other) const { return zqvec::angleFrom<T>(dot(*this, other), other.length(), length()); }

    void operator+=(const CVector3& o) { apply(o, [](auto a, auto b) { return a + b; }); }
    void operator-=(const CVector3& o) { apply(o, [](auto a, auto b) { return a - b; }); }
    void operator*=(const CVector3& o) { apply(o, [](auto a, auto b) { return a * b; }); }
    void operator/=(const CVector3& o) { apply(o, [](auto a, auto b) { return zqvec::quot<T>(a, b); }); }
    void operator+=(T s) { *this += CVector3(s, s, s); }
    void operator-=(T s) { *this -= CVector3(s, s, s); }
    void operator*=(T s) { *this *= CVector3(s, s, s); }
    void operator/=(T s) { *this /= CVector3(s, s, s); }

    CVector3 operator+(const CVector3& o) const { CVector3 r(*this); r += o; return r; }
    CVector3 operator-(const CVector3& o) const { CVector3 r(*this); r -= o; return r; }
    CVector3 operator*(const CVector3& o) const { CVector3 r(*this); r *= o; return r; }
    CVector3 operator/(const CVector3& o) const { CVector3 r(*this); r /= o; return r; }
    CVector3 operator+(T s) const { CVector3 r(*this); r += s; return r; }
    CVector3 operator-(T s) const { CVector3 r(*this); r -= s; return r; }
    CVector3 operator*(T s) const { CVector3 r(*this); r *= s; return r; }
    CVector3 operator/(T s) const { CVector3 r(*this); r /= s; return r; }

    bool operator==(const CVector3& o) const
    {
        return m_c[0] == o.m_c[0] && m_c[1] == o.m_c[1] && m_c[2] == o.m_c[2];
    }
    bool operator!=(const CVector3& o) const { return !(*this == o); }

private:
    template<typename Op>
    void apply(const CVector3& o, Op op)
    {
        for (int i = 0; i < 3; ++i)
            m_c[i] = zqvec::narrow<T>(op(zqvec::wide(m_c[i]), zqvec::wide(o.m_c[i])));
    }

    T m_c[3];
};

extern template class CVector3<unsigned char>;
extern template class CVector3<char>;
extern template class CVector3<unsigned short>;
extern template class CVector3<short>;
extern template class CVector3<unsigned int>;
extern template class CVector3<int>;
extern template class CVector3<float>;
extern template class CVector3<double>;

#include "math/vector4.h"
