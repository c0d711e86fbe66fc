#include "zqcolor.h"
#include "zqcurves.h"

#include "support/imagetools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

namespace {

ZQColor colour(int space, int c0, int c1, int c2)
{
    ZQColor c(c0, c1, c2);
    c.colorSpace = space;
    return c;
}

void expectChannels(const ZQColor& c, int space, int c0, int c1, int c2)
{
    EXPECT_EQ(c.colorSpace, space);
    EXPECT_EQ(c.c0, c0);
    EXPECT_EQ(c.c1, c1);
    EXPECT_EQ(c.c2, c2);
}

// The sRGB transfer functions as IEC 61966-2-1 writes them, in long double.
long double iecToLinear(long double v)
{
    return v <= 0.04045L ? v / 12.92L : std::pow((v + 0.055L) / 1.055L, 2.4L);
}

long double iecToGamma(long double v)
{
    return v <= 0.0031308L ? v * 12.92L : 1.055L * std::pow(v, 1.0L / 2.4L) - 0.055L;
}

} // namespace

TEST(ZQColor, NamedColoursAndPacking)
{
    expectChannels(ZQColor::GetWhite(), 1, 65535, 65535, 65535);
    expectChannels(ZQColor::GetGray(), 1, 32768, 32768, 32768);
    expectChannels(ZQColor::GetBlue(), 1, 0, 0, 65535);
    EXPECT_EQ(ZQColor::GetRed().alpha, 0xFF00);
    EXPECT_EQ(&ZQColor::GetBlack(), &ZQColor::GetBlack());

    ZQColor c = colour(2, 1, 2, 3);
    c.alpha = 7;
    c.SetCOLORREF(0x00336699);
    expectChannels(c, 2, 0x9900, 0x6600, 0x3300);
    EXPECT_EQ(c.alpha, 7);
    EXPECT_EQ(c.GetCOLORREF(), 0x00336699u);
}

TEST(ZQColor, Clipping)
{
    struct Case {
        bool keepHue;
        int luminance;
        int in[3];
        int out[3];
    };
    const Case cases[] = {
        {false, 0, {70000, -5, 100}, {65535, 0, 100}},
        {true, -1, {70000, -5, 100}, {65491, 2254, 2349}}, // mean 23365, k = 925
        {true, -1, {100, 200, 300}, {100, 200, 300}},      // nothing above white: unchanged
        {true, 65535, {70000, 0, 0}, {65535, 65535, 65535}},
        // A luminance that is not above zero cannot pull the channels up: each is clamped
        // instead of dividing by zero or walking forever.
        {true, -1, {-70000, -70000, 70000}, {0, 0, 65533}},
        {true, 0, {70000, -10, 5}, {65488, 0, 4}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.in[0] << "," << k.in[1] << "," << k.in[2]);
        ZQColor c = colour(1, k.in[0], k.in[1], k.in[2]);
        c.ClipRGB(k.keepHue, k.luminance);
        expectChannels(c, 1, k.out[0], k.out[1], k.out[2]);
    }

    ZQColor y = colour(3, 70000, 40000, -20000);
    y.ClipYUV(false);
    expectChannels(y, 3, 65535, 32767, -20000);
    y = colour(3, 70000, 40000, -20000);
    y.ClipYUV(true); // chroma * 65534 / 70000 = (37448, -18724), then * 32767 / 37448
    expectChannels(y, 3, 65534, 32767, -16383);

    ZQColor s = colour(1, 30000, 20000, 10000);
    EXPECT_EQ(s.ChangeSaturationRGB(2048, -1), 20000);
    expectChannels(s, 1, 40000, 20000, 0);
    s = colour(1, 0, 0, 0);
    s.ChangeSaturationRGB(4096, -1); // black stays black and the call ends
    expectChannels(s, 1, 0, 0, 0);
}

TEST(ZQColor, YuvAndHsb)
{
    ZQColor c = colour(1, 65535, 0, 0);
    c.toColorSpace(ZQICS_YUV, false);
    expectChannels(c, 3, 19599, 32767, -11072);
    c.toColorSpace(ZQICS_RGB, false);
    expectChannels(c, 1, 65491, 25, 29);

    c = colour(3, 65535, 0, 0);
    c.toColorSpace(ZQICS_RGB, false);
    expectChannels(c, 1, 65535, 65535, 65535);
    c = colour(3, 30000, 30000, 0); // dR 42048 > 35535: scaled by k = 865
    c.toColorSpace(ZQICS_RGB, false);
    expectChannels(c, 1, 65519, 11903, 30024);

    c = colour(3, 30000, 1000, 0);
    c.YUVtoHSB(ZQICS_HSB);
    expectChannels(c, 5, 30000, 10922, 1000);
    c = colour(3, 8192, 0, 100);
    c.YUVtoHSB(ZQICS_HSBRelative);
    EXPECT_EQ(c.c2, 100);

    // Converting to the space a colour is in leaves it bit for bit.
    for (int space = 1; space <= 9; ++space) {
        ZQColor same = colour(space, 12345, -77, 40000);
        same.toColorSpace(static_cast<ZQI_ColorSpace>(space), false);
        expectChannels(same, space, 12345, -77, 40000);
    }

    // Relative chroma and HSB come back to YUV close to where they started, and the fast
    // tables agree with the exact conversion.
    for (int v = -30000; v <= 30000; v += 7500) {
        for (int u = -30000; u <= 30000; u += 7500) {
            SCOPED_TRACE(::testing::Message() << "V " << v << " U " << u);
            const ZQColor yuv = colour(3, 40000, v, u);
            ZQColor rel = yuv;
            rel.toColorSpace(ZQICS_YUVRelative, false);
            rel.toColorSpace(ZQICS_YUV, false);
            EXPECT_NEAR(rel.c1, v, 8);
            EXPECT_NEAR(rel.c2, u, 8);
            ZQColor exact = yuv, fast = yuv;
            exact.toColorSpace(ZQICS_HSB, false);
            fast.toColorSpace(ZQICS_HSB, true);
            if (v != 0 || u != 0) {
                const int dh = std::abs(exact.c1 - fast.c1);
                EXPECT_LE(std::min(dh, 65536 - dh), 200);
            }
            EXPECT_NEAR(exact.c2, fast.c2, 91); // a table step of 64 in each direction
            // The exact hue keeps whole degrees: the way back may turn the chroma by one.
            exact.toColorSpace(ZQICS_YUV, false);
            const double radius = std::hypot(v, u);
            EXPECT_NEAR(exact.c1, v, 20 + radius * 0.018);
            EXPECT_NEAR(exact.c2, u, 20 + radius * 0.018);
        }
    }

    // Hue distance folds around the circle: 40000 apart is 25536 the short way.
    const ZQColor a = colour(5, 30000, 0, 20000);
    const ZQColor b = colour(5, 30000, 40000, 20000);
    const ZQColor hueOnly = colour(0, 0, 1, 0);
    EXPECT_EQ(a.GetHSBDifference(&b, &hueOnly), 25536);
    EXPECT_EQ(a.GetRGBDifference(&b), 40000);
}

TEST(ZQColor, GammaTablesFollowTheIecTransferFunctions)
{
    EXPECT_EQ(Linear_to_sRGB_Gamma()[0], 0);
    EXPECT_EQ(Linear_to_sRGB_Gamma()[65535], 65534); // the formula at 1.0 lands just below 1
    EXPECT_EQ(sRGB_Gamma_to_Linear()[32768], 14027);
    EXPECT_EQ(sRGB_Gamma_to_Linear()[-5], 0);
    EXPECT_EQ(sRGB_Gamma_to_Linear()[70000], sRGB_Gamma_to_Linear()[65535]);
    for (int i = 0; i <= 65535; ++i) {
        const long double x = i / 65535.0L;
        const long double toLinear = iecToLinear(x) * 65535.0L;
        const long double toGamma = iecToGamma(x) * 65535.0L;
        ASSERT_NEAR(sRGB_Gamma_to_Linear()[i], std::trunc(toLinear), 1) << i;
        ASSERT_NEAR(Linear_to_sRGB_Gamma()[i], std::trunc(toGamma), 1) << i;
        ASSERT_NEAR(sRGB_Gamma_to_LinearF()[i], toLinear, 0.02L * (1 + toLinear / 1000)) << i;
        ASSERT_NEAR(Linear_to_sRGB_GammaF()[i], toGamma, 0.02L * (1 + toGamma / 1000)) << i;
        ASSERT_NEAR(Adobe_Gamma_to_Linear()[i], std::trunc(std::pow(x, 2.2L) * 65535.0L), 1) << i;
    }
}

TEST(ZQColor, CurvesOfTheLabFunctionsAndTheSShape)
{
    ZQColor c = colour(9, 65535, 0, 0);
    c.Lab_to_XYZ(); // fy = 65534
    EXPECT_EQ(c.colorSpace, 7);
    EXPECT_EQ(c.c1, 65532);
    EXPECT_EQ(ZQColor::Pow_1_3_fast(-1), ZQColor::Pow_1_3_fast(0));
    EXPECT_EQ(ZQColor::Pow_3_fast(0), 0); // never below zero

    ZQCurve_S_Shape s(1.5, 0.0, false);
    EXPECT_DOUBLE_EQ(s.GetPreciseValue(0.0), 1.0);
    EXPECT_DOUBLE_EQ(s.GetPreciseValue(0.5), 0.5);
    EXPECT_DOUBLE_EQ(s.GetPreciseValue(1.0), 0.0);
    EXPECT_GT(s.GetPreciseValue(0.25), 0.75);
    EXPECT_EQ(s[0], 65535);
    ZQCurve_S_Shape root(1.5, 0.5, true);
    EXPECT_DOUBLE_EQ(root.GetPreciseValue(0.25), 1.0); // sqrt(0.25) is the threshold
}

TEST(ZQColor, XyzForms)
{
    // Linear RGB to xyY and back keeps the colour: x and y are chromaticities, so the
    // way back multiplies by Y / y.
    const int colours[][3] = {{65535, 65535, 65535}, {30000, 10000, 5000}, {1000, 20000, 60000}, {500, 500, 400}};
    for (const auto& k : colours) {
        SCOPED_TRACE(::testing::Message() << k[0] << "," << k[1] << "," << k[2]);
        ZQColor c = colour(2, k[0], k[1], k[2]);
        c.LinearRGB_to_XYZ(ZQICS_xyY);
        EXPECT_EQ(c.colorSpace, 8);
        c.XYZ_to_LinearRGB();
        EXPECT_EQ(c.colorSpace, 2);
        EXPECT_NEAR(c.c0, k[0], 64);
        EXPECT_NEAR(c.c1, k[1], 64);
        EXPECT_NEAR(c.c2, k[2], 64);
    }
    // D65 white has the chromaticity (0.3127, 0.3290).
    ZQColor white = colour(2, 65535, 65535, 65535);
    white.LinearRGB_to_XYZ(ZQICS_xyY);
    EXPECT_NEAR((white.c0 + 1280) / 65535.0, 0.3127, 0.002);
    EXPECT_NEAR((white.c1 + 1347) / 65535.0, 0.3290, 0.002);

    float xyz[3] = {0, 0, 0};
    ZQColor bgr = colour(2, 0, 0, 65535); // float forms hold blue in c0
    bgr.LinearRGB_to_XYZ(xyz);
    EXPECT_NEAR(xyz[0], 41.24, 0.05);
    EXPECT_NEAR(xyz[1], 21.26, 0.05);
    bgr.XYZ_to_LinearRGB(xyz);
    EXPECT_NEAR(bgr.c2, 65535, 40);
    EXPECT_NEAR(bgr.c0, 0, 40);

    float xyY[3];
    const float in[3] = {20.f, 40.f, 40.f};
    XYZ_to_xyY(in, xyY);
    float back[3];
    xyY_to_XYZ(xyY, back);
    EXPECT_FLOAT_EQ(back[0], 20.f);
    EXPECT_FLOAT_EQ(back[2], 40.f);
}

TEST(ZQColor, ColourTemperature)
{
    for (float t = 1000.f; t <= 40000.f; t *= 1.15f) {
        SCOPED_TRACE(t);
        int first = 999, second = 999, third = 999;
        ZQColor c;
        c.ColorTemperatureToRGBSliders(t, &first, &second, &third);
        for (int s : {first, second, third}) {
            EXPECT_GE(s, -100);
            EXPECT_LE(s, 100);
        }
    }
    // Warm light has more red than blue; the reference white of 6500 K is balanced.
    ZQColor warm, neutral;
    warm.ColorTemperatureToRGB(3000.f);
    EXPECT_EQ(warm.colorSpace, 2);
    EXPECT_GT(warm.c2, warm.c0);
    neutral.ColorTemperatureToRGB(6500.f);
    EXPECT_NEAR(neutral.c2 / static_cast<double>(neutral.c0), 1.0, 0.05);
}

// L*a*b* of sRGB colours against OpenCV's conversion of the same colours, on the scale of
// L* 0..100 = 0..65535.
TEST(ZQColor, LabMatchesOpenCv)
{
    if (!testsupport::havePythonModules("cv2, numpy"))
        GTEST_SKIP() << "python3-opencv is not installed";
    testsupport::TempDir dir;
    std::vector<uint16_t> rgb;
    for (int r = 0; r <= 65535; r += 9362)
        for (int g = 0; g <= 65535; g += 9362)
            for (int b = 0; b <= 65535; b += 9362)
                rgb.insert(rgb.end(), {uint16_t(r), uint16_t(g), uint16_t(b)});
    ASSERT_TRUE(testsupport::writeFile(dir.path("rgb.u16"), std::vector<uint8_t>(reinterpret_cast<uint8_t*>(rgb.data()),
                                                                                   reinterpret_cast<uint8_t*>(rgb.data() + rgb.size()))));
    ASSERT_TRUE(testsupport::runPython(dir.path(""), R"(
import cv2, numpy as np
rgb = np.fromfile('rgb.u16', dtype=np.uint16).reshape(1, -1, 3).astype(np.float32) / 65535.0
cv2.cvtColor(rgb, cv2.COLOR_RGB2Lab).astype(np.float64).tofile('lab.f64')
)"));
    const std::vector<double> lab = testsupport::readDoubles(dir.path("lab.f64"));
    ASSERT_EQ(lab.size(), rgb.size());
    for (size_t i = 0; i < rgb.size(); i += 3) {
        SCOPED_TRACE(::testing::Message() << rgb[i] << "," << rgb[i + 1] << "," << rgb[i + 2]);
        ZQColor c = colour(1, rgb[i], rgb[i + 1], rgb[i + 2]);
        c.toColorSpace(ZQICS_Lab, false);
        EXPECT_EQ(c.colorSpace, 9);
        EXPECT_NEAR(c.c0 / 655.35, lab[i], 0.3);
        EXPECT_NEAR(c.c1 / 655.35, lab[i + 1], 1.0);
        EXPECT_NEAR(c.c2 / 655.35, lab[i + 2], 1.0);
        c.toColorSpace(ZQICS_RGB, false);
        EXPECT_NEAR(c.c0, rgb[i], 600);
        EXPECT_NEAR(c.c1, rgb[i + 1], 600);
        EXPECT_NEAR(c.c2, rgb[i + 2], 600);
    }
}
