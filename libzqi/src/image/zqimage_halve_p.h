#pragma once
// The 2 x 2 averaging of one row pair, shared by the halving and by the scaled draw's
// exact half-size bilinear case. Not part of the image library's interface.

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

// The vector part of an 8-bit row for C of 1, 3 or 4: writes the first pairs of the row
// exactly as the scalar loop below would and returns how many it wrote (0 on processors
// without AVX2 and on rows too short for one step). Defined in zqimage_halve.cpp.
template <int C, bool rounded>
int ZQHalveRowBytesVector(const uint8_t* r0, const uint8_t* r1, uint8_t* d, int pairs);

// The plain form of ZQHalveRow: the block sums are formed for every sample offset first,
// a loop the compiler vectorises, and every second pixel is kept.
template <typename T, int C, bool rounded>
void ZQHalveRowScalar(const T* r0, const T* r1, T* d, int pairs, bool oddColumn, std::vector<T>& scratch)
{
    using Sum = std::conditional_t<sizeof(T) == 1, uint16_t, uint32_t>;
    constexpr Sum bias4 = rounded ? 2 : 0;
    constexpr Sum bias2 = rounded ? 1 : 0;
    if (pairs > 0) {
        const int n = (2 * pairs - 1) * C;
        scratch.resize(static_cast<size_t>(n));
        T* t = scratch.data();
        for (int j = 0; j < n; ++j)
            t[j] = static_cast<T>((static_cast<Sum>(r0[j]) + r0[j + C] + r1[j] + r1[j + C] + bias4) >> 2);
        for (int c = 0; c < pairs; ++c)
            std::memcpy(d + c * C, t + 2 * c * C, sizeof(T) * C);
    }
    if (oddColumn) {
        for (int i = 0; i < C; ++i)
            d[pairs * C + i] =
                static_cast<T>((static_cast<Sum>(r0[2 * pairs * C + i]) + r1[2 * pairs * C + i] + bias2) >> 1);
    }
}

// Writes `pairs` destination pixels of C channels from the two source rows, each the mean
// of a 2 x 2 block, truncated or (rounded) rounded half up; with oddColumn one more pixel
// from the last source column's two samples. 8-bit rows go through the vector part first
// and finish with the plain loop.
template <typename T, int C, bool rounded>
void ZQHalveRow(const T* r0, const T* r1, T* d, int pairs, bool oddColumn, std::vector<T>& scratch)
{
    int done = 0;
    if constexpr (sizeof(T) == 1)
        done = ZQHalveRowBytesVector<C, rounded>(r0, r1, d, pairs);
    ZQHalveRowScalar<T, C, rounded>(r0 + 2 * done * C, r1 + 2 * done * C, d + done * C, pairs - done, oddColumn,
                                    scratch);
}
