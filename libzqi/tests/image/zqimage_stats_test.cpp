#include "zqimage.h"

#include "support/imagetools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

void fill8(ZQImage& img, ZQI_DataFormat format, int width, int height, const std::vector<uint8_t>& samples)
{
    ASSERT_TRUE(testsupport::fillSamples(img, format, width, height, samples));
}

std::vector<uint8_t> pattern(size_t n, int add)
{
    std::vector<uint8_t> s(n);
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<uint8_t>((i * 37) % 200 + 20 + add);
    return s;
}

} // namespace

TEST(ZQImageStats, DifferencesOfTwoImages)
{
    ZQImage base, brighter, darker;
    fill8(base, ZQIDF_RGB8, 6, 4, pattern(6 * 4 * 3, 0));
    fill8(brighter, ZQIDF_RGB8, 6, 4, pattern(6 * 4 * 3, 1));
    fill8(darker, ZQIDF_RGB8, 6, 4, pattern(6 * 4 * 3, -1));
    EXPECT_DOUBLE_EQ(base.CalculateStandardDeviation(ZQRectT<int>(), &base, 0, 0, false), 0.0);
    EXPECT_DOUBLE_EQ(base.CalculateStandardDeviation(nullptr, &base, 0, 0), 0.0);
    EXPECT_DOUBLE_EQ(base.CalculateEdgeDeviation(nullptr, &base, 0, 0), 0.0);

    struct Case {
        ZQImage* other;
        bool mode;
        double expected;
    };
    const Case cases[] = {{&brighter, false, 256.0}, {&brighter, true, 256.0}, {&darker, false, 256.0},
                          {&darker, true, 256.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_DOUBLE_EQ(base.CalculateStandardDeviation(ZQRectT<int>(), c.other, 0, 0, c.mode), c.expected);
        EXPECT_DOUBLE_EQ(base.CalculateStandardDeviation(nullptr, c.other, 0, 0), 256.0);
        // Equal steps in both images: no edge differs.
        EXPECT_DOUBLE_EQ(base.CalculateEdgeDeviation(nullptr, c.other, 0, 0), 0.0);
    }
    // The locks are given back.
    EXPECT_FALSE(base.IsReadLocked());
    EXPECT_FALSE(brighter.IsReadLocked());

    // An area of the other image at an offset pairs with this image's rectangle.
    ZQImage wide;
    std::vector<uint8_t> ws(10 * 4 * 3, 0);
    for (int y = 0; y < 4; ++y)
        for (int i = 0; i < 6 * 3; ++i)
            ws[static_cast<size_t>(y * 30 + 4 * 3 + i)] = pattern(6 * 4 * 3, 0)[static_cast<size_t>(y * 18 + i)];
    fill8(wide, ZQIDF_RGB8, 10, 4, ws);
    EXPECT_DOUBLE_EQ(base.CalculateStandardDeviation(ZQRectT<int>(), &wide, 4, 0, false), 0.0);
    ZQRectT<int> part(1, 1, 3, 3);
    EXPECT_DOUBLE_EQ(base.CalculateStandardDeviation(&part, &wide, 5, 1), 0.0);
    EXPECT_GT(base.CalculateStandardDeviation(&part, &wide, 0, 0), 0.0);

    // With a fourth channel alpha is compared too, and the mean is over four samples.
    ZQImage a4, b4;
    fill8(a4, ZQIDF_RGBA8, 1, 1, {10, 10, 10, 10});
    fill8(b4, ZQIDF_RGBA8, 1, 1, {10, 10, 10, 12});
    EXPECT_DOUBLE_EQ(a4.CalculateStandardDeviation(ZQRectT<int>(), &b4, 0, 0, false), std::sqrt(512.0 * 512.0 / 4));
    // A grey image compares its three equal channels and averages over them.
    ZQImage g1, g2;
    fill8(g1, ZQIDF_Gray8, 2, 1, {10, 20});
    fill8(g2, ZQIDF_Gray8, 2, 1, {11, 21});
    EXPECT_DOUBLE_EQ(g1.CalculateStandardDeviation(ZQRectT<int>(), &g2, 0, 0, false), 256.0);

    // Float images are compared sample by sample as floats.
    ZQImage f1, f2;
    ASSERT_TRUE(f1.Create(1, 1, ZQIDF_RGBF, true));
    ASSERT_TRUE(f2.Create(1, 1, ZQIDF_RGBF, true));
    ASSERT_TRUE(f2.LockData(ZQDataLock::Write, 1000));
    reinterpret_cast<float*>(f2.PixelAddress(0, 0))[1] = 0.75f;
    f2.UnlockData(ZQDataLock::Write);
    EXPECT_DOUBLE_EQ(f1.CalculateStandardDeviation(ZQRectT<int>(), &f2, 0, 0, false), std::sqrt(0.75 * 0.75 / 3));
    EXPECT_DOUBLE_EQ(f1.CalculateStandardDeviation(ZQRectT<int>(), &f2, 0, 0, true), 0.25);
}

TEST(ZQImageStats, EdgesAndContrast)
{
    // A step in the other image's brightness that this image lacks.
    ZQImage flat, step;
    fill8(flat, ZQIDF_Gray8, 3, 1, {50, 50, 50});
    fill8(step, ZQIDF_Gray8, 3, 1, {50, 60, 60});
    EXPECT_DOUBLE_EQ(flat.CalculateEdgeDeviation(nullptr, &step, 0, 0), std::sqrt(2560.0 * 2560.0 / 3));

    ZQImage uniform;
    fill8(uniform, ZQIDF_RGB8, 4, 3, std::vector<uint8_t>(36, 77));
    EXPECT_DOUBLE_EQ(uniform.CalculateAverageContrast(), 0.0);
    ZQImage corner;
    fill8(corner, ZQIDF_RGB8, 2, 2, {255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_DOUBLE_EQ(corner.CalculateAverageContrast(), 65280.0);

    // Areas without pixels have no value.
    ZQImage thin;
    fill8(thin, ZQIDF_Gray8, 1, 5, {1, 2, 3, 4, 5});
    EXPECT_TRUE(std::isnan(thin.CalculateAverageContrast()));
    ZQImage empty;
    EXPECT_TRUE(std::isnan(empty.CalculateAverageContrast()));
    ZQRectT<int> none(2, 0, 2, 1);
    EXPECT_TRUE(std::isnan(flat.CalculateStandardDeviation(&none, &step, 0, 0)));
    EXPECT_TRUE(std::isnan(empty.CalculateStandardDeviation(ZQRectT<int>(), &empty, 0, 0, false)));
}
