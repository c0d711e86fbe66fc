#include "zqimage_halve_p.h"

#include <gtest/gtest.h>

#include <cstdint>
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
