#include "sources/cpb_ds_loaderabstract.h"

#include "sources/cpb_datasourceabstract.h"

#include "cexiv.h"
#include "core/tickpace.h"
#include "core/zqvariant.h"
#include "zqimage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

using Info = CPB_DS_LoaderAbstract::BaseImageInfo;
using Params = CPB_DS_LoaderAbstract::LoadParams;

constexpr auto kHang = std::chrono::seconds(60);

// Set once; waited for with a time-out.
struct Latch
{
    void set()
    {
        std::lock_guard<std::mutex> guard(mutex);
        done = true;
        changed.notify_all();
    }
    bool wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [this] { return done; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
};

// A loader whose loads block on "gated" items until the test opens them, and which records
// what it served; items whose id is 666 fail to load.
class ScriptedLoader : public CPB_DS_LoaderAbstract
{
public:
    ~ScriptedLoader() override
    {
        stopThread();
        if (destroyed)
            destroyed->set();
    }

    void gate(uint32_t id)
    {
        std::lock_guard<std::mutex> guard(mutex);
        gates.insert(id);
    }
    void open(uint32_t id)
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            gates.erase(id);
        }
        changed.notify_all();
    }
    // Waits until the load of `id` has begun.
    bool waitEntered(uint32_t id)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kHang, [&] { return entered.count(id) != 0; });
    }

    struct Latch* destroyed = nullptr;
    std::vector<std::pair<uint32_t, bool>> served; // id, thumbnail
    int threads = 1;

protected:
    int workerThreads() const override { return threads; }
    ZQImageFile realLoadImage(const std::shared_ptr<CPB_DS_Item>& item, const Params&, Info&) override
    {
        return serve(item, false);
    }
    ZQImageFile realLoadThumbnail(const std::shared_ptr<CPB_DS_Item>& item, const Params&) override
    {
        return serve(item, true);
    }

private:
    ZQImageFile serve(const std::shared_ptr<CPB_DS_Item>& item, bool thumbnail)
    {
        std::unique_lock<std::mutex> lock(mutex);
        served.emplace_back(item->itemId(), thumbnail);
        entered.insert(item->itemId());
        changed.notify_all();
        changed.wait_for(lock, kHang, [&] { return gates.count(item->itemId()) == 0; });
        // As the file loader does: a thumbnail whose tile left the screen is given up.
        if (thumbnail && !thumbnailStillWanted(item->itemId()))
            return ZQImageFile();
        if (item->itemId() == 666)
            return ZQImageFile();
        auto image = std::make_shared<ZQImage>();
        image->Create(8, 6, ZQIDF_RGB8, true);
        image->FillRectangle(ZQRectT<int>(), ZQColor::GetGray());
        return ZQImageFile(image);
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::set<uint32_t> gates;
    std::set<uint32_t> entered;
};

std::shared_ptr<CPB_DS_Item> makeItem(uint32_t id)
{
    auto item = std::make_shared<CPB_DS_Item>();
    item->setItemId(id);
    item->setName(CString("item") + CString(id));
    return item;
}

// Counts the callbacks of one request and lets the test wait for them.
struct Calls
{
    std::mutex mutex;
    std::condition_variable changed;
    int images = 0;
    int infos = 0;
    int errors = 0;
    Info info;
    CPixelBuffer pixels;

    Params params()
    {
        Params p;
        p.callbackImage = CCallback<CPixelBuffer>([this](CPixelBuffer buffer) {
            std::lock_guard<std::mutex> guard(mutex);
            ++images;
            pixels = buffer;
            changed.notify_all();
        });
        p.callbackImageInfo = CCallback<CPixelBuffer, Info>([this](CPixelBuffer, Info i) {
            std::lock_guard<std::mutex> guard(mutex);
            ++infos;
            info = i;
            changed.notify_all();
        });
        p.callbackError = CCallback<>([this] {
            std::lock_guard<std::mutex> guard(mutex);
            ++errors;
            changed.notify_all();
        });
        return p;
    }
    bool waitDone()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kHang, [&] { return infos + errors > 0; });
    }
    int total()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return images + infos + errors;
    }
};

TEST(LoaderQueue, ThumbnailRequestsAreQueuedOncePerItem)
{
    auto loader = std::make_shared<ScriptedLoader>();
    loader->init();
    const auto gateItem = makeItem(1);
    const auto a = makeItem(2);
    const auto sentinel = makeItem(3);
    Calls gateCalls, gateAgain, first, second, last;
    loader->gate(1);
    loader->requestThumbnail(gateItem, gateCalls.params());
    ASSERT_TRUE(loader->waitEntered(1));
    loader->requestThumbnail(gateItem, gateAgain.params()); // its thumbnail is being loaded now
    loader->requestThumbnail(a, first.params());
    loader->requestThumbnail(a, second.params()); // one is queued already
    loader->requestThumbnail(sentinel, last.params());
    loader->open(1);
    ASSERT_TRUE(last.waitDone());
    EXPECT_EQ(gateCalls.total(), 2);
    EXPECT_EQ(gateAgain.total(), 0);
    EXPECT_EQ(first.total(), 2);
    EXPECT_EQ(second.total(), 0);
    // Once its load has ended, the item's thumbnail can be asked for again.
    Calls again;
    loader->requestThumbnail(gateItem, again.params());
    ASSERT_TRUE(again.waitDone());
    EXPECT_EQ(again.images, 1);
}

TEST(LoaderQueue, FullImageGoesBeforeEverythingQueued)
{
    auto loader = std::make_shared<ScriptedLoader>();
    loader->init();
    Calls gateCalls, thumbA, imageX, imageB, thumbB, thumbD;
    const auto gateItem = makeItem(1);
    const auto a = makeItem(2), x = makeItem(3), b = makeItem(4), dItem = makeItem(5);
    loader->gate(1);
    loader->requestThumbnail(gateItem, gateCalls.params());
    ASSERT_TRUE(loader->waitEntered(1));
    loader->requestThumbnail(a, thumbA.params());
    loader->loadImageForItem(x, imageX.params());
    loader->loadImageForItem(b, imageB.params());   // replaces x's request
    loader->requestThumbnail(b, thumbB.params());   // b has a queued (full-image) request
    loader->requestThumbnail(dItem, thumbD.params()); // after the full image
    loader->open(1);
    ASSERT_TRUE(thumbD.waitDone());
    EXPECT_EQ(thumbA.total(), 0);
    EXPECT_EQ(imageX.total(), 0);
    EXPECT_EQ(thumbB.total(), 0);
    EXPECT_EQ(imageB.images, 1);
    EXPECT_EQ(imageB.infos, 1);
    const std::vector<std::pair<uint32_t, bool>> expected{{1, true}, {4, false}, {5, true}};
    EXPECT_EQ(loader->served, expected);
}

TEST(LoaderQueue, GoneItemsAndFailuresCallWhatTheyShould)
{
    auto loader = std::make_shared<ScriptedLoader>();
    loader->init();
    Calls gateCalls, gone, failingThumb, failingImage, after;
    auto gateItem = makeItem(1);
    auto goneItem = makeItem(2);
    loader->gate(1);
    loader->requestThumbnail(gateItem, gateCalls.params());
    ASSERT_TRUE(loader->waitEntered(1));
    loader->requestThumbnail(goneItem, gone.params());
    goneItem.reset(); // the queue holds it weakly
    const auto failingItem = makeItem(666);
    loader->requestThumbnail(failingItem, failingThumb.params());
    loader->open(1);
    ASSERT_TRUE(failingThumb.waitDone());
    EXPECT_EQ(gone.total(), 0);
    EXPECT_EQ(failingThumb.errors, 1);
    EXPECT_EQ(failingThumb.images + failingThumb.infos, 0);

    const auto failing = makeItem(666);
    loader->loadImageForItem(failing, failingImage.params());
    ASSERT_TRUE(failingImage.waitDone());
    EXPECT_EQ(failingImage.errors, 1);
    EXPECT_EQ(failingImage.images + failingImage.infos, 0);
    EXPECT_FALSE(loader->loadFileByParts(failing, [](const FILE_IN_PARTS_DATA&) {}));
    // A null item does nothing at all.
    loader->requestThumbnail(nullptr, after.params());
    loader->loadImageForItem(nullptr, after.params());
    EXPECT_FALSE(loader->loadImageForItemImmediatly(nullptr, after.params()).isCreated());
    EXPECT_TRUE(loader->loadThumbnail(nullptr, after.params()).isEmpty());
    EXPECT_EQ(after.total(), 0);
}

TEST(LoaderQueue, ImmediateLoadRunsOnTheCallerWithoutCallbacks)
{
    auto loader = std::make_shared<ScriptedLoader>();
    loader->init();
    Calls calls;
    const ZQImageFile image = loader->loadImageForItemImmediatly(makeItem(7), calls.params());
    EXPECT_TRUE(image.isCreated());
    EXPECT_EQ(calls.total(), 0);
}

TEST(LoaderQueue, LastOwnerLettingGoDuringALoadEndsTheThreadCleanly)
{
    auto loader = std::make_shared<ScriptedLoader>();
    Latch destroyed;
    loader->destroyed = &destroyed;
    loader->init();
    Calls running, queued;
    const auto gateItem = makeItem(1);
    const auto other = makeItem(2);
    loader->gate(1);
    loader->requestThumbnail(gateItem, running.params());
    ASSERT_TRUE(loader->waitEntered(1));
    loader->requestThumbnail(other, queued.params());
    ScriptedLoader* raw = loader.get();
    loader.reset(); // the loader thread holds it while it serves
    raw->open(1);
    ASSERT_TRUE(destroyed.wait());
    EXPECT_EQ(running.images, 1); // the running load ends, callbacks included
    EXPECT_EQ(queued.total(), 0);
}

TEST(LoaderThumbnail, BlackMarginsAreCroppedAndTheInfoTellsTheCroppedSize)
{
    class BarsLoader : public CPB_DS_LoaderAbstract
    {
    public:
        ~BarsLoader() override { stopThread(); }

    protected:
        ZQImageFile realLoadImage(const std::shared_ptr<CPB_DS_Item>&, const Params&, Info&) override { return {}; }
        ZQImageFile realLoadThumbnail(const std::shared_ptr<CPB_DS_Item>&, const Params&) override
        {
            auto image = std::make_shared<ZQImage>();
            image->Create(40, 30, ZQIDF_RGB8, true);
            image->FillRectangle(ZQRectT<int>(), ZQColor::GetBlack());
            image->FillRectangle(ZQRectT<int>(0, 5, 40, 25), ZQColor::GetGray());
            ZQImageFile file(image);
            CMetadata metadata;
            metadata.setTag(CString("Exif.Image.Orientation"), ZQVariant(6), CExiv::etUnsignedShort);
            file.setMetadata(metadata);
            return file;
        }
    };
    auto loader = std::make_shared<BarsLoader>();
    Calls calls;
    const CPixelBuffer pixels = loader->loadThumbnail(makeItem(1), calls.params());
    EXPECT_EQ(pixels.width(), 40);
    EXPECT_EQ(pixels.height(), 20);
    EXPECT_EQ(calls.info.width, 40u);
    EXPECT_EQ(calls.info.height, 20u);
    EXPECT_EQ(calls.info.rotation, 90.0f); // the metadata survive the crop
    EXPECT_FALSE(calls.info.filled);
}

TEST(LoaderOrientation, EveryExifOrientationIsAFlipThenAClockwiseTurn)
{
    struct Case
    {
        int orientation;
        bool flipH;
        bool flipV;
        float rotation;
    };
    const Case cases[] = {{0, false, false, 0},   {1, false, false, 0},  {2, true, false, 0},
                          {3, false, false, 180}, {4, false, true, 0},   {5, true, false, 270},
                          {6, false, false, 90},  {7, true, false, 90},  {8, false, false, 270},
                          {9, false, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        ZQImageFile file(std::make_shared<ZQImage>());
        file.zqImage()->Create(6, 4, ZQIDF_RGB8, true);
        CMetadata metadata;
        if (c.orientation) {
            ASSERT_TRUE(metadata.setTag(CString("Exif.Image.Orientation"), ZQVariant(c.orientation),
                                        CExiv::etUnsignedShort));
        }
        file.setMetadata(metadata);
        const Info info = CPB_DS_LoaderAbstract::makeAdditionalInfo(file);
        EXPECT_EQ(info.flipHorizontal, c.flipH);
        EXPECT_EQ(info.flipVertical, c.flipV);
        EXPECT_EQ(info.rotation, c.rotation);
        EXPECT_EQ(info.width, 6u);
        EXPECT_EQ(info.height, 4u);
    }
}

} // namespace

namespace {

// Tiles 1 to `count` of a grid and a one-thread scripted loader they ask for thumbnails.
struct GridPasses
{
    explicit GridPasses(uint32_t count)
    {
        loader->init();
        for (uint32_t id = 1; id <= count; ++id)
            items.push_back(makeItem(id));
    }
    // Tile `id` asks for its thumbnail in drawing pass `pass`.
    void ask(uint32_t id, uint64_t pass)
    {
        Params params = calls[id].params();
        params.drawPass = pass;
        loader->requestThumbnail(items[id - 1], params);
    }
    std::map<uint32_t, Calls> calls;
    std::vector<std::shared_ptr<CPB_DS_Item>> items;
    // Last, so its threads end before what their callbacks touch goes.
    std::shared_ptr<ScriptedLoader> loader = std::make_shared<ScriptedLoader>();
};

} // namespace

// The grid asks for the thumbnails of the tiles on screen in every drawing pass: a newer
// pass's tiles go first, in the order asked, and a tile that neither the newest pass nor the
// one before asked for has left the screen and is dropped without a callback.
TEST(LoaderQueue, TilesOnScreenGoFirstAndTilesScrolledPastAreDropped)
{
    GridPasses grid(8);
    grid.loader->gate(1);
    grid.ask(1, 1); // keeps the thread busy while the passes below queue their tiles
    ASSERT_TRUE(grid.loader->waitEntered(1));
    grid.ask(2, 1);
    grid.ask(3, 1);
    grid.ask(4, 2);
    grid.ask(3, 2); // still on screen: moves to the end of pass 2
    grid.ask(5, 2);
    grid.ask(6, 3); // pass 3 drops what only pass 1 asked for: tile 2
    grid.ask(5, 3);
    grid.ask(7, 0); // outside any pass: after the passes' tiles, never dropped
    grid.ask(8, 3);
    grid.loader->open(1);
    ASSERT_TRUE(grid.calls[7].waitDone());
    const std::vector<std::pair<uint32_t, bool>> expected{{1, true}, {6, true}, {5, true}, {8, true},
                                                          {4, true}, {3, true}, {7, true}};
    EXPECT_EQ(grid.loader->served, expected);
    EXPECT_EQ(grid.calls[2].total(), 0);
    EXPECT_EQ(grid.calls[3].images, 1);
}

// A thumbnail being made stays wanted while the newest pass or the one before asked for it
// (a tile still on screen is asked for again by every pass); once neither did, its tile has
// left the screen and the load may be given up, which calls nothing, as a dropped request.
TEST(LoaderQueue, AThumbnailBeingMadeIsGivenUpOnceItsTileLeftTheScreen)
{
    GridPasses grid(4);
    grid.loader->gate(1);
    grid.ask(1, 1);
    ASSERT_TRUE(grid.loader->waitEntered(1));
    EXPECT_TRUE(grid.loader->thumbnailStillWanted(1));
    grid.ask(2, 2);
    EXPECT_TRUE(grid.loader->thumbnailStillWanted(1)) << "asked for by the pass before";
    grid.ask(1, 3);
    grid.ask(3, 3);
    EXPECT_TRUE(grid.loader->thumbnailStillWanted(1)) << "asked for again while being made";
    grid.ask(4, 5);
    EXPECT_FALSE(grid.loader->thumbnailStillWanted(1)) << "scrolled past";
    EXPECT_TRUE(grid.loader->thumbnailStillWanted(4)) << "not being made";
    grid.loader->open(1);
    ASSERT_TRUE(grid.calls[4].waitDone());
    EXPECT_EQ(grid.calls[1].total(), 0);
    const std::vector<std::pair<uint32_t, bool>> expected{{1, true}, {4, true}};
    EXPECT_EQ(grid.loader->served, expected);
}

// Once a pass has ended, every tile on screen has asked for its thumbnail in it: what the
// pass before asked for and this one did not has left the screen, queued or being made, even
// though no newer pass has begun (the window draws the next frame only when something
// changes). Without the end, those would be made while the screen's own wait.
TEST(LoaderQueue, APassThatEndedDropsWhatItDidNotAskFor)
{
    GridPasses grid(5);
    grid.loader->gate(1);
    grid.ask(1, 1);
    ASSERT_TRUE(grid.loader->waitEntered(1));
    grid.ask(2, 1);
    grid.ask(3, 2);
    grid.ask(4, 2);
    grid.ask(5, 0); // outside any pass: never dropped
    grid.loader->endPass(1);
    EXPECT_TRUE(grid.loader->thumbnailStillWanted(1)) << "the newest pass has not ended";
    grid.loader->endPass(2);
    EXPECT_FALSE(grid.loader->thumbnailStillWanted(1)) << "pass 2 ended without it";
    grid.loader->endPass(1); // an older end changes nothing
    grid.loader->open(1);
    ASSERT_TRUE(grid.calls[5].waitDone());
    const std::vector<std::pair<uint32_t, bool>> expected{{1, true}, {3, true}, {4, true}, {5, true}};
    EXPECT_EQ(grid.loader->served, expected);
    EXPECT_EQ(grid.calls[2].total(), 0) << "asked for by pass 1 only";
    EXPECT_EQ(grid.calls[1].total(), 0) << "given up";
}

// A loader with several threads serves as many requests at once, and a thumbnail being
// made on one thread is not queued again for another.
TEST(LoaderQueue, SeveralThreadsServeAtOnce)
{
    auto loader = std::make_shared<ScriptedLoader>();
    loader->threads = 3;
    loader->init();
    std::map<uint32_t, Calls> calls;
    std::vector<std::shared_ptr<CPB_DS_Item>> items;
    for (uint32_t id = 1; id <= 4; ++id) {
        items.push_back(makeItem(id));
        loader->gate(id);
        loader->requestThumbnail(items.back(), calls[id].params());
    }
    for (uint32_t id = 1; id <= 3; ++id)
        ASSERT_TRUE(loader->waitEntered(id)) << id;
    Calls again;
    loader->requestThumbnail(items[1], again.params()); // being made on another thread
    for (uint32_t id = 1; id <= 4; ++id)
        loader->open(id);
    for (uint32_t id = 1; id <= 4; ++id)
        ASSERT_TRUE(calls[id].waitDone()) << id;
    EXPECT_EQ(again.total(), 0);
    EXPECT_EQ(loader->served.size(), 4u);
}

namespace {

// A source whose loader the test chooses.
class SourceWithLoader : public CPB_DataSourceAbstract
{
public:
    using CPB_DataSourceAbstract::setLoader;
};

// An idle window's tick beats slowly; a thumbnail or picture on its way keeps the browser's
// tick at the full pace, so the result is drawn within a beat of being ready instead of
// after the next slow one. Once everything is served the tick may slow down again.
TEST(LoaderQueue, WorkOnItsWayKeepsTheBrowserTickAtFullPace)
{
    auto loader = std::make_shared<ScriptedLoader>();
    loader->init();
    auto source = std::make_shared<SourceWithLoader>();
    source->init();
    source->setLoader(loader);
    // Whether one tick of the browser's source noted itself busy.
    const auto tickCountsTime = [&] {
        uint64_t seen = 0;
        coretickpace::hostBusySince(seen);
        source->onUpdate(10.0f);
        return coretickpace::hostBusySince(seen);
    };
    EXPECT_FALSE(tickCountsTime()) << "nothing asked for";

    std::map<uint32_t, Calls> calls;
    const std::shared_ptr<CPB_DS_Item> tile = makeItem(1), photo = makeItem(2);
    loader->gate(1);
    loader->requestThumbnail(tile, calls[1].params());
    ASSERT_TRUE(loader->waitEntered(1));
    EXPECT_TRUE(tickCountsTime()) << "a thumbnail being made";
    loader->gate(2);
    loader->requestThumbnail(photo, calls[2].params());
    EXPECT_TRUE(tickCountsTime()) << "a thumbnail queued behind it";
    loader->open(1);
    ASSERT_TRUE(calls[1].waitDone());
    ASSERT_TRUE(loader->waitEntered(2));
    EXPECT_TRUE(tickCountsTime()) << "the last one being made";
    loader->open(2);
    ASSERT_TRUE(calls[2].waitDone());
    // The thread ends its turn just after the last callback.
    for (const auto until = std::chrono::steady_clock::now() + kHang;
         loader->hasWork() && std::chrono::steady_clock::now() < until;)
        std::this_thread::yield();
    EXPECT_FALSE(tickCountsTime()) << "everything served";
}

} // namespace
