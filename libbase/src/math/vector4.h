#pragma once
// CVector4: a four-component vector (x, y, z, w) over the eight element types; the float
// form is one aligned 16-byte quantity used for vertex data, colours and matrix products.

#include "core/assertfunction.h"
#include "core/logger.h"
#include "math/angle.h"
#include "math/vector3.h"
#include "math/vectorelement.h"

template<typename T>
class alignas(zqvec::vector4Align<T>) CVector4
{
public:
    // Components are left unset; a default-constructed vector is assigned before it is read.
    CVector4() {}
    CVector4(const CVector2<T>& v) : m_c {v.x, v.y, T(0), T(0)} {}
    CVector4(const CVector3<T>& v) : m_c {v.x(), v.y(), v.z(), T(0)} {}
    CVector4(const T& x, const T& y, const T& z, const T& w) : m_c {x, y, z, w} {}
    explicit CVector4(const T* p) : m_c {p[0], p[1], p[2], p[3]} {}

    CVector4(const CVector4&) = default;
    CVector4& operator=(const CVector4&) = default;

    T& x() { return m_c[0]; }
    T& y() { return m_c[1]; }
    T& z() { return m_c[2]; }
    T& w() { return m_c[3]; }
    const T& x() const { return m_c[0]; }
    const T& y() const { return m_c[1]; }
    const T& z() const { return m_c[2]; }
    const T& w() const { return m_c[3]; }

    T& operator[](int index)
    {
        if (!(index >= 0 && index < 4)) {
            triggerAssertion("index >= 0 && index < 4", QR_ASSERT_FUNCTION, "src/math/vector4", __LINE__);
            return m_c[0];
        }
        return m_c[index];
    }
    const T& operator[](int index) const
    {
        if (!(index >= 0 && index < 4)) {
            triggerAssertion("index >= 0 && index < 4", QR_ASSERT_FUNCTION, "src/math/vector4", __LINE__);
            return m_c[0];
        }
        return m_c[index];
    }
    T& operator[](unsigned int index) { return m_c[index]; }
    const T& operator[](unsigned int index) const { return m_c[index]; }

    operator T*() { return m_c; }
    operator const T*() const { return m_c; }

    static CVector4 normalize3(const CVector4& v)
    {
        CVector4 copy(v);
        copy.normalize3();
        return copy;
    }
    static CVector4 normalize4(const CVector4& v)
    {
        CVector4 copy(v);
        copy.normalize4();
        return copy;
    }
    // Divides x, y and z by length3; w is kept. A zero length leaves the vector as it is.
    CVector4& normalize3()
    {
        divideBy(length3(), 3);
        return *this;
    }
    // Divides all four components by length4. A zero length leaves the vector as it is.
    CVector4& normalize4()
    {
        divideBy(length4(), 4);
        return *this;
    }

    static T dot3(const CVector4& a, const CVector4& b) { return zqvec::narrow<T>(dotAcc3(a, b)); }
    static T dot4(const CVector4& a, const CVector4& b)
    {
        using zqvec::wide;
        return zqvec::narrow<T>(dotAcc3(a, b) + wide(a.m_c[3]) * wide(b.m_c[3]));
    }
    T dot3(const CVector4& other) const { return dot3(*this, other); }
    T dot4(const CVector4& other) const { return dot4(*this, other); }

    // The cross product of the xyz parts; w becomes 0.
    static CVector4 cross3(const CVector4& a, const CVector4& b)
    {
        using zqvec::wide;
        using zqvec::narrow;
        return CVector4(narrow<T>(wide(a.m_c[1]) * wide(b.m_c[2]) - wide(a.m_c[2]) * wide(b.m_c[1])),
                        narrow<T>(wide(a.m_c[2]) * wide(b.m_c[0]) - wide(a.m_c[0]) * wide(b.m_c[2])),
                        narrow<T>(wide(a.m_c[0]) * wide(b.m_c[1]) - wide(a.m_c[1]) * wide(b.m_c[0])),
                        T(0));
    }
    CVector4& cross3(const CVector4& other)
    {
        *this = cross3(*this, other);
        return *this;
    }

    // Rotates xyz about the axis as given (not normalised); w and the axis's w are untouched.
    static CVector4 rotate3(const CVector4& v, const CAngle& angle, const CVector4& axis)
    {
        CVector4 copy(v);
        copy.rotate3(angle, axis);
        return copy;
    }
    CVector4& rotate3(const CAngle& angle, const CVector4& axis)
    {
        T out[3];
        zqvec::rotateComponents<T>(m_c, axis.m_c, angle, out);
        m_c[0] = out[0];
        m_c[1] = out[1];
        m_c[2] = out[2];
        return *this;
    }

    static CVector4 round(const CVector4& v)
    {
        CVector4 copy(v);
        copy.round();
        return copy;
    }
    CVector4& round()
    {
        for (T& c : m_c)
            c = zqvec::roundComponent<T, true>(c);
        return *this;
    }

    T length3() const { return zqvec::lengthFromSquares<T>(dotAcc3(*this, *this)); }
    T length4() const
    {
        using zqvec::wide;
        return zqvec::lengthFromSquares<T>(dotAcc3(*this, *this) + wide(m_c[3]) * wide(m_c[3]));
    }
    T distance3(const CVector4& o) const { return zqvec::distanceFromSquares<T>(diffSquares3(o)); }
    T distance4(const CVector4& o) const
    {
        return zqvec::distanceFromSquares<T>(diffSquares3(o) + zqvec::diffSquared(m_c[3], o.m_c[3]));
    }
    CAngle angle3(const CVector4& other) const { return zqvec::angleFrom<T>(dot3(*this, other), other.length3(), length3()); }

    void operator+=(const CVector4& o) { apply(o, [](auto a, auto b) { return a + b; }); }
    void operator-=(const CVector4& o) { apply(o, [](auto a, auto b) { return a - b; }); }
    void operator*=(const CVector4& o) { apply(o, [](auto a, auto b) { return a * b; }); }
    void operator/=(const CVector4& o) { apply(o, [](auto a, auto b) { return zqvec::quot<T>(a, b); }); }
    void operator+=(T s) { *this += CVector4(s, s, s, s); }
    void operator-=(T s) { *this -= CVector4(s, s, s, s); }
    void operator*=(T s) { *this *= CVector4(s, s, s, s); }
    void operator/=(T s) { *this /= CVector4(s, s, s, s); }

    CVector4 operator+(const CVector4& o) const { CVector4 r(*this); r += o; return r; }
    CVector4 operator-(const CVector4& o) const { CVector4 r(*this); r -= o; return r; }
    CVector4 operator*(const CVector4& o) const { CVector4 r(*this); r *= o; return r; }
    CVector4 operator/(const CVector4& o) const { CVector4 r(*this); r /= o; return r; }
    CVector4 operator+(T s) const { CVector4 r(*this); r += s; return r; }
    CVector4 operator-(T s) const { CVector4 r(*this); r -= s; return r; }
    CVector4 operator*(T s) const { CVector4 r(*this); r *= s; return r; }
    CVector4 operator/(T s) const { CVector4 r(*this); r /= s; return r; }

    bool operator==(const CVector4& o) const
    {
        return m_c[0] == o.m_c[0] && m_c[1] == o.m_c[1] && m_c[2] == o.m_c[2] && m_c[3] == o.m_c[3];
    }
    bool operator!=(const CVector4& o) const { return !(*this == o); }

private:
    static zqvec::Acc<T> dotAcc3(const CVector4& a, const CVector4& b)
    {
        using zqvec::wide;
        return (wide(a.m_c[0]) * wide(b.m_c[0]) + wide(a.m_c[1]) * wide(b.m_c[1])) + wide(a.m_c[2]) * wide(b.m_c[2]);
    }
    zqvec::DistAcc<T> diffSquares3(const CVector4& o) const
    {
        using zqvec::diffSquared;
        return (diffSquared(m_c[0], o.m_c[0]) + diffSquared(m_c[1], o.m_c[1])) + diffSquared(m_c[2], o.m_c[2]);
    }
    void divideBy(T len, int count)
    {
        if (len == T(0))
            return;
        for (int i = 0; i < count; ++i)
            m_c[i] = zqvec::narrow<T>(zqvec::quot<T>(zqvec::wide(m_c[i]), zqvec::wide(len)));
    }
    template<typename Op>
    void apply(const CVector4& o, Op op)
    {
        for (int i = 0; i < 4; ++i)
            m_c[i] = zqvec::narrow<T>(op(zqvec::wide(m_c[i]), zqvec::wide(o.m_c[i])));
    }

    T m_c[4];
};

template<typename T>
CVector3<T>::CVector3(const CVector4<T>& v) : m_c {v.x(), v.y(), v.z()}
{
}

extern template class CVector4<unsigned char>;
extern template class CVector4<char>;
extern template class CVector4<unsigned short>;
extern template class CVector4<short>;
extern template class CVector4<unsigned int>;
extern template class CVector4<int>;
extern template class CVector4<float>;
extern template class CVector4<double>;
