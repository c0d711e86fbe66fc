// The dust filter on pictures made by ImageMagick: a real photograph with dust specks
// and an evenly lit shot of the same dust.

#include "stacking/zddustfilter.h"

#include "support/scratch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr double kLockTimeout = 360000.0;
constexpr int kWidth = 160;
constexpr int kHeight = 104;

using gallerytest::run;
using gallerytest::Scratch;

// Raw 8-bit RGB rows as written by ImageMagick's "rgb:" format.
bool loadRgb(const std::string& path, ZQImage& image)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != static_cast<size_t>(kWidth) * kHeight * 3 || !image.Create(kWidth, kHeight, ZQIDF_RGB8, true) ||
        !image.LockData(ZQDataLock::ReadWrite, kLockTimeout))
        return false;
    for (int y = 0; y < kHeight; ++y)
        std::copy_n(bytes.data() + static_cast<size_t>(y) * kWidth * 3, kWidth * 3, image.PixelAddress(0, y));
    image.UnlockData(ZQDataLock::ReadWrite);
    return true;
}

int sample(ZQImage& image, int x, int y, int c = 0)
{
    image.LockData(ZQDataLock::Read, kLockTimeout);
    const uint8_t* p = image.PixelAddress(x, y);
    const int v = image.m_bytesPerSample == 1 ? p[c] : reinterpret_cast<const uint16_t*>(p)[c];
    image.UnlockData(ZQDataLock::Read);
    return v;
}

struct Pictures {
    ZQImage clean, dusty, dustShot, flatShot;
};

// The specks: a blot of radius 2, a smaller one and a single dark pixel.
bool isSpeck(int x, int y)
{
    const auto within = [&](int cx, int cy, double r) { return std::hypot(x - cx, y - cy) <= r + 0.5; };
    return within(40, 30, 2.0) || within(100, 70, 1.0) || (x == 130 && y == 20);
}

bool makePictures(const Scratch& dir, Pictures& p)
{
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const std::string mask = dir.path("mask.png");
    return run("convert -size " + size + " xc:white -fill gray35 -draw 'circle 40,30 42,30' -draw 'circle 100,70 101,70' " +
               "-draw 'point 130,20' " + mask) &&
           run("convert rose: -resize " + size + "! -depth 8 rgb:" + dir.path("clean.rgb")) &&
           run("convert rose: -resize " + size + "! " + mask + " -compose multiply -composite -depth 8 rgb:" +
               dir.path("dusty.rgb")) &&
           run("convert -size " + size + " gradient:gray85-gray60 " + mask + " -compose multiply -composite -depth 8 rgb:" +
               dir.path("dust.rgb")) &&
           run("convert -size " + size + " gradient:gray85-gray60 -depth 8 rgb:" + dir.path("flat.rgb")) &&
           loadRgb(dir.path("clean.rgb"), p.clean) && loadRgb(dir.path("dusty.rgb"), p.dusty) &&
           loadRgb(dir.path("dust.rgb"), p.dustShot) && loadRgb(dir.path("flat.rgb"), p.flatShot);
}

} // namespace

// The map marks the specks of the dust shot and nothing far from them; applied to the
// photograph with the same specks it brings the specks back near the clean picture and
// leaves the rest untouched.
TEST(ZDDustFilter, RepairsDrawnDustOnARealPicture)
{
    if (!run("command -v convert"))
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    Scratch dir;
    Pictures p;
    ASSERT_TRUE(makePictures(dir, p));

    ZD_DustFilter filter;
    ASSERT_TRUE(filter.SetDustMap(&p.dustShot));
    ASSERT_EQ(filter.m_dustMap.m_format, ZQIDF_Gray16);
    ASSERT_EQ(filter.m_dustMap.m_width, kWidth);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            if (isSpeck(x, y)) {
                EXPECT_GE(sample(filter.m_dustMap, x, y), 16384) << x << "," << y;
            } else if (!isSpeck(x - 4, y) && !isSpeck(x + 4, y) && !isSpeck(x, y - 4) && !isSpeck(x, y + 4) &&
                       std::hypot(x - 40, y - 30) > 8 && std::hypot(x - 100, y - 70) > 6 &&
                       std::hypot(x - 130, y - 20) > 5) {
                EXPECT_LT(sample(filter.m_dustMap, x, y), 16384) << x << "," << y;
            }
        }

    ZQImage repaired;
    ASSERT_TRUE(repaired.CopyImage(&p.dusty, ZQIDF_None));
    ASSERT_TRUE(filter.ApplyDustMap(&repaired));
    double before = 0.0, after = 0.0;
    int specks = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c) {
                const int truth = sample(p.clean, x, y, c);
                if (isSpeck(x, y)) {
                    before += std::abs(sample(p.dusty, x, y, c) - truth);
                    after += std::abs(sample(repaired, x, y, c) - truth);
                    ++specks;
                } else if (sample(filter.m_dustMap, x, y) < 16384) {
                    ASSERT_EQ(sample(repaired, x, y, c), sample(p.dusty, x, y, c)) << x << "," << y;
                }
            }
    ASSERT_GT(specks, 0);
    // Filling the exact specks from the clean picture's own neighbours leaves about 9 per
    // sample on this photograph, and a mask one pixel wider about 17.
    EXPECT_LT(after, before / 2) << "mean error per speck sample before " << before / specks << ", after "
                                  << after / specks;
    EXPECT_LT(after / specks, 20.0);
}

// A shot without dust marks nothing, so applying it changes nothing; a filter without a
// map leaves layers alone; a dust image that cannot be read leaves no map behind.
TEST(ZDDustFilter, CleanShotEmptyFilterAndFailures)
{
    if (!run("command -v convert"))
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    Scratch dir;
    Pictures p;
    ASSERT_TRUE(makePictures(dir, p));

    ZQImage layer;
    ASSERT_TRUE(layer.CopyImage(&p.dusty, ZQIDF_None));
    ZD_DustFilter empty;
    EXPECT_TRUE(empty.ApplyDustMap(&layer));

    ZD_DustFilter clean;
    ASSERT_TRUE(clean.SetDustMap(&p.flatShot));
    int marked = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            marked += sample(clean.m_dustMap, x, y) >= 16384;
    EXPECT_EQ(marked, 0);
    EXPECT_TRUE(clean.ApplyDustMap(&layer));
    for (int y = 0; y < kHeight; y += 7)
        for (int x = 0; x < kWidth; x += 5)
            ASSERT_EQ(sample(layer, x, y, 1), sample(p.dusty, x, y, 1));

    // A 16-bit grey dust shot is its own grey image and gives the same specks.
    ZQImage gray16;
    ASSERT_TRUE(gray16.ExtractChannel(&p.dustShot, 0, nullptr, true));
    ZD_DustFilter fromGray;
    ASSERT_TRUE(fromGray.SetDustMap(&gray16));
    EXPECT_GE(sample(fromGray.m_dustMap, 40, 30), 16384);

    ZD_DustFilter failed;
    ASSERT_TRUE(failed.SetDustMap(&p.dustShot));
    ZQImage nothing;
    EXPECT_FALSE(failed.SetDustMap(&nothing));
    EXPECT_TRUE(failed.m_dustMap.IsEmpty());
    EXPECT_FALSE(failed.SetDustMap(nullptr));
    EXPECT_TRUE(failed.ApplyDustMap(&layer));
}
