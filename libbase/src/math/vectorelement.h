#pragma once
// Element arithmetic shared by the vector templates: how each element type computes,
// wraps, rounds and narrows, so the vector classes read the same for every type.

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "math/angle.h"

namespace zqvec {

template<typename T>
inline constexpr bool isReal = std::is_floating_point_v<T>;

// Integer components are computed in 32-bit unsigned arithmetic, which wraps modulo 2^32
// exactly as two's-complement int arithmetic would, without signed-overflow traps.
template<typename T>
using Acc = std::conditional_t<isReal<T>, T, uint32_t>;

// Float and double vectors are aligned so that a float vector is one four-wide quantity.
template<typename T>
inline constexpr std::size_t vector4Align = isReal<T> ? 16 : alignof(T);

template<typename T>
inline Acc<T> wide(T v)
{
    return static_cast<Acc<T>>(v);
}

// Keeps the low bits of the two's-complement value.
template<typename T>
inline T narrow(Acc<T> a)
{
    return static_cast<T>(a);
}

// Division: signed for the widened 8- and 16-bit types and int, unsigned for unsigned int.
// A zero integer divisor is outside the contract; it yields 0 instead of trapping.
template<typename T>
inline Acc<T> quot(Acc<T> a, Acc<T> b)
{
    if constexpr (isReal<T>) {
        return a / b;
    } else if constexpr (std::is_same_v<T, unsigned int>) {
        return b == 0 ? 0u : a / b;
    } else {
        const int32_t sa = static_cast<int32_t>(a);
        const int32_t sb = static_cast<int32_t>(b);
        if (sb == 0)
            return 0u;
        if (sb == -1)
            return 0u - a; // INT_MIN / -1 wraps like every other integer result
        return static_cast<uint32_t>(sa / sb);
    }
}

// An integer intermediate seen as a float: signed, except for unsigned int.
template<typename T>
inline float accToFloat(uint32_t a)
{
    if constexpr (std::is_same_v<T, unsigned int>)
        return static_cast<float>(a);
    else
        return static_cast<float>(static_cast<int32_t>(a));
}

// Truncates toward zero and narrows to T; NaN and values beyond 64 bits give 0.
template<typename T>
inline T truncFromFloat(float f)
{
    if (!(f > -9.2e18f && f < 9.2e18f))
        return T(0);
    return static_cast<T>(static_cast<int64_t>(f));
}

template<typename T>
inline T roundFromFloat(float f)
{
    return truncFromFloat<T>(std::floor(f + 0.5f));
}

// Length from an accumulated sum of squares.
template<typename T>
inline T lengthFromSquares(Acc<T> sum)
{
    if constexpr (isReal<T>)
        return std::sqrt(sum);
    else
        return roundFromFloat<T>(std::sqrt(accToFloat<T>(sum)));
}

// One difference's share of a distance: (a - b) squared, in T for float and double, in
// single precision for integers (the difference itself is formed in 32-bit arithmetic).
template<typename T>
using DistAcc = std::conditional_t<isReal<T>, T, float>;

template<typename T>
inline DistAcc<T> diffSquared(T a, T b)
{
    if constexpr (isReal<T>) {
        const T d = a - b;
        return d * d;
    } else {
        const float d = accToFloat<T>(wide(a) - wide(b));
        return d * d;
    }
}

template<typename T>
inline T distanceFromSquares(DistAcc<T> sum)
{
    if constexpr (isReal<T>)
        return std::sqrt(sum);
    else
        return roundFromFloat<T>(std::sqrt(sum));
}

// The angle whose cosine is dot / (otherLength * thisLength).
template<typename T>
inline CAngle angleFrom(T dot, T otherLength, T thisLength)
{
    if constexpr (std::is_same_v<T, float>) {
        return CAngle::fromRadians(std::acos(dot / (otherLength * thisLength)));
    } else if constexpr (std::is_same_v<T, double>) {
        const float cosine = static_cast<float>(dot / (otherLength * thisLength));
        return CAngle::fromRadians(std::acos(cosine));
    } else {
        const uint32_t divisor = wide(otherLength) * wide(thisLength);
        if (divisor == 0)
            return CAngle::fromRadians(std::numeric_limits<float>::quiet_NaN());
        const uint32_t cosine = quot<T>(wide(dot), divisor);
        return CAngle::fromRadians(std::acos(accToFloat<T>(cosine)));
    }
}

// Rodrigues rotation of (x, y, z) about (ax, ay, az); out receives the three new components.
template<typename T>
inline void rotateComponents(const T* v, const T* axis, const CAngle& angle, T* out)
{
    const float theta = angle.toRadians();
    const float s = std::sin(theta);
    const float c = std::cos(theta);
    const float t = 1.0f - c;
    const T ax = axis[0], ay = axis[1], az = axis[2];
    const T x = v[0], y = v[1], z = v[2];
    if constexpr (isReal<T>) {
        const T S = s, C = c, U = t;
        out[0] = (U * ax * ax + C) * x + (U * ax * ay - S * az) * y + (U * ax * az + S * ay) * z;
        out[1] = (U * ax * ay + S * az) * x + (U * ay * ay + C) * y + (U * ay * az - S * ax) * z;
        out[2] = (U * ax * az - S * ay) * x + (U * ay * az + S * ax) * y + (U * az * az + C) * z;
    } else {
        const float xx = accToFloat<T>(wide(ax) * wide(ax));
        const float yy = accToFloat<T>(wide(ay) * wide(ay));
        const float zz = accToFloat<T>(wide(az) * wide(az));
        const float xy = accToFloat<T>(wide(ax) * wide(ay));
        const float xz = accToFloat<T>(wide(ax) * wide(az));
        const float yz = accToFloat<T>(wide(ay) * wide(az));
        const float fax = static_cast<float>(ax), fay = static_cast<float>(ay), faz = static_cast<float>(az);
        const float fx = static_cast<float>(x), fy = static_cast<float>(y), fz = static_cast<float>(z);
        out[0] = truncFromFloat<T>((t * xx + c) * fx + (t * xy - s * faz) * fy + (t * xz + s * fay) * fz);
        out[1] = truncFromFloat<T>((t * xy + s * faz) * fx + (t * yy + c) * fy + (t * yz - s * fax) * fz);
        out[2] = truncFromFloat<T>((t * xz - s * fay) * fx + (t * yz + s * fax) * fy + (t * zz + c) * fz);
    }
}

// An integer component goes through single precision as the float vectors do, but the half
// is added exactly, so every component below 2^24 in magnitude comes back unchanged (in
// single precision c + 0.5 would be a tie from 2^23 on, and odd values would move up).
template<typename T>
inline T roundIntegerComponent(T c)
{
    const double r = std::floor(static_cast<double>(static_cast<float>(c)) + 0.5);
    if (!(r > -9.2e18 && r < 9.2e18))
        return T(0);
    return static_cast<T>(static_cast<int64_t>(r));
}

// Rounding of one component: halves go up. A four-component double vector rounds in single
// precision, a three-component one in double precision.
template<typename T, bool singlePrecisionDouble>
inline T roundComponent(T c)
{
    if constexpr (std::is_same_v<T, float>)
        return std::floor(c + 0.5f);
    else if constexpr (std::is_same_v<T, double> && singlePrecisionDouble)
        return static_cast<double>(std::floor(static_cast<float>(c) + 0.5f));
    else if constexpr (std::is_same_v<T, double>)
        return std::floor(c + 0.5);
    else
        return roundIntegerComponent<T>(c);
}

} // namespace zqvec
