// Pixel buffers: creation and sharing, sub-image copies, conversions through libzqi, the
// "PXBR" record (round trip, truncated and lying records) and TGA files read back by
// ImageMagick.
#include "common/cpixelbuffer.h"
#include "io/cfile.h"
#include "io/cmemorydevice.h"
#include "support/guitestlog.h"
#include "zqimage.h"
#include "zqimagefile.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

CByteArray bytesOf(std::vector<uint8_t> v) { return CByteArray(v.data(), v.size()); }

std::vector<uint8_t> vec(const CByteArrayRef& b)
{
    const auto* p = static_cast<const uint8_t*>(b.getData());
    return p ? std::vector<uint8_t>(p, p + b.getSize()) : std::vector<uint8_t>();
}

class TempDir
{
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zqguitestXXXXXX").string();
        m_path = mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    CString file(const char* name) const { return CString((m_path / name).string().c_str()); }

private:
    std::filesystem::path m_path;
};

CByteArray record(const CPixelBuffer& buffer)
{
    CByteArray bytes;
    CByteArrayRef* ref = &bytes;
    CMemoryDevice device(ref);
    EXPECT_TRUE(device.open(CIODevice::WriteOnly));
    EXPECT_TRUE(buffer.save(device));
    device.close();
    return bytes;
}

bool loadRecord(CPixelBuffer& buffer, const CByteArray& bytes)
{
    CByteArray copy = bytes;
    CByteArrayRef* ref = &copy;
    CMemoryDevice device(ref);
    if (!device.open(CIODevice::ReadOnly))
        return false;
    return buffer.load(device);
}

void putLe32(CByteArray& bytes, int offset, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = char((v >> (8 * i)) & 0xFF);
}

} // namespace

TEST(CPixelBuffer, CreateSizesRowsAndRefusesZeroDimensions)
{
    CPixelBuffer buffer;
    EXPECT_TRUE(buffer.isEmpty());
    EXPECT_FALSE(buffer.create(0, 10, 32, 4));
    EXPECT_FALSE(buffer.create(10, 10, 0, 4));
    ASSERT_TRUE(buffer.create(3, 2, 24, 0));
    EXPECT_EQ(buffer.numChannels(), 3);
    EXPECT_EQ(buffer.bytesPerLine(), 9);
    EXPECT_EQ(vec(buffer.data()), std::vector<uint8_t>(18, 0));
    EXPECT_EQ(buffer.scanline(1), buffer.scanline(0) + 9);
    EXPECT_EQ(buffer.scanline(2), nullptr);
    EXPECT_EQ(buffer.scanline(-1), nullptr);
    EXPECT_FALSE(buffer.create(100000, 100000, 32, 4)) << "sizes past 2 GiB are refused, not wrapped";
}

TEST(CPixelBuffer, CreateOnASharedPartLeavesTheOtherHandleAlone)
{
    CPixelBuffer first;
    ASSERT_TRUE(first.create(2, 2, 8, 1));
    first.scanline(0)[0] = 7;
    CPixelBuffer second = first;
    EXPECT_TRUE(second.sharesDataWith(first));
    ASSERT_TRUE(second.create(4, 4, 32, 4));
    EXPECT_EQ(first.width(), 2);
    EXPECT_EQ(first.scanline(0)[0], 7);
    EXPECT_FALSE(second.sharesDataWith(first));

    CPixelBuffer copy;
    EXPECT_FALSE(copy.makeCopy(first));
    copy.scanline(0)[0] = 9;
    EXPECT_EQ(first.scanline(0)[0], 7) << "a copy owns its bytes once written";
}

TEST(CPixelBuffer, SetSubImageClipsAtEveryEdge)
{
    CPixelBuffer target;
    ASSERT_TRUE(target.create(4, 4, 8, 1));
    CPixelBuffer source(3, 3, 8, 3, 1, bytesOf({1, 2, 3, 4, 5, 6, 7, 8, 9}));
    CPixelBuffer sharer = target;
    target.setSubImage(-1, -1, source);
    EXPECT_EQ(vec(sharer.data()), (std::vector<uint8_t> {5, 6, 0, 0, 8, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    target.setSubImage(2, 3, source);
    EXPECT_EQ(vec(target.data()), (std::vector<uint8_t> {5, 6, 0, 0, 8, 9, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2}));

    const std::vector<uint8_t> before = vec(target.data());
    target.setSubImage(4, 0, source);
    target.setSubImage(-3, 0, source);
    target.setSubImage(0, 0, CPixelBuffer(1, 1, 16, 2, 1, bytesOf({1, 1})));
    // Numbers that promise more bytes than the source holds copy nothing from beyond them.
    target.setSubImage(0, 0, CPixelBuffer(3, 3, 8, 3, 1, bytesOf({1, 2})));
    EXPECT_EQ(vec(target.data()), before);
}

TEST(CPixelBuffer, ConversionsThroughTheImageLibrary)
{
    struct Case {
        const char* name;
        CPixelBuffer source;
        CPixelBuffer::DataFormat format;
        int bpp;
        int channels;
        std::vector<uint8_t> firstPixel;
    };
    const Case cases[] = {
        {"grey to RGB", CPixelBuffer(2, 1, 8, 2, 1, bytesOf({200, 10})), CPixelBuffer::dfRGB8, 24, 3, {200, 200, 200}},
        {"RGB to RGBA", CPixelBuffer(1, 1, 24, 3, 3, bytesOf({10, 20, 30})), CPixelBuffer::dfRGBA8, 32, 4,
         {10, 20, 30, 255}},
        {"RGBA to RGB", CPixelBuffer(1, 1, 32, 4, 4, bytesOf({10, 20, 30, 40})), CPixelBuffer::dfRGB8, 24, 3,
         {10, 20, 30}},
        {"padded rows", CPixelBuffer(1, 2, 24, 4, 3, bytesOf({1, 2, 3, 0, 4, 5, 6, 0})), CPixelBuffer::dfRGB8, 24, 3,
         {1, 2, 3}},
        {"16-bit RGB to 8-bit", CPixelBuffer(1, 1, 48, 6, 3, bytesOf({0x00, 0xFF, 0x00, 0x80, 0x00, 0x00})),
         CPixelBuffer::dfRGB8, 24, 3, {0xFF, 0x80, 0x00}},
        {"value outside the table is grey", CPixelBuffer(1, 1, 8, 1, 1, bytesOf({77})),
         static_cast<CPixelBuffer::DataFormat>(9), 8, 1, {77}},
    };
    for (const Case& c : cases) {
        const CPixelBuffer out = c.source.convertToFormat(c.format);
        ASSERT_FALSE(out.isEmpty()) << c.name;
        EXPECT_EQ(out.width(), c.source.width()) << c.name;
        EXPECT_EQ(out.height(), c.source.height()) << c.name;
        EXPECT_EQ(out.bpp(), c.bpp) << c.name;
        EXPECT_EQ(out.numChannels(), c.channels) << c.name;
        const uint8_t* p = out.scanline(0);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(p, p + c.firstPixel.size()), c.firstPixel) << c.name;
    }
    // The second row of the padded source lands in the second row of the result.
    const CPixelBuffer padded = CPixelBuffer(1, 2, 24, 4, 3, bytesOf({1, 2, 3, 0, 4, 5, 6, 0})).convertToFormat(
        CPixelBuffer::dfRGB8);
    EXPECT_EQ(std::vector<uint8_t>(padded.scanline(1), padded.scanline(1) + 3), (std::vector<uint8_t> {4, 5, 6}));
}

TEST(CPixelBuffer, ConversionRefusesOddChannelDepthsAndEmptyBuffers)
{
    GuiTestLog log;
    EXPECT_TRUE(CPixelBuffer(1, 1, 24, 3, 2, bytesOf({1, 2, 3})).convertToFormat(CPixelBuffer::dfRGB8).isEmpty());
    EXPECT_TRUE(log.contains("unknonw data type"));
    EXPECT_TRUE(CPixelBuffer().convertToFormat(CPixelBuffer::dfRGB8).isEmpty());
    // Numbers that do not match the bytes never reach the image library.
    EXPECT_TRUE(CPixelBuffer(100, 100, 24, 300, 3, bytesOf({1, 2, 3})).convertToFormat(CPixelBuffer::dfRGB8).isEmpty());
    EXPECT_FALSE(CPixelBuffer(100, 100, 24, 300, 3, bytesOf({1, 2, 3})).toZqImage().isCreated());
}

TEST(CPixelBuffer, GlFormatConvertsOnlyWhatTexturesCannotTake)
{
    const CPixelBuffer grey(1, 1, 8, 1, 1, bytesOf({9}));
    const CPixelBuffer rgb = grey.convertToGlFormat();
    EXPECT_EQ(rgb.numChannels(), 3);
    EXPECT_EQ(rgb.bpp(), 24);
    const CPixelBuffer rgba(1, 1, 32, 4, 4, bytesOf({1, 2, 3, 4}));
    EXPECT_TRUE(rgba.convertToGlFormat().sharesDataWith(rgba));
    const CPixelBuffer rgb24(1, 1, 24, 3, 3, bytesOf({1, 2, 3}));
    EXPECT_TRUE(rgb24.convertToGlFormat().sharesDataWith(rgb24));
    const CPixelBuffer rgba16(1, 1, 64, 8, 4, bytesOf({0, 1, 0, 2, 0, 3, 0, 4}));
    EXPECT_EQ(rgba16.convertToGlFormat().bpp(), 32);
}

TEST(CPixelBuffer, ImageFileRoundTrip)
{
    const CPixelBuffer source(2, 1, 24, 6, 3, bytesOf({1, 2, 3, 4, 5, 6}));
    const ZQImageFile image = source.toZqImage();
    ASSERT_TRUE(image.isCreated());
    const CPixelBuffer back(image);
    EXPECT_EQ(back.width(), 2);
    EXPECT_EQ(back.bpp(), 24);
    EXPECT_EQ(vec(back.data()), vec(source.data()));
    EXPECT_TRUE(CPixelBuffer(ZQImageFile()).isEmpty());
}

// A decoded picture handed on as a buffer: its pixels become the buffer's without a copy
// when the image file alone holds them and they are the image's own; otherwise they are
// copied, so that no other holder's change and no caller's freed memory reaches the buffer.
TEST(CPixelBuffer, TakesOverTheImagesOwnPixelsAndCopiesAnyOthers)
{
    static uint8_t lent[2 * 12];
    struct Case
    {
        const char* name;
        // Makes the image; may keep another hold on it in `other`.
        std::function<std::shared_ptr<ZQImage>(std::shared_ptr<ZQImage>& other)> make;
        bool taken;
    };
    const auto filled = [] {
        auto image = std::make_shared<ZQImage>();
        EXPECT_TRUE(image->Create(4, 2, ZQIDF_RGB8, true));
        EXPECT_TRUE(image->LockData(ZQDataLock::Write, 10.0));
        for (int y = 0; y < 2; ++y)
            for (int i = 0; i < 12; ++i)
                image->PixelAddress(0, y)[i] = uint8_t(y * 12 + i);
        image->UnlockData(ZQDataLock::Write);
        return image;
    };
    const Case cases[] = {
        {"held by the file alone", [&](std::shared_ptr<ZQImage>&) { return filled(); }, true},
        {"held elsewhere too",
         [&](std::shared_ptr<ZQImage>& other) {
             other = filled();
             return other;
         },
         false},
        {"over memory a caller lent it",
         [](std::shared_ptr<ZQImage>&) {
             for (int i = 0; i < 24; ++i)
                 lent[i] = uint8_t(i);
             ZQImageInfo info;
             info.width = 4;
             info.height = 2;
             info.stride = 12;
             info.pixelType = 2;
             info.channelCode = 2;
             info.data = lent;
             return std::make_shared<ZQImage>(info, ZQIDF_None, false);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<ZQImage> other;
        std::shared_ptr<ZQImage> image = c.make(other);
        ASSERT_FALSE(image->IsEmpty());
        const uint8_t* pixels = image->PixelAddress(0, 0);
        const int stride = image->m_stride;
        const std::weak_ptr<ZQImage> watch = image;
        ZQImageFile file(std::move(image));
        CPixelBuffer buffer(std::move(file));
        EXPECT_FALSE(file.isCreated());
        ASSERT_EQ(buffer.width(), 4);
        ASSERT_EQ(buffer.height(), 2);
        EXPECT_EQ(buffer.bpp(), 24);
        EXPECT_EQ(buffer.numChannels(), 3);
        EXPECT_EQ(buffer.bytesPerLine(), stride);
        EXPECT_EQ(buffer.scanline(0) == pixels, c.taken) << "taken over: same bytes; copied: others";
        for (int y = 0; y < 2; ++y)
            for (int i = 0; i < 12; ++i)
                EXPECT_EQ(buffer.scanline(y)[i], uint8_t(y * 12 + i));
        if (other) {
            // The other holder's change stays out of the copy.
            other->PixelAddress(0, 0)[0] = 200;
            EXPECT_EQ(buffer.scanline(0)[0], 0);
        }
        other.reset();
        // Pixels taken over live exactly as long as the buffers that share them.
        CPixelBuffer copy = buffer;
        buffer = CPixelBuffer();
        EXPECT_EQ(watch.expired(), !c.taken);
        EXPECT_EQ(copy.scanline(0)[1], 1);
        copy = CPixelBuffer();
        EXPECT_TRUE(watch.expired());
    }
}

TEST(CPixelBuffer, RecordLayoutAndRoundTrip)
{
    const CPixelBuffer buffer(2, 1, 32, 8, 4, bytesOf({1, 2, 3, 4, 5, 6, 7, 8}));
    const CByteArray bytes = record(buffer);
    const std::vector<uint8_t> expected = {'P', 'X', 'B', 'R', 16, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 32, 0, 0, 0,
                                           8,   0,   0,   0,   4,  0, 0, 0, 8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(vec(bytes), expected);

    CPixelBuffer loaded;
    CPixelBuffer sharer = loaded;
    ASSERT_TRUE(loadRecord(loaded, bytes));
    EXPECT_EQ(sharer.width(), 2) << "handles sharing the part see the loaded image";
    EXPECT_EQ(vec(sharer.data()), vec(buffer.data()));

    TempDir dir;
    ASSERT_TRUE(buffer.save(dir.file("a.pxbr")));
    CPixelBuffer fromFile;
    ASSERT_TRUE(fromFile.load(dir.file("a.pxbr")));
    EXPECT_EQ(vec(fromFile.data()), vec(buffer.data()));
    EXPECT_EQ(fromFile.numChannels(), 4);
    EXPECT_FALSE(fromFile.load(dir.file("missing.pxbr")));
    EXPECT_FALSE(CPixelBuffer().save(dir.file("empty.pxbr")));
}

TEST(CPixelBuffer, WriteErrorsAreReported)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    const CPixelBuffer buffer(2, 1, 32, 8, 4, bytesOf({1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_FALSE(buffer.save(CString("/dev/full")));
    EXPECT_FALSE(buffer.saveTGA(CString("/dev/full")));
}

TEST(CPixelBuffer, TruncatedAndLyingRecordsAreRefusedAndChangeNothing)
{
    const CPixelBuffer original(2, 2, 24, 6, 3, bytesOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    const CByteArray good = record(original);
    const auto expectRefused = [&](const CByteArray& bytes, const std::string& what) {
        CPixelBuffer buffer(1, 1, 8, 1, 1, bytesOf({42}));
        EXPECT_FALSE(loadRecord(buffer, bytes)) << what;
        EXPECT_EQ(buffer.width(), 1) << what;
        EXPECT_EQ(vec(buffer.data()), std::vector<uint8_t> {42}) << what;
    };
    for (size_t cut = 0; cut < good.getSize(); ++cut)
        expectRefused(CByteArray(good.getData(), cut), "cut at " + std::to_string(cut));

    struct Lie {
        const char* what;
        int offset;
        uint32_t value;
    };
    const Lie lies[] = {
        {"other magic", 0, 0x52425850u ^ 1u},
        {"version 15", 4, 15},
        {"count beyond the bytes", 28, 0x7FFFFFF0u},
        {"count not rows times height", 28, 11},
        {"rows shorter than their pixels", 20, 5},
        {"negative width", 8, 0xFFFFFFFFu},
        {"height that overflows 32 bits", 12, 0x40000000u},
        {"bytes per line that overflows 32 bits", 20, 0x7FFFFFFFu},
        {"five channels", 24, 5},
        {"bpp not whole bytes", 16, 20},
    };
    for (const Lie& lie : lies) {
        CByteArray bytes = good;
        putLe32(bytes, lie.offset, lie.value);
        expectRefused(bytes, lie.what);
    }
}

TEST(CPixelBuffer, TgaIsReadBackByAnIndependentReader)
{
    const char* convert = "/usr/bin/convert";
    if (!std::filesystem::exists(convert))
        GTEST_SKIP() << "ImageMagick (package imagemagick) is not installed";
    TempDir dir;
    struct Case {
        const char* name;
        CPixelBuffer buffer;
        const char* map;
        std::vector<uint8_t> pixels;
    };
    // TGA stores blue first and rows from the bottom; the reader must still give red first
    // and the top row first (it applies the file's origin). The padded buffer's
    // spare bytes per row must not reach the file.
    const Case cases[] = {
        {"rgba.tga", CPixelBuffer(2, 1, 32, 8, 4, bytesOf({255, 0, 0, 255, 0, 0, 255, 128})), "rgba",
         {255, 0, 0, 255, 0, 0, 255, 128}},
        {"padded.tga", CPixelBuffer(2, 2, 24, 8, 3, bytesOf({1, 2, 3, 4, 5, 6, 0xEE, 0xEE, 7, 8, 9, 10, 11, 12, 0xEE, 0xEE})),
         "rgb", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"grey.tga", CPixelBuffer(3, 1, 8, 3, 1, bytesOf({0, 100, 200})), "gray", {0, 100, 200}},
    };
    for (const Case& c : cases) {
        const CString path = dir.file(c.name);
        ASSERT_TRUE(c.buffer.saveTGA(path)) << c.name;
        const std::string command = std::string(convert) + " '" + path.data() + "' -auto-orient -depth 8 " + c.map + ":-";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::vector<uint8_t> got;
        uint8_t chunk[256];
        size_t n = 0;
        while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
            got.insert(got.end(), chunk, chunk + n);
        EXPECT_EQ(pclose(pipe), 0) << c.name;
        EXPECT_EQ(got, c.pixels) << c.name;
    }
    EXPECT_FALSE(CPixelBuffer().saveTGA(dir.file("empty.tga")));
    EXPECT_FALSE(CPixelBuffer(1, 1, 48, 6, 3, bytesOf({1, 2, 3, 4, 5, 6})).saveTGA(dir.file("deep.tga")));
}
