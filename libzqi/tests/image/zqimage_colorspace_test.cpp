#include "zqcurves.h"
#include "zqimage.h"

#include "support/imagetools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kTimeout = 360000.0;

template <typename T>
void makeImage(ZQImage& img, ZQI_DataFormat format, int width, int height, const std::vector<T>& samples)
{
    ASSERT_TRUE(testsupport::fillSamples(img, format, width, height, samples));
}

using testsupport::samplesOf;

// A 16-bit RGB picture that sweeps the cube: a 24 x 24 grid with blue rising per row.
std::vector<uint16_t> cubeSweep(int width, int height)
{
    std::vector<uint16_t> s;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            s.insert(s.end(), {uint16_t(x * 65535 / (width - 1)), uint16_t((x * 7 + y * 13) % 24 * 2849),
                               uint16_t(y * 65535 / (height - 1))});
    return s;
}

} // namespace

// The fixed-point YUV of a 16-bit image against OpenCV's YCrCb of the same pixels: Y is
// the same luma, V and U are Cr and Cb less one half.
TEST(ZQImageColorSpace, YuvMatchesOpenCv)
{
    if (!testsupport::havePythonModules("cv2, numpy"))
        GTEST_SKIP() << "python3-opencv is not installed";
    const int w = 24, h = 24;
    const std::vector<uint16_t> rgb = cubeSweep(w, h);
    ZQImage img;
    makeImage(img, ZQIDF_RGB16, w, h, rgb);
    ASSERT_TRUE(img.toColorSpace(ZQICS_YUV, nullptr));
    EXPECT_EQ(img.m_colorSpace, ZQICS_YUV);
    const std::vector<uint16_t> yuv = samplesOf<uint16_t>(img);

    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::writeFile(dir.path("rgb.u16"), std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(rgb.data()),
                                                                                   reinterpret_cast<const uint8_t*>(rgb.data() + rgb.size()))));
    ASSERT_TRUE(testsupport::runPython(dir.path(""), R"(
import cv2, numpy as np
rgb = np.fromfile('rgb.u16', dtype=np.uint16).reshape(24, 24, 3).astype(np.float32) / 65535.0
ycc = cv2.cvtColor(rgb, cv2.COLOR_RGB2YCrCb)
ycc.astype(np.float64).tofile('ycrcb.f64')
back = cv2.cvtColor(ycc, cv2.COLOR_YCrCb2RGB)
back.astype(np.float64).tofile('back.f64')
)"));
    const std::vector<double> ycc = testsupport::readDoubles(dir.path("ycrcb.f64"));
    ASSERT_EQ(ycc.size(), yuv.size());
    for (size_t i = 0; i < yuv.size(); i += 3) {
        SCOPED_TRACE(::testing::Message() << "pixel " << i / 3);
        EXPECT_NEAR(yuv[i], ycc[i] * 65535, 8); // 12-bit coefficients
        EXPECT_NEAR(yuv[i + 1], ycc[i + 1] * 65535, 30);
        EXPECT_NEAR(yuv[i + 2], ycc[i + 2] * 65535, 30);
    }

    ASSERT_TRUE(img.toColorSpace(ZQICS_RGB, nullptr));
    EXPECT_EQ(img.m_colorSpace, ZQICS_RGB);
    const std::vector<uint16_t> back = samplesOf<uint16_t>(img);
    const std::vector<double> cvBack = testsupport::readDoubles(dir.path("back.f64"));
    ASSERT_EQ(cvBack.size(), back.size());
    for (size_t i = 0; i < back.size(); ++i)
        EXPECT_NEAR(back[i], std::clamp(cvBack[i], 0.0, 1.0) * 65535, 120) << "sample " << i;
}

// A conversion that cannot be done fails before any sample changes: the image keeps its
// pixels and its colour space.
TEST(ZQImageColorSpace, FailedConversionsLeaveTheImageAsItWas)
{
    struct Case {
        const char* name;
        ZQI_DataFormat format;
        ZQI_ColorSpace space;
        bool (*convert)(ZQImage&, const ZQImage*);
        bool withOther;
    };
    const Case cases[] = {
        {"RGBtoYUV on 8-bit", ZQIDF_RGB8, ZQICS_RGB, [](ZQImage& i, const ZQImage*) { return i.RGBtoYUV(ZQICS_YUV); }, false},
        {"YUVtoRGB on float", ZQIDF_RGBF, ZQICS_YUV, [](ZQImage& i, const ZQImage*) { return i.YUVtoRGB(ZQICS_RGB); }, false},
        {"to YUV on 8-bit", ZQIDF_RGBA8, ZQICS_RGB, [](ZQImage& i, const ZQImage*) { return i.toColorSpace(ZQICS_YUVRelative, nullptr); }, false},
        {"to RGB from none on 8-bit", ZQIDF_RGB8, ZQICS_None, [](ZQImage& i, const ZQImage*) { return i.toColorSpace(ZQICS_RGB, nullptr); }, false},
        {"RGBtoYUV on grey", ZQIDF_Gray16, ZQICS_RGB, [](ZQImage& i, const ZQImage*) { return i.RGBtoYUV(ZQICS_YUV); }, false},
        {"pixel by pixel from a smaller source", ZQIDF_RGB16, ZQICS_RGB,
         [](ZQImage& i, const ZQImage* o) { return i.toColorSpace(ZQICS_HSB, o); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZQImage img;
        ASSERT_TRUE(img.Create(9, 5, c.format, true));
        img.m_colorSpace = c.space;
        const int n = 9 * 5 * img.m_channels;
        ASSERT_TRUE(img.LockData(ZQDataLock::Write, kTimeout));
        for (int y = 0; y < 5; ++y)
            for (int i = 0; i < 9 * img.m_pixelSize; ++i)
                img.PixelAddress(0, y)[i] = static_cast<uint8_t>(i * 31 + y * 7);
        img.UnlockData(ZQDataLock::Write);
        const std::vector<uint8_t> before = samplesOf<uint8_t>(img);
        ZQImage other;
        ASSERT_TRUE(other.Create(4, 4, ZQIDF_RGB16, true));
        other.m_colorSpace = ZQICS_YUV;
        EXPECT_FALSE(c.convert(img, c.withOther ? &other : nullptr));
        EXPECT_EQ(img.m_colorSpace, c.space);
        EXPECT_EQ(img.m_width, 9);
        EXPECT_EQ(img.m_format, c.format);
        EXPECT_EQ(samplesOf<uint8_t>(img), before) << n << " samples";
    }
}

TEST(ZQImageColorSpace, DispatcherPaths)
{
    const std::vector<uint16_t> rgb = cubeSweep(16, 8);
    ZQImage img;
    makeImage(img, ZQIDF_RGB16, 16, 8, rgb);
    // YUV with relative chroma is produced as plain YUV.
    ASSERT_TRUE(img.toColorSpace(ZQICS_YUVRelative, nullptr));
    EXPECT_EQ(img.m_colorSpace, ZQICS_YUV);
    EXPECT_TRUE(img.toColorSpace(ZQICS_YUV, nullptr));
    EXPECT_TRUE(img.toColorSpace(ZQICS_Lab, nullptr)); // nothing for spaces above HSB
    EXPECT_EQ(img.m_colorSpace, ZQICS_YUV);

    // Pixel by pixel into HSB and back through YUV: the stored chroma carries the offset
    // of the YUV forms, so every path agrees with the fixed-point conversion.
    ZQImage direct;
    makeImage(direct, ZQIDF_RGB16, 16, 8, rgb);
    ASSERT_TRUE(direct.RGBtoYUV(ZQICS_YUV));
    ZQImage hsb;
    makeImage(hsb, ZQIDF_RGB16, 16, 8, rgb);
    ASSERT_TRUE(hsb.toColorSpace(ZQICS_HSB, nullptr));
    EXPECT_EQ(hsb.m_colorSpace, ZQICS_HSB);
    ASSERT_TRUE(hsb.toColorSpace(ZQICS_YUV, nullptr));
    EXPECT_EQ(hsb.m_colorSpace, ZQICS_YUV);
    const std::vector<uint16_t> a = samplesOf<uint16_t>(direct);
    const std::vector<uint16_t> b = samplesOf<uint16_t>(hsb);
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_NEAR(a[i], b[i], 800) << "sample " << i; // whole degrees of hue
    ASSERT_TRUE(hsb.toColorSpace(ZQICS_RGB, nullptr));
    const std::vector<uint16_t> c = samplesOf<uint16_t>(hsb);
    for (size_t i = 0; i < c.size(); ++i)
        ASSERT_NEAR(c[i], rgb[i], 1200) << "sample " << i;

    // With a source, this image takes the source's pixels and mark.
    ZQImage source;
    makeImage(source, ZQIDF_RGB16, 16, 8, rgb);
    ZQImage target;
    ASSERT_TRUE(target.Create(16, 8, ZQIDF_RGB16, true));
    ASSERT_TRUE(target.toColorSpace(ZQICS_HSB, &source));
    ASSERT_TRUE(target.toColorSpace(ZQICS_RGB, nullptr));
    const std::vector<uint16_t> d = samplesOf<uint16_t>(target);
    for (size_t i = 0; i < d.size(); ++i)
        ASSERT_NEAR(d[i], rgb[i], 1200) << "sample " << i;
}

TEST(ZQImageColorSpace, LinearAndGammaTables)
{
    std::vector<uint16_t> s16;
    for (int i = 0; i < 64 * 3; ++i)
        s16.push_back(static_cast<uint16_t>(i * 345));
    ZQImage img;
    makeImage(img, ZQIDF_RGB16, 64, 1, s16);
    ASSERT_TRUE(img.toColorSpace(ZQICS_LinearRGB, nullptr));
    EXPECT_EQ(img.m_colorSpace, ZQICS_LinearRGB);
    std::vector<uint16_t> lin = samplesOf<uint16_t>(img);
    for (size_t i = 0; i < lin.size(); ++i)
        ASSERT_EQ(lin[i], sRGB_Gamma_to_Linear()[s16[i]]);

    std::vector<uint8_t> s8;
    for (int i = 0; i < 256; ++i)
        s8.insert(s8.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 200});
    ZQImage eight;
    makeImage(eight, ZQIDF_RGBA8, 256, 1, s8);
    ASSERT_TRUE(eight.toLinearRGB());
    std::vector<uint8_t> e = samplesOf<uint8_t>(eight);
    for (size_t i = 0; i < e.size(); ++i) // alpha goes through the table too
        ASSERT_EQ(e[i], (sRGB_Gamma_to_Linear()[s8[i] * 256] >> 8) & 0xFF);
    ASSERT_TRUE(eight.toNonLinearRGB());
    EXPECT_EQ(eight.m_colorSpace, ZQICS_RGB);
    // Samples go through in pairs: an odd count per row ends with a single one.
    std::vector<uint8_t> odd(85 * 3);
    for (size_t i = 0; i < odd.size(); ++i)
        odd[i] = static_cast<uint8_t>(255 - i);
    ZQImage rgb8;
    makeImage(rgb8, ZQIDF_RGB8, 85, 1, odd);
    ASSERT_TRUE(rgb8.toNonLinearRGB());
    const std::vector<uint8_t> g = samplesOf<uint8_t>(rgb8);
    for (size_t i = 0; i < g.size(); ++i)
        ASSERT_EQ(g[i], (Linear_to_sRGB_Gamma()[odd[i] * 256] >> 8) & 0xFF) << i;

    // Float samples hold 16-bit values; between table entries they are interpolated.
    const std::vector<float> f = {0.f, 1000.5f, 65535.f, 32768.f, -4.f, 70000.f};
    ZQImage fl;
    makeImage(fl, ZQIDF_RGBF, 2, 1, f);
    ASSERT_TRUE(fl.toLinearRGB());
    const std::vector<float> out = samplesOf<float>(fl);
    const auto& t = sRGB_Gamma_to_LinearF().Table();
    EXPECT_FLOAT_EQ(out[0], t[0]);
    EXPECT_NEAR(out[1], (t[1000] + t[1001]) / 2, 1e-3);
    EXPECT_FLOAT_EQ(out[2], t[65535]);
    EXPECT_FLOAT_EQ(out[3], t[32768]);
    EXPECT_FLOAT_EQ(out[4], t[0]);
    EXPECT_FLOAT_EQ(out[5], t[65535]);
}

TEST(ZQImageColorSpace, GamutCharts)
{
    ZQImage img;
    ASSERT_TRUE(img.Create(40, 20, ZQIDF_RGB16, true));
    ASSERT_TRUE(img.DrawFullRGBGammut());
    ZQColor c;
    ASSERT_TRUE(img.LockData(ZQDataLock::Read, kTimeout));
    img.GetByFormat<ZQIDF_None>(10 * 2 + 9, 5 * 3 + 4, &c); // tile 14, last row and column
    EXPECT_EQ(c.c1, 4369 * 14);
    EXPECT_EQ(c.c0, 65535);
    EXPECT_EQ(c.c2, 65535);
    img.GetByFormat<ZQIDF_None>(0, 0, &c);
    EXPECT_EQ(c.c0 + c.c1 + c.c2, 0);
    img.UnlockData(ZQDataLock::Read);

    ZQImage yuv;
    ASSERT_TRUE(yuv.Create(40, 20, ZQIDF_RGB16, true));
    yuv.m_colorSpace = ZQICS_YUV;
    ASSERT_TRUE(yuv.DrawFullYUVGammut());
    const std::vector<uint16_t> s = samplesOf<uint16_t>(yuv);
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[1], 0); // -32768 stored with the chroma offset
    const size_t last = (static_cast<size_t>(19) * 40 + 39) * 3;
    EXPECT_EQ(s[last], 65535);
    EXPECT_EQ(s[last + 1], 65535);

    ZQImage tiny; // tiles of one pixel: nothing is drawn
    ASSERT_TRUE(tiny.Create(4, 8, ZQIDF_RGB8, true));
    EXPECT_TRUE(tiny.DrawFullRGBGammut());
}

TEST(ZQImageTone, BrightnessCases)
{
    struct Case {
        double factor;
        uint16_t in;
        uint16_t out;
    };
    const Case cases[] = {
        {2.0, 20000, 40000}, {2.0, 40000, 65535}, {0.5, 40001, 20000}, {0.5, 65535, 32767},
        {1.5, 1000, 1500},   {0.0, 5000, 0},      {1e9, 1, 65535},     {1e9, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.factor << " of " << c.in);
        ZQImage img;
        makeImage(img, ZQIDF_Gray16, 1, 1, std::vector<uint16_t>{c.in});
        ASSERT_TRUE(img.ChangeImageBrightness(c.factor, {}, nullptr));
        EXPECT_EQ(samplesOf<uint16_t>(img)[0], c.out);
    }
    ZQImage four;
    makeImage(four, ZQIDF_RGBA16, 1, 1, std::vector<uint16_t>{100, 100, 100, 100});
    EXPECT_FALSE(four.ChangeImageBrightness(2.0, {}, nullptr));
    EXPECT_EQ(samplesOf<uint16_t>(four)[0], 100);
    EXPECT_TRUE(four.ChangeImageBrightness(1.0, {}, nullptr));

    ZQImage fl;
    makeImage(fl, ZQIDF_GrayF, 2, 1, std::vector<float>{1000.f, 60000.f});
    ASSERT_TRUE(fl.ChangeImageBrightness(1.5, {}, nullptr));
    EXPECT_EQ(samplesOf<float>(fl), (std::vector<float>{1500.f, 65535.f}));

    // Only the rectangle changes; one reaching outside the image is kept inside it.
    ZQImage part;
    makeImage(part, ZQIDF_Gray8, 4, 2, std::vector<uint8_t>(8, 10));
    ASSERT_TRUE(part.ChangeImageBrightness(2.0, ZQRectT<int>(2, 1, 9, 9), nullptr));
    EXPECT_EQ(samplesOf<uint8_t>(part), (std::vector<uint8_t>{10, 10, 10, 10, 10, 10, 20, 20}));
}

// The rows go through vector code sixteen samples at a time with a plain tail: every
// sample value, at every position of a row, gives what the plain formula gives.
TEST(ZQImageTone, BrightnessRowsEqualThePlainFormula)
{
    for (double factor : {0.37, 0.5, 1.0001, 1.7, 2.0, 3.14159, 255.0, 70000.0}) {
        SCOPED_TRACE(factor);
        int shift = 16;
        uint64_t m = 0;
        for (; shift >= 0; --shift) {
            m = static_cast<uint64_t>(std::ldexp(factor, shift) + 0.999);
            if (m <= 65537)
                break;
        }
        if (shift < 0) {
            shift = 0;
            m = 65537;
        }
        std::vector<uint16_t> s16(65536 + 13);
        for (size_t i = 0; i < s16.size(); ++i)
            s16[i] = static_cast<uint16_t>(i * 40503u);
        ZQImage img16;
        makeImage(img16, ZQIDF_Gray16, static_cast<int>(s16.size()), 1, s16);
        ASSERT_TRUE(img16.ChangeImageBrightness(factor, {}, nullptr));
        const std::vector<uint16_t> r16 = samplesOf<uint16_t>(img16);
        for (size_t i = 0; i < s16.size(); ++i)
            ASSERT_EQ(r16[i], std::min<uint64_t>((s16[i] * m) >> shift, 65535)) << "sample " << s16[i];

        std::vector<uint8_t> s8(3 * 347);
        for (size_t i = 0; i < s8.size(); ++i)
            s8[i] = static_cast<uint8_t>(i * 7);
        ZQImage img8;
        makeImage(img8, ZQIDF_RGB8, 347, 1, s8);
        ASSERT_TRUE(img8.ChangeImageBrightness(factor, {}, nullptr));
        const std::vector<uint8_t> r8 = samplesOf<uint8_t>(img8);
        for (size_t i = 0; i < s8.size(); ++i)
            ASSERT_EQ(r8[i], std::min<uint64_t>((s8[i] * m) >> shift, 255)) << "sample " << int(s8[i]);
    }
}

TEST(ZQImageTone, GammaCurve)
{
    const std::vector<uint16_t> in = {0, 20000, 32768, 32800, 32801, 65535};
    ZQImage img;
    makeImage(img, ZQIDF_RGB16, 2, 1, in);
    EXPECT_TRUE(img.ApplyGamma(0, 1.0, 1.0, {}, nullptr, nullptr));
    EXPECT_EQ(samplesOf<uint16_t>(img), in);
    ASSERT_TRUE(img.ApplyGamma(0, 2.0, 1.0, {}, nullptr, nullptr));
    const std::vector<uint16_t> out = samplesOf<uint16_t>(img);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 39999);
    EXPECT_EQ(out[2], 65502);
    EXPECT_LT(out[3], 65535);
    EXPECT_EQ(out[4], 65535);
    EXPECT_EQ(out[5], 65535);

    // A given curve, with samples beyond its ends, and 8-bit samples keeping the high byte.
    const std::vector<float> curve = {0.f, 65535.f};
    ZQImage fl;
    makeImage(fl, ZQIDF_GrayF, 3, 1, std::vector<float>{-10.f, 32767.5f, 90000.f});
    ASSERT_TRUE(fl.ApplyGamma(0, 1.0, 1.0, {}, &curve, nullptr));
    EXPECT_EQ(samplesOf<float>(fl), (std::vector<float>{0.f, 32767.5f, 65535.f}));
    ZQImage eight;
    makeImage(eight, ZQIDF_Gray8, 2, 1, std::vector<uint8_t>{64, 255});
    ASSERT_TRUE(eight.ApplyGamma(16384, 1.0, 2.0, {}, nullptr, nullptr));
    const std::vector<uint8_t> e = samplesOf<uint8_t>(eight);
    EXPECT_NEAR(e[0], 0, 1); // at the black level
    EXPECT_EQ(e[1], 143); // (1 - 0.25) squared of 65535, high byte
    ZQImage four;
    makeImage(four, ZQIDF_RGBA8, 1, 1, std::vector<uint8_t>{1, 2, 3, 4});
    EXPECT_FALSE(four.ApplyGamma(0, 2.0, 1.0, {}, nullptr, nullptr));
}

// Image rows are converted eight pixels at a time in vector code, with a plain tail and a
// plain path for four-channel layouts; every pixel must equal the colour conversion of
// the same values, including white, the scaled-down bright chroma and the extremes.
TEST(ZQImageColorSpace, YuvRowsEqualTheColourConversion)
{
    const int width = 8 * 40 + 5;
    uint32_t state = 2463534242u;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    const uint16_t extremes[] = {0, 1, 32767, 32768, 65534, 65535};
    for (ZQI_DataFormat format : {ZQIDF_RGB16, ZQIDF_RGBA16, ZQIDF_ARGB16}) {
        SCOPED_TRACE(::testing::Message() << std::hex << format);
        ZQImage probe;
        ASSERT_TRUE(probe.Create(1, 1, format, true));
        const int channels = probe.m_channels;
        const int o = format == ZQIDF_ARGB16 ? 1 : 0;
        std::vector<uint16_t> in(static_cast<size_t>(width) * 4 * channels);
        for (size_t i = 0; i < in.size(); ++i) {
            const uint32_t r = next();
            in[i] = r % 5 == 0 ? extremes[r / 5 % 6] : static_cast<uint16_t>(r >> 8);
        }
        for (bool toYuv : {true, false}) {
            SCOPED_TRACE(toYuv ? "to YUV" : "to RGB");
            ZQImage img;
            makeImage(img, format, width, 4, in);
            img.m_colorSpace = toYuv ? ZQICS_RGB : ZQICS_YUV;
            ASSERT_TRUE(toYuv ? img.RGBtoYUV(ZQICS_YUV) : img.YUVtoRGB(ZQICS_RGB));
            const std::vector<uint16_t> out = samplesOf<uint16_t>(img);
            for (size_t p = 0; p < in.size(); p += static_cast<size_t>(channels)) {
                const uint16_t* s = &in[p + static_cast<size_t>(o)];
                ZQColor c(s[0], s[1], s[2]);
                if (toYuv) {
                    c.toColorSpace(ZQICS_YUV, false);
                    c.c1 = (c.c1 + 32768) & 0xFFFF;
                    c.c2 = (c.c2 + 32768) & 0xFFFF;
                } else {
                    c.colorSpace = ZQICS_YUV;
                    c.c1 -= 32768;
                    c.c2 -= 32768;
                    c.toColorSpace(ZQICS_RGB, false);
                }
                const uint16_t* d = &out[p + static_cast<size_t>(o)];
                ASSERT_EQ(d[0], c.c0) << "pixel " << p / channels << " from " << s[0] << "," << s[1] << "," << s[2];
                ASSERT_EQ(d[1], c.c1) << "pixel " << p / channels << " from " << s[0] << "," << s[1] << "," << s[2];
                ASSERT_EQ(d[2], c.c2) << "pixel " << p / channels << " from " << s[0] << "," << s[1] << "," << s[2];
                if (channels == 4) { // the alpha sample stays
                    ASSERT_EQ(out[p + (o == 1 ? 0 : 3)], in[p + (o == 1 ? 0 : 3)]);
                }
            }
        }
    }
}
