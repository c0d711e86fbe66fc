// Thumbnails of real files made by ImageMagick: shrunk by area, so a pattern finer than the
// tile turns into its mean instead of aliasing; a JPEG's scaled decode at the tile's size;
// sizes stated beyond the limits refused before anything is decoded.

#include "sources/cpb_thumbnailmaker.h"

#include "support/sourcetest.h"

#include "zqimage.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

CByteArray bytesOf(const std::string& text)
{
    return CByteArray(text.data(), text.size());
}

// The darkest and brightest sample of the first channel.
std::pair<int, int> sampleRange(const ZQImageFile& image)
{
    int low = 255, high = 0;
    const int step = image.bytesPerPixel();
    for (int y = 0; y < image.height(); ++y) {
        const uint8_t* row = image.scanline(y);
        for (int x = 0; x < image.width(); ++x) {
            low = std::min<int>(low, row[x * step]);
            high = std::max<int>(high, row[x * step]);
        }
    }
    return {low, high};
}

} // namespace

TEST(ThumbnailMaker, AFinePatternShrinksToItsMean)
{
    gallerytest::TreeFolder folder;
    // One-pixel checkerboard of black and white: every area of four pixels is mid grey,
    // while sampling points gives black, white or stripes.
    const std::string png = folder / "checker.png";
    ASSERT_TRUE(gallerytest::runProgram("convert", {"-size", "1200x800", "pattern:gray50", "-type", "TrueColor", png}))
        << "ImageMagick's convert";
    const ZQImageFile thumbnail = CPB_ThumbnailMaker::fromFile(CString(png.c_str()), 300);
    ASSERT_TRUE(thumbnail.isCreated());
    EXPECT_EQ(thumbnail.width(), 300);
    EXPECT_EQ(thumbnail.height(), 200);
    const auto [low, high] = sampleRange(thumbnail);
    EXPECT_GE(low, 126);
    EXPECT_LE(high, 129);
}

TEST(ThumbnailMaker, AJpegIsDecodedScaledAndShrunkToTheTile)
{
    gallerytest::TreeFolder folder;
    struct Case
    {
        int width, height, thumbWidth, thumbHeight;
    };
    const Case cases[] = {{2400, 1600, 300, 200}, {1600, 2400, 200, 300}, {250, 100, 250, 100}, {3001, 7, 300, 1}};
    for (const Case& c : cases) {
        const std::string path = folder / ("p" + std::to_string(c.width) + ".jpg");
        ASSERT_FALSE(gallerytest::makeJpeg(path, c.width, c.height).empty());
        const ZQImageFile thumbnail = CPB_ThumbnailMaker::fromData(bytesOf(gallerytest::readBytes(path)), 300);
        ASSERT_TRUE(thumbnail.isCreated()) << c.width;
        EXPECT_EQ(thumbnail.width(), c.thumbWidth) << c.width;
        EXPECT_EQ(thumbnail.height(), c.thumbHeight) << c.width;
    }
}

TEST(ThumbnailMaker, StatedSizesBeyondTheLimitsAreRefused)
{
    gallerytest::TreeFolder folder;
    const std::string path = folder / "small.jpg";
    ASSERT_FALSE(gallerytest::makeJpeg(path, 64, 48).empty());
    const std::string good = gallerytest::readBytes(path);
    ASSERT_TRUE(CPB_ThumbnailMaker::fromData(bytesOf(good), 300).isCreated());
    // The frame header (SOF0, FF C0) states height and width after its length and precision.
    const size_t sof = good.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    for (const auto& [h, w] : {std::pair<int, int>{60000, 60000}, {0, 64}, {48, 0}}) {
        std::string bad = good;
        bad[sof + 5] = char(h >> 8);
        bad[sof + 6] = char(h & 0xFF);
        bad[sof + 7] = char(w >> 8);
        bad[sof + 8] = char(w & 0xFF);
        EXPECT_FALSE(CPB_ThumbnailMaker::fromData(bytesOf(bad), 300).isCreated()) << w << "x" << h;
    }
    EXPECT_FALSE(CPB_ThumbnailMaker::fromData(bytesOf("not a picture at all"), 300).isCreated());
    EXPECT_FALSE(CPB_ThumbnailMaker::fromData(CByteArray(), 300).isCreated());
}
