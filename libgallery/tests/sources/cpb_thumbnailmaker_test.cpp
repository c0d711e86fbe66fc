// Thumbnails of real files made by ImageMagick: shrunk by area, so a pattern finer than the
// tile turns into its mean instead of aliasing; a JPEG's scaled decode at the tile's size;
// sizes stated beyond the limits refused before anything is decoded; the reduced-size decode
// against ImageMagick's full decode shrunk by area, turned by the EXIF orientation; the
// EXIF thumbnail used only when it has the photo's shape and decodes whole.

#include "sources/cpb_thumbnailmaker.h"

#include "sources/cpb_ds_loaderabstract.h"

#include "support/sourcetest.h"

#include "zqimage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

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

// Packed 8-bit RGB rows.
struct Rgb
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

Rgb readPpm(const std::string& path)
{
    Rgb rgb;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> rgb.width >> rgb.height >> maxval;
    in.get();
    rgb.pixels.resize(size_t(std::max(rgb.width, 0)) * size_t(std::max(rgb.height, 0)) * 3);
    in.read(reinterpret_cast<char*>(rgb.pixels.data()), std::streamsize(rgb.pixels.size()));
    return magic == "P6" && maxval == 255 && in ? rgb : Rgb();
}

// The thumbnail as it is shown: turned upright by its metadata's orientation.
Rgb uprightRgb(const ZQImageFile& thumbnail)
{
    Rgb rgb;
    const ZQImageFile upright =
        CPB_DS_LoaderAbstract::uprightImage(thumbnail, CPB_DS_LoaderAbstract::makeAdditionalInfo(thumbnail));
    const CPixelBuffer pixels = CPixelBuffer(upright).convertToGlFormat();
    if (pixels.isEmpty() || pixels.numChannels() != 3 || pixels.bpp() != 24)
        return rgb;
    rgb.width = pixels.width();
    rgb.height = pixels.height();
    for (int y = 0; y < rgb.height; ++y)
        rgb.pixels.insert(rgb.pixels.end(), pixels.scanline(y), pixels.scanline(y) + size_t(rgb.width) * 3);
    return rgb;
}

// The mean difference of the samples; a negative number for pictures of different sizes.
double meanDifference(const Rgb& a, const Rgb& b)
{
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size() || a.pixels.empty())
        return -1.0;
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    return sum / double(a.pixels.size());
}

// A photo of ImageMagick's plasma (smooth, so that the decoders' and filters' half-pixel
// differences stay small) with the EXIF orientation given.
std::string makePhoto(const std::string& path, int width, int height, int orientation)
{
    if (gallerytest::makePlasmaJpeg(path, width, height, 7).empty()
        || !gallerytest::runProgram("exiftool", {"-q", "-overwrite_original", "-Orientation#=" + std::to_string(orientation), path}))
        return std::string();
    return gallerytest::readBytes(path);
}

// ImageMagick's full decode turned upright and shrunk by area into side x side.
Rgb referenceThumbnail(const std::string& photo, const std::string& ppm, int side)
{
    const std::string box = std::to_string(side) + "x" + std::to_string(side);
    if (!gallerytest::runProgram("convert", {photo, "-auto-orient", "-filter", "Box", "-resize", box, ppm}))
        return Rgb();
    return readPpm(ppm);
}

// The tolerance of the comparisons with the reference: the scaled decode and a full decode
// shrunk by ImageMagick's box filter differ by about a level; a turned, mirrored or other
// picture by tens.
constexpr double kTolerance = 3.0;

} // namespace

TEST(ThumbnailMaker, TheReducedSizeDecodeShowsThePhotoUpright)
{
    gallerytest::TreeFolder folder;
    struct Case
    {
        int width, height, orientation;
    };
    // Upright, turned a quarter clockwise, upside down, and mirrored and turned (transverse).
    const Case cases[] = {{2400, 1600, 1}, {2400, 1600, 6}, {1600, 2400, 3}, {2400, 1600, 7}, {3000, 2000, 8}};
    for (const Case& c : cases) {
        const std::string tag = std::to_string(c.width) + "x" + std::to_string(c.height) + " orientation "
                                + std::to_string(c.orientation);
        const std::string photo = folder / "photo.jpg";
        const std::string bytes = makePhoto(photo, c.width, c.height, c.orientation);
        ASSERT_FALSE(bytes.empty()) << "ImageMagick's convert and exiftool";
        const Rgb reference = referenceThumbnail(photo, folder / "reference.ppm", 300);
        ASSERT_GT(reference.width, 0) << tag;
        const ZQImageFile thumbnail = CPB_ThumbnailMaker::fromData(bytesOf(bytes), 300);
        ASSERT_TRUE(thumbnail.isCreated()) << tag;
        EXPECT_EQ(thumbnail.metadata().getImageOrientation(), c.orientation) << tag;
        const double difference = meanDifference(uprightRgb(thumbnail), reference);
        EXPECT_GE(difference, 0.0) << tag << ": another size than " << reference.width << "x" << reference.height;
        EXPECT_LE(difference, kTolerance) << tag;
    }
}

// An EXIF thumbnail that covers the tile is what the tile shows, under the photo's own
// orientation; one of another shape (bars, a crop, turned the other way), a damaged one or
// one smaller than the tile is passed over for the photo itself.
TEST(ThumbnailMaker, TheExifThumbnailIsUsedOnlyWhenItMatchesThePhoto)
{
    gallerytest::TreeFolder folder;
    struct Case
    {
        const char* name;
        int width, height;
        bool cut;
        bool used;
    };
    const Case cases[] = {
        {"same shape", 450, 300, false, true},     {"within a pixel of the shape", 451, 300, false, true},
        {"square", 400, 400, false, false},        {"turned the other way", 300, 450, false, false},
        {"with bars", 480, 270, false, false},     {"damaged", 450, 300, true, false},
        {"smaller than the tile", 240, 160, false, false},
    };
    for (const Case& c : cases) {
        const std::string photo = folder / "photo.jpg";
        ASSERT_FALSE(makePhoto(photo, 2400, 1600, 6).empty()) << "ImageMagick's convert and exiftool";
        const Rgb reference = referenceThumbnail(photo, folder / "reference.ppm", 300);
        // A noisy green thumbnail: nothing like the plasma, and large enough to be cut in a
        // way that the decoder notices.
        const std::string small = folder / "small.jpg";
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        ASSERT_TRUE(gallerytest::runProgram("convert", {"-size", size, "xc:#00c000", "-attenuate", "0.2", "+noise",
                                                        "Uniform", "-quality", "80", small}));
        if (c.cut) {
            const std::string whole = gallerytest::readBytes(small);
            ASSERT_TRUE(gallerytest::writeBytes(small, whole.substr(0, whole.size() / 2)));
        }
        ASSERT_TRUE(gallerytest::runProgram("exiftool", {"-q", "-overwrite_original", "-ThumbnailImage<=" + small, photo}))
            << c.name;
        const ZQImageFile thumbnail = CPB_ThumbnailMaker::fromData(bytesOf(gallerytest::readBytes(photo)), 300);
        ASSERT_TRUE(thumbnail.isCreated()) << c.name;
        EXPECT_EQ(thumbnail.metadata().getImageOrientation(), 6) << c.name;
        const Rgb shown = uprightRgb(thumbnail);
        ASSERT_FALSE(shown.pixels.empty()) << c.name;
        const uint8_t* centre = &shown.pixels[(size_t(shown.height / 2) * size_t(shown.width) + size_t(shown.width / 2)) * 3];
        const bool green = centre[1] > 150 && centre[0] < 90 && centre[2] < 90;
        EXPECT_EQ(green, c.used) << c.name;
        if (!c.used)
            EXPECT_LE(meanDifference(shown, reference), kTolerance) << c.name;
        else
            EXPECT_EQ(shown.width, 200) << c.name; // the 450 x 300 thumbnail shrunk and turned upright
    }
}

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

// A thumbnail no longer wanted while its JPEG is decoded (its tile left the screen) is given
// up: nothing comes back. One still wanted is the same as one made without being asked.
TEST(ThumbnailMaker, AThumbnailNoLongerWantedDuringItsDecodeIsGivenUp)
{
    gallerytest::TreeFolder folder;
    const std::string path = folder / "tall.jpg";
    ASSERT_FALSE(gallerytest::makeJpeg(path, 2400, 3200).empty());
    const CByteArray bytes = bytesOf(gallerytest::readBytes(path));
    const ZQImageFile unasked = CPB_ThumbnailMaker::fromData(bytes, 300);
    ASSERT_TRUE(unasked.isCreated());
    // The tile leaves the screen before the decode, and after two questions.
    for (const int yes : {0, 2}) {
        int asked = 0;
        CImageLoaderQuestion leftTheScreen([&] { return ++asked <= yes; });
        EXPECT_FALSE(CPB_ThumbnailMaker::fromData(bytes, 300, &leftTheScreen).isCreated()) << yes;
        EXPECT_EQ(asked, yes + 1);
    }
    int asked = 0;
    CImageLoaderQuestion onScreen([&] { return ++asked > 0; });
    const ZQImageFile wanted = CPB_ThumbnailMaker::fromData(bytes, 300, &onScreen);
    ASSERT_TRUE(wanted.isCreated());
    EXPECT_GT(asked, 2);
    EXPECT_EQ(wanted.width(), unasked.width());
    EXPECT_EQ(wanted.height(), unasked.height());
    const size_t row = size_t(wanted.width()) * size_t(wanted.bytesPerPixel());
    for (int y = 0; y < wanted.height(); ++y)
        ASSERT_EQ(std::memcmp(wanted.scanline(y), unasked.scanline(y), row), 0) << y;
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
