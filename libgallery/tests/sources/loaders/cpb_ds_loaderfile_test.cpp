#include "sources/loaders/cpb_ds_loaderfile.h"

#include "support/logcapture.h"
#include "support/sourcetest.h"

#include "zqimagelist.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace {

using Info = CPB_DS_LoaderAbstract::BaseImageInfo;
using Params = CPB_DS_LoaderAbstract::LoadParams;
using gallerytest::TreeFolder;

std::shared_ptr<CPB_DS_Item> fileItem(const std::string& path, uint32_t id = 1)
{
    auto item = std::make_shared<CPB_DS_Item>();
    item->setItemId(id);
    item->setPath(CString(path));
    item->setName(CString(path.substr(path.rfind('/') + 1)));
    return item;
}

// One request's results, waited for on the test thread.
struct Result
{
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool error = false;
    CPixelBuffer pixels;
    Info info;

    Params params()
    {
        Params p;
        p.callbackImageInfo = CCallback<CPixelBuffer, Info>([this](CPixelBuffer buffer, Info i) {
            std::lock_guard<std::mutex> guard(mutex);
            pixels = buffer;
            info = i;
            done = true;
            changed.notify_all();
        });
        p.callbackError = CCallback<>([this] {
            std::lock_guard<std::mutex> guard(mutex);
            error = done = true;
            changed.notify_all();
        });
        return p;
    }
    bool wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [this] { return done; });
    }
};

TEST(FileLoaderParts, FilesArriveInPartsOfOneMebibyte)
{
    TreeFolder folder;
    const uint64_t mib = CPB_DS_LoaderFile::kPartSize;
    struct Case
    {
        uint64_t size;
        std::vector<uint64_t> parts;
    };
    const Case cases[] = {{0, {}}, {1, {1}}, {mib, {mib}}, {mib + 1, {mib, 1}}, {3 * mib - 5, {mib, mib, mib - 5}}};
    auto loader = std::make_shared<CPB_DS_LoaderFile>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::string bytes(c.size, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 131 + i / 7);
        ASSERT_TRUE(gallerytest::writeBytes(folder / "file.bin", bytes));
        const auto item = fileItem(folder / "file.bin");
        std::vector<uint64_t> sizes;
        std::string joined;
        const bool ok = loader->loadFileByParts(item, [&](const FILE_IN_PARTS_DATA& part) {
            EXPECT_EQ(part.partIndex, sizes.size());
            EXPECT_EQ(part.partsCount, c.parts.size());
            EXPECT_EQ(part.item.lock(), item);
            sizes.push_back(part.data.getSize());
            joined.append(static_cast<const char*>(part.data.getData()), part.data.getSize());
        });
        EXPECT_TRUE(ok);
        EXPECT_EQ(sizes, c.parts);
        EXPECT_TRUE(joined == bytes);
    }
    const auto missing = fileItem(folder / "missing.bin");
    EXPECT_FALSE(loader->loadFileByParts(missing, [](const FILE_IN_PARTS_DATA&) {}));
    EXPECT_TRUE(loader->loadFileByParts(missing, {}));
    EXPECT_FALSE(loader->loadFileByParts(nullptr, [](const FILE_IN_PARTS_DATA&) {}));
}

// Pictures with every EXIF orientation, shown upright, match ImageMagick's -auto-orient of
// the same file pixel for pixel; the thumbnails carry the same orientation.
TEST(FileLoaderImages, EveryExifOrientationLoadsUpright)
{
    TreeFolder folder;
    const std::string base = gallerytest::makeJpeg(folder / "base.jpg", 64, 40);
    ASSERT_FALSE(base.empty()) << "ImageMagick's convert is needed";
    auto loader = std::make_shared<CPB_DS_LoaderFile>();
    loader->init();
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const std::string path = folder / ("o" + std::to_string(orientation) + ".jpg");
        ASSERT_TRUE(gallerytest::writeBytes(path, gallerytest::readBytes(base)));
        ASSERT_TRUE(gallerytest::runProgram(
            "exiftool", {"-q", "-overwrite_original", "-n", "-Orientation=" + std::to_string(orientation), path}))
            << "exiftool (libimage-exiftool-perl) is needed";
        const bool turned = orientation >= 5;
        const int width = turned ? 40 : 64;
        const int height = turned ? 64 : 40;
        std::string reference;
        ASSERT_TRUE(gallerytest::runProgram("convert", {path, "-auto-orient", "-depth", "8", "rgb:" + folder / "ref.rgb"}));
        reference = gallerytest::readBytes(folder / "ref.rgb");
        ASSERT_EQ(reference.size(), static_cast<size_t>(width * height * 3));

        Result full;
        const auto item = fileItem(path, static_cast<uint32_t>(orientation));
        Params params = full.params();
        params.sampleSize = 1;
        loader->loadImageForItem(item, params);
        ASSERT_TRUE(full.wait());
        ASSERT_FALSE(full.error);
        const ZQImageFile upright = CPB_DS_LoaderAbstract::uprightImage(full.pixels.toZqImage(), full.info);
        ASSERT_TRUE(upright.isCreated());
        ASSERT_EQ(upright.width(), width);
        ASSERT_EQ(upright.height(), height);
        ASSERT_EQ(upright.numChannels(), 3);
        size_t differing = 0;
        for (int y = 0; y < height; ++y) {
            const uint8_t* row = upright.scanline(y);
            for (int i = 0; i < width * 3; ++i)
                differing += row[i] != static_cast<uint8_t>(reference[static_cast<size_t>(y * width * 3 + i)]);
        }
        EXPECT_EQ(differing, 0u);

        Result thumb;
        const auto thumbItem = fileItem(path, 100 + orientation);
        loader->requestThumbnail(thumbItem, thumb.params());
        ASSERT_TRUE(thumb.wait());
        ASSERT_FALSE(thumb.error);
        EXPECT_EQ(thumb.info.rotation, full.info.rotation);
        EXPECT_EQ(thumb.info.flipHorizontal, full.info.flipHorizontal);
        EXPECT_EQ(thumb.info.flipVertical, full.info.flipVertical);
    }
}

namespace {

// The pixel buffers images allocate while it is in place, with the pool off, so that every
// buffer is a new allocation.
class RecordedPixelAllocations
{
public:
    RecordedPixelAllocations() : m_poolLimit(ZQIList().m_cacheLimit.load())
    {
        ZQIList().m_cacheLimit = 0;
        ZQI_SetPixelAllocatorForTesting(allocate);
    }
    ~RecordedPixelAllocations()
    {
        ZQI_SetPixelAllocatorForTesting(nullptr);
        ZQIList().m_cacheLimit = m_poolLimit;
        std::lock_guard<std::mutex> guard(mutex());
        blocks().clear();
    }
    // True when `size` bytes from `p` lie inside one recorded allocation.
    static bool inside(const void* p, size_t size)
    {
        const auto* at = static_cast<const char*>(p);
        std::lock_guard<std::mutex> guard(mutex());
        for (const auto& [start, bytes] : blocks())
            if (at >= start && at + size <= start + bytes)
                return true;
        return false;
    }

private:
    static void* allocate(size_t bytes)
    {
        void* p = std::malloc(bytes);
        std::lock_guard<std::mutex> guard(mutex());
        blocks().emplace_back(static_cast<const char*>(p), bytes);
        return p;
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::pair<const char*, size_t>>& blocks()
    {
        static std::vector<std::pair<const char*, size_t>> b;
        return b;
    }
    uint64_t m_poolLimit;
};

} // namespace

// A real JPEG's decode reaches the callback in the decoder's own buffer, not in a copy.
TEST(FileLoaderImages, ALoadedPhotoIsHandedOnInTheDecodersOwnBuffer)
{
    TreeFolder folder;
    const std::string path = gallerytest::makeJpeg(folder / "photo.jpg", 96, 64);
    ASSERT_FALSE(path.empty()) << "ImageMagick's convert is needed";
    auto loader = std::make_shared<CPB_DS_LoaderFile>();
    loader->init();
    const RecordedPixelAllocations allocations;
    Result full;
    Params params = full.params();
    params.sampleSize = 1;
    const auto item = fileItem(path);
    loader->loadImageForItem(item, params);
    ASSERT_TRUE(full.wait());
    ASSERT_FALSE(full.error);
    ASSERT_EQ(full.pixels.width(), 96);
    ASSERT_EQ(full.pixels.height(), 64);
    const size_t bytes = size_t(full.pixels.bytesPerLine()) * 64;
    EXPECT_TRUE(RecordedPixelAllocations::inside(full.pixels.data().getData(), bytes))
        << "the decoded picture was copied on its way";
}

TEST(FileLoaderImages, ThumbnailsStayWithinThreeHundredPixels)
{
    TreeFolder folder;
    // Without an EXIF thumbnail a JPEG's thumbnail is the picture at 1/8.
    struct Case
    {
        int width;
        int height;
        int thumbWidth;
        int thumbHeight;
    };
    const Case cases[] = {{2400, 1600, 300, 200}, {2408, 1600, 300, 199}};
    auto loader = std::make_shared<CPB_DS_LoaderFile>();
    loader->init();
    uint32_t id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const std::string path = gallerytest::makeJpeg(folder / ("t" + std::to_string(c.width) + ".jpg"), c.width, c.height);
        ASSERT_FALSE(path.empty());
        // The resized thumbnail has no metadata of its own: the orientation comes from the file.
        ASSERT_TRUE(gallerytest::runProgram("exiftool", {"-q", "-overwrite_original", "-n", "-Orientation=6", path}));
        Result result;
        const auto item = fileItem(path, id++);
        loader->requestThumbnail(item, result.params());
        ASSERT_TRUE(result.wait());
        ASSERT_FALSE(result.error);
        EXPECT_EQ(result.pixels.width(), c.thumbWidth);
        EXPECT_EQ(result.pixels.height(), c.thumbHeight);
        EXPECT_EQ(result.info.rotation, 90.0f);
    }
}

TEST(FileLoaderImages, MissingAndBrokenFilesEndInErrors)
{
    TreeFolder folder;
    const std::string good = gallerytest::makeJpeg(folder / "good.jpg", 64, 48);
    ASSERT_FALSE(good.empty());
    const std::string bytes = gallerytest::readBytes(good);
    ASSERT_TRUE(gallerytest::writeBytes(folder / "empty.jpg", ""));
    ASSERT_TRUE(gallerytest::writeBytes(folder / "garbage.jpg", "\xFF\xD8\xFF garbage"));
    auto loader = std::make_shared<CPB_DS_LoaderFile>();
    loader->init();
    uint32_t id = 1;
    for (const std::string name : {"missing.jpg", "empty.jpg", "garbage.jpg"}) {
        SCOPED_TRACE(name);
        LogCapture log;
        Result image;
        const auto item = fileItem(folder / name, id++);
        loader->loadImageForItem(item, image.params());
        ASSERT_TRUE(image.wait());
        EXPECT_TRUE(image.error);
        if (name != std::string("missing.jpg")) { // an unreadable file fails without a message
            EXPECT_TRUE(log.contains("Error loading image:" + (folder / name)));
        }
        Result thumb;
        const auto thumbItem = fileItem(folder / name, id++);
        loader->requestThumbnail(thumbItem, thumb.params());
        ASSERT_TRUE(thumb.wait());
        EXPECT_TRUE(thumb.error);
        EXPECT_TRUE(log.contains("error loading thumbnail from image:" + (folder / name)));
    }
}

} // namespace
