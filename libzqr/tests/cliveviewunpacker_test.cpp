// Tests of the live-view decoder: decoding against the reference tools, rotations, raw
// 4:2:2 frames, the analysis steps and the newest-frame slot of the worker thread.
#include "cliveviewunpacker.h"

#include "ccamskeleton.h"
#include "core/csettings.h"
#include "support/ptpcaptures.h"
#include "support/ptplogcapture.h"
#include "zqhistogram.h"
#include "zqimage.h"
#include "qrtestpaths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <array>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

class ScratchDir
{
public:
    ScratchDir()
    {
        m_path = testpaths::makeTempFolder("qr_liveview_");
    }
    ~ScratchDir()
    {
        std::error_code ec;
        if (!m_path.empty())
            fs::remove_all(m_path, ec);
    }
    std::string path(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

bool run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool haveTools()
{
    return run("command -v convert") && run("command -v djpeg") && run("command -v exiv2");
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

CByteArray toBytes(const std::vector<uint8_t>& v)
{
    return CByteArray(v.data(), v.size());
}

// A binary P6 file as RGB pixels.
struct Ppm
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

bool readPpm(const std::vector<uint8_t>& bytes, Ppm& out)
{
    std::string text(bytes.begin(), bytes.end());
    size_t pos = 0;
    std::vector<int> numbers;
    if (text.compare(0, 2, "P6") != 0)
        return false;
    pos = 2;
    while (numbers.size() < 3 && pos < text.size()) {
        if (std::isspace(static_cast<unsigned char>(text[pos]))) {
            ++pos;
        } else if (text[pos] == '#') {
            pos = text.find('\n', pos);
        } else {
            size_t used = 0;
            numbers.push_back(std::stoi(text.substr(pos, 12), &used));
            pos += used;
        }
    }
    ++pos;
    if (numbers.size() != 3 || numbers[2] != 255)
        return false;
    out.width = numbers[0];
    out.height = numbers[1];
    const size_t n = size_t(out.width) * out.height * 3;
    if (bytes.size() < pos + n)
        return false;
    out.rgb.assign(bytes.begin() + pos, bytes.begin() + pos + n);
    return true;
}

// Makes a JPEG with the tools and returns its bytes.
std::vector<uint8_t> makeJpeg(const ScratchDir& dir, const std::string& name, const std::string& source)
{
    const std::string path = dir.path(name);
    if (!run("convert " + source + " -quality 90 -sampling-factor 2x2 " + path))
        return {};
    return readFile(path);
}

// The decoder's picture as tight RGB rows.
std::vector<uint8_t> pixelsOf(const ZQImageFile& image)
{
    std::vector<uint8_t> out;
    for (int y = 0; y < image.height(); ++y) {
        const uint8_t* row = image.scanline(y);
        out.insert(out.end(), row, row + size_t(image.width()) * 3);
    }
    return out;
}

void expectMatchesDjpeg(const ScratchDir& dir, const std::vector<uint8_t>& jpeg)
{
    const std::string in = dir.path("ref.jpg");
    const std::string out = dir.path("ref.ppm");
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    // The live-view decode takes the fast integer transform and plain upsampling.
    ASSERT_TRUE(run("djpeg -dct fast -nosmooth -ppm -outfile " + out + " " + in));
    Ppm ref;
    ASSERT_TRUE(readPpm(readFile(out), ref));
    const ZQImageFile image = CLiveViewUnpacker::unpackImage(toBytes(jpeg), false, nullptr);
    ASSERT_TRUE(image.isCreated());
    ASSERT_EQ(image.width(), ref.width);
    ASSERT_EQ(image.height(), ref.height);
    ASSERT_EQ(image.numChannels(), 3);
    const std::vector<uint8_t> got = pixelsOf(image);
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i)
        worst = std::max(worst, std::abs(int(got[i]) - int(ref.rgb[i])));
    EXPECT_LE(worst, 1);
}

// A raw 4:2:2 frame: header, then Cb Y0 Cr Y1 groups for width x rows pixels.
std::vector<uint8_t> rawFrame(int32_t width, int32_t height, int rows, uint32_t seed)
{
    std::vector<uint8_t> bytes(28, 0);
    auto put = [&bytes](size_t at, int32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = uint8_t(uint32_t(v) >> (8 * i));
    };
    put(4, width);
    put(8, height);
    std::mt19937 rng(seed);
    const size_t groups = (size_t(width) * rows + 1) / 2;
    for (size_t i = 0; i < groups * 4; ++i)
        bytes.push_back(uint8_t(rng()));
    return bytes;
}

// BT.601 full range, in floating point.
std::array<int, 3> bt601(int y, int cb, int cr)
{
    auto clamp = [](double v) { return int(std::lround(std::clamp(v, 0.0, 255.0))); };
    return {clamp(y + 1.402 * cr), clamp(y - 0.344136 * cb - 0.714136 * cr), clamp(y + 1.772 * cb)};
}

ZQImageFile solidImage(int width, int height, const std::function<std::array<uint8_t, 3>(int, int)>& colour)
{
    IMAGEPARAM param;
    param.width = width;
    param.height = height;
    param.channels = 3;
    param.bytesPerSample = 1;
    ZQImageFile image;
    EXPECT_EQ(image.create(param), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto c = colour(x, y);
            std::copy(c.begin(), c.end(), image.scanline(y) + x * 3);
        }
    return image;
}

// Counts the images the worker stores and lets a test hold the worker inside the
// signal until it releases it.
class WorkerProbe
{
public:
    explicit WorkerProbe(CLiveViewUnpacker& unpacker)
    {
        m_slot = unpacker.signal_imageCreated().connect([this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_created;
            m_changed.notify_all();
            m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return !m_hold; });
        });
    }
    void hold() { std::lock_guard<std::mutex> lock(m_mutex); m_hold = true; }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = false;
        m_changed.notify_all();
    }
    bool waitFor(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_created >= count; });
    }
    int created()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_created;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_created = 0;
    bool m_hold = false;
    CSignal<>::Connection m_slot;
};

std::vector<std::pair<uint32_t, int>> kindsAndWidths(CLiveViewUnpacker& unpacker)
{
    std::lock_guard<CMutex> guard(unpacker.mutexImages());
    std::vector<std::pair<uint32_t, int>> out;
    for (const auto& image : unpacker.images())
        out.emplace_back(image.kind, image.image.width());
    return out;
}

} // namespace

TEST(LiveViewDecode, JpegMatchesReferenceDecoder)
{
    if (!haveTools())
        GTEST_SKIP() << "convert, djpeg or exiv2 missing";
    ScratchDir dir;
    const auto jpeg = makeJpeg(dir, "a.jpg", "-size 96x64 -seed 3 plasma:red-blue");
    ASSERT_FALSE(jpeg.empty());
    expectMatchesDjpeg(dir, jpeg);
}

TEST(LiveViewDecode, RealCameraViewfinderJpeg)
{
    if (!haveTools())
        GTEST_SKIP() << "djpeg missing";
    const std::string folder = ptpcaptures::folder();
    if (folder.empty())
        GTEST_SKIP() << "shared camera recordings absent";
    const auto answer = ptpcaptures::readFile(folder + "/canon-eos-viewfinder-data.bin");
    ASSERT_GE(answer.size(), 464126u);
    // The first record is the JPEG: 8 header bytes, then the stream.
    std::vector<uint8_t> jpeg(answer.begin() + 8, answer.begin() + 464126);
    ASSERT_EQ(jpeg[0], 0xFF);
    ASSERT_EQ(jpeg[1], 0xD8);
    ScratchDir dir;
    expectMatchesDjpeg(dir, jpeg);
}

TEST(LiveViewDecode, ExifOrientationGivesRotation)
{
    if (!haveTools())
        GTEST_SKIP() << "convert or exiv2 missing";
    ScratchDir dir;
    struct Case
    {
        int orientation; // 0: no EXIF at all
        CLiveViewUnpacker::Rotation expected;
    };
    const Case cases[] = {
        {1, CLiveViewUnpacker::kRotationNone}, {3, CLiveViewUnpacker::kRotation180},
        {6, CLiveViewUnpacker::kRotation90},   {8, CLiveViewUnpacker::kRotation270},
        {2, CLiveViewUnpacker::kRotationNone}, {0, CLiveViewUnpacker::kRotationUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        const std::string path = dir.path("o" + std::to_string(c.orientation) + ".jpg");
        ASSERT_TRUE(run("convert -size 32x24 xc:gray " + path));
        if (c.orientation != 0)
            ASSERT_TRUE(run("exiv2 -M\"set Exif.Image.Orientation Short " + std::to_string(c.orientation) + "\" " +
                            path));
        else
            run("exiv2 -d a " + path);
        CLiveViewUnpacker::Rotation rotation = CLiveViewUnpacker::kRotationUnknown;
        const ZQImageFile image = CLiveViewUnpacker::unpackImage(toBytes(readFile(path)), false, &rotation);
        EXPECT_TRUE(image.isCreated());
        EXPECT_EQ(rotation, c.expected);
    }
}

TEST(LiveViewDecode, RawFrameMatchesBt601)
{
    const int width = 64;
    const int height = 48;
    const int rows = 43; // 48 * 85 / 96 rounded
    const auto frame = rawFrame(width, height, rows, 7);
    const ZQImageFile image = CLiveViewUnpacker::unpackImage(toBytes(frame), true, nullptr);
    ASSERT_TRUE(image.isCreated());
    ASSERT_EQ(image.width(), width);
    ASSERT_EQ(image.height(), height);

    // Source rows converted independently.
    std::vector<std::vector<std::array<int, 3>>> expected(rows, std::vector<std::array<int, 3>>(width));
    for (int p = 0; p < width * rows; ++p) {
        const uint8_t* g = frame.data() + 28 + (p / 2) * 4;
        const int y = (p % 2) ? g[3] : g[1];
        expected[p / width][p % width] = bt601(y, int8_t(g[0]), int8_t(g[2]));
    }
    auto rowMatches = [&](int outRow, int sourceRow) {
        const uint8_t* px = image.scanline(outRow);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                if (std::abs(px[x * 3 + c] - expected[sourceRow][x][c]) > 2)
                    return false;
        return true;
    };
    // Each picture row is one of the nearest source rows of the vertical stretch.
    for (int y = 0; y < height; ++y) {
        const int centre = int(double(y) * rows / height);
        bool found = false;
        for (int s = std::max(0, centre - 1); s <= std::min(rows - 1, centre + 1) && !found; ++s)
            found = rowMatches(y, s);
        EXPECT_TRUE(found) << "row " << y;
    }
    EXPECT_TRUE(rowMatches(0, 0));
}

TEST(LiveViewDecode, RawFrameOfVgaSize)
{
    const auto frame = rawFrame(640, 480, 425, 1);
    EXPECT_EQ(frame.size(), 28u + 2u * 640 * 425);
    const ZQImageFile image = CLiveViewUnpacker::unpackImage(toBytes(frame), true, nullptr);
    ASSERT_TRUE(image.isCreated());
    EXPECT_EQ(image.width(), 640);
    EXPECT_EQ(image.height(), 480);
}

TEST(LiveViewDecode, MalformedRawFramesAreDropped)
{
    struct Case
    {
        const char* name;
        int32_t width;
        int32_t height;
        int rows;
        int trim; // bytes cut from the end
    };
    const Case cases[] = {
        {"one byte short", 64, 48, 43, 1},
        {"rows missing", 64, 48, 20, 0},
        {"zero width", 0, 48, 43, 0},
        {"negative height", 64, -48, 43, 0},
        {"huge width", 100000, 2, 2, 0},
        {"width overflowing 32 bits", 0x7FFFFFFF, 0x7FFFFFFF, 1, 0},
        {"header only", 64, 48, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto frame = rawFrame(c.width > 0 && c.width <= 8192 ? c.width : 1, 1, c.rows, 2);
        for (int i = 0; i < 4; ++i) {
            frame[4 + i] = uint8_t(uint32_t(c.width) >> (8 * i));
            frame[8 + i] = uint8_t(uint32_t(c.height) >> (8 * i));
        }
        // Cut from the end: the frame only ever shrinks here.
        frame.erase(frame.end() - std::ptrdiff_t(std::min<size_t>(frame.size(), size_t(c.trim))), frame.end());
        EXPECT_FALSE(CLiveViewUnpacker::unpackImage(toBytes(frame), true, nullptr).isCreated());
    }
    const std::vector<uint8_t> tiny(27, 0);
    EXPECT_FALSE(CLiveViewUnpacker::unpackImage(toBytes(tiny), true, nullptr).isCreated());
    const std::vector<uint8_t> garbage(300, 0x5A);
    EXPECT_FALSE(CLiveViewUnpacker::unpackImage(toBytes(garbage), false, nullptr).isCreated());
}

// A JPEG's frame header rewritten to claim another size: the header is all the cap reads.
std::vector<uint8_t> withClaimedSize(std::vector<uint8_t> jpeg, int width, int height)
{
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = uint8_t(height >> 8);
            jpeg[i + 6] = uint8_t(height);
            jpeg[i + 7] = uint8_t(width >> 8);
            jpeg[i + 8] = uint8_t(width);
            return jpeg;
        }
    return {};
}

TEST(LiveViewDecode, LiveViewJpegSizeIsCappedFromItsHeader)
{
    if (!haveTools())
        GTEST_SKIP() << "convert missing";
    ScratchDir dir;
    const auto small = makeJpeg(dir, "small.jpg", "-size 64x48 xc:gray");
    ASSERT_FALSE(small.empty());
    EXPECT_TRUE(CLiveViewUnpacker::unpackLiveViewFrame(toBytes(small), false).isCreated());
    struct Case
    {
        int width;
        int height;
        bool refusedForSize;
    };
    // 8192 in either direction passes the cap; its data then cannot fill it.
    const Case cases[] = {{11000, 11000, true}, {8193, 48, true}, {64, 8193, true}, {0, 48, true}, {8192, 8192, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const auto claimed = withClaimedSize(small, c.width, c.height);
        ASSERT_FALSE(claimed.empty());
        PtpLogCapture log;
        EXPECT_FALSE(CLiveViewUnpacker::unpackLiveViewFrame(toBytes(claimed), false).isCreated());
        EXPECT_EQ(log.contains({"live view JPEG of bad size"}), c.refusedForSize);
    }
    // The cap needs a size in the header: a live-view frame must be a JPEG.
    ASSERT_TRUE(run("convert -size 64x48 xc:gray " + dir.path("small.png")));
    PtpLogCapture log;
    EXPECT_FALSE(CLiveViewUnpacker::unpackLiveViewFrame(toBytes(readFile(dir.path("small.png"))), false).isCreated());
    EXPECT_TRUE(log.contains({"not a JPEG"}));
    EXPECT_TRUE(CLiveViewUnpacker::unpackImage(toBytes(readFile(dir.path("small.png"))), false, nullptr).isCreated());

    // Through the worker: the oversized frame makes no record, the next good one does.
    CLiveViewUnpacker unpacker;
    WorkerProbe probe(unpacker);
    unpacker.liveViewFrame(toBytes(withClaimedSize(small, 11000, 11000)), CLiveViewUnpacker::kRotationNone, 0);
    unpacker.liveViewFrame(toBytes(small), CLiveViewUnpacker::kRotationNone, 0);
    ASSERT_TRUE(probe.waitFor(1));
    EXPECT_EQ(kindsAndWidths(unpacker), (std::vector<std::pair<uint32_t, int>>{{0, 64}}));
}

TEST(LiveViewAnalysis, AveragingWeights)
{
    struct Case
    {
        uint32_t setting;
        uint8_t buffer;
        uint8_t frame;
        uint8_t expected;
    };
    const Case cases[] = {{1, 100, 200, 150}, {3, 0, 255, 25}, {2, 0, 255, 63}, {0, 100, 200, 150}, {7, 100, 200, 150}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        CLiveViewUnpacker unpacker;
        unpacker.setAveraging(c.setting);
        unpacker.averagingBuffer() = solidImage(4, 3, [&](int, int) { return std::array<uint8_t, 3>{c.buffer, c.buffer, c.buffer}; });
        const ZQImageFile frame = solidImage(4, 3, [&](int, int) { return std::array<uint8_t, 3>{c.frame, c.frame, c.frame}; });
        unpacker.averageImage(frame);
        for (int y = 0; y < 3; ++y)
            for (int i = 0; i < 12; ++i)
                EXPECT_EQ(unpacker.averagingBuffer().scanline(y)[i], c.expected);
    }
}

// Rows long enough for the wide vector blocks and a tail after them, with bytes of every
// value: each byte of the average is the weighted mean of its two bytes, rounded down.
TEST(LiveViewAnalysis, AveragingIsExactOnLongRowsOfEveryByte)
{
    const int weights[4] = {512, 512, 768, 921}; // the buffer's share of 1024, per setting
    for (const int width : {1, 11, 43, 130}) {
        const int height = 3;
        const auto bufferByte = [](int x, int y, int c) { return uint8_t((x * 3 + c) * 37 + y * 101); };
        const auto frameByte = [](int x, int y, int c) { return uint8_t((x * 3 + c) * 91 + y * 53 + 7); };
        for (uint32_t setting = 0; setting < 4; ++setting) {
            SCOPED_TRACE(testing::Message() << "width " << width << ", setting " << setting);
            CLiveViewUnpacker unpacker;
            unpacker.setAveraging(setting);
            unpacker.averagingBuffer() = solidImage(width, height, [&](int x, int y) {
                return std::array<uint8_t, 3>{bufferByte(x, y, 0), bufferByte(x, y, 1), bufferByte(x, y, 2)};
            });
            const ZQImageFile frame = solidImage(width, height, [&](int x, int y) {
                return std::array<uint8_t, 3>{frameByte(x, y, 0), frameByte(x, y, 1), frameByte(x, y, 2)};
            });
            unpacker.averageImage(frame);
            const int w = weights[setting];
            int wrong = 0;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    for (int c = 0; c < 3; ++c) {
                        const int expected = (frameByte(x, y, c) * (1024 - w) + bufferByte(x, y, c) * w) / 1024;
                        wrong += unpacker.averagingBuffer().scanline(y)[x * 3 + c] != expected;
                        // The frame itself is left as it was.
                        wrong += frame.scanline(y)[x * 3 + c] != frameByte(x, y, c);
                    }
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST(LiveViewAnalysis, BrightnessBoost)
{
    struct Case
    {
        int boost;
        uint8_t in;
        uint8_t out;
    };
    const Case cases[] = {{1, 100, 200}, {1, 200, 255}, {2, 50, 200}, {0, 100, 100}, {-1, 100, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.boost);
        CLiveViewUnpacker unpacker;
        unpacker.setBrightnessBoost(c.boost);
        ZQImageFile image = solidImage(5, 4, [&](int, int) { return std::array<uint8_t, 3>{c.in, c.in, c.in}; });
        unpacker.detectFocusAndBoostBrightness({}, image.zqImage());
        for (int y = 0; y < 4; ++y)
            for (int i = 0; i < 15; ++i)
                EXPECT_EQ(image.scanline(y)[i], c.out);
    }
}

TEST(LiveViewAnalysis, FocusPeakingFavoursSharpDetail)
{
    if (!haveTools())
        GTEST_SKIP() << "convert missing";
    ScratchDir dir;
    ASSERT_TRUE(run("convert -size 1024x680 pattern:checkerboard -colorspace gray PNG24:" + dir.path("sharp.png")));
    ASSERT_TRUE(run("convert " + dir.path("sharp.png") + " -blur 0x4 PNG24:" + dir.path("soft.png")));
    auto highlighted = [&](const std::string& name) -> uint32_t {
        ZQImageFile image;
        if (image.load(toBytes(readFile(dir.path(name))), ZQImageFile::ffUnknown, CImageLoader::lfNone, nullptr) != 0)
            return 0;
        CLiveViewUnpacker unpacker;
        unpacker.setEnableDetectFocus(true);
        unpacker.setFocusHighlightColor(0, 0, 255);
        if (image.numChannels() != 3)
            return 0;
        ZQImageFile target = image.copy();
        unpacker.detectFocusAndBoostBrightness(image.zqImage(), target.zqImage());
        // Every pixel is either untouched or the highlight blend over its own grey.
        uint32_t blended = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const uint8_t* a = image.scanline(y) + x * image.numChannels();
                const uint8_t* b = target.scanline(y) + x * target.numChannels();
                if (std::equal(a, a + 3, b))
                    continue;
                const int grey = ((a[0] + a[1] + a[2]) * 256 / 3) >> 8;
                EXPECT_EQ(b[0], (255 * grey) >> 8);
                EXPECT_EQ(b[1], (255 * grey) >> 8);
                EXPECT_EQ(b[2], 255);
                ++blended;
            }
        EXPECT_LE(blended, unpacker.highlightedPixels());
        return unpacker.highlightedPixels();
    };
    const uint32_t sharp = highlighted("sharp.png");
    const uint32_t soft = highlighted("soft.png");
    EXPECT_GT(sharp, 0u);
    EXPECT_GT(sharp, soft);
}

namespace {

// The real live-view frame of a Canon camera: a hi-fi receiver whose front panel (knobs,
// labels) is in focus, in front of a blurred shelf and behind a blurred keyboard and desk.
std::vector<uint8_t> canonFrameJpeg()
{
    const std::string folder = ptpcaptures::folder();
    if (folder.empty())
        return {};
    const auto answer = ptpcaptures::readFile(folder + "/canon-eos-viewfinder-data.bin");
    if (answer.size() < 464126u)
        return {};
    // The first record is the JPEG: 8 header bytes, then the stream.
    return std::vector<uint8_t>(answer.begin() + 8, answer.begin() + 464126);
}

// Share of the pixels of a region that focus peaking painted, in percent.
struct PeakingShares
{
    double whole = 0;
    double subject = 0;    // the receiver's front panel
    double foreground = 0; // keyboard and desk below it
    double background = 0; // the shelf on the right
};

PeakingShares peakingShares(const ZQImageFile& frame, int sensitivity, uint32_t* highlighted = nullptr)
{
    CLiveViewUnpacker unpacker;
    unpacker.setEnableDetectFocus(true);
    unpacker.setFocusSensitivity(sensitivity);
    unpacker.setBrightnessBoost(0);
    unpacker.setFocusHighlightColor(255, 0, 255);
    ZQImageFile target = frame.copy();
    unpacker.detectFocusAndBoostBrightness(frame.zqImage(), target.zqImage());
    if (highlighted)
        *highlighted = unpacker.highlightedPixels();
    const int w = frame.width();
    const int h = frame.height();
    auto share = [&](double x0, double y0, double x1, double y1) {
        uint64_t painted = 0;
        uint64_t all = 0;
        for (int y = int(y0 * h); y < int(y1 * h); ++y)
            for (int x = int(x0 * w); x < int(x1 * w); ++x, ++all)
                painted += !std::equal(frame.scanline(y) + 3 * x, frame.scanline(y) + 3 * x + 3, target.scanline(y) + 3 * x);
        return 100.0 * double(painted) / double(all);
    };
    PeakingShares s;
    s.whole = share(0, 0, 1, 1);
    s.subject = share(0, 0.2, 0.72, 0.42);
    s.foreground = share(0, 0.65, 1, 1);
    s.background = share(0.74, 0, 1, 0.36);
    return s;
}

} // namespace

// The painted share at each sensitivity, for the whole frame and its parts, in percent.
// A photographer expects the edges of the in-focus panel painted, more of them the lower
// the threshold, and the defocused shelf and keyboard left alone at every sensitivity,
// the sensor noise in them included.
TEST(LiveViewAnalysis, FocusPeakingOnRealCameraFrame)
{
    const auto jpeg = canonFrameJpeg();
    if (jpeg.empty())
        GTEST_SKIP() << "shared camera recordings absent (QR_SHARED_DIR)";
    const ZQImageFile frame = CLiveViewUnpacker::unpackLiveViewFrame(toBytes(jpeg), false);
    ASSERT_TRUE(frame.isCreated());
    ASSERT_EQ(frame.width(), 1056);
    ASSERT_EQ(frame.height(), 704);
    struct Case
    {
        int sensitivity;
        double wholeLow, wholeHigh; // share of the frame painted
        double subjectLow;          // at least this much of the panel
        double foregroundHigh;      // at most this much of the keyboard and desk
        double backgroundHigh;      // and of the shelf
    };
    const Case cases[] = {
        {0, 8.0, 15.0, 35.0, 1.0, 3.0},
        {1, 3.0, 7.0, 15.0, 0.3, 0.5},
        {2, 0.5, 2.0, 3.0, 0.1, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sensitivity);
        uint32_t highlighted = 0;
        const PeakingShares s = peakingShares(frame, c.sensitivity, &highlighted);
        EXPECT_GE(s.whole, c.wholeLow);
        EXPECT_LE(s.whole, c.wholeHigh);
        EXPECT_GE(s.subject, c.subjectLow);
        EXPECT_LE(s.foreground, c.foregroundHigh);
        EXPECT_LE(s.background, c.backgroundHigh);
        EXPECT_NEAR(100.0 * highlighted / (1056.0 * 704.0), s.whole, 0.05);
    }
}

// The same real frame, sharp and defocused by a blur of two pixels: the defocused copy
// keeps almost nothing painted.
TEST(LiveViewAnalysis, FocusPeakingOnSharpAndBlurredCopyOfRealFrame)
{
    const auto jpeg = canonFrameJpeg();
    if (jpeg.empty())
        GTEST_SKIP() << "shared camera recordings absent (QR_SHARED_DIR)";
    if (!haveTools())
        GTEST_SKIP() << "convert missing";
    ScratchDir dir;
    const std::string sharpPath = dir.path("sharp.jpg");
    std::ofstream(sharpPath, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    const auto blurred = makeJpeg(dir, "blurred.jpg", sharpPath + " -gaussian-blur 0x2");
    ASSERT_FALSE(blurred.empty());
    const ZQImageFile sharpFrame = CLiveViewUnpacker::unpackLiveViewFrame(toBytes(jpeg), false);
    const ZQImageFile blurredFrame = CLiveViewUnpacker::unpackLiveViewFrame(toBytes(blurred), false);
    ASSERT_TRUE(sharpFrame.isCreated());
    ASSERT_TRUE(blurredFrame.isCreated());
    for (int sensitivity : {0, 1}) {
        SCOPED_TRACE(sensitivity);
        const PeakingShares sharp = peakingShares(sharpFrame, sensitivity);
        const PeakingShares soft = peakingShares(blurredFrame, sensitivity);
        EXPECT_LE(soft.whole, 0.5);
        EXPECT_LE(soft.subject, 1.5);
        EXPECT_GE(sharp.whole, 8 * soft.whole);
    }
}

// Every pixel of the paint is either the highlight over its own grey or its boosted self,
// for any highlight colour and boost: ((255 - h) * g8 + h * 256) >> 8 with g8 the mean of
// its three samples, or min(255, v << boost).
TEST(LiveViewAnalysis, PaintIsHighlightOverGreyOrBoost)
{
    // Sharp steps between bands of many levels, so that the edges are highlighted.
    const ZQImageFile picture = solidImage(240, 160, [](int x, int y) {
        const int v = ((x / 40) % 2 ? 225 : 20) + (y % 7) * 3;
        return std::array<uint8_t, 3>{uint8_t(v), uint8_t(v * 9 / 10), uint8_t(v * 4 / 5 + x % 5)};
    });
    struct Case
    {
        uint8_t r, g, b;
        int boost;
    };
    const Case cases[] = {{0, 0, 255, 0}, {255, 128, 0, 1}, {10, 20, 30, 3}, {0, 0, 0, 9}, {255, 255, 255, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.r) * 1000000 + int(c.g) * 1000 + c.b);
        CLiveViewUnpacker unpacker;
        unpacker.setEnableDetectFocus(true);
        unpacker.setBrightnessBoost(c.boost);
        unpacker.setFocusHighlightColor(c.r, c.g, c.b);
        ZQImageFile target = picture.copy();
        unpacker.detectFocusAndBoostBrightness(picture.zqImage(), target.zqImage());
        uint32_t lit = 0;
        uint32_t wrong = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const uint8_t* o = picture.scanline(y) + 3 * x;
                const uint8_t* t = target.scanline(y) + 3 * x;
                const int g8 = (o[0] + o[1] + o[2]) / 3;
                const int h[3] = {c.r, c.g, c.b};
                bool isLit = true;
                bool isBoosted = true;
                for (int i = 0; i < 3; ++i) {
                    isLit = isLit && t[i] == (((255 - h[i]) * g8 + h[i] * 256) >> 8);
                    isBoosted = isBoosted && t[i] == std::min(255, int(int64_t(o[i]) << c.boost));
                }
                lit += isLit && !isBoosted;
                wrong += !isLit && !isBoosted;
            }
        EXPECT_EQ(wrong, 0u);
        EXPECT_GT(lit, 0u);
        EXPECT_LE(lit, unpacker.highlightedPixels());
    }
}

// FNV-1a over every row's pixel bytes, whatever the pixel format: a fingerprint of the
// analysis' exact output.
uint64_t fingerprintOf(const ZQImageFile& image)
{
    uint64_t h = 1469598103934665603ull;
    const size_t rowBytes = size_t(image.width()) * size_t(image.bytesPerPixel());
    for (int y = 0; y < image.height(); ++y) {
        const uint8_t* row = image.scanline(y);
        for (size_t i = 0; i < rowBytes; ++i)
            h = (h ^ row[i]) * 1099511628211ull;
    }
    return h;
}

// The analysis' rows are worked in vector lanes, pieces and bands with scalar tails; its
// output is pinned pixel for pixel on frames whose widths and heights fall on either side
// of those steps, with each setting that picks another path. Two frames run through one
// decoder, so the second also sees the running average and the adaptive threshold.
TEST(LiveViewAnalysis, OutputIsExactOnOddSizesAndSettings)
{
    struct Case
    {
        int width, height;
        int sensitivity, boost;
        uint32_t averaging;
        uint8_t r, g, b;
        uint64_t first, second;
        uint32_t highlighted;
    };
    const Case cases[] = {
        {1, 1, CLiveViewUnpacker::fpsNormal, 9, 0, 0, 0, 255, 7727384552373182794ull, 7727384552373182794ull, 0},
        {2, 3, CLiveViewUnpacker::fpsLow, 1, 0, 255, 0, 0, 4653879102540024281ull, 2763452540948409259ull, 0},
        {7, 5, CLiveViewUnpacker::fpsHigh, 2, 1, 0, 255, 0, 4774281601281987313ull, 10443428612404617442ull, 0},
        {17, 33, CLiveViewUnpacker::fpsLow, 0, 2, 10, 20, 30, 4723666666091977190ull, 5767463390014168244ull, 0},
        {63, 31, CLiveViewUnpacker::fpsAdaptive, 1, 3, 0, 0, 255, 11013140865483465080ull, 17806515883476648194ull, 0},
        {65, 66, CLiveViewUnpacker::fpsNormal, 0, 0, 255, 128, 0, 3418293915556338519ull, 16663454197258847533ull, 0},
        {129, 97, CLiveViewUnpacker::fpsLow, 1, 1, 255, 255, 255, 11220006771006386097ull, 6024630147399094179ull, 53},
        {250, 141, CLiveViewUnpacker::fpsAdaptive, 0, 0, 0, 0, 255, 5262283242068645001ull, 6891604316403546707ull, 17},
        {333, 200, CLiveViewUnpacker::fpsNormal, 1, 2, 0, 0, 0, 9320611413024696653ull, 8853937201320469259ull, 1326},
        // A single row and a single column long enough for a tap a side.
        {301, 1, CLiveViewUnpacker::fpsLow, 1, 1, 0, 255, 0, 5184539120818541279ull, 2447065469610684100ull, 15},
        {1, 301, CLiveViewUnpacker::fpsLow, 2, 0, 255, 0, 255, 3795637539738030269ull, 7259885100658759263ull, 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // Bands of strong and weak edges, a ramp, a soft blob and noise.
        const auto frame = [&](int shift) {
            uint32_t noise = uint32_t(c.width * 7919 + c.height + shift);
            return solidImage(c.width, c.height, [&](int x, int y) {
                noise = noise * 1664525u + 1013904223u;
                const int band = ((x + shift) / 9 + y / 13) % 3;
                const int blob = std::max(0, 90 - std::abs(x - c.width / 2) - std::abs(y - c.height / 2));
                const int v = std::clamp((band == 0 ? 30 : band == 1 ? 200 : 120) + (x * 40) / std::max(1, c.width) +
                                             blob / 3 + int(noise >> 28),
                                         0, 255);
                return std::array<uint8_t, 3>{uint8_t(v), uint8_t(std::min(255, v + int(noise >> 29))),
                                              uint8_t(255 - v / 2)};
            });
        };
        CLiveViewUnpacker unpacker;
        unpacker.setEnableDetectFocus(true);
        unpacker.setFocusSensitivity(c.sensitivity);
        unpacker.setBrightnessBoost(c.boost);
        unpacker.setAveraging(c.averaging);
        unpacker.setFocusHighlightColor(c.r, c.g, c.b);
        const auto one = unpacker.analyseImage(frame(0), CLiveViewUnpacker::ikLiveView, CLiveViewUnpacker::kRotationNone);
        EXPECT_EQ(fingerprintOf(one.image), c.first);
        const auto two = unpacker.analyseImage(frame(4), CLiveViewUnpacker::ikLiveView, CLiveViewUnpacker::kRotationNone);
        EXPECT_EQ(fingerprintOf(two.image), c.second);
        EXPECT_EQ(unpacker.highlightedPixels(), c.highlighted);
    }
}

// The peaking and paint alone, pinned byte for byte where most of the frame is marked
// (dense fine texture with sharp edges), on every pixel format path: 8-bit RGB, 8-bit
// pixels of four bytes and 16-bit samples through the image's colour access. Each case
// runs the analysis three times on one decoder, so the adaptive threshold moves.
TEST(LiveViewAnalysis, PeakingPaintIsExactOnDenseMarksAndEveryFormat)
{
    struct Case
    {
        int channels, bytesPerSample;
        int width, height;
        int sensitivity, boost;
        uint8_t r, g, b;
        uint64_t fingerprint;
        uint32_t highlighted;
    };
    const Case cases[] = {
        {3, 1, 301, 203, CLiveViewUnpacker::fpsLow, 0, 0, 0, 255, 4238567683842207807ull, 122199},
        {3, 1, 301, 203, CLiveViewUnpacker::fpsNormal, 1, 255, 128, 0, 2485954539515151446ull, 121647},
        {3, 1, 256, 130, CLiveViewUnpacker::fpsHigh, 3, 10, 20, 30, 1603036024924413037ull, 1113},
        {3, 1, 257, 129, CLiveViewUnpacker::fpsAdaptive, 2, 255, 255, 255, 15437016877004286250ull, 65729},
        {3, 1, 640, 7, CLiveViewUnpacker::fpsNormal, 9, 0, 255, 0, 7119204489378327355ull, 8982},
        {4, 1, 199, 121, CLiveViewUnpacker::fpsNormal, 1, 0, 0, 255, 6833948104825528694ull, 44052},
        {4, 1, 130, 67, CLiveViewUnpacker::fpsAdaptive, 0, 255, 0, 0, 3966751674968707846ull, 519},
        {3, 2, 151, 97, CLiveViewUnpacker::fpsNormal, 1, 0, 0, 255, 9436605297739077698ull, 8271},
        {3, 2, 98, 65, CLiveViewUnpacker::fpsLow, 0, 40, 80, 120, 6773530092959317939ull, 2544},
        // Three taps a side in the fine averaging: a larger side over about 1170 pixels.
        {3, 1, 1283, 12, CLiveViewUnpacker::fpsNormal, 1, 255, 0, 0, 7661083859716969583ull, 31314},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + "x" + std::to_string(c.bytesPerSample) + " " +
                     std::to_string(c.width) + "x" + std::to_string(c.height));
        IMAGEPARAM param;
        param.width = c.width;
        param.height = c.height;
        param.channels = c.channels;
        param.bytesPerSample = c.bytesPerSample;
        ZQImageFile picture;
        ASSERT_EQ(picture.create(param), 0);
        // Checks of three sizes with noise, sharp on the left, a gentle ramp on the right.
        uint32_t noise = uint32_t(c.width * 31 + c.height);
        for (int y = 0; y < c.height; ++y) {
            uint8_t* row = picture.scanline(y);
            for (int x = 0; x < c.width; ++x) {
                noise = noise * 1664525u + 1013904223u;
                const int cell = x < c.width * 2 / 3 ? ((x / 2 + y / 3) % 2) * 150 + ((x / 7 + y / 5) % 2) * 60
                                                     : (x * 255) / c.width;
                const int v = std::clamp(cell + int(noise >> 27), 0, 255);
                const int samples[4] = {v, 255 - v / 3, (v * 3) / 4, 200};
                for (int i = 0; i < c.channels; ++i) {
                    if (c.bytesPerSample == 1) {
                        row[x * c.channels + i] = uint8_t(samples[i]);
                    } else {
                        const uint16_t s = uint16_t(samples[i] * 257 + int(noise >> 30));
                        std::memcpy(row + 2 * (x * c.channels + i), &s, 2);
                    }
                }
            }
        }
        CLiveViewUnpacker unpacker;
        unpacker.setEnableDetectFocus(true);
        unpacker.setFocusSensitivity(c.sensitivity);
        unpacker.setBrightnessBoost(c.boost);
        unpacker.setFocusHighlightColor(c.r, c.g, c.b);
        uint64_t h = 0;
        uint32_t highlighted = 0;
        for (int round = 0; round < 3; ++round) {
            ZQImageFile target = picture.copy();
            unpacker.detectFocusAndBoostBrightness(picture.zqImage(), target.zqImage());
            h = h * 31 + fingerprintOf(target);
            highlighted += unpacker.highlightedPixels();
        }
        EXPECT_EQ(h, c.fingerprint);
        EXPECT_EQ(highlighted, c.highlighted);
        EXPECT_GT(highlighted, 0u);
    }
}

// The real camera frame's peaking and paint, pinned byte for byte for each sensitivity;
// then the whole analysis as live view runs it, running average, peaking and boost
// together: the frame, then a darker copy of it, so that the second picture is the average
// of two different frames.
TEST(LiveViewAnalysis, PeakingPaintIsExactOnRealCameraFrame)
{
    const auto jpeg = canonFrameJpeg();
    if (jpeg.empty())
        GTEST_SKIP() << "shared camera recordings absent (QR_SHARED_DIR)";
    const ZQImageFile frame = CLiveViewUnpacker::unpackLiveViewFrame(toBytes(jpeg), false);
    ASSERT_TRUE(frame.isCreated());
    struct Case
    {
        int sensitivity, boost;
        uint64_t fingerprint;
        uint32_t highlighted;
    };
    const Case cases[] = {
        {CLiveViewUnpacker::fpsLow, 1, 7704655359703744760ull, 82080},
        {CLiveViewUnpacker::fpsNormal, 0, 7087371308530313185ull, 33349},
        {CLiveViewUnpacker::fpsHigh, 2, 11855840970692640634ull, 7478},
        {CLiveViewUnpacker::fpsAdaptive, 1, 192382459231589538ull, 35722},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sensitivity);
        CLiveViewUnpacker unpacker;
        unpacker.setEnableDetectFocus(true);
        unpacker.setFocusSensitivity(c.sensitivity);
        unpacker.setBrightnessBoost(c.boost);
        unpacker.setFocusHighlightColor(255, 0, 0);
        ZQImageFile target = frame.copy();
        unpacker.detectFocusAndBoostBrightness(frame.zqImage(), target.zqImage());
        EXPECT_EQ(fingerprintOf(target), c.fingerprint);
        EXPECT_EQ(unpacker.highlightedPixels(), c.highlighted);
    }
    ZQImageFile darker = frame.copy();
    for (int y = 0; y < darker.height(); ++y) {
        uint8_t* row = darker.scanline(y);
        for (int i = 0; i < 3 * darker.width(); ++i)
            row[i] = uint8_t(row[i] * 3 / 4);
    }
    struct AnalysisCase
    {
        int sensitivity, boost;
        uint32_t averaging;
        uint64_t first, second;
        uint32_t firstHighlighted, secondHighlighted;
    };
    const AnalysisCase analysisCases[] = {
        {CLiveViewUnpacker::fpsNormal, 1, 1, 16470577658001848993ull, 4532900716285330528ull, 33349, 26490},
        {CLiveViewUnpacker::fpsLow, 2, 3, 8329300344036116123ull, 6602060724858642440ull, 82080, 80107},
        {CLiveViewUnpacker::fpsAdaptive, 0, 2, 5318212709974613534ull, 7916726024008236462ull, 35722, 31969},
    };
    for (const AnalysisCase& c : analysisCases) {
        SCOPED_TRACE("analysis " + std::to_string(c.sensitivity));
        CLiveViewUnpacker unpacker;
        unpacker.setAveraging(c.averaging);
        unpacker.setEnableDetectFocus(true);
        unpacker.setFocusSensitivity(c.sensitivity);
        unpacker.setBrightnessBoost(c.boost);
        unpacker.setFocusHighlightColor(255, 0, 255);
        const auto one =
            unpacker.analyseImage(frame.copy(), CLiveViewUnpacker::ikLiveView, CLiveViewUnpacker::kRotationNone);
        EXPECT_EQ(fingerprintOf(one.image), c.first);
        EXPECT_EQ(unpacker.highlightedPixels(), c.firstHighlighted);
        const auto two =
            unpacker.analyseImage(darker.copy(), CLiveViewUnpacker::ikLiveView, CLiveViewUnpacker::kRotationNone);
        EXPECT_EQ(fingerprintOf(two.image), c.second);
        EXPECT_EQ(unpacker.highlightedPixels(), c.secondHighlighted);
    }
}

TEST(LiveViewAnalysis, AdaptiveThresholdFollowsHighlightedShare)
{
    CLiveViewUnpacker unpacker;
    unpacker.setEnableDetectFocus(true);
    unpacker.setFocusSensitivity(CLiveViewUnpacker::fpsAdaptive);
    // The smoothing radii are shares of the picture's larger side: sizes as in live view.
    const int side = 400;
    const ZQImageFile flat = solidImage(side, side, [](int, int) { return std::array<uint8_t, 3>{90, 90, 90}; });
    int expected = 256;
    for (int pass = 0; pass < 16; ++pass) {
        ZQImageFile target = flat.copy();
        unpacker.detectFocusAndBoostBrightness(flat.zqImage(), target.zqImage());
        expected = std::max(128, expected - 10);
        EXPECT_EQ(unpacker.adaptiveThreshold(), expected);
    }
    const ZQImageFile busy =
        solidImage(side, side, [](int x, int y) { return ((x + y) % 2) ? std::array<uint8_t, 3>{255, 255, 255} : std::array<uint8_t, 3>{0, 0, 0}; });
    ZQImageFile target = busy.copy();
    unpacker.detectFocusAndBoostBrightness(busy.zqImage(), target.zqImage());
    ASSERT_GT(unpacker.highlightedPixels(), uint32_t(side * side / 10));
    for (int pass = 0; pass < 3; ++pass) {
        target = busy.copy();
        unpacker.detectFocusAndBoostBrightness(busy.zqImage(), target.zqImage());
        EXPECT_EQ(unpacker.adaptiveThreshold(), 128 + 10 * (pass + 1)) << "pass " << pass;
    }
}

TEST(LiveViewAnalysis, HistogramCountsPixels)
{
    const ZQImageFile image = solidImage(40, 20, [](int x, int y) {
        return std::array<uint8_t, 3>{uint8_t(x * 6), uint8_t(y * 12), uint8_t((x + y) % 3 == 0 ? 255 : 17)};
    });
    CLiveViewUnpacker unpacker;
    const auto histogram = unpacker.createHistogram(image);
    ASSERT_TRUE(histogram);
    ASSERT_EQ(histogram->BinCount(), 256);
    // The library spreads the 16-bit scale over its bins.
    auto bin = [](int v8) { return int(int64_t(255) * (v8 * 256) / 65535); };
    std::vector<std::array<uint32_t, 3>> counts(256, {0, 0, 0});
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) {
            ++counts[bin(x * 6)][0];
            ++counts[bin(y * 12)][1];
            ++counts[bin((x + y) % 3 == 0 ? 255 : 17)][2];
        }
    for (int b = 0; b < 256; ++b)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(histogram->Count(b, c), counts[b][c]) << "bin " << b << " channel " << c;
    unpacker.setEnableCreateHistogram(false);
    EXPECT_FALSE(unpacker.createHistogram(image));
}

namespace {

// Raw live-view frames and JPEG pictures told apart by their width.
struct SlotFixture
{
    SlotFixture()
    {
        for (int w : {16, 24, 32, 40})
            raw[w] = toBytes(rawFrame(w, 12, 11, uint32_t(w)));
        ok = haveTools();
        for (int w : {48, 56, 64})
            if (ok)
                jpeg[w] = toBytes(makeJpeg(dir, std::to_string(w) + ".jpg", "-size " + std::to_string(w) + "x8 xc:gray"));
    }
    ScratchDir dir;
    bool ok = false;
    std::map<int, CByteArray> raw;
    std::map<int, CByteArray> jpeg;
};

} // namespace

TEST(LiveViewWorker, NewestFrameWinsAndPendingPicturesHoldOffFrames)
{
    SlotFixture f;
    if (!f.ok)
        GTEST_SKIP() << "convert missing";
    CLiveViewUnpacker unpacker;
    WorkerProbe probe(unpacker);

    // The worker is held inside the signal of the first frame while more arrive.
    probe.hold();
    unpacker.liveViewFrame(f.raw[16], CLiveViewUnpacker::kRotationNone, 1);
    ASSERT_TRUE(probe.waitFor(1));
    unpacker.liveViewFrame(f.raw[24], CLiveViewUnpacker::kRotationNone, 1);
    unpacker.liveViewFrame(f.raw[32], CLiveViewUnpacker::kRotationNone, 1);
    probe.release();
    ASSERT_TRUE(probe.waitFor(2));
    EXPECT_EQ(kindsAndWidths(unpacker), (std::vector<std::pair<uint32_t, int>>{{0, 32}}));

    // A pending fast preview keeps a later frame out.
    probe.hold();
    unpacker.liveViewFrame(f.raw[16], CLiveViewUnpacker::kRotationNone, 1);
    ASSERT_TRUE(probe.waitFor(3));
    unpacker.fastPreviewImage(f.jpeg[48]);
    unpacker.liveViewFrame(f.raw[40], CLiveViewUnpacker::kRotationNone, 1);
    probe.release();
    ASSERT_TRUE(probe.waitFor(4));
    EXPECT_EQ(kindsAndWidths(unpacker), (std::vector<std::pair<uint32_t, int>>{{0, 16}, {1, 48}}));

    // So does a pending review image.
    probe.hold();
    unpacker.liveViewFrame(f.raw[24], CLiveViewUnpacker::kRotationNone, 1);
    ASSERT_TRUE(probe.waitFor(5));
    unpacker.reviewImage(f.jpeg[56]);
    unpacker.liveViewFrame(f.raw[40], CLiveViewUnpacker::kRotationNone, 1);
    probe.release();
    ASSERT_TRUE(probe.waitFor(6));
    EXPECT_EQ(kindsAndWidths(unpacker), (std::vector<std::pair<uint32_t, int>>{{1, 48}, {0, 24}, {2, 56}}));

    // A further frame moves the live-view record to the end.
    unpacker.liveViewFrame(f.raw[32], CLiveViewUnpacker::kRotationNone, 1);
    ASSERT_TRUE(probe.waitFor(7));
    EXPECT_EQ(kindsAndWidths(unpacker), (std::vector<std::pair<uint32_t, int>>{{1, 48}, {2, 56}, {0, 32}}));
}

TEST(LiveViewWorker, PausedDisabledAndUndecodableInputs)
{
    SlotFixture f;
    if (!f.ok)
        GTEST_SKIP() << "convert missing";
    CLiveViewUnpacker unpacker;
    WorkerProbe probe(unpacker);

    // Paused: frames are dropped, previews still decoded.
    unpacker.setLvUnpackingPaused(true);
    unpacker.liveViewFrame(f.raw[16], CLiveViewUnpacker::kRotationNone, 1);
    unpacker.fastPreviewImage(f.jpeg[48]);
    ASSERT_TRUE(probe.waitFor(1));
    EXPECT_EQ(kindsAndWidths(unpacker), (std::vector<std::pair<uint32_t, int>>{{1, 48}}));
    unpacker.setLvUnpackingPaused(false);

    // Disabled: nothing is taken.
    unpacker.setUnpackingDisabled(true);
    unpacker.fastPreviewImage(f.jpeg[56]);
    unpacker.reviewImage(f.jpeg[56]);
    unpacker.liveViewFrame(f.raw[16], CLiveViewUnpacker::kRotationNone, 1);
    unpacker.setUnpackingDisabled(false);

    // Undecodable and truncated frames make no record; the next good picture does.
    const std::vector<uint8_t> garbage(64, 0x33);
    unpacker.liveViewFrame(toBytes(garbage), CLiveViewUnpacker::kRotationNone, 0);
    auto shortRaw = rawFrame(640, 480, 100, 3);
    unpacker.liveViewFrame(toBytes(shortRaw), CLiveViewUnpacker::kRotationNone, 1);
    unpacker.liveViewFrame(CByteArray(), CLiveViewUnpacker::kRotationNone, 1);
    unpacker.reviewImage(f.jpeg[64]);
    ASSERT_TRUE(probe.waitFor(2));
    EXPECT_EQ(probe.created(), 2);
    EXPECT_EQ(kindsAndWidths(unpacker), (std::vector<std::pair<uint32_t, int>>{{1, 48}, {2, 64}}));
}

// The camera core's root tells whether the application is in the background; while it
// is, previews and review images are dropped and live-view frames still decoded.
TEST(LiveViewWorker, BackgroundOfTheCameraCoreDropsPreviewsAndReviewImages)
{
    SlotFixture f;
    if (!f.ok)
        GTEST_SKIP() << "convert missing";
    struct RootGuard
    {
        ~RootGuard() { CCamSkeleton::destroy(); }
    } guard;
    const auto root = CCamSkeleton::create(nullptr);
    CLiveViewUnpacker unpacker;
    WorkerProbe probe(unpacker);

    root->moveBackground();
    EXPECT_TRUE(CLiveViewUnpacker::applicationInBackground());
    unpacker.fastPreviewImage(f.jpeg[48]);
    unpacker.reviewImage(f.jpeg[56]);
    unpacker.liveViewFrame(f.raw[16], CLiveViewUnpacker::kRotationNone, 1);
    ASSERT_TRUE(probe.waitFor(1));
    EXPECT_EQ(kindsAndWidths(unpacker), (std::vector<std::pair<uint32_t, int>>{{0, 16}}));

    root->moveForeground();
    EXPECT_FALSE(CLiveViewUnpacker::applicationInBackground());
    unpacker.fastPreviewImage(f.jpeg[48]);
    ASSERT_TRUE(probe.waitFor(2));
    unpacker.reviewImage(f.jpeg[56]);
    ASSERT_TRUE(probe.waitFor(3));
    EXPECT_EQ(kindsAndWidths(unpacker), (std::vector<std::pair<uint32_t, int>>{{0, 16}, {1, 48}, {2, 56}}));
    EXPECT_EQ(probe.created(), 3);
}

// The root publishes its preferences signal from its construction: a decoder made before
// the core starts its work follows the preference pages too.
TEST(LiveViewWorker, DecoderMadeBeforeTheCoreStartsHearsPreferenceChanges)
{
    struct RootGuard
    {
        ~RootGuard() { CCamSkeleton::destroy(); }
    } guard;
    const auto root = CCamSkeleton::create(nullptr);
    CSettings settings(true);
    settings.setValue("Preferences/General/ReviewTime", ZQVariant(4));
    CLiveViewUnpacker unpacker(&settings);
    EXPECT_TRUE(unpacker.reviewEnabled());
    settings.setValue("Preferences/General/ReviewTime", ZQVariant(0));
    root->preferencesChanged();
    EXPECT_FALSE(unpacker.reviewEnabled());
}

TEST(LiveViewWorker, AveragingAndPeakingRunOnFrames)
{
    CLiveViewUnpacker unpacker;
    WorkerProbe probe(unpacker);
    unpacker.setAveraging(1);
    unpacker.setEnableDetectFocus(true);
    std::vector<uint8_t> dark = rawFrame(16, 12, 11, 1);
    std::vector<uint8_t> bright = dark;
    for (size_t i = 28; i < dark.size(); ++i) {
        dark[i] = (i % 2) ? 20 : 0;    // Y 20, no chroma
        bright[i] = (i % 2) ? 220 : 0; // Y 220
    }
    unpacker.liveViewFrame(toBytes(dark), CLiveViewUnpacker::kRotationNone, 1);
    ASSERT_TRUE(probe.waitFor(1));
    unpacker.liveViewFrame(toBytes(bright), CLiveViewUnpacker::kRotationNone, 1);
    ASSERT_TRUE(probe.waitFor(2));
    std::lock_guard<CMutex> guard(unpacker.mutexImages());
    ASSERT_EQ(unpacker.images().size(), 1u);
    const auto& record = unpacker.images().front();
    EXPECT_TRUE(record.histogram);
    // Half of the new frame over the old average; a flat picture has nothing in focus.
    EXPECT_EQ(record.image.scanline(5)[4], 120);
}

TEST(LiveViewWorker, DeliveryFromManyThreadsStress)
{
    auto unpacker = std::make_shared<CLiveViewUnpacker>();
    WorkerProbe probe(*unpacker);
    unpacker->setEnableDetectFocus(true);
    unpacker->setBrightnessBoost(1);
    std::atomic<bool> go{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            const CByteArray frame = toBytes(rawFrame(32 + 8 * t, 24, 21, uint32_t(t)));
            for (int i = 0; i < 300 && go.load(); ++i) {
                unpacker->liveViewFrame(frame, CLiveViewUnpacker::kRotationNone, 1);
                if (i % 50 == 0) {
                    unpacker->setAveraging(uint32_t(i / 50) % 4);
                    unpacker->clearAveragingBuffer();
                    unpacker->setLiveViewZoom(i, CPointx<int>(t, i));
                }
            }
        });
    ASSERT_TRUE(probe.waitFor(1));
    for (auto& thread : threads)
        thread.join();
    {
        std::lock_guard<CMutex> guard(unpacker->mutexImages());
        EXPECT_LE(unpacker->images().size(), 1u);
    }
    // Ending the decoder waits for the pass in progress and no more.
    unpacker->deinit();
    unpacker->deinit();
}
