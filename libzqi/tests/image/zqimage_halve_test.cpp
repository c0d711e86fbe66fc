#include "zqimage.h"
#include "zqimage_halve_p.h"
#include "zqmultithreading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Two source rows of random bytes, with the destination between guard bytes that no
// row may touch.
struct HalveCase {
    int pairs;
    bool oddColumn;
};

template <int C, bool rounded>
void checkRows(const HalveCase& c, uint32_t& state)
{
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<uint8_t>(state >> 11);
    };
    const size_t sourceBytes = static_cast<size_t>(2 * c.pairs + (c.oddColumn ? 1 : 0)) * C;
    std::vector<uint8_t> r0(sourceBytes), r1(sourceBytes);
    for (size_t i = 0; i < sourceBytes; ++i) {
        // Runs of 255 catch sums that overflow a byte or a saturating lane.
        r0[i] = i % 37 < 5 ? 255 : next();
        r1[i] = i % 41 < 3 ? 255 : next();
    }
    constexpr size_t guard = 40;
    const size_t outBytes = static_cast<size_t>(c.pairs + (c.oddColumn ? 1 : 0)) * C;
    std::vector<uint8_t> fast(outBytes + 2 * guard, 0xA5), plain(outBytes + 2 * guard, 0xA5);
    std::vector<uint8_t> scratch;
    ZQHalveRow<uint8_t, C, rounded>(r0.data(), r1.data(), fast.data() + guard, c.pairs, c.oddColumn, scratch);
    ZQHalveRowScalar<uint8_t, C, rounded>(r0.data(), r1.data(), plain.data() + guard, c.pairs, c.oddColumn, scratch);
    ASSERT_EQ(fast, plain);
    // The plain loop is the reference: spot-check it against the 2 x 2 mean itself.
    for (int p = 0; p < c.pairs; p += 7)
        for (int ch = 0; ch < C; ++ch) {
            const size_t s = static_cast<size_t>(2 * p * C + ch);
            const int sum = r0[s] + r0[s + C] + r1[s] + r1[s + C] + (rounded ? 2 : 0);
            ASSERT_EQ(plain[guard + static_cast<size_t>(p * C + ch)], sum / 4) << "pair " << p;
        }
}

} // namespace

// The 8-bit rows are halved by vector code in steps of 8 or 32 pixels with a plain tail:
// at every row length around a step and its tail, with and without the odd last column,
// truncated and rounded, the result equals the plain loop byte for byte and nothing
// outside the row's pixels is written.
TEST(ZQImageHalve, VectorRowsEqualThePlainLoop)
{
    std::vector<HalveCase> cases;
    for (int pairs : {0, 1, 7, 8, 10, 11, 12, 13, 16, 31, 32, 33, 43, 63, 64, 65, 96, 97, 1000, 1001, 1503})
        for (bool odd : {false, true})
            cases.push_back({pairs, odd});
    uint32_t state = 2463534242u;
    for (const HalveCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pairs << " pairs" << (c.oddColumn ? " and an odd column" : ""));
        checkRows<1, false>(c, state);
        checkRows<1, true>(c, state);
        checkRows<3, false>(c, state);
        checkRows<3, true>(c, state);
        checkRows<4, false>(c, state);
        checkRows<4, true>(c, state);
    }
}

namespace {

constexpr double kLockTimeout = 360000.0;

// Every sample of an image, row after row, whatever its sample size.
std::vector<uint32_t> samplesOf(ZQImage& img)
{
    std::vector<uint32_t> out;
    if (!img.LockData(ZQDataLock::Read, kLockTimeout))
        return out;
    const int n = img.m_width * img.m_channels;
    for (int y = 0; y < img.m_height; ++y) {
        const uint8_t* row = img.PixelAddress(0, y);
        for (int i = 0; i < n; ++i) {
            if (img.m_bytesPerSample == 1) {
                out.push_back(row[i]);
            } else {
                uint16_t v;
                std::memcpy(&v, row + 2 * i, 2);
                out.push_back(v);
            }
        }
    }
    img.UnlockData(ZQDataLock::Read);
    return out;
}

// A source of random samples with runs of the largest value, which catch sums that
// overflow a byte, a 16-bit lane or a saturating add.
bool makeSource(ZQImage& img, ZQI_DataFormat format, int width, int height, std::mt19937& random)
{
    if (!img.Create(width, height, format, true) || img.IsEmpty() ||
        !img.LockData(ZQDataLock::Write, kLockTimeout))
        return false;
    const uint32_t top = img.m_bytesPerSample == 1 ? 0xFF : 0xFFFF;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = img.PixelAddress(0, y);
        for (int i = 0; i < width * img.m_channels; ++i) {
            const uint32_t v = (i + y) % 23 < 4 ? top : random() & top;
            if (img.m_bytesPerSample == 1) {
                row[i] = static_cast<uint8_t>(v);
            } else {
                const uint16_t s = static_cast<uint16_t>(v);
                std::memcpy(row + 2 * i, &s, 2);
            }
        }
    }
    img.UnlockData(ZQDataLock::Write);
    return true;
}

enum class Halving { Truncated, TruncatedInPlace, ToGrey, RoundedDraw };

// The result written out pixel by pixel: the mean of each 2 x 2 block, a block on the
// last column or row of an odd size taking that column or row twice, so that its mean is
// that of its two samples (or the corner sample itself). Grey output is the mean of
// every sample of the block on the 16-bit scale.
std::vector<uint32_t> reference(const std::vector<uint32_t>& s, int width, int height, int channels, int bytes,
                                Halving kind)
{
    const int w = (width + 1) / 2, h = (height + 1) / 2;
    const auto at = [&](int x, int y, int ch) {
        return s[(static_cast<size_t>(y) * width + x) * channels + ch];
    };
    std::vector<uint32_t> out;
    for (int y = 0; y < h; ++y) {
        const int y0 = 2 * y, y1 = std::min(2 * y + 1, height - 1);
        for (int x = 0; x < w; ++x) {
            const int x0 = 2 * x, x1 = std::min(2 * x + 1, width - 1);
            const auto block = [&](int ch) { return at(x0, y0, ch) + at(x1, y0, ch) + at(x0, y1, ch) + at(x1, y1, ch); };
            if (kind == Halving::ToGrey) {
                uint32_t sum = 0;
                for (int ch = 0; ch < channels; ++ch)
                    sum += block(ch);
                out.push_back(sum * (bytes == 1 ? 256 : 1) / (4 * channels));
                continue;
            }
            for (int ch = 0; ch < channels; ++ch)
                out.push_back((block(ch) + (kind == Halving::RoundedDraw ? 2 : 0)) / 4);
        }
    }
    return out;
}

// Puts every run that allows threads on the given number of participants while it lives.
class ThreadCount {
public:
    explicit ThreadCount(int n) : m_previous(ZQMultiThreading::ForceThreadCount(n)) {}
    ~ThreadCount() { ZQMultiThreading::ForceThreadCount(m_previous); }
    ThreadCount(const ThreadCount&) = delete;
    ThreadCount& operator=(const ThreadCount&) = delete;

private:
    int m_previous;
};

} // namespace

// The halving (truncated, in place and to grey) and the half-size bilinear draw (rounded)
// against the 2 x 2 means written out, for every format these paths take, at odd and even
// sizes down to one pixel, on one thread and on the pool with 1 to N participants: the
// result does not depend on how the rows are shared out.
TEST(ZQImageHalve, EveryFormatSizeAndThreadCountMatchesTheBlockMeans)
{
    const ZQI_DataFormat formats[] = {ZQIDF_Gray8,  ZQIDF_RGB8,  ZQIDF_RGBA8,  ZQIDF_ARGB8,
                                      ZQIDF_Gray16, ZQIDF_RGB16, ZQIDF_RGBA16, ZQIDF_ARGB16};
    struct Size {
        int width, height;
    };
    const Size sizes[] = {{1, 1}, {1, 6}, {7, 1}, {2, 2}, {3, 3}, {9, 7}, {36, 17}, {65, 66}, {301, 203}};
    const struct {
        const char* name;
        Halving kind;
    } kinds[] = {{"halving", Halving::Truncated},
                 {"halving in place", Halving::TruncatedInPlace},
                 {"halving to grey", Halving::ToGrey},
                 {"half-size bilinear draw", Halving::RoundedDraw}};
    const int most = std::clamp(ZQMultiThreading::GetNumberOfProcessors(false), 4, 16);
    std::mt19937 random(20261215);
    for (const ZQI_DataFormat format : formats) {
        for (const Size& size : sizes) {
            ZQImage source;
            ASSERT_TRUE(makeSource(source, format, size.width, size.height, random));
            const std::vector<uint32_t> samples = samplesOf(source);
            for (const auto& kind : kinds) {
                const std::vector<uint32_t> expected = reference(samples, size.width, size.height, source.m_channels,
                                                                 source.m_bytesPerSample, kind.kind);
                // 0 participants: threads not allowed at all.
                for (int threads = 0; threads <= most; ++threads) {
                    SCOPED_TRACE(::testing::Message() << kind.name << ", format 0x" << std::hex << format << std::dec
                                                      << ", " << size.width << " x " << size.height << ", "
                                                      << threads << " threads");
                    const ThreadCount forced(threads);
                    ZQImage result;
                    result.m_disableThreads = threads == 0 ? 1 : 0;
                    const int w = (size.width + 1) / 2, h = (size.height + 1) / 2;
                    switch (kind.kind) {
                    case Halving::Truncated: ASSERT_TRUE(result.FastDownSizeBy2(&source, false)); break;
                    case Halving::TruncatedInPlace:
                        ASSERT_TRUE(result.CopyImage(&source, ZQIDF_None));
                        ASSERT_TRUE(result.FastDownSizeBy2(&result, false));
                        break;
                    case Halving::ToGrey: ASSERT_TRUE(result.FastDownSizeBy2(&source, true)); break;
                    case Halving::RoundedDraw:
                        ASSERT_TRUE(result.Create(w, h, format, true));
                        ASSERT_TRUE(result.Draw(&source, nullptr, 0.0, 0.0, 0.5, 0.5, 1.0, itBilinear,
                                                ZQTM_OpaqueSource | ZQTM_CopyWithAlpha, nullptr));
                        break;
                    }
                    ASSERT_EQ(result.m_width, w);
                    ASSERT_EQ(result.m_height, h);
                    ASSERT_EQ(result.m_format, kind.kind == Halving::ToGrey ? ZQIDF_Gray16 : format);
                    const std::vector<uint32_t> got = samplesOf(result);
                    ASSERT_EQ(got.size(), expected.size());
                    const auto wrong = std::mismatch(got.begin(), got.end(), expected.begin());
                    ASSERT_TRUE(wrong.first == got.end())
                        << "sample " << (wrong.first - got.begin()) << ": " << *wrong.first << " instead of "
                        << *wrong.second;
                }
            }
        }
    }
}
