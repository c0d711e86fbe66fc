#include "zqhistogram.h"

#include "zqimage.h"

#include "support/imagetools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

TEST(ZQHistogram, BinsAndLimits)
{
    ZQHistogram h;
    ASSERT_TRUE(h.Allocate(256));
    h.AddPixel(65535, 0, 0);
    EXPECT_EQ(h.Count(255, 0), 1u);
    EXPECT_EQ(h.Count(0, 1), 1u);
    EXPECT_EQ(h.Count(0, 2), 1u);
    EXPECT_EQ(h.Count(85, 3), 1u);
    h.AddPixel(256, 256, 256);
    EXPECT_EQ(h.Count(0, 0), 1u); // 255 * 256 / 65535 truncates to bin 0
    EXPECT_EQ(h.Total(), 2u);
    EXPECT_DOUBLE_EQ(h.PixelsInRange(0, 65535, 1), 1.0);

    ZQHistogram one;
    one.Allocate(256);
    for (int i = 0; i < 10; ++i)
        one.AddPixel(32896, 32896, 32896); // bin 128
    EXPECT_EQ(one.GetLimit(0.5, 3, false), static_cast<int>(128 * 65535.0 / 255));
    EXPECT_EQ(one.GetLimit(0.5, 3, true), static_cast<int>(128 * 65535.0 / 255));
    // Fractions beyond 1 stop at the last bin instead of leaving the table.
    EXPECT_EQ(one.GetLimit(5.0, 0, false), 65535);
    int low = -1, high = -1;
    EXPECT_TRUE(one.GetLimits(&low, &high, 0.1, 0.1, true));
    EXPECT_EQ(low, high);

    ZQHistogram copy;
    copy.Copy(one);
    EXPECT_EQ(copy.Total(), 10u);
    EXPECT_EQ(copy.Count(128, 2), 10u);

    ZQHistogram none;
    EXPECT_EQ(none.GetLimit(0.5, 0, false), 0);
    EXPECT_FALSE(none.GetLimits(&low, &high, 0.1, 0.1, true));
}

TEST(ZQHistogram, InitializeCountsSampledPixelsOnce)
{
    ZQImage img;
    img.Create(16, 16, ZQIDF_RGB8, true);
    ASSERT_TRUE(img.LockData(ZQDataLock::ReadWrite, 360000.0));
    for (int y = 0; y < 16; ++y) {
        uint8_t* row = img.PixelAddress(0, y);
        for (int x = 0; x < 16 * 3; ++x)
            row[x] = y < 8 ? 0 : 255;
    }
    img.UnlockData(ZQDataLock::ReadWrite);
    ZQHistogram h;
    ASSERT_TRUE(h.Initialize(&img, false, 256, 256, false, false));
    EXPECT_EQ(h.Total(), 256u);
    EXPECT_EQ(h.Count(0, 3), 128u);
    EXPECT_EQ(h.Count(254, 3), 128u); // 65280 is just below the top bin
    // An unchanged image keeps its counts; force rebuilds them.
    ASSERT_TRUE(h.Initialize(&img, false, 256, 4, false, false));
    EXPECT_EQ(h.Total(), 256u);
    ASSERT_TRUE(h.Initialize(&img, false, 256, 4, false, true));
    EXPECT_EQ(h.Total(), 4u);
}

// 8-bit pixels take their own path through tables; it must count exactly what the same
// picture counts on the 16-bit scale, for every bin count, with red and blue swapped or
// not, and with a fourth channel.
TEST(ZQHistogram, EightBitPathCountsAsTheSixteenBitOne)
{
    struct Case
    {
        ZQI_DataFormat eight;
        ZQI_DataFormat sixteen;
        int bins;
        bool swapRedBlue;
        int samples;
    };
    const Case cases[] = {{ZQIDF_RGB8, ZQIDF_RGB16, 256, false, 1 << 20}, {ZQIDF_RGB8, ZQIDF_RGB16, 100, true, 1 << 20},
                          {ZQIDF_RGBA8, ZQIDF_RGBA16, 256, false, 1 << 20}, {ZQIDF_RGB8, ZQIDF_RGB16, 256, false, 500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bins);
        ZQImage eight;
        ZQImage sixteen;
        ASSERT_TRUE(eight.Create(97, 41, c.eight, true));
        ASSERT_TRUE(sixteen.Create(97, 41, c.sixteen, true));
        ASSERT_TRUE(eight.LockData(ZQDataLock::Write, 1000));
        ASSERT_TRUE(sixteen.LockData(ZQDataLock::Write, 1000));
        const int channels = eight.m_channels;
        for (int y = 0; y < 41; ++y)
            for (int x = 0; x < 97; ++x)
                for (int ch = 0; ch < channels; ++ch) {
                    const uint8_t v = uint8_t((x * 7 + y * 13 + ch * 101 + (x * y) % 17) & 0xFF);
                    eight.PixelAddress(x, y)[ch] = v;
                    reinterpret_cast<uint16_t*>(sixteen.PixelAddress(x, y))[ch] = uint16_t(v << 8);
                }
        eight.UnlockData(ZQDataLock::Write);
        sixteen.UnlockData(ZQDataLock::Write);
        ZQHistogram a;
        ZQHistogram b;
        ASSERT_TRUE(a.Initialize(&eight, false, c.bins, c.samples, c.swapRedBlue, true));
        ASSERT_TRUE(b.Initialize(&sixteen, false, c.bins, c.samples, c.swapRedBlue, true));
        ASSERT_GT(a.Total(), 0u);
        EXPECT_EQ(a.Total(), b.Total());
        for (int bin = 0; bin < c.bins; ++bin)
            for (int column = 0; column < 4; ++column)
                EXPECT_EQ(a.Count(bin, column), b.Count(bin, column)) << "bin " << bin << " column " << column;
    }
}

// Histograms without counts, with one bin or with fractions beyond the counts give an
// answer inside the bins, never a division by zero or a walk past the table.
TEST(ZQHistogram, DegenerateHistogramsGiveBoundedAnswers)
{
    ZQHistogram fromCounts; // InitializeByRGB leaves the total at 0
    const uint32_t counts[3 * 4] = {5, 1, 2, 3, 0, 0, 0, 0, 7, 4, 4, 4};
    ASSERT_TRUE(fromCounts.InitializeByRGB(counts, 3, false));
    EXPECT_EQ(fromCounts.Count(0, 3), 5u);
    EXPECT_EQ(fromCounts.Count(2, 0), 4u);
    ZQHistogram oneBin;
    ASSERT_TRUE(oneBin.Allocate(1));
    oneBin.AddPixel(65535, 0, 30000);
    ZQHistogram filled;
    ASSERT_TRUE(filled.Allocate(256));
    for (int v = 0; v < 65536; v += 4096)
        filled.AddPixel(v, 65535 - v, v / 2);
    ZQHistogram none;
    ASSERT_TRUE(none.Allocate(0));

    struct Case {
        const char* name;
        const ZQHistogram* h;
        double fraction;
        int column;
        bool fromTop;
        int limit;
    };
    const Case cases[] = {
        {"no counts from the bottom", &fromCounts, 0.5, 3, false, 0},
        {"no counts from the top", &fromCounts, 0.5, 0, true, 65535},
        {"one bin", &oneBin, 0.5, 0, false, 0},
        {"fraction above one from the bottom", &filled, 3.0, 1, false, 65535},
        {"fraction above one from the top", &filled, 3.0, 1, true, 0},
        {"negative fraction", &filled, -1.0, 2, false, 0},
        {"no bins", &none, 0.5, 0, false, 0},
        {"column outside", &filled, 0.5, 7, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.h->GetLimit(c.fraction, c.column, c.fromTop), c.limit);
        int low = -1, high = -1;
        if (c.h->BinCount() > 0) {
            ASSERT_TRUE(c.h->GetLimits(&low, &high, c.fraction, c.fraction, c.column == 3));
            EXPECT_GE(low, 0);
            EXPECT_LE(high, 65535);
        }
        const double share = c.h->PixelsInRange(0, 65535, 0);
        EXPECT_FALSE(std::isnan(share));
        EXPECT_EQ(share, c.h->Total() == 0 ? 0.0 : 1.0);
    }

    // Zero samples reads one pixel per step of the whole diagonal instead of dividing by 0.
    ZQImage img;
    ASSERT_TRUE(img.Create(10, 10, ZQIDF_RGB8, true));
    ZQHistogram h;
    ASSERT_TRUE(h.Initialize(&img, false, 16, 0, false, true));
    EXPECT_EQ(h.Total(), 1u);
    EXPECT_EQ(h.Count(0, 3), 1u);
}

// Counts of a real picture against numpy's, for 8- and 16-bit pixels, with red and blue
// swapped, in RGB or from an image marked linear and counted in RGB.
TEST(ZQHistogram, CountsMatchNumpy)
{
    if (!testsupport::haveTool("convert") || !testsupport::havePythonModules("numpy"))
        GTEST_SKIP() << "ImageMagick or numpy is missing";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::run("convert rose: -resize 140x93! '" + dir.path("rose.ppm") + "'"));
    testsupport::Pnm pnm;
    ASSERT_TRUE(testsupport::readPnm(testsupport::readFile(dir.path("rose.ppm")), pnm));
    ASSERT_EQ(pnm.channels, 3);
    const int w = pnm.width, h = pnm.height;

    ZQImage eight, sixteen;
    ASSERT_TRUE(eight.Create(w, h, ZQIDF_RGB8, true));
    ASSERT_TRUE(sixteen.Create(w, h, ZQIDF_RGB16, true));
    ASSERT_TRUE(eight.LockData(ZQDataLock::Write, 1000));
    ASSERT_TRUE(sixteen.LockData(ZQDataLock::Write, 1000));
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w * 3; ++i) {
            const uint8_t v = pnm.pixels[static_cast<size_t>(y * w * 3 + i)];
            eight.PixelAddress(0, y)[i] = v;
            reinterpret_cast<uint16_t*>(sixteen.PixelAddress(0, y))[i] = static_cast<uint16_t>(v * 257);
        }
    eight.UnlockData(ZQDataLock::Write);
    sixteen.UnlockData(ZQDataLock::Write);

    ASSERT_TRUE(testsupport::runPython(dir.path(""), R"(
import numpy as np
raw = open('rose.ppm', 'rb').read()
w, h = 140, 93
px = np.frombuffer(raw[len(raw) - w * h * 3:], dtype=np.uint8).reshape(h, w, 3).astype(np.int64)
for name, scale, bins, samples, swap in [('a', 256, 256, 1 << 20, 0), ('b', 257, 100, 1 << 20, 1), ('c', 257, 256, 900, 0)]:
    step = max(1, int(np.sqrt(w * h // samples)))
    v = px[::step, ::step].reshape(-1, 3) * scale
    if swap:
        v = v[:, ::-1]
    lum = v.sum(axis=1) // 3
    cols = [v[:, 0], v[:, 1], v[:, 2], lum]
    out = np.stack([np.bincount((bins - 1) * c // 65535, minlength=bins) for c in cols], axis=1)
    out.astype(np.float64).tofile(name + '.f64')
)"));
    struct Case {
        const char* name;
        ZQImage* image;
        int bins;
        int samples;
        bool swap;
    };
    const Case cases[] = {{"a", &eight, 256, 1 << 20, false}, {"b", &sixteen, 100, 1 << 20, true},
                          {"c", &sixteen, 256, 900, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> expected = testsupport::readDoubles(dir.path(std::string(c.name) + ".f64"));
        ASSERT_EQ(expected.size(), static_cast<size_t>(c.bins) * 4);
        ZQHistogram hist;
        ASSERT_TRUE(hist.Initialize(c.image, false, c.bins, c.samples, c.swap, true));
        uint32_t total = 0;
        for (int bin = 0; bin < c.bins; ++bin) {
            total += hist.Count(bin, 0);
            for (int column = 0; column < 4; ++column)
                ASSERT_EQ(hist.Count(bin, column), expected[static_cast<size_t>(bin * 4 + column)])
                    << "bin " << bin << " column " << column;
        }
        EXPECT_EQ(total, hist.Total());
    }

    // An image marked linear is counted in RGB: through the gamma table, not as it is.
    sixteen.m_colorSpace = ZQICS_LinearRGB;
    ZQHistogram asRgb;
    ASSERT_TRUE(asRgb.Initialize(&sixteen, false, 256, 1 << 20, false, true));
    ZQHistogram asLinear;
    ASSERT_TRUE(asLinear.Initialize(&sixteen, true, 256, 1 << 20, false, true));
    EXPECT_GT(asRgb.GetLimit(0.5, 3, false), asLinear.GetLimit(0.5, 3, false));
}

// The graph against numpy's, drawn from the same counts over the same background: the
// columns the bins spread over, the smoothing, the scale, the bars fading in from the
// bottom and the outline of soft dots. numpy blends in real arithmetic where the image
// blends with 10-bit weights, so each sample may differ by up to 1/256 of the 16-bit
// scale (256); bars whose fade runs one row off, or an outline a row off, differ by
// more than twice that.
TEST(ZQHistogram, DrawMatchesNumpy)
{
    if (!testsupport::havePythonModules("numpy"))
        GTEST_SKIP() << "numpy is missing";
    struct Case {
        const char* name;
        int bins;
        int pixels; // samples counted; fewer than the columns leaves no average column
        int imageWidth, imageHeight;
        int x, y, width, height, opacity;
        bool colour;
        double factor;
        int smoothing;
    };
    const Case cases[] = {
        {"mono over the whole image, more columns than bins", 64, 5000, 120, 44, 0, 0, 0, 0, 100, false, 1.0, 4},
        {"colour in a rectangle, fewer columns than bins", 100, 5000, 100, 48, 10, 5, 70, 30, 60, true, 1.5, 0},
        {"sparse counts set the scale by the tallest column", 256, 20, 90, 40, 0, 0, 0, 0, 100, false, 1.0, 0},
        {"rectangle reaching past the image's edges", 256, 4000, 60, 30, 40, 20, 50, 20, 80, true, 1.0, 2},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZQHistogram hist;
        ASSERT_TRUE(hist.Allocate(c.bins));
        // Two humps in different places per channel, and one hard spike.
        for (int i = 0; i < c.pixels; ++i) {
            const int u = (i * 7919) % 65536;
            const int a = static_cast<int>((int64_t(u) * u / 65536 + 9000 + i % 5000) % 65536);
            const int b = 65535 - (u / 2 + (i % 3) * 9000) % 65536;
            const int s = i % 11 == 0 ? 30000 : (u + a) / 2;
            hist.AddPixel(a, b, s);
        }
        std::vector<uint32_t> counts;
        for (int bin = 0; bin < c.bins; ++bin)
            for (int column = 0; column < 4; ++column)
                counts.push_back(hist.Count(bin, column));
        ASSERT_TRUE(testsupport::writeFile(dir.path("counts.u32"),
                                           std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(counts.data()),
                                                                reinterpret_cast<const uint8_t*>(counts.data()) +
                                                                    counts.size() * sizeof(uint32_t))));
        std::vector<uint16_t> background;
        for (int row = 0; row < c.imageHeight; ++row)
            for (int col = 0; col < c.imageWidth; ++col)
                for (int ch = 0; ch < 3; ++ch)
                    background.push_back(static_cast<uint16_t>(40000 + row * 300 + col * 50 + ch * 2000));
        ZQImage img;
        ASSERT_TRUE(testsupport::fillSamples(img, ZQIDF_RGB16, c.imageWidth, c.imageHeight, background));
        ASSERT_TRUE(hist.Draw(&img, c.x, c.y, c.width, c.height, c.opacity, c.colour, c.factor, c.smoothing));
        const std::vector<uint16_t> drawn = testsupport::samplesOf<uint16_t>(img);

        char args[256];
        std::snprintf(args, sizeof args, "%d, %d, %d, %d, %d, %d, %d, %d, %s, %.17g, %d", c.bins, c.imageWidth,
                      c.imageHeight, c.x, c.y, c.width, c.height, c.opacity, c.colour ? "True" : "False", c.factor,
                      c.smoothing);
        ASSERT_TRUE(testsupport::runPython(dir.path(""), std::string(R"(
import numpy as np, math
n, iw, ih, x, y, width, height, opacity, colour, factor, smoothing = )") + args + R"(
counts = np.fromfile('counts.u32', dtype=np.uint32).reshape(n, 4).astype(np.int64)
rows = np.arange(ih).reshape(ih, 1, 1)
cols_ = np.arange(iw).reshape(1, iw, 1)
chans = np.arange(3).reshape(1, 1, 3)
img = (40000 + rows * 300 + cols_ * 50 + chans * 2000).astype(np.float64)
W = width or iw
H = (height or ih) - 2
i = np.arange(n)
p = i * W // n
f = i * W / n - p
col = np.zeros((W, 4), np.int64)
for k in range(4):
    np.add.at(col[:, k], p, np.trunc((1 - f) * counts[:, k]).astype(np.int64))
    inside = p + 1 < W
    np.add.at(col[:, k], p[inside] + 1, np.trunc(f[inside] * counts[inside, k]).astype(np.int64))
S = counts.sum()
for _ in range(smoothing):
    for c in range(1, W):
        col[c] = (col[c - 1] + col[c]) // 2
    for c in range(W - 2, -1, -1):
        col[c] = (col[c + 1] + col[c]) // 2
ks = [0, 1, 2] if colour else [3]
M = max(col[:, k].max() for k in ks)
scale = H / M
if S // W > 0:
    scale = max(scale, H / (S // W) * 0.5)
scale *= factor
o1024 = opacity * 1024 // 100
alpha_step = o1024 * 65280 // 1024
line_alpha = o1024 * 65280 // 2048
bottom = ih - 1 - y

def blend(px, py, pen, a):
    if 0 <= px < iw and 0 <= py < ih and a > 0:
        w = min(a / 65280.0, 1.0)
        img[py, px] = pen * w + img[py, px] * (1 - w)

for k in ks:
    pen = np.zeros(3)
    if colour:
        pen[k] = 32767
    bar_max = max(1, int(min(col[:, k].max() * scale, H)))
    v = np.minimum(col[:, k] * scale, H)
    for c in range(W):
        if v[c] > 0:
            for j in range(math.ceil(v[c])):
                blend(x + c, bottom - j, pen, j * alpha_step // bar_max)
    line = pen * 1228 // 1024
    r = 3.0 * 0.5 + 0.001
    prev = 0.0
    for c in range(1, W):
        x1, y1, x2, y2 = x + c - 1, bottom - prev, x + c, bottom - v[c]
        q = math.hypot(x2 - x1, y2 - y1)
        m = int(q) if q >= 1 else 1
        for s in range(m):
            cx, cy = x1 + (x2 - x1) * s / m, y1 + (y2 - y1) * s / m
            for py in range(max(int(cy - r), 0), min(int(cy + r), ih - 1) + 1):
                for px in range(max(int(cx - r), 0), min(int(cx + r), iw - 1) + 1):
                    d = 1 - ((px - cx) ** 2 + (py - cy) ** 2) / (r * r)
                    if d > 0:
                        blend(px, py, line, int(d * line_alpha))
        prev = v[c]
np.round(img).reshape(-1).tofile('expected.f64')
)"));
        const std::vector<double> expected = testsupport::readDoubles(dir.path("expected.f64"));
        ASSERT_EQ(expected.size(), drawn.size());
        double worst = 0;
        size_t changed = 0;
        for (size_t i = 0; i < drawn.size(); ++i) {
            worst = std::max(worst, std::abs(expected[i] - drawn[i]));
            changed += drawn[i] != background[i];
        }
        EXPECT_LE(worst, 256.0);
        EXPECT_GT(changed, drawn.size() / 20) << "the graph covers a good part of its rectangle";
    }
}

// Draw's answers for what it cannot draw: no image is nothing to do, no bins is a
// failure, and counters that are all 0 draw no graph at all.
TEST(ZQHistogram, DrawWithoutAGraph)
{
    ZQHistogram none;
    ZQImage img;
    ASSERT_TRUE(img.Create(20, 10, ZQIDF_RGB8, true));
    EXPECT_TRUE(none.Draw(nullptr, 0, 0, 0, 0, 100, false, 1.0, 4));
    EXPECT_FALSE(none.Draw(&img, 0, 0, 0, 0, 100, false, 1.0, 4));

    ZQHistogram empty;
    ASSERT_TRUE(empty.Allocate(256));
    // Counts in the luminance column alone: the colour graph has nothing to draw, the
    // mono one does.
    std::vector<uint32_t> counts(4 * 16, 0);
    for (size_t i = 0; i < counts.size(); i += 4)
        counts[i] = 5;
    ZQHistogram luminanceOnly;
    ASSERT_TRUE(luminanceOnly.InitializeByRGB(counts.data(), 16, false));
    const std::vector<uint8_t> plain(20 * 10 * 3, 200);
    for (bool colour : {false, true}) {
        SCOPED_TRACE(colour);
        ASSERT_TRUE(testsupport::fillSamples(img, ZQIDF_RGB8, 20, 10, plain));
        EXPECT_TRUE(empty.Draw(&img, 0, 0, 0, 0, 100, colour, 1.0, 4));
        EXPECT_EQ(testsupport::samplesOf<uint8_t>(img), plain);
        EXPECT_TRUE(luminanceOnly.Draw(&img, 0, 0, 0, 0, 100, colour, 1.0, 4));
        EXPECT_EQ(testsupport::samplesOf<uint8_t>(img) == plain, colour);
    }
    EXPECT_FALSE(empty.Draw(&img, 0, 0, -5, 0, 100, false, 1.0, 4)) << "a negative width";
}
