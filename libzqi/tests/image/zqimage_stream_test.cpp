#include "zqimage.h"

#include "support/imagetools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include "qrtestpaths.h"

namespace {

constexpr double kTimeout = 360000.0;

// The streams that data/zqimagestream_golden.py writes with Python's struct.
const std::map<std::string, std::string>& golden()
{
    static const std::map<std::string, std::string> cases = [] {
        std::map<std::string, std::string> out;
        std::istringstream lines(testsupport::output("python3 '" + testpaths::sourceDir() +
                                                     "/libzqi/tests/data/zqimagestream_golden.py'"));
        std::string name, hex;
        while (lines >> name >> hex) {
            std::string bytes;
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
            out[name] = bytes;
        }
        return out;
    }();
    return cases;
}

std::string goldenStream(const std::string& name)
{
    const auto it = golden().find(name);
    return it == golden().end() ? std::string() : it->second;
}

std::string saved(const ZQImage& image, ZQI_Compression compression = ZQIC_None)
{
    std::ostringstream out;
    EXPECT_TRUE(image.Save(out, compression));
    return out.str();
}

uint16_t sample16(ZQImage& image, int x, int y, int c)
{
    image.LockData(ZQDataLock::Read, kTimeout);
    const uint16_t v = reinterpret_cast<const uint16_t*>(image.PixelAddress(x, y))[c];
    image.UnlockData(ZQDataLock::Read);
    return v;
}

// The RGB16 pattern of the golden streams: 1000 y + 10 x + c + 1.
void fillPattern(ZQImage& image)
{
    ASSERT_TRUE(image.LockData(ZQDataLock::Write, kTimeout));
    for (int y = 0; y < image.m_height; ++y)
        for (int x = 0; x < image.m_width; ++x)
            for (int c = 0; c < 3; ++c)
                reinterpret_cast<uint16_t*>(image.PixelAddress(x, y))[c] = static_cast<uint16_t>(1000 * y + 10 * x + c + 1);
    image.UnlockData(ZQDataLock::Write);
}

void expectPattern(ZQImage& image, int width, int height)
{
    ASSERT_EQ(image.m_format, ZQIDF_RGB16);
    ASSERT_EQ(image.m_width, width);
    ASSERT_EQ(image.m_height, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(sample16(image, x, y, c), 1000 * y + 10 * x + c + 1) << x << "," << y << "," << c;
}

void patch32(std::string& stream, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        stream[offset + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

} // namespace

TEST(ZQImageStream, SaveWritesTheGoldenBytes)
{
    ASSERT_FALSE(golden().empty()) << "python3 did not write the golden streams";

    ZQImage rgb16;
    rgb16.Create(3, 2, ZQIDF_RGB16, true);
    fillPattern(rgb16);
    EXPECT_EQ(saved(rgb16), goldenStream("rgb16_3x2"));
    EXPECT_EQ(saved(rgb16, ZQIC_Raw), goldenStream("rgb16_3x2")) << "a requested 1 is written as 0";
    EXPECT_EQ(saved(rgb16).size(), 48u + 128u);

    ZQImage empty;
    EXPECT_EQ(saved(empty), goldenStream("empty"));
    EXPECT_EQ(saved(empty).size(), 48u);

    ZQImage rgb8;
    rgb8.Create(2, 2, ZQIDF_RGB8, true);
    EXPECT_EQ(saved(rgb8, static_cast<ZQI_Compression>(2)), goldenStream("rgb8_2x2_compression2"));

    uint8_t buffer[8] = {4, 5, 6, 0, 1, 2, 3, 0}; // the top row lies last in memory
    ZQImageInfo info;
    info.width = 3;
    info.height = 2;
    info.stride = 4;
    info.pixelType = 10;
    info.channelCode = 1;
    info.data = buffer;
    ZQImage bottomUp(info, ZQIDF_None, true);
    EXPECT_EQ(saved(bottomUp), goldenStream("gray8_bottom_up"));
}

TEST(ZQImageStream, LoadReadsStreamsWrittenElsewhere)
{
    ASSERT_FALSE(golden().empty()) << "python3 did not write the golden streams";
    struct Case {
        const char* stream;
        int width, height;
    } cases[] = {
        {"rgb16_3x2", 3, 2},
        {"v100_rgb16_2x3", 2, 3},
        {"record52_rgb16_2x3", 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream);
        std::istringstream in(goldenStream(c.stream));
        ZQImage image;
        ASSERT_TRUE(image.Load(in));
        expectPattern(image, c.width, c.height);
        EXPECT_EQ(in.tellg(), static_cast<std::streamoff>(goldenStream(c.stream).size())) << "every row consumed";
    }

    // An image whose rows are 18 bytes reads 18 of each stored 64 and skips the other 46.
    ZQImage tight;
    tight.SetMemAllocationPolicy(true);
    tight.Create(3, 2, ZQIDF_RGB16, true);
    std::istringstream in(goldenStream("rgb16_3x2"));
    ASSERT_TRUE(tight.Load(in));
    EXPECT_EQ(tight.m_stride, 18);
    expectPattern(tight, 3, 2);

    // Header only: the size and format are taken, no pixels are read.
    std::istringstream headerOnly(goldenStream("rgb8_2x2_compression2"));
    ZQImage image;
    ASSERT_TRUE(image.Load(headerOnly));
    EXPECT_EQ(image.m_format, ZQIDF_RGB8);
    EXPECT_EQ(image.m_width, 2);

    std::istringstream empty(goldenStream("empty"));
    ASSERT_TRUE(image.Load(empty));
    EXPECT_TRUE(image.IsEmpty());
}

TEST(ZQImageStream, EveryFormatRoundTrips)
{
    std::mt19937 random(3);
    for (ZQI_DataFormat f : {ZQIDF_Gray8, ZQIDF_RGB8, ZQIDF_RGBA8, ZQIDF_Gray16, ZQIDF_RGB16, ZQIDF_RGBA16,
                             ZQIDF_GrayF, ZQIDF_RGBF, ZQIDF_RGBAF, ZQIDF_ARGB8, ZQIDF_ARGB16}) {
        SCOPED_TRACE(f);
        for (bool policy : {false, true}) {
            ZQImage image;
            image.SetMemAllocationPolicy(policy);
            image.Create(5, 3, f, true);
            ASSERT_TRUE(image.LockData(ZQDataLock::Write, kTimeout));
            for (int y = 0; y < 3; ++y)
                for (int k = 0; k < 5 * image.m_pixelSize; ++k)
                    image.PixelAddress(0, y)[k] = static_cast<uint8_t>(random());
            image.UnlockData(ZQDataLock::Write);
            const std::string stream = saved(image);
            ZQImage back;
            back.SetMemAllocationPolicy(policy); // the same rows, so the same stream again
            std::istringstream in(stream);
            ASSERT_TRUE(back.Load(in));
            EXPECT_EQ(back.m_format, f);
            EXPECT_EQ(saved(back), stream);
        }
    }
}

TEST(ZQImageStream, LyingHeadersAreRefusedBeforeAnything)
{
    ASSERT_FALSE(golden().empty()) << "python3 did not write the golden streams";
    const std::string good = goldenStream("rgb16_3x2");
    struct Case {
        const char* name;
        size_t offset;
        uint32_t value;
        bool onlyWithTheRows = false; // the header alone is sound; the stream cannot hold its rows
    } cases[] = {
        {"version 201", 0, 201},
        {"version 0", 0, 0},
        {"version 150", 0, 150},
        {"negative version", 0, 0xFFFFFFFF},
        {"record size 0", 4, 0},
        {"record size 4", 4, 4},
        {"record size 35", 4, 35},
        {"record size 53", 4, 53},
        {"record size huge", 4, 0x7FFFFFFF},
        {"negative width", 12, 0xFFFFFFFF},
        {"negative height", 16, 0xFFFFFFFB},
        {"width above the largest side", 12, (1u << 20) + 1},
        {"more pixels than any image", 12, 20000},
        {"rows shorter than the pixels", 20, 17},
        {"negative row size", 20, 0xFFFFFFC0},
        {"format outside the table", 40, 0x15},
        {"format with bits 8 to 11", 40, 0x323},
        {"format none", 40, 0},
        {"float format without alpha-first form", 40, 0x1044},
        {"rows beyond the stream's end", 16, 3, true},
        {"row size beyond the stream's end", 20, 0x7FFFFFFF, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string stream = good;
        patch32(stream, c.offset, c.value);
        if (std::string(c.name) == "more pixels than any image")
            patch32(stream, 16, 20000);
        ZQImage image;
        image.Create(3, 2, ZQIDF_RGB16, true);
        fillPattern(image);
        std::istringstream in(stream);
        EXPECT_FALSE(image.Load(in));
        expectPattern(image, 3, 2); // untouched
        std::istringstream headerIn(stream);
        ZQImageInfo info;
        ZQI_DataFormat format = ZQIDF_None;
        EXPECT_EQ(ZQImage::LoadHeader(headerIn, info, format), c.onlyWithTheRows);
    }

    // Version 100 numbers outside 1 to 8.
    for (uint32_t v100 : {0u, 9u, 0x23u}) {
        std::string stream = goldenStream("v100_rgb16_2x3");
        patch32(stream, 40, v100);
        std::istringstream in(stream);
        ZQImage image;
        EXPECT_FALSE(image.Load(in)) << v100;
        EXPECT_TRUE(image.IsEmpty());
    }

    // Every cut inside the header, and a cut inside the rows.
    for (size_t length = 0; length < good.size(); length += (length < 48 ? 1 : 37)) {
        std::istringstream in(good.substr(0, length));
        ZQImage image;
        EXPECT_FALSE(image.Load(in)) << length << " bytes";
    }
}

TEST(ZQImageStream, HeaderDescribesTheStream)
{
    std::istringstream in(goldenStream("v100_rgb16_2x3"));
    ZQImageInfo info;
    ZQI_DataFormat format = ZQIDF_None;
    ASSERT_TRUE(ZQImage::LoadHeader(in, info, format));
    EXPECT_EQ(format, ZQIDF_RGB16);
    EXPECT_EQ(info.size, 52u);
    EXPECT_EQ(info.width, 2);
    EXPECT_EQ(info.height, 3);
    EXPECT_EQ(info.stride, 12);
    EXPECT_EQ(info.channelCode, 2);
    EXPECT_TRUE(info.data == nullptr);
    EXPECT_EQ(in.tellg(), 44) << "the header ends with the format";

    struct Conversion {
        int32_t v100;
        ZQI_DataFormat v200;
    } table[] = {{1, ZQIDF_Gray8},  {2, ZQIDF_Gray16}, {3, ZQIDF_RGB8},  {4, ZQIDF_RGB16}, {5, ZQIDF_RGBA8},
                 {6, ZQIDF_RGBA16}, {7, ZQIDF_ARGB8},  {8, ZQIDF_ARGB16}, {0, ZQIDF_None}, {9, ZQIDF_None},
                 {-1, ZQIDF_None}};
    for (const Conversion& c : table)
        EXPECT_EQ(ZQIDF_ConvertV100ToV200(c.v100), c.v200) << c.v100;
}

TEST(ZQImageStream, FilesAndStreamErrors)
{
    testsupport::TempDir dir;
    ZQImage image;
    image.Create(3, 2, ZQIDF_RGB16, true);
    fillPattern(image);
    const std::string folder = dir.path("");
    const std::string narrow = folder + "image \xC3\xA9.zqi";
    const std::wstring path = std::wstring(folder.begin(), folder.end()) + L"image \u00E9.zqi";
    ASSERT_TRUE(image.Save(path, ZQIC_None));
    EXPECT_EQ(testsupport::readFile(narrow).size(), 48u + 128u) << "the wide path names the UTF-8 file";
    ZQImage back;
    ASSERT_TRUE(back.Load(path));
    expectPattern(back, 3, 2);

    EXPECT_FALSE(image.Save(std::wstring(L"/nonexistent-folder/x.zqi"), ZQIC_None));
    EXPECT_FALSE(back.Load(std::wstring(L"/nonexistent-folder/x.zqi")));
    EXPECT_FALSE(image.Save(std::wstring(L""), ZQIC_None));
    EXPECT_FALSE(image.Save(std::wstring(1, static_cast<wchar_t>(0xD800)), ZQIC_None)) << "no character";

    // A stream that refuses to be written reports it.
    std::ostringstream broken;
    broken.setstate(std::ios::badbit);
    EXPECT_FALSE(image.Save(broken, ZQIC_None));
}

namespace {

// A stream that can only be read forward, like a pipe: it cannot tell its length.
class ForwardOnlyBuffer : public std::stringbuf {
public:
    explicit ForwardOnlyBuffer(const std::string& bytes) : std::stringbuf(bytes, std::ios::in) {}

protected:
    pos_type seekoff(off_type, std::ios::seekdir, std::ios::openmode) override { return pos_type(off_type(-1)); }
    pos_type seekpos(pos_type, std::ios::openmode) override { return pos_type(off_type(-1)); }
};

// The largest resident size since the last reset, in bytes; -1 when it cannot be read.
int64_t peakResident()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    }
    return -1;
}

bool resetPeakResident()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

} // namespace

// Streams that cannot seek: rows are read as they come, so a header that claims far more
// rows than arrive costs memory for the bytes read only, and a refused load leaves the
// image as it was. Whole streams load as from any other stream.
TEST(ZQImageStream, ForwardOnlyStreamsCostWhatTheyHold)
{
    ASSERT_FALSE(golden().empty()) << "python3 did not write the golden streams";
    for (const char* name : {"rgb16_3x2", "v100_rgb16_2x3", "record52_rgb16_2x3"}) {
        SCOPED_TRACE(name);
        ForwardOnlyBuffer buffer(goldenStream(name));
        std::istream in(&buffer);
        ASSERT_EQ(in.tellg(), std::istream::pos_type(-1)) << "the stream cannot tell where it is";
        ZQImage image;
        ASSERT_TRUE(image.Load(in));
        expectPattern(image, std::string(name) == "rgb16_3x2" ? 3 : 2, std::string(name) == "rgb16_3x2" ? 2 : 3);
    }

    // The header of a 4096 x 4096 RGBA16 image (128 MiB) followed by a few rows' worth.
    std::string lying = goldenStream("rgb16_3x2").substr(0, 48);
    patch32(lying, 12, 4096);
    patch32(lying, 16, 4096);
    patch32(lying, 20, 4096 * 8);
    patch32(lying, 40, ZQIDF_RGBA16);
    lying += std::string(3 * 4096 * 8 + 100, '\x5A');
    for (size_t cut : {size_t(48), size_t(52), size_t(48 + 4096 * 8), lying.size()}) {
        SCOPED_TRACE(std::to_string(cut) + " bytes");
        ZQImage image;
        image.Create(3, 2, ZQIDF_RGB16, true);
        fillPattern(image);
        if (!resetPeakResident())
            GTEST_SKIP() << "the peak resident size cannot be reset here";
        const int64_t before = peakResident();
        ForwardOnlyBuffer buffer(lying.substr(0, cut));
        std::istream in(&buffer);
        EXPECT_FALSE(image.Load(in));
        const int64_t grown = peakResident() - before;
        EXPECT_LT(grown, int64_t(16) << 20) << "memory for 128 MiB of pixels that never came";
        expectPattern(image, 3, 2); // untouched
    }
}
