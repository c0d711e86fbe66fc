// The thumbnail cache against real JPEGs made by ImageMagick: the second showing of a folder
// comes from the cache files without a decode, a file rewritten in place gets a new
// thumbnail (also at the same size, told by its modification time), and the "PBCA" reader
// refuses every cut or lying file without reading past its end (AddressSanitizer watches
// the reads); frames however close together age textures; files that give no thumbnail
// show the unreadable mark.

#include "sources/cpb_imagecache.h"
#include "sources/cpb_thumbnailmaker.h"
#include "sources/loaders/cpb_ds_loaderfile.h"

#include "core/capplication.h"
#include "io/cmemorydevice.h"
#include "render/cgraphiccontext.h"
#include "texturesystem/ctexturesystem.h"

#include "../../../libzqgui/tests/support/fakeproviders.h"
#include "support/sourcetest.h"
#include "support/tickuntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <algorithm>
#include <sys/stat.h>

namespace {

using Info = CPB_DS_LoaderAbstract::BaseImageInfo;

constexpr auto kHang = std::chrono::seconds(60);
// A wait for the cache's threads ends once they have stood still this long.
constexpr int kStallSeconds = 30;

// The folder loader, counting the thumbnails it decodes.
class CountingLoader : public CPB_DS_LoaderFile
{
public:
    ~CountingLoader() override { stopThread(); }
    std::atomic<int> decodes{0};

protected:
    ZQImageFile realLoadThumbnail(const std::shared_ptr<CPB_DS_Item>& item, const LoadParams& params) override
    {
        ++decodes;
        return CPB_DS_LoaderFile::realLoadThumbnail(item, params);
    }
};

CPixelBuffer pattern(int width, int height, int channels)
{
    CPixelBuffer image;
    image.create(width, height, channels * 8, channels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * channels; ++x)
            image.scanline(y)[x] = uint8_t(x * 7 + y * 13);
    return image;
}

CByteArray recordOf(const CPixelBuffer& image, const Info& info)
{
    CByteArray bytes;
    CMemoryDevice device(&bytes);
    EXPECT_TRUE(CPB_ImageCache::writeRecord(device, image, info));
    return bytes;
}

CPixelBuffer readBack(const CByteArray& bytes, Info& info)
{
    // A copy of exactly these bytes: a read past them is a heap overflow.
    CByteArray exact(bytes.getData(), bytes.getSize());
    CMemoryDevice device(&exact);
    return CPB_ImageCache::readRecord(device, info);
}

void putLe32(CByteArray& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.data()[at + size_t(i)] = uint8_t(value >> (8 * i));
}

class ImageCache : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(folder.path().empty());
        app.setCommonPath(CString(folder.path().c_str()));
        std::filesystem::create_directories(folder / "photos");
    }

    std::string cacheDir() const { return folder.path() + "/cache"; }

    size_t cacheFiles() const
    {
        std::error_code ec;
        size_t n = 0;
        for (auto it = std::filesystem::directory_iterator(cacheDir(), ec); !ec && it != std::filesystem::directory_iterator(); ++it)
            ++n;
        return n;
    }

    std::shared_ptr<CPB_DS_Item> itemFor(const std::string& path, uint32_t id)
    {
        auto item = std::make_shared<CPB_DS_Item>();
        item->setItemId(id);
        item->setPath(CString(path.c_str()));
        item->setName(CString(std::filesystem::path(path).filename().c_str()));
        item->setLoader(loader);
        return item;
    }

    // Asks for every item's thumbnail until each texture is ready, as the grid's frames do:
    // a request that gives false waits for the next "saved" signal, or for the next frame (a
    // request the loader folded into the work of an older version of the file is asked
    // again, as the grid asks on every frame).
    bool showAll(CPB_ImageCache& cache, CGraphicContext& gc, const std::vector<std::shared_ptr<CPB_DS_Item>>& items)
    {
        CPB_DS_LoaderAbstract::LoadParams params;
        // Asked again after each thumbnail saved, for as long as the cache's threads work.
        int seen = 0;
        return qrtest::tickWhileThreadsProgress(
            [&] {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return saved != seen; });
            },
            [&] {
                {
                    std::lock_guard<std::mutex> guard(mutex);
                    seen = saved;
                }
                bool all = true;
                for (const auto& item : items)
                    all = cache.requestThumbnail(gc, item, params) && all;
                return all;
            },
            kStallSeconds);
    }

    CSlot watch(CPB_ImageCache& cache)
    {
        return cache.signalThumbnailSaved().connect([this] {
            std::lock_guard<std::mutex> guard(mutex);
            ++saved;
            changed.notify_all();
        });
    }

    gallerytest::TreeFolder folder;
    CApplication app;
    std::shared_ptr<CountingLoader> loader = [] {
        auto l = std::make_shared<CountingLoader>();
        l->init();
        return l;
    }();
    FakeCalls calls;
    std::mutex mutex;
    std::condition_variable changed;
    int saved = 0;
};

} // namespace

TEST_F(ImageCache, ASecondShowingComesFromTheCacheFilesWithoutADecode)
{
    std::vector<std::shared_ptr<CPB_DS_Item>> items;
    const int sizes[][2] = {{1200, 800}, {800, 1200}, {640, 480}, {2400, 1600}, {200, 150}};
    for (int i = 0; i < 5; ++i) {
        const std::string path = folder / ("photos/p" + std::to_string(i) + ".jpg");
        ASSERT_FALSE(gallerytest::makeJpeg(path, sizes[i][0], sizes[i][1]).empty()) << "ImageMagick's convert";
        items.push_back(itemFor(path, 1000 + uint32_t(i)));
    }
    CPB_ImageCache cache;
    CSlot slot = watch(cache);
    {
        CGraphicContext gc{std::make_shared<FakeGcProvider>(&calls)};
        ASSERT_TRUE(showAll(cache, gc, items));
        EXPECT_EQ(loader->decodes.load(), 5);
        for (int i = 0; i < 5; ++i) {
            const auto place = cache.thumbnailTexture(gc, 1000 + uint32_t(i));
            ASSERT_TRUE(place);
            const int w = place->rect.width();
            const int h = place->rect.height();
            EXPECT_EQ(std::max(w, h), std::min(300, std::max(sizes[i][0], sizes[i][1])));
            const Info info = cache.imageInfo(1000 + uint32_t(i));
            EXPECT_EQ(int(info.width), w);
            EXPECT_EQ(int(info.height), h);
        }
    }
    // The folder shown again in a fresh context: every texture is made from its file at once.
    CGraphicContext again{std::make_shared<FakeGcProvider>(&calls)};
    CPB_DS_LoaderAbstract::LoadParams params;
    for (const auto& item : items) {
        EXPECT_TRUE(cache.requestThumbnail(again, item, params));
        EXPECT_TRUE(cache.imageInCache(item->itemId()));
    }
    EXPECT_EQ(loader->decodes.load(), 5);
}

// Damaged files (a JPEG cut short, one with markers over its middle) and a picture too large
// to decode whole (a PNG that is 16000 x 16000 pixels) each show the unreadable mark as their tile's picture, not an empty
// tile; the mark is kept like a thumbnail, so each file is read once, not at every frame.
TEST_F(ImageCache, UnreadableFilesShowTheMark)
{
    const std::string whole = folder / "photos/whole.jpg";
    ASSERT_FALSE(gallerytest::makeJpeg(whole, 1200, 800).empty()) << "ImageMagick's convert";
    const std::string jpeg = gallerytest::readBytes(whole);
    const std::string cut = folder / "photos/cut.jpg";
    ASSERT_TRUE(gallerytest::writeBytes(cut, jpeg.substr(0, jpeg.size() / 3)));
    // Whole, but with end-of-image markers over a stretch of its middle.
    std::string scrambled = jpeg;
    for (size_t i = scrambled.size() / 2; i + 1 < scrambled.size() && i < scrambled.size() / 2 + 2048; i += 2) {
        scrambled[i] = char(0xFF);
        scrambled[i + 1] = char(0xD9);
    }
    const std::string broken = folder / "photos/scrambled.jpg";
    ASSERT_TRUE(gallerytest::writeBytes(broken, scrambled));
    std::filesystem::remove(whole);
    // A real PNG of that size, grey, written row by row by Python's zlib.
    const std::string huge = folder / "photos/huge.png";
    const char* script =
        "import sys, zlib, struct\n"
        "w = h = 16000\n"
        "def chunk(kind, data):\n"
        "    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))\n"
        "z = zlib.compressobj(1)\n"
        "row = bytes(1) + bytes([128]) * w\n"
        "idat = b''.join(z.compress(row) for _ in range(h)) + z.flush()\n"
        "open(sys.argv[1], 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 0, 0, 0, 0))"
        " + chunk(b'IDAT', idat) + chunk(b'IEND', b''))\n";
    ASSERT_TRUE(gallerytest::runProgram("python3", {"-c", script, huge})) << "python3 could not write the PNG";
    const std::vector<std::shared_ptr<CPB_DS_Item>> items = {itemFor(cut, 501), itemFor(huge, 502), itemFor(broken, 503)};
    CPB_ImageCache cache;
    CSlot slot = watch(cache);
    CGraphicContext gc{std::make_shared<FakeGcProvider>(&calls)};
    ASSERT_TRUE(showAll(cache, gc, items)) << "a tile stays without a picture";
    const CPixelBuffer mark = CPixelBuffer(CPB_ThumbnailMaker::unreadableMark(CPB_ImageCache::kUnreadableMarkSide)).convertToGlFormat();
    ASSERT_FALSE(mark.isEmpty());
    for (const auto& item : items) {
        SCOPED_TRACE(item->path().toStdString());
        const auto place = cache.thumbnailTexture(gc, item->itemId());
        ASSERT_TRUE(place);
        EXPECT_EQ(place->rect.width(), CPB_ImageCache::kUnreadableMarkSide);
        Info info;
        const CPixelBuffer shown =
            cache.loadImageFromCache(CPB_ImageCache::fileName(item->itemId(), loader->versionStamp(item)), info);
        ASSERT_EQ(shown.size(), mark.size());
        ASSERT_EQ(shown.bytesPerLine(), mark.bytesPerLine());
        EXPECT_EQ(std::memcmp(shown.data().getData(), mark.data().getData(), mark.data().getSize()), 0);
    }
    for (int frame = 0; frame < 3; ++frame)
        ASSERT_TRUE(showAll(cache, gc, items));
    EXPECT_EQ(loader->decodes.load(), 3);
}

namespace {

// A cache whose frames run on a clock of the test's.
class ClockedCache : public CPB_ImageCache
{
public:
    std::chrono::steady_clock::time_point fakeNow = std::chrono::steady_clock::now();

protected:
    std::chrono::steady_clock::time_point now() const override { return fakeNow; }
};

} // namespace

// Frames far less than a millisecond apart still age a texture nobody asks for again: it
// goes once the time unasked adds up to the lifetime, and not before.
TEST_F(ImageCache, FramesFasterThanAMillisecondStillAgeTextures)
{
    const std::string path = folder / "photos/p.jpg";
    ASSERT_FALSE(gallerytest::makeJpeg(path, 640, 480).empty()) << "ImageMagick's convert";
    const std::shared_ptr<CPB_DS_Item> item = itemFor(path, 2000);
    ClockedCache cache;
    CSlot slot = watch(cache);
    CGraphicContext gc{std::make_shared<FakeGcProvider>(&calls)};
    // The clock starts here and stands still while the thumbnail is made.
    cache.onUpdate(gc);
    ASSERT_TRUE(showAll(cache, gc, {item}));
    const auto step = std::chrono::microseconds(250);
    const struct
    {
        int ms;
        bool loaded;
    } checkpoints[] = {{1000, true}, {int(CPB_ImageCache::kTextureLifetimeMs) - 10, true},
                       {int(CPB_ImageCache::kTextureLifetimeMs) + 10, false}};
    std::chrono::microseconds passed(0);
    for (const auto& c : checkpoints) {
        while (passed < std::chrono::milliseconds(c.ms)) {
            cache.fakeNow += step;
            passed += step;
            cache.onUpdate(gc);
        }
        EXPECT_EQ(cache.thumbnailTexture(gc, 2000).has_value(), c.loaded) << c.ms << " ms";
    }
}

namespace {

// The folder loader, making each thumbnail only once the test lets that item through.
class GatedLoader : public CPB_DS_LoaderFile
{
public:
    ~GatedLoader() override { stopThread(); }
    void let(uint32_t id)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_let.insert(id);
        m_changed.notify_all();
    }

protected:
    ZQImageFile realLoadThumbnail(const std::shared_ptr<CPB_DS_Item>& item, const LoadParams& params) override
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_changed.wait_for(lock, kHang, [&] { return m_let.count(item->itemId()) != 0; }))
                return ZQImageFile();
        }
        return CPB_DS_LoaderFile::realLoadThumbnail(item, params);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::set<uint32_t> m_let;
};

} // namespace

// Thumbnails arriving one by one for a screen of tiles would each redraw the whole window.
// A frame for them is due once as many have arrived since the last pass began as that pass
// found missing (the screen may be complete), or once the pace has passed since that
// frame; a pass that missed nothing holds nothing back.
TEST_F(ImageCache, AFrameForNewThumbnailsIsDueWhenTheScreenMayBeCompleteOrThePaceHasPassed)
{
    auto gated = std::make_shared<GatedLoader>();
    gated->init();
    std::vector<std::shared_ptr<CPB_DS_Item>> items;
    for (uint32_t i = 0; i < 3; ++i) {
        const std::string path = folder / ("photos/g" + std::to_string(i) + ".jpg");
        ASSERT_FALSE(gallerytest::makeJpeg(path, 640, 480).empty()) << "ImageMagick's convert";
        items.push_back(itemFor(path, 3000 + i));
        items.back()->setLoader(gated);
    }
    ClockedCache cache;
    CSlot slot = watch(cache);
    CGraphicContext gc{std::make_shared<FakeGcProvider>(&calls)};
    const auto waitForSaved = [&](int count) {
        const auto savedEnough = [&] {
            std::lock_guard<std::mutex> guard(mutex);
            return saved >= count;
        };
        return qrtest::tickWhileThreadsProgress(
            [&] {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return saved >= count; });
            },
            savedEnough, kStallSeconds);
    };
    cache.onUpdate(gc);
    EXPECT_TRUE(cache.thumbnailFrameDue()) << "a pass that missed nothing";
    // A pass that finds all three missing, drawn at `drawn`.
    CPB_DS_LoaderAbstract::LoadParams params;
    for (const auto& item : items)
        EXPECT_FALSE(cache.requestThumbnail(gc, item, params));
    cache.onUpdate(gc);
    const auto drawn = cache.fakeNow;
    const auto pace = std::chrono::microseconds(int64_t(CPB_ImageCache::kThumbnailFramePaceMs * 1000.0f));
    const auto justBefore = drawn + pace - std::chrono::milliseconds(1);
    EXPECT_FALSE(cache.thumbnailFrameDue()) << "nothing arrived yet";
    gated->let(3000);
    ASSERT_TRUE(waitForSaved(1));
    const struct
    {
        std::chrono::steady_clock::time_point at;
        bool due;
    } oneOfThree[] = {{drawn, false}, {justBefore, false}, {drawn + pace, true}};
    for (const auto& c : oneOfThree) {
        cache.fakeNow = c.at;
        EXPECT_EQ(cache.thumbnailFrameDue(), c.due)
            << "one of three arrived, " << std::chrono::duration_cast<std::chrono::milliseconds>(c.at - drawn).count()
            << " ms after the frame";
    }
    gated->let(3001);
    gated->let(3002);
    ASSERT_TRUE(waitForSaved(3));
    cache.fakeNow = drawn;
    EXPECT_TRUE(cache.thumbnailFrameDue()) << "all three arrived: the screen may be complete";
    // The next pass shows all three and misses nothing: due at once again.
    for (const auto& item : items)
        EXPECT_TRUE(cache.requestThumbnail(gc, item, params));
    cache.onUpdate(gc);
    EXPECT_TRUE(cache.thumbnailFrameDue());
}

// The same path and so the same id, a different picture written over the file: at another
// size, and at the same size and inode, where only the modification time tells the new
// picture from the old one. (The shorter JPEG is padded after its end marker, which decoders
// ignore; the time is set well apart, so that a coarse file-system clock cannot hide it.)
TEST_F(ImageCache, AFileRewrittenInPlaceGetsANewThumbnail)
{
    struct Case
    {
        const char* name;
        uint32_t id;
        bool sameSize;
    };
    for (const Case& c : {Case{"another size", 77, false}, Case{"the same size, a later time", 78, true}}) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / ("photos/same" + std::to_string(c.id) + ".jpg");
        const std::string other = folder / ("photos/other" + std::to_string(c.id) + ".jpg");
        ASSERT_FALSE(gallerytest::makeJpeg(path, 900, 600).empty());
        ASSERT_FALSE(gallerytest::makeJpeg(other, 400, 800).empty());
        std::string first = gallerytest::readBytes(path);
        std::string second = gallerytest::readBytes(other);
        if (c.sameSize) {
            const size_t length = std::max(first.size(), second.size());
            first.resize(length, '\0');
            second.resize(length, '\0');
            ASSERT_TRUE(gallerytest::writeBytes(path, first));
        }
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);

        const auto item = itemFor(path, c.id);
        CPB_ImageCache cache;
        CSlot slot = watch(cache);
        CGraphicContext gc{std::make_shared<FakeGcProvider>(&calls)};
        const int decodes = loader->decodes.load();
        ASSERT_TRUE(showAll(cache, gc, {item}));
        ASSERT_TRUE(cache.thumbnailTexture(gc, c.id));
        EXPECT_EQ(cache.thumbnailTexture(gc, c.id)->rect.width(), 300);

        ASSERT_TRUE(gallerytest::writeBytes(path, second));
        if (c.sameSize) {
            const timespec times[2] = {before.st_atim, {before.st_mtim.tv_sec + 10, before.st_mtim.tv_nsec}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
            struct stat after {};
            ASSERT_EQ(::stat(path.c_str(), &after), 0);
            ASSERT_EQ(after.st_size, before.st_size);
            ASSERT_EQ(after.st_ino, before.st_ino);
        }
        CPB_DS_LoaderAbstract::LoadParams params;
        EXPECT_FALSE(cache.requestThumbnail(gc, item, params)) << "the old picture's texture was shown";
        ASSERT_TRUE(showAll(cache, gc, {item}));
        EXPECT_EQ(loader->decodes.load() - decodes, 2);
        const auto place = cache.thumbnailTexture(gc, c.id);
        ASSERT_TRUE(place);
        EXPECT_EQ(place->rect.width(), 150);
        EXPECT_EQ(place->rect.height(), 300);
    }
}

TEST_F(ImageCache, RecordsRoundTripAndTheFolderIsEmptiedByEachCache)
{
    CPB_ImageCache first;
    Info info;
    info.width = 31;
    info.height = 17;
    info.rotation = 270.0f;
    info.filled = true;
    info.flipVertical = true;
    const CPixelBuffer image = pattern(31, 17, 3);
    ASSERT_TRUE(first.saveImageToCache(image, info, CString("42")));
    Info back;
    const CPixelBuffer read = first.loadImageFromCache(CString("42"), back);
    ASSERT_FALSE(read.isEmpty());
    EXPECT_EQ(std::memcmp(read.data().getData(), image.data().getData(), image.data().getSize()), 0);
    EXPECT_EQ(back.width, 31u);
    EXPECT_EQ(back.height, 17u);
    EXPECT_EQ(back.rotation, 270.0f);
    EXPECT_TRUE(back.filled);
    EXPECT_FALSE(back.flipHorizontal);
    EXPECT_TRUE(back.flipVertical);

    EXPECT_FALSE(first.saveImageToCache(image, info, CString()));
    EXPECT_FALSE(first.saveImageToCache(CPixelBuffer(), info, CString("43")));
    EXPECT_EQ(cacheFiles(), 1u); // no temporary file stays behind either
    const Info none = first.imageInfo(12345);
    EXPECT_EQ(none.width, 0u);
    EXPECT_EQ(none.height, 0u);
    EXPECT_EQ(none.rotation, 0.0f);
    EXPECT_FALSE(none.flipHorizontal || none.flipVertical || none.filled);

    CPB_ImageCache second;
    EXPECT_EQ(cacheFiles(), 0u);
}

TEST(ImageCacheRecord, AnOlderVersionCarriesItsPixelRecordRightAfterTheVersion)
{
    const CPixelBuffer image = pattern(5, 4, 4);
    CByteArray older;
    {
        CMemoryDevice device(&older);
        const uint8_t head[8] = {'P', 'B', 'C', 'A', 15, 0, 0, 0};
        device.write(head, 8);
        ASSERT_TRUE(image.save(device));
    }
    Info info;
    info.width = 99;
    const CPixelBuffer read = readBack(older, info);
    ASSERT_FALSE(read.isEmpty());
    EXPECT_EQ(read.width(), 5);
    EXPECT_EQ(info.width, 99u);
    // Laid out like version 16, no pixel record starts at offset 8.
    CByteArray shaped = recordOf(image, Info());
    putLe32(shaped, 4, 15);
    EXPECT_TRUE(readBack(shaped, info).isEmpty());
}

TEST(ImageCacheRecord, ACutFileIsRefusedAtEveryLength)
{
    Info written;
    written.width = 6;
    written.height = 3;
    const CByteArray whole = recordOf(pattern(6, 3, 3), written);
    for (size_t length = 0; length < whole.getSize(); ++length) {
        Info info;
        EXPECT_TRUE(readBack(CByteArray(whole.getData(), length), info).isEmpty()) << "cut at " << length;
        EXPECT_EQ(info.width, 0u) << "cut at " << length;
    }
    Info info;
    EXPECT_FALSE(readBack(whole, info).isEmpty());
}

TEST(ImageCacheRecord, LyingFieldsAreRefused)
{
    // Offsets into the file: 31 is the pixel record's magic; its numbers follow from 39.
    struct Case
    {
        const char* what;
        size_t at;
        uint32_t value;
        bool byte;
    };
    const Case cases[] = {
        {"a filled flag of 2", 28, 2, true},
        {"a flip flag of 7", 29, 7, true},
        {"width beyond its bytes", 39, 1000, false},
        {"height beyond its bytes", 43, 1000, false},
        {"bytes per line beyond its bytes", 51, 1000, false},
        {"bytes per line shorter than a row", 51, 2, false},
        {"a byte count beyond the file", 59, 0x7FFFFFFF, false},
        {"a byte count short of the rows", 59, 10, false},
        {"16 bits per pixel with 3 channels", 47, 16, false},
        {"two channels", 55, 2, false},
    };
    Info written;
    written.width = 6;
    written.height = 3;
    const CByteArray good = recordOf(pattern(6, 3, 3), written);
    for (const Case& c : cases) {
        CByteArray bad(good.getData(), good.getSize());
        if (c.byte)
            bad.data()[c.at] = uint8_t(c.value);
        else
            putLe32(bad, c.at, c.value);
        Info info;
        EXPECT_TRUE(readBack(bad, info).isEmpty()) << c.what;
    }
    // Turns other than quarter turns, and a NaN.
    for (const float rotation : {45.0f, -90.0f, std::numeric_limits<float>::quiet_NaN()}) {
        Info odd = written;
        odd.rotation = rotation;
        Info info;
        EXPECT_TRUE(readBack(recordOf(pattern(6, 3, 3), odd), info).isEmpty()) << rotation;
    }
    // Consistent but too large to upload.
    Info info;
    EXPECT_TRUE(readBack(recordOf(pattern(CPB_ImageCache::kLargestSide + 1, 1, 3), written), info).isEmpty());
}

// Thumbnails of one shape and format share atlas textures, a cell each; other shapes and
// formats get atlases of their own, a picture no cell fits gets none; the last picture to
// leave an atlas unloads it, and an atlas lost with its GL context is forgotten.
TEST(ThumbnailAtlas, CellsAreSharedByShapeAndFormatAndFreedAgain)
{
    FakeCalls calls;
    CGraphicContext gc{std::make_shared<FakeGcProvider>(&calls)};
    const auto picture = [](int w, int h, int channels) {
        CPixelBuffer image;
        image.create(w, h, 8 * channels, channels);
        return image;
    };
    CPB_ThumbnailAtlas atlas;
    // 2048 / 302 = 6 columns, 2048 / 202 = 10 rows: 60 landscape cells an atlas.
    for (uint32_t id = 0; id < 60; ++id)
        ASSERT_TRUE(atlas.add(gc, id, picture(300, 200, 3)));
    EXPECT_EQ(atlas.numAtlases(), 1u);
    const uint32_t first = atlas.find(gc, 0)->texture;
    std::set<std::pair<int, int>> corners;
    for (uint32_t id = 0; id < 60; ++id) {
        const auto place = atlas.find(gc, id);
        ASSERT_TRUE(place);
        EXPECT_EQ(place->texture, first);
        EXPECT_EQ(place->rect.width(), 300);
        EXPECT_EQ(place->rect.height(), 200);
        EXPECT_GE(place->rect.left, 1);
        EXPECT_LE(place->rect.right, CPB_ThumbnailAtlas::kSide - 1);
        EXPECT_LE(place->rect.bottom, CPB_ThumbnailAtlas::kSide - 1);
        corners.insert({place->rect.left, place->rect.top});
    }
    EXPECT_EQ(corners.size(), 60u) << "two pictures share a cell";

    ASSERT_TRUE(atlas.add(gc, 60, picture(300, 200, 3)));
    ASSERT_TRUE(atlas.add(gc, 61, picture(150, 300, 3)));
    ASSERT_TRUE(atlas.add(gc, 62, picture(300, 200, 4)));
    EXPECT_EQ(atlas.numAtlases(), 4u);
    EXPECT_FALSE(atlas.add(gc, 63, picture(400, 100, 3)));
    EXPECT_FALSE(atlas.contains(63));

    // A freed cell is taken again before a new atlas is made; a picture added again under its
    // id leaves its old cell.
    atlas.remove(gc, 5);
    ASSERT_TRUE(atlas.add(gc, 64, picture(200, 150, 3)));
    EXPECT_EQ(atlas.find(gc, 64)->texture, first);
    ASSERT_TRUE(atlas.add(gc, 64, picture(120, 90, 3)));
    EXPECT_EQ(atlas.find(gc, 64)->rect.width(), 120);
    EXPECT_EQ(atlas.numAtlases(), 4u);

    // The last picture leaves: the texture goes.
    const uint32_t second = atlas.find(gc, 60)->texture;
    ASSERT_TRUE(gc.textureSystem().existTextureWithHash(second));
    atlas.remove(gc, 60);
    EXPECT_FALSE(gc.textureSystem().existTextureWithHash(second));
    EXPECT_EQ(atlas.numAtlases(), 3u);

    // The context's textures are reset: the atlas forgets what it held there.
    gc.textureSystem().onResetAllObjects();
    EXPECT_FALSE(atlas.find(gc, 0));
    EXPECT_FALSE(atlas.contains(0));
    ASSERT_TRUE(atlas.add(gc, 0, picture(300, 200, 3)));
    EXPECT_TRUE(gc.textureSystem().existTextureWithHash(atlas.find(gc, 0)->texture));
}
