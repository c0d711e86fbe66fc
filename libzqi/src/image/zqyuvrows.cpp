// Fixed-point YUV rows: the plain per-pixel formulas, and an AVX2 form for packed RGB16
// rows that splits eight pixels into channel vectors with byte shuffles, computes in 32-bit
// lanes and weaves the results back.

#include "zqyuvrows.h"

#include <algorithm>
#include <immintrin.h>

namespace zqyuv {

namespace {

inline void rgbToYuvPixel(uint16_t* p)
{
    int yuv[3];
    rgbToYuv(p[0], p[1], p[2], yuv);
    p[0] = static_cast<uint16_t>(yuv[0]);
    p[1] = static_cast<uint16_t>((yuv[1] + 32768) & 0xFFFF);
    p[2] = static_cast<uint16_t>((yuv[2] + 32768) & 0xFFFF);
}

inline void yuvToRgbPixel(uint16_t* p)
{
    int rgb[3];
    yuvToRgb(p[0], p[1] - 32768, p[2] - 32768, rgb);
    p[0] = static_cast<uint16_t>(rgb[0]);
    p[1] = static_cast<uint16_t>(rgb[1]);
    p[2] = static_cast<uint16_t>(rgb[2]);
}

// Byte shuffles between three registers of eight packed RGB pixels (24 samples) and three
// registers of one channel each. split[ch][s] gathers channel ch's samples held by source
// register s; join[s][ch] places channel ch's samples into output register s.
struct Shuffles {
    alignas(16) int8_t split[3][3][16];
    alignas(16) int8_t join[3][3][16];
    Shuffles()
    {
        for (int ch = 0; ch < 3; ++ch)
            for (int s = 0; s < 3; ++s)
                for (int b = 0; b < 16; ++b)
                    split[ch][s][b] = join[s][ch][b] = -128;
        for (int ch = 0; ch < 3; ++ch)
            for (int k = 0; k < 8; ++k) {
                const int e = 3 * k + ch; // position of pixel k's channel ch in the row
                const int s = e / 8, local = e % 8;
                split[ch][s][2 * k] = static_cast<int8_t>(2 * local);
                split[ch][s][2 * k + 1] = static_cast<int8_t>(2 * local + 1);
                join[s][ch][2 * local] = static_cast<int8_t>(2 * k);
                join[s][ch][2 * local + 1] = static_cast<int8_t>(2 * k + 1);
            }
    }
};

const Shuffles& shuffles()
{
    static const Shuffles s;
    return s;
}

__attribute__((target("avx2"))) inline __m128i mask(const int8_t* m)
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}

// Eight packed pixels into one register of eight 16-bit samples per channel.
__attribute__((target("avx2"))) inline void split(const uint16_t* p, const Shuffles& sh, __m128i out[3])
{
    const __m128i in[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16))};
    for (int ch = 0; ch < 3; ++ch)
        out[ch] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(in[0], mask(sh.split[ch][0])),
                                            _mm_shuffle_epi8(in[1], mask(sh.split[ch][1]))),
                               _mm_shuffle_epi8(in[2], mask(sh.split[ch][2])));
}

// Eight pairs of signed 16-bit samples a, b side by side in 32-bit lanes, ready for
// weighted sums a * wa + b * wb by one multiply-add each.
__attribute__((target("avx2"))) inline __m256i interleave(__m128i a, __m128i b)
{
    return _mm256_set_m128i(_mm_unpackhi_epi16(a, b), _mm_unpacklo_epi16(a, b));
}

__attribute__((target("avx2"))) inline __m256i pairSum(__m256i pairs, int wa, int wb)
{
    return _mm256_madd_epi16(pairs, _mm256_set1_epi32((wa & 0xFFFF) | (wb << 16)));
}

// Weaves three channel registers of eight 16-bit samples back into packed pixels.
__attribute__((target("avx2"))) inline void join(uint16_t* p, const Shuffles& sh, const __m128i c[3])
{
    for (int s = 0; s < 3; ++s) {
        const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(c[0], mask(sh.join[s][0])),
                                                    _mm_shuffle_epi8(c[1], mask(sh.join[s][1]))),
                                       _mm_shuffle_epi8(c[2], mask(sh.join[s][2])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 8 * s), v);
    }
}

// The signed 16-bit reading of a sample less 32768 (its top bit flipped), and back.
__attribute__((target("avx2"))) inline __m128i flipHalf(__m128i v)
{
    return _mm_xor_si128(v, _mm_set1_epi16(static_cast<int16_t>(0x8000)));
}

// Eight 32-bit values to 16 bits, saturated to 0..65535.
__attribute__((target("avx2"))) inline __m128i packUnsigned(__m256i v)
{
    return _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// Eight 32-bit values in -32768..32767 to 16 bits.
__attribute__((target("avx2"))) inline __m128i packSigned(__m256i v)
{
    return _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// The weighted sums are formed from the samples less 32768, which the signed multiply-add
// takes: the chroma weights add up to zero, so nothing changes there, and the luma
// weights add up to 4096, so 4096 * 32768 is added back before the shift.
__attribute__((target("avx2"))) int rgbToYuvAvx2(uint16_t* p, int width)
{
    const Shuffles& sh = shuffles();
    const __m256i lumaBack = _mm256_set1_epi32(4096 * 32768);
    const __m128i zero = _mm_setzero_si128();
    int x = 0;
    for (; x + 8 <= width; x += 8, p += 24) {
        __m128i c16[3];
        split(p, sh, c16);
        const __m256i rg = interleave(flipHalf(c16[0]), flipHalf(c16[1]));
        const __m256i b0 = interleave(flipHalf(c16[2]), zero);
        const __m256i Y = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_add_epi32(pairSum(rg, 1225, 2404), pairSum(b0, 467, 0)), lumaBack), 12);
        const __m256i V = _mm256_srai_epi32(_mm256_add_epi32(pairSum(rg, 2048, -1716), pairSum(b0, -332, 0)), 12);
        const __m256i U = _mm256_srai_epi32(_mm256_add_epi32(pairSum(rg, -692, -1356), pairSum(b0, 2048, 0)), 12);
        // The chroma is stored plus 32768: the top bit of its 16-bit form flipped.
        const __m128i out[3] = {packUnsigned(Y), flipHalf(packSigned(V)), flipHalf(packSigned(U))};
        join(p, sh, out);
    }
    return x;
}

// Integer division of non-negative 32-bit values through doubles, which is exact here:
// the quotient of numbers below 2^27 never rounds across an integer.
__attribute__((target("avx2"))) inline __m256i divide(__m256i a, __m256i b)
{
    const __m256d a0 = _mm256_cvtepi32_pd(_mm256_castsi256_si128(a));
    const __m256d a1 = _mm256_cvtepi32_pd(_mm256_extracti128_si256(a, 1));
    const __m256d b0 = _mm256_cvtepi32_pd(_mm256_castsi256_si128(b));
    const __m256d b1 = _mm256_cvtepi32_pd(_mm256_extracti128_si256(b, 1));
    const __m128i q0 = _mm256_cvttpd_epi32(_mm256_div_pd(a0, b0));
    const __m128i q1 = _mm256_cvttpd_epi32(_mm256_div_pd(a1, b1));
    return _mm256_set_m128i(q1, q0);
}

// d * k / 1024 truncated toward zero, as C++ divides.
__attribute__((target("avx2"))) inline __m256i scaleDown(__m256i d, __m256i k)
{
    const __m256i prod = _mm256_mullo_epi32(d, k);
    const __m256i bias = _mm256_and_si256(_mm256_srai_epi32(prod, 31), _mm256_set1_epi32(1023));
    return _mm256_srai_epi32(_mm256_add_epi32(prod, bias), 10);
}

__attribute__((target("avx2"))) int yuvToRgbAvx2(uint16_t* p, int width)
{
    const Shuffles& sh = shuffles();
    const __m256i white = _mm256_set1_epi32(65535);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi32(1);
    int x = 0;
    for (; x + 8 <= width; x += 8, p += 24) {
        __m128i c16[3];
        split(p, sh, c16);
        const __m256i Y = _mm256_cvtepu16_epi32(c16[0]);
        // The stored chroma less 32768.
        const __m256i vu = interleave(flipHalf(c16[1]), flipHalf(c16[2]));
        __m256i d[3] = {_mm256_srai_epi32(pairSum(vu, 5741, -4), 12),
                        _mm256_srai_epi32(pairSum(vu, -2925, -1408), 12),
                        _mm256_srai_epi32(pairSum(vu, 4, 7259), 12)};
        const __m256i m = _mm256_max_epi32(_mm256_max_epi32(d[0], d[1]), d[2]);
        const __m256i room = _mm256_sub_epi32(white, Y);
        const __m256i over = _mm256_and_si256(_mm256_cmpgt_epi32(m, room), _mm256_cmpgt_epi32(m, zero));
        if (!_mm256_testz_si256(over, over)) {
            const __m256i k = divide(_mm256_slli_epi32(room, 10), _mm256_max_epi32(m, one));
            for (__m256i& v : d)
                v = _mm256_blendv_epi8(v, scaleDown(v, k), over);
        }
        // A luma of white gives white whatever the chroma: raised to at least 65535 there.
        // The unsigned packing clamps every sum to 0..65535.
        const __m256i top = _mm256_and_si256(_mm256_cmpgt_epi32(Y, _mm256_set1_epi32(65534)), white);
        __m128i out[3];
        for (int ch = 0; ch < 3; ++ch)
            out[ch] = packUnsigned(_mm256_max_epi32(_mm256_add_epi32(Y, d[ch]), top));
        join(p, sh, out);
    }
    return x;
}

bool haveAvx2()
{
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

} // namespace

void rgbToYuv(int r, int g, int b, int* yuv)
{
    yuv[0] = (1225 * r + 2404 * g + 467 * b) >> 12;
    yuv[1] = (2048 * r - 1716 * g - 332 * b) >> 12;
    yuv[2] = (2048 * b - 1356 * g - 692 * r) >> 12;
}

void yuvToRgb(int y, int v, int u, int* rgb)
{
    if (y >= 65535) {
        rgb[0] = rgb[1] = rgb[2] = 65535;
        return;
    }
    int d[3] = {(5741 * v - 4 * u) >> 12, (-2925 * v - 1408 * u) >> 12, (7259 * u + 4 * v) >> 12};
    const int m = std::max({d[0], d[1], d[2]});
    if (m > 65535 - y && m > 0) {
        // Scale the differences together so that the brightest channel lands on white
        // without changing the hue.
        const int k = ((65535 - y) << 10) / m;
        for (int& x : d)
            x = x * k / 1024;
    }
    for (int i = 0; i < 3; ++i)
        rgb[i] = std::clamp(y + d[i], 0, 65535);
}

void rgbToYuvRow(uint16_t* p, int width, int step)
{
    int x = 0;
    if (step == 3 && haveAvx2())
        x = rgbToYuvAvx2(p, width);
    for (p += static_cast<std::ptrdiff_t>(x) * step; x < width; ++x, p += step)
        rgbToYuvPixel(p);
}

void yuvToRgbRow(uint16_t* p, int width, int step)
{
    int x = 0;
    if (step == 3 && haveAvx2())
        x = yuvToRgbAvx2(p, width);
    for (p += static_cast<std::ptrdiff_t>(x) * step; x < width; ++x, p += step)
        yuvToRgbPixel(p);
}

} // namespace zqyuv
