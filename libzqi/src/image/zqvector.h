#pragma once
// Four-float pixel vectors for the float kernels: a portable form and an SSE2 form.
// Both do the same element-wise IEEE operations in the same order, so they give
// identical results; the SSE2 form is chosen when the processor has SSE2.

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define ZQ_HAVE_SSE2 1
#endif

template <int N, typename T>
struct ZQVector {
    T v[N];

    ZQVector() = default;
    explicit ZQVector(T x)
    {
        for (int i = 0; i < N; ++i)
            v[i] = x;
    }
    friend ZQVector operator+(const ZQVector& a, const ZQVector& b)
    {
        ZQVector r;
        for (int i = 0; i < N; ++i)
            r.v[i] = a.v[i] + b.v[i];
        return r;
    }
    friend ZQVector operator*(const ZQVector& a, const ZQVector& b)
    {
        ZQVector r;
        for (int i = 0; i < N; ++i)
            r.v[i] = a.v[i] * b.v[i];
        return r;
    }
    friend ZQVector operator*(const ZQVector& a, T b) { return a * ZQVector(b); }
    // The same choice as the SSE2 minimum and maximum: the second operand unless the first
    // is strictly smaller (larger).
    friend ZQVector vmin(const ZQVector& a, const ZQVector& b)
    {
        ZQVector r;
        for (int i = 0; i < N; ++i)
            r.v[i] = a.v[i] < b.v[i] ? a.v[i] : b.v[i];
        return r;
    }
    friend ZQVector vmax(const ZQVector& a, const ZQVector& b)
    {
        ZQVector r;
        for (int i = 0; i < N; ++i)
            r.v[i] = a.v[i] > b.v[i] ? a.v[i] : b.v[i];
        return r;
    }
    // Applies f element by element to three vectors.
    template <typename F>
    friend ZQVector vmap(const ZQVector& a, const ZQVector& b, const ZQVector& c, F f)
    {
        ZQVector r;
        for (int i = 0; i < N; ++i)
            r.v[i] = f(a.v[i], b.v[i], c.v[i]);
        return r;
    }
};

#if ZQ_HAVE_SSE2
struct ZQVector4F_SSE2 {
    __m128 v;

    ZQVector4F_SSE2() = default;
    explicit ZQVector4F_SSE2(float x) : v(_mm_set1_ps(x)) {}
    explicit ZQVector4F_SSE2(__m128 x) : v(x) {}
    friend ZQVector4F_SSE2 operator+(ZQVector4F_SSE2 a, ZQVector4F_SSE2 b) { return ZQVector4F_SSE2(_mm_add_ps(a.v, b.v)); }
    friend ZQVector4F_SSE2 operator*(ZQVector4F_SSE2 a, ZQVector4F_SSE2 b) { return ZQVector4F_SSE2(_mm_mul_ps(a.v, b.v)); }
    friend ZQVector4F_SSE2 operator*(ZQVector4F_SSE2 a, float b) { return ZQVector4F_SSE2(_mm_mul_ps(a.v, _mm_set1_ps(b))); }
    friend ZQVector4F_SSE2 vmin(ZQVector4F_SSE2 a, ZQVector4F_SSE2 b) { return ZQVector4F_SSE2(_mm_min_ps(a.v, b.v)); }
    friend ZQVector4F_SSE2 vmax(ZQVector4F_SSE2 a, ZQVector4F_SSE2 b) { return ZQVector4F_SSE2(_mm_max_ps(a.v, b.v)); }
    template <typename F>
    friend ZQVector4F_SSE2 vmap(ZQVector4F_SSE2 a, ZQVector4F_SSE2 b, ZQVector4F_SSE2 c, F f)
    {
        alignas(16) float x[4], y[4], z[4];
        _mm_store_ps(x, a.v);
        _mm_store_ps(y, b.v);
        _mm_store_ps(z, c.v);
        for (int i = 0; i < 4; ++i)
            x[i] = f(x[i], y[i], z[i]);
        return ZQVector4F_SSE2(_mm_load_ps(x));
    }
};
#else
// Without SSE2 the vector form is the portable one.
using ZQVector4F_SSE2 = ZQVector<4, float>;
#endif

// Scalar counterparts, so that kernels written for vectors also run on one float.
inline float vmin(float a, float b) { return a < b ? a : b; }
inline float vmax(float a, float b) { return a > b ? a : b; }
template <typename F>
inline float vmap(float a, float b, float c, F f)
{
    return f(a, b, c);
}

// Loads and stores through memcpy: image rows carry no alignment promise for vectors.
template <typename T>
inline T zqLoad(const void* p)
{
    T r;
    std::memcpy(&r, p, sizeof r);
    return r;
}
template <typename T>
inline void zqStore(void* p, const T& x)
{
    std::memcpy(p, &x, sizeof x);
}
