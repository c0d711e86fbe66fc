#include "zqimagefile.h"

#include "core/cbytearray.h"
#include "core/zqerrors.h"
#include "core/zqvariant.h"
#include "io/cmemorydevice.h"
#include "support/imagetools.h"
#include "qrtestpaths.h"
#include "cexiv.h"
#include "zqhistogram.h"
#include "zqimage.h"
#include "zqimagelist.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/resource.h>

using namespace testsupport;

namespace {

CByteArray toBytes(const std::vector<uint8_t>& v)
{
    return CByteArray(v.data(), v.size());
}

std::vector<uint8_t> pixelsOf(const ZQImageFile& image)
{
    std::vector<uint8_t> out;
    const size_t row = static_cast<size_t>(image.width()) * image.bytesPerPixel();
    for (int y = 0; y < image.height(); ++y) {
        const uint8_t* p = image.scanline(y);
        out.insert(out.end(), p, p + row);
    }
    return out;
}

// An 8-bit image of width x height over pixels (channels samples a pixel, rows packed).
ZQImageFile imageOver(int width, int height, int channels, std::vector<uint8_t>& pixels)
{
    IMAGEPARAM p;
    p.width = width;
    p.height = height;
    p.channels = channels;
    p.bytesPerSample = 1;
    p.data = pixels.data();
    p.mode = 1;
    ZQImageFile image;
    if (image.create(p) != ZQ_OK)
        return ZQImageFile();
    return image;
}

class ImageFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"convert", "djpeg", "cjpeg", "exiv2"}) {
            if (!haveTool(tool))
                GTEST_SKIP() << tool << " is not installed";
        }
    }
    TempDir dir;
};

} // namespace

TEST_F(ImageFileTest, JpegDecodesLikeDjpegAtEveryScale)
{
    const std::string jpg = dir.path("plasma.jpg");
    ASSERT_TRUE(run("convert -seed 7 -size 67x45 plasma: -quality 90 " + jpg));
    const CByteArray bytes = toBytes(readFile(jpg));
    for (int n : {1, 2, 4, 8}) {
        SCOPED_TRACE("sample size " + std::to_string(n));
        Pnm expected;
        ASSERT_TRUE(readPnm(std::vector<uint8_t>(
                                [&] { const std::string s = output("djpeg -scale 1/" + std::to_string(n) + " -pnm " + jpg);
                                      return std::vector<uint8_t>(s.begin(), s.end()); }()),
                            expected));
        ZQImageFile image;
        if (n != 1)
            image.setAttribute("samplesize", ZQVariant(n));
        ASSERT_EQ(image.load(bytes, ZQImageFile::ffUnknown, CImageLoader::lfNone, nullptr), ZQ_OK);
        EXPECT_EQ(image.width(), (67 + n - 1) / n);
        EXPECT_EQ(image.height(), (45 + n - 1) / n);
        ASSERT_EQ(image.width(), expected.width);
        ASSERT_EQ(image.numChannels(), 3);
        EXPECT_EQ(pixelsOf(image), expected.pixels);
    }

    // Grey JPEGs decode to one channel.
    const std::string grey = dir.path("grey.jpg");
    ASSERT_TRUE(run("convert -size 40x30 gradient: " + dir.path("grey.pgm")));
    ASSERT_TRUE(run("cjpeg -outfile " + grey + " " + dir.path("grey.pgm")));
    ZQImageFile g;
    ASSERT_EQ(g.load(toBytes(readFile(grey)), ZQImageFile::ffJpeg, CImageLoader::lfNone, nullptr), ZQ_OK);
    EXPECT_EQ(g.numChannels(), 1);
}

TEST_F(ImageFileTest, FormatsAndSizesFromDevices)
{
    const std::string jpg = dir.path("a.jpg"), png = dir.path("a.png"), tif = dir.path("a.tif"),
                      txt = dir.path("a.txt");
    ASSERT_TRUE(run("convert -size 40x30 gradient:red-blue " + jpg));
    ASSERT_TRUE(run("convert -size 40x30 gradient:red-blue " + png));
    ASSERT_TRUE(run("convert -size 40x30 gradient:red-blue " + tif));
    ASSERT_TRUE(writeFile(txt, {'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(ZQImageFile::fileFormat(jpg), ZQImageFile::ffJpeg);
    EXPECT_EQ(ZQImageFile::fileFormat(png), ZQImageFile::ffPng);
    EXPECT_EQ(ZQImageFile::fileFormat(tif), ZQImageFile::ffTiff);
    EXPECT_EQ(ZQImageFile::fileFormat(txt), ZQImageFile::ffUnknown);
    EXPECT_EQ(ZQImageFile::fileFormat(dir.path("missing.jpg")), ZQImageFile::ffUnknown);

    // Asked twice before the load reads it: the device stays where it was.
    CByteArray data = toBytes(readFile(jpg));
    CMemoryDevice device(&data);
    ASSERT_TRUE(device.open(1));
    EXPECT_EQ(ZQImageFile::fileFormatFromData(device), ZQImageFile::ffJpeg);
    EXPECT_EQ(ZQImageFile::fileFormatFromData(device), ZQImageFile::ffJpeg);
    EXPECT_EQ(ZQImageFile::jpegImageSize(device), CSizex<int>(40, 30));
    EXPECT_EQ(device.pos(), 0);
    ZQImageFile image;
    ASSERT_EQ(image.load(device, static_cast<CImageLoader::LoadFlags>(31), nullptr), ZQ_OK);
    EXPECT_EQ(image.size(), CSizex<int>(40, 30));
}

TEST_F(ImageFileTest, PngOfManyRowsReadsBackExactly)
{
    // Photograph-sized images fill the encoder's buffers many times over: ImageMagick
    // reads back the very pixels, for each channel layout the encoder writes, and
    // nothing but the target is left in the folder.
    const int w = 1203, h = 701;
    struct Case {
        int channels;
        const char* map;
    };
    for (const Case& c : {Case{1, "gray"}, Case{3, "rgb"}, Case{4, "rgba"}}) {
        SCOPED_TRACE(c.map);
        // Smooth ramps (where the row filter matters) with low noise on top.
        std::vector<uint8_t> pattern(static_cast<size_t>(w) * h * c.channels);
        uint32_t seed = 12345;
        for (size_t i = 0; i < pattern.size(); ++i) {
            seed = seed * 1103515245u + 12345u;
            const size_t pixel = i / c.channels;
            const size_t x = pixel % w, y = pixel / w;
            pattern[i] = static_cast<uint8_t>(x / 5 + y / 3 + (i % c.channels) * 40 + ((seed >> 16) & 15));
        }
        const ZQImageFile image = imageOver(w, h, c.channels, pattern);
        ASSERT_TRUE(image.isCreated());
        TempDir folder;
        const std::string file = folder.path("big.png");
        ASSERT_EQ(image.save(file, ZQImageFile::ffPng, nullptr), ZQ_OK);
        const std::string raw = output("convert " + file + " -depth 8 " + c.map + ":-");
        EXPECT_TRUE(std::vector<uint8_t>(raw.begin(), raw.end()) == pattern);
        EXPECT_EQ(output("ls " + folder.path("")), "big.png\n");
    }
}

TEST_F(ImageFileTest, PngThatCannotBeWrittenWholeIsNotSaved)
{
    // A file size limit cuts the write short: the save fails and neither the target nor
    // its temporary file is left behind.
    std::vector<uint8_t> noise(static_cast<size_t>(800) * 600 * 3);
    uint32_t seed = 99;
    for (uint8_t& v : noise) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<uint8_t>(seed >> 24);
    }
    const ZQImageFile image = imageOver(800, 600, 3, noise);
    ASSERT_TRUE(image.isCreated());
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const int rc = image.save(dir.path("cut.png"), ZQImageFile::ffPng, nullptr);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_NE(rc, ZQ_OK);
    EXPECT_EQ(output("ls " + dir.path("")), "");
}

TEST_F(ImageFileTest, PngAndTiffRoundTrips)
{
    // A known pattern, written by our encoders and read back by ImageMagick, and
    // written by ImageMagick and read back by our decoders.
    const int w = 13, h = 7;
    IMAGEPARAM p;
    p.width = w;
    p.height = h;
    p.channels = 3;
    p.bytesPerSample = 1;
    std::vector<uint8_t> pattern(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<uint8_t>(i * 7 + 3);
    p.data = pattern.data();
    p.mode = 1;
    ZQImageFile image;
    ASSERT_EQ(image.create(p), ZQ_OK);

    for (const char* ext : {"png", "tif"}) {
        SCOPED_TRACE(ext);
        const std::string file = dir.path(std::string("ours.") + ext);
        ASSERT_EQ(image.save(file, ZQImageFile::ffUnknown, nullptr), ZQ_OK);
        const std::string raw = output("convert " + file + " -depth 8 rgb:-");
        EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.end()), pattern);

        ASSERT_TRUE(writeFile(dir.path("pattern.rgb"), pattern));
        const std::string theirs = dir.path(std::string("theirs.") + ext);
        ASSERT_TRUE(run("convert -size 13x7 -depth 8 rgb:" + dir.path("pattern.rgb") + " " + theirs));
        ZQImageFile back;
        ASSERT_EQ(back.load(toBytes(readFile(theirs)), ZQImageFile::ffUnknown, CImageLoader::lfNone, nullptr), ZQ_OK);
        EXPECT_EQ(back.numChannels(), 3);
        EXPECT_EQ(pixelsOf(back), pattern);
    }

    // 16-bit TIFFs keep their depth when asked to.
    const std::string deep = dir.path("deep.tif");
    ASSERT_TRUE(run("convert -size 8x4 gradient:black-white -depth 16 -type TrueColor " + deep));
    ZQImageFile d;
    ASSERT_EQ(d.load(toBytes(readFile(deep)), ZQImageFile::ffTiff, CImageLoader::lfKeepDepth, nullptr), ZQ_OK);
    EXPECT_EQ(d.zqImage()->m_format, ZQIDF_RGB16);
    const uint16_t* bottom = reinterpret_cast<const uint16_t*>(d.scanline(3));
    EXPECT_EQ(bottom[0], 65535);
    ZQImageFile d8;
    ASSERT_EQ(d8.load(toBytes(readFile(deep)), ZQImageFile::ffTiff, CImageLoader::lfNone, nullptr), ZQ_OK);
    EXPECT_EQ(d8.zqImage()->m_format, ZQIDF_RGB8);

    // JPEG saving is lossy but close.
    ASSERT_EQ(image.save(dir.path("ours.jpg"), ZQImageFile::ffJpeg, nullptr), ZQ_OK);
    EXPECT_EQ(ZQImageFile::fileFormat(dir.path("ours.jpg")), ZQImageFile::ffJpeg);
    EXPECT_EQ(image.save(dir.path("ours.bmp"), ZQImageFile::ffUnknown, nullptr), ZQ_ERR_ARGUMENT);
    EXPECT_EQ(ZQImageFile().save(dir.path("none.png"), ZQImageFile::ffPng, nullptr), ZQ_ERR_STATE);
}

TEST_F(ImageFileTest, TiffAlphaIsReadAsStored)
{
    // Partial and full transparency keep their colours, in our files and in ImageMagick's.
    const std::vector<uint8_t> pattern = {
        200, 100, 50, 128, 10, 20, 30, 0,   255, 255, 255, 255,
        0,   0,   0,  64,  1,  2,  3,  1,   90,  180, 240, 200,
    };
    IMAGEPARAM p;
    p.width = 3;
    p.height = 2;
    p.channels = 4;
    p.bytesPerSample = 1;
    p.data = pattern.data();
    p.mode = 1;
    ZQImageFile image;
    ASSERT_EQ(image.create(p), ZQ_OK);

    const std::string ours = dir.path("ours.tif");
    ASSERT_EQ(image.save(ours, ZQImageFile::ffTiff, nullptr), ZQ_OK);
    const std::string theirs = dir.path("theirs.tif");
    ASSERT_TRUE(writeFile(dir.path("pattern.rgba"), pattern));
    ASSERT_TRUE(run("convert -size 3x2 -depth 8 rgba:" + dir.path("pattern.rgba") + " " + theirs));
    for (const std::string& file : {ours, theirs}) {
        SCOPED_TRACE(file);
        const std::string raw = output("convert " + file + " -depth 8 rgba:-");
        EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.end()), pattern) << "as ImageMagick reads it";
        ZQImageFile back;
        ASSERT_EQ(back.load(toBytes(readFile(file)), ZQImageFile::ffTiff, CImageLoader::lfNone, nullptr), ZQ_OK);
        ASSERT_EQ(back.numChannels(), 4);
        EXPECT_EQ(pixelsOf(back), pattern);
    }

    // Separate planes go through libtiff's RGBA interface, which premultiplies: colours
    // come back within rounding wherever the alpha leaves enough of them.
    const std::string planes = dir.path("planes.tif");
    ASSERT_TRUE(run("convert -size 3x2 -depth 8 rgba:" + dir.path("pattern.rgba") + " -interlace plane " + planes));
    ZQImageFile back;
    ASSERT_EQ(back.load(toBytes(readFile(planes)), ZQImageFile::ffTiff, CImageLoader::lfNone, nullptr), ZQ_OK);
    ASSERT_EQ(back.numChannels(), 4);
    const std::vector<uint8_t> got = pixelsOf(back);
    ASSERT_EQ(got.size(), pattern.size());
    for (size_t i = 0; i < pattern.size(); i += 4) {
        SCOPED_TRACE("pixel " + std::to_string(i / 4));
        EXPECT_EQ(got[i + 3], pattern[i + 3]);
        if (pattern[i + 3] < 64)
            continue;
        for (size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(got[i + c], pattern[i + c], 2);
    }
}

TEST_F(ImageFileTest, TiffPixelsComeInStoredOrderWithTheOrientationReported)
{
    // An orientation-6 TIFF in the layouts that take different paths: 8-bit strips, tiles,
    // 16-bit strips and separate planes. Each must give ImageMagick's pixels (which are in
    // stored order) and report the orientation once, for the display to apply.
    struct Case {
        const char* name;
        const char* options;
        bool deep;
    };
    const Case cases[] = {
        {"strips", "-depth 8", false},
        {"tiles", "-depth 8 -define tiff:tile-geometry=16x16", false},
        {"deep", "-depth 16", true},
        {"planes", "-depth 8 -interlace plane", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.path(std::string(c.name) + ".tif");
        ASSERT_TRUE(run("convert -seed 11 -size 37x21 plasma: -type TrueColor " + std::string(c.options) +
                        " -orient RightTop " + file));
        // 16-bit samples are compared at their depth, little-endian as the image holds them.
        const std::string raw =
            output("convert " + file + (c.deep ? " -depth 16 -endian LSB rgb:-" : " -depth 8 rgb:-"));
        ZQImageFile image;
        ASSERT_EQ(image.load(toBytes(readFile(file)), ZQImageFile::ffTiff,
                             c.deep ? CImageLoader::lfKeepDepth : CImageLoader::lfNone, nullptr),
                  ZQ_OK);
        EXPECT_EQ(image.size(), CSizex<int>(37, 21));
        ASSERT_EQ(image.numChannels(), 3);
        EXPECT_EQ(pixelsOf(image), std::vector<uint8_t>(raw.begin(), raw.end()));

        CExiv exif;
        ASSERT_TRUE(exif.load(CString(file)));
        EXPECT_EQ(exif.getImageOrientation(), 6);
    }
}

TEST_F(ImageFileTest, RawFileShowsItsEmbeddedPreview)
{
    const std::string jpg = dir.path("preview.jpg");
    ASSERT_TRUE(run("convert -seed 3 -size 64x48 plasma: -quality 85 " + jpg));
    const std::vector<uint8_t> preview = readFile(jpg);
    const std::string dng = dir.path("shot.dng");
    ASSERT_TRUE(writeDng(dng, preview));
    EXPECT_EQ(ZQImageFile::fileFormat(dng), ZQImageFile::ffEmbeddedPreview);

    CByteArray data = toBytes(readFile(dng));
    CMemoryDevice device(&data);
    ASSERT_TRUE(device.open(1));
    EXPECT_EQ(ZQImageFile::fileFormatFromData(device), ZQImageFile::ffEmbeddedPreview);
    const CByteArray jpeg = ZQImageFile::getJpegPreview(device);
    ASSERT_EQ(jpeg.getSize(), preview.size());
    EXPECT_EQ(std::memcmp(jpeg.getData(), preview.data(), preview.size()), 0);

    const ZQImageFile thumb = ZQImageFile::thumbnail(data);
    ASSERT_TRUE(thumb.isCreated());
    EXPECT_EQ(thumb.size(), CSizex<int>(64, 48));
    const ZQImageFile fromPath = ZQImageFile::thumbnail(CString(dng));
    EXPECT_EQ(fromPath.size(), CSizex<int>(64, 48));

    ZQImageFile loaded;
    loaded.setAttribute("samplesize", ZQVariant(2));
    ASSERT_EQ(loaded.load(data, ZQImageFile::ffUnknown, CImageLoader::lfNone, nullptr), ZQ_OK);
    EXPECT_EQ(loaded.size(), CSizex<int>(32, 24));
}

TEST_F(ImageFileTest, ThumbnailsOfOrdinaryImages)
{
    const std::string big = dir.path("big.jpg");
    ASSERT_TRUE(run("convert -size 800x600 gradient:white-black " + big));
    ZQImageFile t = ZQImageFile::thumbnail(CString(big));
    EXPECT_EQ(t.size(), CSizex<int>(100, 75)); // 1/8 without an EXIF thumbnail

    const std::string png = dir.path("big.png");
    ASSERT_TRUE(run("convert -size 600x300 gradient:white-black " + png));
    t = ZQImageFile::thumbnail(CString(png));
    EXPECT_EQ(t.size(), CSizex<int>(256, 128));
    EXPECT_FALSE(ZQImageFile::thumbnail(CString(dir.path("missing.png"))).isCreated());
}

TEST(ImageFile, CreateDescribesContiguousRows)
{
    // The live-view decoder's description: W, H, 3W, 3 channels, 1 byte per sample.
    IMAGEPARAM p;
    p.width = 5;
    p.height = 3;
    p.bytesPerLine = 15;
    p.channels = 3;
    p.bytesPerSample = 1;
    ZQImageFile image;
    ASSERT_EQ(image.create(p), ZQ_OK);
    EXPECT_TRUE(image.isCreated());
    EXPECT_EQ(image.bytesPerLine(), 15);
    EXPECT_EQ(image.bytesPerPixel(), 3);
    EXPECT_EQ(image.scanline(1) - image.scanline(0), 15);
    EXPECT_EQ(image.scanline(3), nullptr);
    image.scanline(2)[14] = 77;

    // Copies share the pixels; copy() does not.
    ZQImageFile shared = image;
    ZQImageFile own = image.copy();
    image.scanline(0)[0] = 5;
    EXPECT_EQ(shared.scanline(0)[0], 5);
    EXPECT_EQ(own.scanline(0)[0], 0);
    EXPECT_EQ(own.scanline(2)[14], 77);

    ZQImageFile again;
    ASSERT_EQ(again.create(image.fillImageParam()), ZQ_OK);
    EXPECT_EQ(again.size(), image.size());
    EXPECT_EQ(again.numChannels(), 3);

    struct Bad {
        const char* name;
        IMAGEPARAM p;
    } bad[] = {
        {"no width", {0, 3, 0, 3, 1, 0, nullptr, 0}},
        {"two channels", {5, 3, 0, 2, 1, 0, nullptr, 0}},
        {"three bytes per sample", {5, 3, 0, 3, 3, 0, nullptr, 0}},
        {"rows shorter than pixels", {5, 3, 14, 3, 1, 0, nullptr, 0}},
        {"16-bit rows of an odd length", {5, 3, 31, 3, 2, 0, nullptr, 0}},
        {"huge", {1 << 20, 1 << 20, 0, 3, 1, 0, nullptr, 0}},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        ZQImageFile f;
        EXPECT_EQ(f.create(b.p), ZQ_ERR_ARGUMENT);
        EXPECT_FALSE(f.isCreated());
    }
}

TEST(ImageFile, RawPixelsOfAGivenSize)
{
    std::vector<uint8_t> rgb(4 * 2 * 3, 9);
    ZQImageFile image;
    ASSERT_EQ(image.load(toBytes(rgb), ZQImageFile::ffRawPixels, CSizex<int>(4, 2), nullptr), ZQ_OK);
    EXPECT_EQ(image.numChannels(), 3);
    EXPECT_EQ(image.scanline(1)[11], 9);
    EXPECT_EQ(image.load(toBytes(rgb), ZQImageFile::ffRawPixels, CSizex<int>(5, 2), nullptr), ZQ_ERR_ARGUMENT);
}

TEST(ImageFile, HistogramOfTheDecodedPicture)
{
    std::vector<uint8_t> grey(10 * 10, 0);
    for (size_t i = 50; i < grey.size(); ++i)
        grey[i] = 255;
    ZQImageFile image;
    ASSERT_EQ(image.load(toBytes(grey), ZQImageFile::ffRawPixels, CSizex<int>(10, 10), nullptr), ZQ_OK);
    const auto h = image.createHistogram();
    ASSERT_TRUE(h);
    EXPECT_EQ(h->Total(), 100u);
    EXPECT_EQ(h->Count(0, 3), 50u);
    EXPECT_EQ(h->Count(254, 3), 50u);
}

// Files are outside input: broken ones fail cleanly, and forged sizes allocate nothing.
TEST_F(ImageFileTest, BrokenFilesFailWithoutHarm)
{
    const std::string jpg = dir.path("whole.jpg"), png = dir.path("whole.png"), tif = dir.path("whole.tif");
    ASSERT_TRUE(run("convert -seed 1 -size 120x90 plasma: " + jpg));
    ASSERT_TRUE(run("convert -seed 1 -size 120x90 plasma: " + png));
    ASSERT_TRUE(run("convert -seed 1 -size 120x90 plasma: -compress lzw " + tif));
    for (const std::string& file : {jpg, png, tif}) {
        const std::vector<uint8_t> whole = readFile(file);
        for (size_t keep : {size_t(4), size_t(12), whole.size() / 3, whole.size() / 2, whole.size() - 10}) {
            SCOPED_TRACE(file + " cut to " + std::to_string(keep));
            const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep));
            ZQImageFile image;
            const int rc = image.load(toBytes(cut), ZQImageFile::ffUnknown, static_cast<CImageLoader::LoadFlags>(31),
                                      nullptr);
            // A cut JPEG decodes with its missing part grey; the others fail.
            if (rc == ZQ_OK)
                EXPECT_EQ(image.size(), CSizex<int>(120, 90));
            else
                EXPECT_FALSE(image.isCreated());
            ZQImageFile::thumbnail(toBytes(cut));
        }
    }

    // A JPEG header that claims 60000 x 60000 pixels in a few hundred bytes.
    std::vector<uint8_t> forged = readFile(jpg);
    for (size_t i = 0; i + 8 < forged.size(); ++i) {
        if (forged[i] == 0xFF && forged[i + 1] == 0xC0) {
            forged[i + 5] = 0xEA;
            forged[i + 6] = 0x60;
            forged[i + 7] = 0xEA;
            forged[i + 8] = 0x60;
            break;
        }
    }
    forged.resize(400);
    ZQImageFile image;
    EXPECT_NE(image.load(toBytes(forged), ZQImageFile::ffJpeg, CImageLoader::lfNone, nullptr), ZQ_OK);
    EXPECT_FALSE(image.isCreated());

    const std::vector<uint8_t> garbage = {0xFF, 0xD8, 0xFF, 0x00, 0x01, 0x02};
    EXPECT_NE(image.load(toBytes(garbage), ZQImageFile::ffUnknown, CImageLoader::lfNone, nullptr), ZQ_OK);
    EXPECT_NE(image.load(CByteArray(), ZQImageFile::ffUnknown, CImageLoader::lfNone, nullptr), ZQ_OK);
}

// A cut or damaged JPEG is an error of its own: refused by a plain load (the file keeps
// its picture), kept as far as it decodes when the caller asks for that, and shown with
// a mark by the thumbnail. The partial picture is what djpeg makes of the same bytes.
TEST_F(ImageFileTest, DamagedJpegIsAnErrorTheCallerSees)
{
    const std::string base = dir.path("base.jpg"), progressive = dir.path("progressive.jpg");
    ASSERT_TRUE(run("convert -seed 3 -size 160x120 plasma: -quality 92 " + base));
    ASSERT_TRUE(run("convert -seed 3 -size 160x120 plasma: -quality 92 -interlace JPEG " + progressive));
    const std::vector<uint8_t> whole = readFile(base);
    const std::vector<uint8_t> wholeProgressive = readFile(progressive);
    ASSERT_GT(whole.size(), 1000u);
    const auto head = [](const std::vector<uint8_t>& v, size_t n) {
        return std::vector<uint8_t>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
    };
    std::vector<uint8_t> trailing = whole;
    trailing.insert(trailing.end(), {0x00, 0x11, 0x22, 0x33});
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int expected;
    } cases[] = {
        {"whole", whole, ZQ_OK},
        {"bytes after the end marker", trailing, ZQ_OK},
        {"cut at half", head(whole, whole.size() / 2), ZQ_ERR_DAMAGED},
        {"cut at three quarters", head(whole, whole.size() * 3 / 4), ZQ_ERR_DAMAGED},
        {"end marker missing", head(whole, whole.size() - 2), ZQ_ERR_DAMAGED},
        {"progressive cut at half", head(wholeProgressive, wholeProgressive.size() / 2), ZQ_ERR_DAMAGED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.path("case.jpg");
        ASSERT_TRUE(writeFile(file, c.bytes));

        // A plain load refuses damage and leaves the earlier picture in place.
        ZQImageFile image;
        IMAGEPARAM p;
        p.width = 7;
        p.height = 5;
        p.channels = 1;
        p.bytesPerSample = 1;
        ASSERT_EQ(image.create(p), ZQ_OK);
        EXPECT_EQ(image.load(toBytes(c.bytes), ZQImageFile::ffUnknown, CImageLoader::lfNone, nullptr), c.expected);
        if (c.expected != ZQ_OK) {
            EXPECT_EQ(image.size(), CSizex<int>(7, 5));
        }

        // Asked for, the damaged part comes as djpeg decodes it, with the status kept.
        ZQImageFile partial;
        EXPECT_EQ(partial.load(toBytes(c.bytes), ZQImageFile::ffJpeg, CImageLoader::lfKeepDamaged, nullptr),
                  c.expected);
        ASSERT_EQ(partial.size(), CSizex<int>(160, 120));
        Pnm expected;
        const std::string pnm = output("djpeg -pnm " + file + " 2>/dev/null");
        ASSERT_TRUE(readPnm(std::vector<uint8_t>(pnm.begin(), pnm.end()), expected));
        EXPECT_EQ(pixelsOf(partial), expected.pixels);

        const ZQImageFile thumb = ZQImageFile::thumbnail(toBytes(c.bytes));
        ASSERT_TRUE(thumb.isCreated());
        EXPECT_EQ(thumb.size(), CSizex<int>(20, 15));
        EXPECT_EQ(thumb.attribute("damaged").toBool(false), c.expected == ZQ_ERR_DAMAGED);
    }
}

// A TIFF cut at half its bytes is damaged in every layout: the ones read sample by sample
// as stored and the ones read through libtiff's RGBA interface (separate planes, palette,
// CMYK, 4-bit grey). Each layout comes as ImageMagick writes it (the directory last, so the
// cut takes it away) and with its directory moved to the front (the cut takes pixel data):
// a plain load refuses either. With the directory kept, a load that asks for the damaged
// picture gets one of the file's size and the thumbnail is marked. Whole files load.
TEST_F(ImageFileTest, CutTiffIsDamagedInEveryLayout)
{
    struct Case {
        const char* name;
        const char* options;
    };
    const Case cases[] = {
        {"8-bit strips", "-depth 8"},
        {"16-bit tiles", "-depth 16 -define tiff:tile-geometry=16x16"},
        {"JPEG strips", "-depth 8 -compress jpeg"},
        {"separate planes", "-depth 8 -interlace plane"},
        {"separate planes, LZW", "-depth 8 -interlace plane -compress lzw"},
        {"palette", "-depth 8 -colors 16 -type Palette"},
        {"palette, LZW", "-depth 8 -colors 16 -type Palette -compress lzw"},
        {"CMYK", "-depth 8 -colorspace CMYK"},
        {"4-bit grey", "-colorspace Gray -depth 4"},
        {"4-bit grey, deflate", "-colorspace Gray -depth 4 -compress zip"},
    };
    const std::string mover = testpaths::sourceDir() + "/libzqi/tests/data/tiff_directory_first.py";
    for (const Case& c : cases) {
        const std::string written = dir.path("written.tif"), first = dir.path("first.tif");
        ASSERT_TRUE(run("convert -seed 5 -size 160x120 plasma: " + std::string(c.options) + " " + written)) << c.name;
        ASSERT_TRUE(run("python3 '" + mover + "' " + written + " " + first)) << c.name;
        for (const bool directoryFirst : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (directoryFirst ? ", directory first" : ", directory last"));
            const std::vector<uint8_t> whole = readFile(directoryFirst ? first : written);
            ZQImageFile good;
            ASSERT_EQ(good.load(toBytes(whole), ZQImageFile::ffUnknown, CImageLoader::lfNone, nullptr), ZQ_OK);
            EXPECT_EQ(good.size(), CSizex<int>(160, 120));

            const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
            ZQImageFile image;
            EXPECT_EQ(image.load(toBytes(cut), ZQImageFile::ffUnknown, CImageLoader::lfNone, nullptr), ZQ_ERR_DAMAGED);
            EXPECT_FALSE(image.isCreated());
            ZQImageFile partial;
            EXPECT_EQ(partial.load(toBytes(cut), ZQImageFile::ffTiff, CImageLoader::lfKeepDamaged, nullptr),
                      ZQ_ERR_DAMAGED);
            const ZQImageFile thumb = ZQImageFile::thumbnail(toBytes(cut));
            if (directoryFirst) {
                EXPECT_EQ(partial.size(), CSizex<int>(160, 120));
                EXPECT_TRUE(thumb.isCreated());
                EXPECT_TRUE(thumb.attribute("damaged").toBool(false));
            } else {
                EXPECT_FALSE(partial.isCreated());
                EXPECT_FALSE(thumb.isCreated());
            }
        }
    }
}

namespace {

// Pixel buffers full of a pattern, as reused memory is: whatever a decoder leaves unwritten
// shows.
void* patternedAllocation(size_t bytes)
{
    void* p = std::malloc(bytes);
    if (p)
        std::memset(p, 0xA5, bytes);
    return p;
}

} // namespace

// The JPEG decoder writes every byte of its rows itself (the buffer is not cleared first):
// the pixels are djpeg's, and the padding after each row's pixels is zero, for a whole and a
// cut stream and for rows whose length needs padding or not.
TEST_F(ImageFileTest, JpegDecodeWritesEveryByteOfItsRows)
{
    struct Case
    {
        int width;
        bool cut;
    };
    const Case cases[] = {{67, false}, {64, false}, {67, true}, {61, true}};
    // Every buffer comes from the allocator: the pool, whose new blocks are cleared, is off.
    struct AllocatorGuard
    {
        uint64_t poolLimit = ZQIList().m_cacheLimit.exchange(0);
        AllocatorGuard() { ZQI_SetPixelAllocatorForTesting(patternedAllocation); }
        ~AllocatorGuard()
        {
            ZQI_SetPixelAllocatorForTesting(nullptr);
            ZQIList().m_cacheLimit = poolLimit;
        }
    } guard;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + (c.cut ? " cut" : " whole"));
        const std::string jpg = dir.path("rows.jpg");
        ASSERT_TRUE(run("convert -seed 5 -size " + std::to_string(c.width) + "x90 plasma: -quality 90 " + jpg));
        std::vector<uint8_t> bytes = readFile(jpg);
        if (c.cut) {
            bytes.resize(bytes.size() / 2);
            ASSERT_TRUE(writeFile(jpg, bytes));
        }
        ZQImageFile image;
        const int rc = image.load(toBytes(bytes), ZQImageFile::ffJpeg, CImageLoader::lfKeepDamaged, nullptr);
        EXPECT_EQ(rc, c.cut ? ZQ_ERR_DAMAGED : ZQ_OK);
        ASSERT_TRUE(image.isCreated());
        Pnm expected;
        const std::string pnm = output("djpeg -pnm " + jpg + " 2>/dev/null");
        ASSERT_TRUE(readPnm(std::vector<uint8_t>(pnm.begin(), pnm.end()), expected));
        EXPECT_EQ(pixelsOf(image), expected.pixels);
        const ZQImage& pixels = *image.zqImage();
        const size_t used = size_t(pixels.m_width) * size_t(pixels.m_pixelSize);
        const size_t stride = size_t(std::abs(pixels.m_stride));
        size_t nonZero = 0;
        for (int y = 0; y < pixels.m_height; ++y)
            for (size_t i = used; i < stride; ++i)
                nonZero += pixels.PixelAddress(0, y)[i] != 0;
        EXPECT_EQ(nonZero, 0u);
    }
}

// A decode whose observer stops wanting the picture stops where it is asked: before the
// decode, or partway through a JPEG's rows (so a thumbnail whose tile left the screen costs
// no more), with an empty image and ZQ_ERR_STATE. An observer that always says yes gets the
// same pixels as no observer, through both ways of loading with one.
TEST_F(ImageFileTest, JpegDecodeStopsWhenItsObserverNoLongerWantsIt)
{
    const std::string jpg = dir.path("tall.jpg");
    ASSERT_TRUE(run("convert -seed 9 -size 48x400 plasma: -quality 90 " + jpg));
    const CByteArray bytes = toBytes(readFile(jpg));
    ZQImageFile plain;
    ASSERT_EQ(plain.load(bytes, ZQImageFile::ffJpeg, CImageLoader::lfNone, nullptr), ZQ_OK);
    const std::vector<uint8_t> expected = pixelsOf(plain);
    struct Case
    {
        bool bySize; // load(data, format, size, observer) at full size; else with lfCancel
        int yes;
        bool complete;
        int asked; // questions until the decode ended
    };
    // One question before the decode, then one every 16 of the 400 rows.
    const Case cases[] = {
        {false, 0, false, 1}, {false, 3, false, 4}, {false, 1000, true, 26},
        {true, 0, false, 1},  {true, 3, false, 4},  {true, 1000, true, 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bySize ? "by size" : "with lfCancel") + ", yes " + std::to_string(c.yes));
        int asked = 0;
        CImageLoaderQuestion observer([&] { return ++asked <= c.yes; });
        ZQImageFile image;
        const int rc = c.bySize ? image.load(bytes, ZQImageFile::ffJpeg, CSizex<int>(48, 400), &observer)
                                : image.load(bytes, ZQImageFile::ffJpeg, CImageLoader::lfCancel, &observer);
        EXPECT_EQ(asked, c.asked);
        if (c.complete) {
            ASSERT_EQ(rc, ZQ_OK);
            EXPECT_EQ(pixelsOf(image), expected);
        } else {
            EXPECT_EQ(rc, ZQ_ERR_STATE);
            EXPECT_FALSE(image.isCreated());
        }
    }
}
