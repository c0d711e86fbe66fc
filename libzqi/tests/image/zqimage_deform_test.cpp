// Warping by an alignment transform, against ImageMagick's scale-rotate-translate
// distortion of the same picture, and the blacking out of the margins a transform opens.

#include "zqalignment.h"
#include "zqimage.h"
#include "zqimage_photo.h"
#include "zqinterpolator.h"
#include "zqlistener.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using photo::Pnm;
using photo::toImage;

constexpr int kW = 140;
constexpr int kH = 92;
const std::string kPicture = "convert rose: -resize " + std::to_string(kW) + "x" + std::to_string(kH) + "! ";

bool readPicture(const std::string& options, Pnm& out)
{
    const std::string ppm = testsupport::output(kPicture + options + " -depth 8 ppm:-");
    return testsupport::readPnm(std::vector<uint8_t>(ppm.begin(), ppm.end()), out);
}

// ImageMagick's "X,Y scale angle NX,NY" moves the picture point (X, Y) to (NX, NY),
// scaled and turned clockwise, pixel centres at +0.5. A destination pixel therefore reads
// the inverse of that: about the centre (NX, NY), back by the angle, by 1 / scale, onto
// (X, Y).
struct Srt {
    double x, y, scale, angle, nx, ny;
    std::string text() const
    {
        return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(scale) + " " +
               std::to_string(angle) + " " + std::to_string(nx) + "," + std::to_string(ny);
    }
    ZQAlignmentParams params() const
    {
        ZQAlignmentParams p;
        p.centerX = static_cast<float>(nx - 0.5);
        p.centerY = static_cast<float>(ny - 0.5);
        p.targetX = static_cast<float>(x - 0.5);
        p.targetY = static_cast<float>(y - 0.5);
        p.rotation = static_cast<float>(angle);
        p.scaleX = p.scaleY = static_cast<float>(1.0 / scale);
        return p;
    }
};

const uint8_t* pixel(const ZQImage& img, int x, int y)
{
    return img.PixelAddress(x, y);
}

// Stops at the first progress report.
class StopAtOnce : public ZQListener {
public:
    bool UpdateProgress(double, bool) override { return false; }
    double GetProgress() const override { return 0.0; }
    void Abort() override {}
    bool ReportProgress(double) override { return false; }
};

TEST(ZQImageDeform, MatchesImageMagickDistortionInsideAndFillsTheMargins)
{
    if (!testsupport::haveTool("convert"))
        GTEST_SKIP() << "ImageMagick convert is not installed";
    Pnm base;
    ASSERT_TRUE(readPicture("", base));
    ZQImage source;
    ASSERT_TRUE(toImage(base, source));

    struct Case {
        const char* name;
        Srt srt;
        InterpolationType kernel;
        const char* interpolate; // ImageMagick's matching interpolation
        int tolerance;           // largest difference of an inside sample, 8-bit steps
    };
    const Case cases[] = {
        {"sub-pixel shift", {70, 46, 1, 0, 73.3, 44.6}, itBilinear, "bilinear", 1},
        {"rotation", {70, 46, 1, 7, 70, 46}, itBilinear, "bilinear", 1},
        {"scale down", {70, 46, 0.88, 0, 70, 46}, itBilinear, "bilinear", 1},
        {"all three", {64, 40, 0.93, -5, 68.5, 44.25}, itBilinear, "bilinear", 1},
        {"all three, bicubic", {64, 40, 0.93, -5, 68.5, 44.25}, itBicubic, "catrom", 2},
        {"whole shift, nearest", {70, 46, 1, 0, 76, 41}, itNearestNeighbour, "nearest-neighbor", 0},
    };
    for (const Case& c : cases) {
        Pnm ref;
        ASSERT_TRUE(readPicture(std::string("-virtual-pixel black -filter point -interpolate ") + c.interpolate +
                                    " -distort SRT '" + c.srt.text() + "'",
                                ref))
            << c.name;
        ASSERT_EQ(ref.width, kW);
        const ZQAlignmentParams params = c.srt.params();
        ZQImage warped;
        ASSERT_TRUE(warped.ApplyDeformation(&source, nullptr, params, ZQIFMM_FillColor, nullptr, c.kernel,
                                            ZQTM_OpaqueSource, nullptr))
            << c.name;
        ASSERT_EQ(warped.m_width, kW);
        ASSERT_EQ(warped.m_format, ZQIDF_RGB8);
        const ZQAlignment a(params);
        ASSERT_TRUE(warped.LockData(ZQDataLock::Read, photo::kTimeout));
        int worst = 0, inside = 0, margins = 0;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const float sx = a.MapX(float(x), float(y)), sy = a.MapY(float(x), float(y));
                const uint8_t* p = pixel(warped, x, y);
                if (sx < -0.5f || sy < -0.5f || sx >= kW - 0.5f || sy >= kH - 0.5f) {
                    EXPECT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0) << c.name << " margin " << x << "," << y;
                    ++margins;
                    continue;
                }
                // Inside: every kernel tap reads the picture itself.
                if (sx < 2 || sy < 2 || sx > kW - 3 || sy > kH - 3)
                    continue;
                ++inside;
                const uint8_t* r = &ref.pixels[(static_cast<size_t>(y) * kW + x) * 3];
                for (int ch = 0; ch < 3; ++ch)
                    worst = std::max(worst, std::abs(int(p[ch]) - int(r[ch])));
            }
        }
        warped.UnlockData(ZQDataLock::Read);
        EXPECT_GT(inside, kW * kH / 2) << c.name;
        EXPECT_GT(margins, 0) << c.name;
        EXPECT_LE(worst, c.tolerance) << c.name;
    }
}

// A small picture with distinct samples, 16-bit, three channels.
void makeRamp(ZQImage& img, int w, int h, ZQI_DataFormat format = ZQIDF_RGB16)
{
    std::vector<uint16_t> s;
    const int channels = ZQI_Channels(format);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int ch = 0; ch < channels; ++ch)
                s.push_back(static_cast<uint16_t>(ch == 3 ? 0x1234 : 1000 + 700 * x + 90 * y + 13 * ch));
    ASSERT_TRUE(testsupport::fillSamples(img, format, w, h, s));
}

ZQAlignmentParams shifted(float dx, float dy)
{
    ZQAlignmentParams p;
    p.targetX = dx;
    p.targetY = dy;
    return p;
}

TEST(ZQImageDeform, FillColourRepeatedEdgeRectangleAndInPlace)
{
    ZQImage src;
    makeRamp(src, 12, 8);
    const std::vector<uint16_t> original = testsupport::samplesOf<uint16_t>(src);
    // Identity is an exact copy.
    ZQImage same;
    ASSERT_TRUE(same.ApplyDeformation(&src, nullptr, ZQAlignmentParams{}, ZQIFMM_FillColor, nullptr, itBicubic,
                                      ZQTM_OpaqueSource, nullptr));
    EXPECT_EQ(testsupport::samplesOf<uint16_t>(same), original);

    // Shifted 5 whole pixels right: columns 7.. read beyond the right edge.
    const ZQAlignmentParams params = shifted(5.f, 0.f);
    const ZQColor red(60000, 1, 2);
    ZQImage filled;
    ASSERT_TRUE(filled.ApplyDeformation(&src, nullptr, params, ZQIFMM_FillColor, &red, itNearestNeighbour,
                                        ZQTM_OpaqueSource, nullptr));
    ZQImage edged;
    ASSERT_TRUE(edged.ApplyDeformation(&src, nullptr, params, ZQIFMM_RepeatEdge, nullptr, itNearestNeighbour,
                                       ZQTM_OpaqueSource, nullptr));
    const auto f = testsupport::samplesOf<uint16_t>(filled);
    const auto e = testsupport::samplesOf<uint16_t>(edged);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 12; ++x) {
            const size_t i = (static_cast<size_t>(y) * 12 + x) * 3;
            const size_t from = (static_cast<size_t>(y) * 12 + std::min(x + 5, 11)) * 3;
            if (x + 5 < 12) {
                EXPECT_EQ(f[i], original[from]) << x << "," << y;
            } else {
                EXPECT_EQ(f[i], 60000) << x << "," << y;
                EXPECT_EQ(f[i + 1], 1);
                EXPECT_EQ(f[i + 2], 2);
            }
            EXPECT_EQ(e[i], original[from]) << x << "," << y;
        }
    }

    // A rectangle reaching beyond the image is clipped; pixels outside it keep their values.
    ZQImage part;
    makeRamp(part, 12, 8);
    const ZQRectT<int> rect(4, -3, 40, 5);
    ASSERT_TRUE(part.ApplyDeformation(&src, &rect, params, ZQIFMM_FillColor, &red, itNearestNeighbour,
                                      ZQTM_OpaqueSource, nullptr));
    const auto p = testsupport::samplesOf<uint16_t>(part);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x) {
            const size_t i = (static_cast<size_t>(y) * 12 + x) * 3;
            EXPECT_EQ(p[i], (x >= 4 && y < 5) ? f[i] : original[i]) << x << "," << y;
        }

    // Source and destination the same image: rows already written are not read again.
    ZQImage inPlace;
    makeRamp(inPlace, 12, 8);
    const ZQAlignmentParams turn{6.f, 4.f, 5.5f, 3.25f, 20.f, 0.9f, 0.9f, 1.f};
    ASSERT_TRUE(inPlace.ApplyDeformation(&inPlace, nullptr, turn, ZQIFMM_FillColor, nullptr, itBicubic,
                                         ZQTM_OpaqueSource, nullptr));
    ZQImage apart;
    ASSERT_TRUE(apart.ApplyDeformation(&src, nullptr, turn, ZQIFMM_FillColor, nullptr, itBicubic, ZQTM_OpaqueSource,
                                       nullptr));
    EXPECT_EQ(testsupport::samplesOf<uint16_t>(inPlace), testsupport::samplesOf<uint16_t>(apart));
}

// Fine detail moved by a sub-pixel offset, against the analytic picture: a sinusoid of
// 3.2 pixels a period (near the sampling limit, as the sharpest layers of a focus stack
// are) shifted half a pixel and magnified 0.2 %. The cubic kernel loses about a quarter of
// the amplitude there; the three-lobe Lanczos kernel keeps it within a tenth.
TEST(ZQImageDeform, LanczosKeepsFineDetailThatTheCubicKernelSoftens)
{
    constexpr int w = 96, h = 24;
    constexpr double kMean = 32768.0, kAmplitude = 20000.0, kPeriod = 3.2;
    const auto picture = [&](double x) { return kMean + kAmplitude * std::sin(2.0 * M_PI * x / kPeriod); };
    std::vector<uint16_t> samples;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            samples.push_back(static_cast<uint16_t>(std::lround(picture(x))));
    ZQImage src;
    ASSERT_TRUE(testsupport::fillSamples(src, ZQIDF_Gray16, w, h, samples));
    ZQAlignmentParams params;
    params.centerX = w / 2.f;
    params.centerY = h / 2.f;
    params.targetX = params.centerX + 0.5f;
    params.targetY = params.centerY + 0.25f;
    params.scaleX = params.scaleY = 1.002f;
    const ZQAlignment a(params);
    double worst[2] = {0.0, 0.0};
    const InterpolationType kernels[2] = {itBicubic, itLanczos3};
    for (int k = 0; k < 2; ++k) {
        ZQImage warped;
        ASSERT_TRUE(warped.ApplyDeformation(&src, nullptr, params, ZQIFMM_FillColor, nullptr, kernels[k],
                                            ZQTM_OpaqueSource, nullptr));
        const std::vector<uint16_t> out = testsupport::samplesOf<uint16_t>(warped);
        ASSERT_EQ(out.size(), samples.size());
        // Away from the edges, where every tap reads the picture.
        for (int y = 4; y < h - 4; ++y)
            for (int x = 8; x < w - 8; ++x) {
                const double expected = picture(a.MapX(float(x), float(y)));
                worst[k] = std::max(worst[k], std::fabs(out[static_cast<size_t>(y) * w + x] - expected));
            }
    }
    EXPECT_GT(worst[0], 0.15 * kAmplitude) << "the fixture shows the cubic kernel's loss";
    EXPECT_LT(worst[1], 0.08 * kAmplitude);
}

TEST(ZQImageDeform, RefusalsAndStopAreFailures)
{
    ZQImage src;
    makeRamp(src, 12, 8);
    ZQImage out;
    EXPECT_FALSE(out.ApplyDeformation(nullptr, nullptr, ZQAlignmentParams{}, ZQIFMM_FillColor, nullptr, itBilinear,
                                      ZQTM_OpaqueSource, nullptr));
    ZQImage floats;
    ASSERT_TRUE(floats.Create(12, 8, ZQIDF_RGBF, true));
    EXPECT_FALSE(out.ApplyDeformation(&floats, nullptr, ZQAlignmentParams{}, ZQIFMM_FillColor, nullptr, itBilinear,
                                      ZQTM_OpaqueSource, nullptr));
    StopAtOnce stop;
    EXPECT_FALSE(out.ApplyDeformation(&src, nullptr, shifted(0.5f, 0.f), ZQIFMM_FillColor, nullptr, itBilinear,
                                      ZQTM_OpaqueSource, &stop));
}

TEST(ZQImageDeform, FourChannelResultIsOpaqueAndMarginsGoPureBlack)
{
    ZQImage img;
    makeRamp(img, 40, 6, ZQIDF_RGBA16);
    const auto before = testsupport::samplesOf<uint16_t>(img);
    // x' = x + 10.3: columns from 30 on map beyond the right edge (at 39.5 and further).
    ASSERT_TRUE(img.FillMarginsWithPureBlack(shifted(10.3f, 0.f), true, ZQRectT<int>(0, 0, 40, 4), 0, nullptr));
    const auto after = testsupport::samplesOf<uint16_t>(img);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 40; ++x) {
            const size_t i = (static_cast<size_t>(y) * 40 + x) * 4;
            const bool black = x >= 30 && y < 4;
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_EQ(after[i + ch], black ? 0 : before[i + ch]) << x << "," << y;
            EXPECT_EQ(after[i + 3], before[i + 3]) << "alpha is left alone";
        }

    ZQImage warped;
    ASSERT_TRUE(warped.ApplyDeformation(&img, nullptr, shifted(0.25f, 0.f), ZQIFMM_FillColor, nullptr, itBilinear,
                                        ZQTM_OpaqueSource, nullptr));
    ASSERT_EQ(warped.m_format, ZQIDF_RGBA16);
    const auto w = testsupport::samplesOf<uint16_t>(warped);
    for (size_t i = 3; i < w.size(); i += 4)
        ASSERT_EQ(w[i], 0xFF00);
}

} // namespace
