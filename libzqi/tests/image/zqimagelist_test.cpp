#include "zqhistogram.h"
#include "zqimage.h"
#include "zqimagelist.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace {

constexpr double kTimeout = 360000.0;

uint8_t* bufferOf(ZQImage& image)
{
    if (!image.LockData(ZQDataLock::Read, kTimeout))
        return nullptr;
    uint8_t* p = image.m_data;
    image.UnlockData(ZQDataLock::Read);
    return p;
}

void fillBytes(ZQImage& image, uint8_t value)
{
    ASSERT_TRUE(image.LockData(ZQDataLock::Write, kTimeout));
    for (int y = 0; y < image.m_height; ++y)
        std::memset(image.PixelAddress(0, y), value, static_cast<size_t>(image.m_width) * image.m_pixelSize);
    image.UnlockData(ZQDataLock::Write);
}

// The pool with a limit of the test's choosing, emptied of free blocks before and after.
class PixelPool : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_saved = pool().m_cacheLimit.load();
        drain();
        pool().m_cacheLimit = 64u << 20;
    }
    void TearDown() override
    {
        drain();
        pool().m_cacheLimit = m_saved;
        ZQI_SetPixelAllocatorForTesting(nullptr);
    }
    static ZQImageList& pool() { return ZQIList(); }
    static void drain()
    {
        pool().m_cacheLimit = 0;
        pool().ClearCache();
    }
    static bool inPool(const uint8_t* buffer)
    {
        ZQLockHolder hold(pool().m_lock);
        for (const auto& [size, entry] : pool().m_entries)
            if (entry.image->m_data == buffer)
                return true;
        return false;
    }

private:
    uint64_t m_saved = 0;
};

std::atomic<bool> g_failAllocations{false};

void* failingAllocator(size_t bytes)
{
    return g_failAllocations.load() ? nullptr : std::malloc(bytes);
}

} // namespace

TEST(ZQImageList, CacheLimitFromTheMachine)
{
    struct Case {
        int processors;
        uint64_t megabytes;
        uint64_t limit;
    } cases[] = {
        {4, 2048, 0},           {4, 4095, 0}, {4, 4096, 64ull << 20}, {8, 2048, 32ull << 20},
        {16, 16384, 256ull << 20}, {8, 1000, 15ull << 20}, {1, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZQImageList::CacheLimitFor(c.processors, c.megabytes), c.limit)
            << c.processors << " processors, " << c.megabytes << " MB";
}

TEST_F(PixelPool, ReturnedBufferIsLentAgainCleared)
{
    auto first = std::make_unique<ZQImage>();
    first->Create(100, 50, ZQIDF_RGB8, true);
    EXPECT_EQ(first->m_data, nullptr) << "memory comes with the first lock";
    fillBytes(*first, 0xAB);
    uint8_t* buffer = first->m_data;
    EXPECT_NE(first->m_poolBlock, nullptr);
    EXPECT_FALSE(first->m_ownsData);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % 64, 0u);
    EXPECT_EQ(pool().m_cachedBytes.load(), 0u);
    first.reset();
    EXPECT_EQ(pool().m_cachedBytes.load(), 320u * 50) << "stride 300 padded to 320";
    EXPECT_TRUE(inPool(buffer)) << "the buffer stays in the pool";

    ZQImage second;
    second.Create(100, 50, ZQIDF_RGB8, true);
    EXPECT_EQ(bufferOf(second), buffer);
    EXPECT_EQ(pool().m_cachedBytes.load(), 0u);
    ASSERT_TRUE(second.LockData(ZQDataLock::Read, kTimeout));
    for (int y = 0; y < second.m_height; ++y)
        for (int x = 0; x < second.m_width * 3; ++x)
            ASSERT_EQ(second.PixelAddress(0, y)[x], 0) << "no pixels of the image before";
    second.UnlockData(ZQDataLock::Read);

    // Moving a borrowed buffer hands the block over with it.
    ZQImage moved;
    moved.MoveImage(&second, false);
    EXPECT_EQ(moved.m_data, buffer);
    EXPECT_NE(moved.m_poolBlock, nullptr);
    EXPECT_EQ(second.m_poolBlock, nullptr);
    moved.Done();
    EXPECT_EQ(pool().m_cachedBytes.load(), 320u * 50);
}

TEST_F(PixelPool, ServesRequestsWithinAFifthMore)
{
    // Gray8 rows of width 64 are 64 bytes: sizes are 64 x height.
    const size_t before = pool().m_entries.size();
    auto big = std::make_unique<ZQImage>();
    big->Create(64, 130, ZQIDF_Gray8, true); // 8320 bytes
    uint8_t* bigBuffer = bufferOf(*big);
    big.reset();

    ZQImage tooSmall;
    tooSmall.Create(64, 100, ZQIDF_Gray8, true); // 6400: at most 7680 may serve it
    EXPECT_NE(bufferOf(tooSmall), bigBuffer);
    EXPECT_EQ(pool().m_entries.size(), before + 2);

    ZQImage fits;
    fits.Create(64, 110, ZQIDF_Gray8, true); // 7040: up to 8448 may serve it
    EXPECT_EQ(bufferOf(fits), bigBuffer);
    EXPECT_EQ(fits.m_stride, 64);
}

TEST_F(PixelPool, EvictsOldestFreeBlocksDownToFourFifths)
{
    pool().m_cacheLimit = 3 * 6400; // 80 %: 15360
    std::vector<std::unique_ptr<ZQImage>> images;
    std::vector<uint8_t*> buffers;
    for (int i = 0; i < 5; ++i) {
        images.push_back(std::make_unique<ZQImage>());
        images.back()->Create(64, 100, ZQIDF_Gray8, true);
        buffers.push_back(bufferOf(*images.back()));
    }
    // The oldest (0) stays lent; 1 to 3 return without passing the limit.
    for (int i : {1, 2, 3})
        images[static_cast<size_t>(i)].reset();
    EXPECT_EQ(pool().m_cachedBytes.load(), 19200u);
    images[4].reset(); // 25600 > 19200: the oldest free go until at most 15360 remain
    EXPECT_EQ(pool().m_cachedBytes.load(), 12800u);
    EXPECT_TRUE(inPool(buffers[0])) << "lent blocks survive even when older";
    EXPECT_FALSE(inPool(buffers[1]));
    EXPECT_FALSE(inPool(buffers[2]));
    EXPECT_TRUE(inPool(buffers[3]));
    EXPECT_TRUE(inPool(buffers[4]));
    fillBytes(*images[0], 7); // still its own, usable buffer
}

TEST_F(PixelPool, PoolImageTakesTheRequestersStride)
{
    for (bool policy : {false, true}) {
        SCOPED_TRACE(policy ? "policy set" : "default policy");
        ZQImage image;
        image.SetMemAllocationPolicy(policy);
        image.Create(3, 2, ZQIDF_RGB16, true);
        ASSERT_NE(bufferOf(image), nullptr);
        ASSERT_NE(image.m_poolBlock, nullptr);
        EXPECT_EQ(image.m_stride, policy ? 18 : 64);
        EXPECT_EQ(image.m_poolBlock->m_stride, image.m_stride);
        EXPECT_EQ(image.m_poolBlock->m_memAllocationPolicy, policy);
        image.Done();
        drain();
        pool().m_cacheLimit = 64u << 20;
    }
}

TEST_F(PixelPool, PoolOffGivesPrivateAlignedBuffers)
{
    pool().m_cacheLimit = 0;
    const size_t before = pool().m_entries.size();
    for (ZQI_DataFormat f : {ZQIDF_Gray8, ZQIDF_RGB8, ZQIDF_RGBA16, ZQIDF_RGBAF}) {
        ZQImage image;
        image.Create(33, 7, f, true);
        fillBytes(image, 0x5A);
        EXPECT_EQ(image.m_poolBlock, nullptr);
        EXPECT_TRUE(image.m_ownsData);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(image.m_data) % 64, 0u);
        EXPECT_EQ(image.m_stride % 64, 0);
    }
    EXPECT_EQ(pool().m_entries.size(), before);
}

TEST_F(PixelPool, FailedAllocationIsSeenByEveryCaller)
{
    ZQImage source;
    source.Create(8, 6, ZQIDF_RGB8, true);
    fillBytes(source, 40);
    ZQImage gray;
    gray.Create(8, 6, ZQIDF_Gray16, true);
    fillBytes(gray, 40);
    drain(); // nothing free to lend: every new buffer must be allocated
    ZQI_SetPixelAllocatorForTesting(failingAllocator);
    g_failAllocations = true;
    const size_t entries = pool().m_entries.size();

    for (bool poolOn : {true, false}) {
        SCOPED_TRACE(poolOn ? "pool on" : "pool off");
        pool().m_cacheLimit = poolOn ? (64u << 20) : 0;

        ZQImage image;
        image.Create(8, 6, ZQIDF_RGB8, true);
        EXPECT_FALSE(image.LockData(ZQDataLock::ReadWrite, kTimeout));
        EXPECT_TRUE(image.IsEmpty());
        EXPECT_EQ(image.m_data, nullptr);
        EXPECT_EQ(image.m_readers.load(), 0);
        EXPECT_EQ(image.m_writers.load(), 0);
        EXPECT_EQ(pool().m_entries.size(), entries) << "a block without a buffer never joins the pool";

        image.Create(8, 6, ZQIDF_RGB8, true);
        ZQImageInfo info;
        EXPECT_FALSE(image.FillInfo(&info));
        image.Create(8, 6, ZQIDF_RGB8, true);
        std::stringstream stream;
        EXPECT_FALSE(image.Save(stream, ZQIC_None));
        image.Create(8, 6, ZQIDF_RGB8, true);
        EXPECT_FALSE(image.UpdateCPUCopy());

        ZQImage copy;
        EXPECT_FALSE(copy.CopyImage(&source, ZQIDF_None));
        ZQImage channel;
        EXPECT_FALSE(channel.ExtractChannel(&source, 1, nullptr, false));
        ZQImage blurred;
        EXPECT_FALSE(blurred.Blur(&gray, 2.0f, ZQIBM_TwoDirAveraging, nullptr, -1, 0.0f, nullptr));
        ZQImage drawn;
        drawn.Create(4, 4, ZQIDF_RGB8, true);
        EXPECT_FALSE(drawn.Draw(&source, nullptr, 0, 0, 0.5, 0.5, 1.0, itNearestNeighbour, 0, nullptr));
        ZQImage difference;
        EXPECT_FALSE(difference.CalculateDifference(gray, gray, 0, 0, 1, true, false));
        ZQImage unbuffered;
        unbuffered.Create(8, 6, ZQIDF_RGB8, true);
        ZQHistogram histogram;
        EXPECT_FALSE(histogram.Initialize(&unbuffered, false, 256, 100, false, true));

        std::stringstream saved;
        ASSERT_TRUE(source.Save(saved, ZQIC_None));
        ZQImage loaded;
        EXPECT_FALSE(loaded.Load(saved));

        // The images that did get memory were left as they were.
        EXPECT_EQ(source.m_readers.load() + source.m_writers.load() + gray.m_readers.load() + gray.m_writers.load(), 0);
    }
    g_failAllocations = false;
    ZQImage after;
    after.Create(8, 6, ZQIDF_RGB8, true);
    EXPECT_NE(bufferOf(after), nullptr) << "allocation works again";
}

// Threads create, fill, check and drop images of nearby sizes at once: a lent block is never
// lent twice, and every image sees only its own pixels.
TEST_F(PixelPool, ConcurrentImagesNeverShareABlockStress)
{
    pool().m_cacheLimit = 40 * 6400;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                ZQImage image;
                image.Create(64, 90 + (i + t) % 20, ZQIDF_Gray8, true);
                const uint8_t mark = static_cast<uint8_t>(t * 50 + i % 50 + 1);
                if (!image.LockData(ZQDataLock::ReadWrite, kTimeout)) {
                    ++failures;
                    continue;
                }
                const size_t bytes = static_cast<size_t>(image.m_stride) * image.m_height;
                for (size_t k = 0; k < bytes; ++k)
                    if (image.m_data[k] != 0)
                        ++failures;
                std::memset(image.m_data, mark, bytes);
                std::this_thread::yield();
                for (size_t k = 0; k < bytes; ++k)
                    if (image.m_data[k] != mark)
                        ++failures;
                image.UnlockData(ZQDataLock::ReadWrite);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_LE(pool().m_cachedBytes.load(), pool().m_cacheLimit.load());
}

// A static image still holding a borrowed block at exit gives it back to the pool then: the
// pool is never destroyed before it (the address checker sees any use of a freed pool).
TEST_F(PixelPool, StaticImageReturnsItsBlockAtExit)
{
    static ZQImage s_image;
    s_image.Create(64, 100, ZQIDF_Gray8, true);
    ASSERT_NE(bufferOf(s_image), nullptr);
    EXPECT_NE(s_image.m_poolBlock, nullptr);
}
