// The single-photo view's loading and stepping, with a loader whose loads the test lets
// finish or fail in the order it chooses: results of a load that a newer one outdated are
// dropped, a failed load never leaves the previous photo under the new index, and the arrows
// and the strip follow the list. The decoded picture reaches the view without a copy, and in
// a window its arrival is drawn by the tick it wakes.
#include "support/hostsupport.h"

#include "cpb_imagebar.h"
#include "cpb_imageview.h"
#include "sources/cpb_ds_item.h"
#include "sources/cpb_ds_loaderabstract.h"

#include "events/cmouseevent.h"
#include "events/cupdateevent.h"
#include "widgets/cbutton.h"
#include "widgets/cimageview.h"
#include "zqimage.h"
#include "zqimagefile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace {

using namespace std::chrono_literals;

// A loader whose full-image loads wait until the test settles them: each item's picture is
// as wide as its id, or the load fails.
class HeldLoader : public CPB_DS_LoaderAbstract
{
public:
    ~HeldLoader() override
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_closing = true;
        }
        m_changed.notify_all();
        stopThread();
    }

    // Lets the load of `id` end: with a picture, or failed.
    void settle(unsigned int id, bool succeed)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_outcome[id] = succeed;
        m_changed.notify_all();
    }
    std::size_t numStarted()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_started.size();
    }
    // Where the picture made for `id` keeps its pixels, and the picture itself while alive.
    const uint8_t* pixelsOf(unsigned int id)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_pixels[id];
    }
    std::weak_ptr<ZQImage> imageOf(unsigned int id)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_images[id];
    }
    // Waits until the loader's thread has started loading `id`.
    bool waitStarted(unsigned int id)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, 60s, [&] { return m_started.count(id) != 0; });
    }

protected:
    ZQImageFile realLoadImage(const std::shared_ptr<CPB_DS_Item>& item, const LoadParams&, BaseImageInfo&) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_started[item->itemId()] = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, 60s, [&] { return m_closing || m_outcome.count(item->itemId()) != 0; });
        if (m_closing || !m_outcome[item->itemId()])
            return ZQImageFile();
        auto image = std::make_shared<ZQImage>();
        image->Create(int(item->itemId()), 8, ZQIDF_RGB8, true);
        ZQImageFile file(image);
        m_pixels[item->itemId()] = file.scanline(0);
        m_images[item->itemId()] = image;
        return file;
    }
    ZQImageFile realLoadThumbnail(const std::shared_ptr<CPB_DS_Item>&, const LoadParams&) override
    {
        return ZQImageFile();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<unsigned int, bool> m_outcome;
    std::map<unsigned int, bool> m_started;
    std::map<unsigned int, const uint8_t*> m_pixels;
    std::map<unsigned int, std::weak_ptr<ZQImage>> m_images;
    bool m_closing = false;
};

class SinglePhotoView : public ::testing::Test
{
protected:
    void SetUp() override
    {
        loader = std::make_shared<HeldLoader>();
        loader->init();
        for (unsigned int id : {100u, 200u, 300u}) {
            auto item = std::make_shared<CPB_DS_Item>();
            item->setItemId(id);
            item->setLoader(loader);
            items.push_back(item);
        }
        view = std::make_shared<CPB_ImageView>();
        view->init();
        view->setGeometry(CGuiRect(0, 0, 800, 600, 1.0f));
    }

    // Runs the view's ticks (its queued load results) until the shown picture is `width`
    // wide, or a generous time passed.
    bool shows(int width)
    {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < end) {
            CUpdateEvent tick(10.0f);
            view->event(&tick);
            if (view->imageView()->image().width() == width)
                return true;
            std::this_thread::yield();
        }
        return false;
    }
    // Drains the queued results that have arrived by now.
    void drain()
    {
        CUpdateEvent tick(10.0f);
        view->event(&tick);
    }

    std::shared_ptr<HeldLoader> loader;
    std::vector<std::shared_ptr<CPB_DS_Item>> items;
    std::shared_ptr<CPB_ImageView> view;
};

TEST_F(SinglePhotoView, ShowsTheNewestLoadOnlyAndNeverAnOlderPhotoUnderANewIndex)
{
    view->setItems(items, 0);
    ASSERT_TRUE(loader->waitStarted(100));
    // A step while the first photo still loads; then the first load ends: too late.
    view->forwardClicked();
    EXPECT_EQ(view->currentIndex(), 1u);
    loader->settle(100, true);
    ASSERT_TRUE(loader->waitStarted(200));
    drain();
    EXPECT_TRUE(view->imageView()->image().isEmpty()) << "the outdated photo was shown under index 1";
    // The newer load fails: the view keeps no photo rather than the first one.
    loader->settle(200, false);
    // A third request whose result comes in last tells when the failure has been handled.
    view->forwardClicked();
    ASSERT_TRUE(loader->waitStarted(300));
    loader->settle(300, true);
    ASSERT_TRUE(shows(300));
    EXPECT_EQ(view->currentIndex(), 2u);
}

// The decoded picture is shown from the decoder's own memory (a 24-megapixel photo's half
// size is 18 MB to copy otherwise), which is freed with the view's last hold on it.
TEST_F(SinglePhotoView, ShowsTheDecodedPixelsWithoutCopyingThem)
{
    view->setItems(items, 0);
    ASSERT_TRUE(loader->waitStarted(100));
    loader->settle(100, true);
    ASSERT_TRUE(shows(100));
    CPixelBuffer shown = view->imageView()->image();
    EXPECT_EQ(static_cast<const CPixelBuffer&>(shown).scanline(0), loader->pixelsOf(100))
        << "the picture was copied on its way";
    const std::weak_ptr<ZQImage> decoded = loader->imageOf(100);
    EXPECT_FALSE(decoded.expired());
    view->resetItems();
    view->setImage(CPixelBuffer());
    EXPECT_FALSE(decoded.expired()) << "freed while a buffer still shows it";
    shown = CPixelBuffer();
    EXPECT_TRUE(decoded.expired()) << "kept after the last buffer went";
}

TEST_F(SinglePhotoView, AFailedLoadAfterAStepLeavesTheViewEmpty)
{
    view->setItems(items, 0);
    loader->settle(100, true);
    ASSERT_TRUE(shows(100));
    view->forwardClicked();
    ASSERT_TRUE(loader->waitStarted(200));
    EXPECT_TRUE(view->imageView()->image().isEmpty()) << "photo 0 stayed on screen under index 1";
    loader->settle(200, false);
    view->backClicked();
    loader->settle(100, true);
    ASSERT_TRUE(shows(100));
}

TEST_F(SinglePhotoView, ArrowsAndStripFollowTheList)
{
    struct Case
    {
        std::size_t count;
        unsigned long index;
        bool back;
        bool forward;
        unsigned long current;
    };
    const Case cases[] = {
        {3, 1, true, true, 1},
        {3, 0, false, true, 0},
        {3, 2, true, false, 2},
        {1, 0, false, false, 0},
        // An index outside the list (a tile without a file): no photo, and no arrow that
        // would step from nowhere.
        {3, CPB_ImageView::kNoIndex, false, false, CPB_ImageView::kNoIndex},
        {3, 7, false, false, CPB_ImageView::kNoIndex},
    };
    for (const Case& c : cases) {
        const std::vector<std::shared_ptr<CPB_DS_Item>> list(items.begin(), items.begin() + std::ptrdiff_t(c.count));
        view->setItems(list, c.index);
        const std::string what = std::to_string(c.count) + " items, index " + std::to_string(c.index);
        EXPECT_EQ(view->backButton()->isVisible(), c.back) << what;
        EXPECT_EQ(view->forwardButton()->isVisible(), c.forward) << what;
        EXPECT_EQ(view->currentIndex(), c.current) << what;
        EXPECT_EQ(view->imageBar()->numItems(), c.count) << what;
        EXPECT_EQ(view->currentItem(), c.current < c.count ? list[c.current] : nullptr) << what;
    }
    // Stepping from no current item does nothing.
    view->forwardClicked();
    view->backClicked();
    view->changedCurrentItemInImageBar(1);
    EXPECT_EQ(view->currentIndex(), CPB_ImageView::kNoIndex);
    for (const auto& item : items)
        loader->settle(item->itemId(), true);
}

TEST_F(SinglePhotoView, ASingleClickTogglesTheStripAQuarterSecondLaterADoubleClickZoomsInstead)
{
    view->setItems(items, 0);
    loader->settle(100, true);
    ASSERT_TRUE(shows(100));
    const auto tick = [&](float ms) {
        CUpdateEvent update(ms);
        view->event(&update);
    };
    view->imageViewMouseClicked(nullptr, nullptr);
    CMouseEvent click(CPointx<int>(10, 10), CMouseEvent::LeftButton, 0);
    view->imageViewMouseClicked(view->imageView().get(), &click);
    tick(200.0f);
    EXPECT_FALSE(view->imageBar()->isVisible());
    tick(60.0f);
    EXPECT_TRUE(view->imageBar()->isVisible());
    EXPECT_EQ(view->imageBar()->geometry().top(), 600 - 100);
    EXPECT_EQ(view->imageBar()->height(), 100);

    // A second click within the delay zooms and leaves the strip as it was.
    view->imageViewMouseClicked(view->imageView().get(), &click);
    tick(100.0f);
    view->imageViewDblMouseClicked(view->imageView().get(), &click);
    tick(300.0f);
    EXPECT_TRUE(view->imageBar()->isVisible());
    EXPECT_FALSE(view->imageView()->isFitToWindow());
    view->imageViewDblMouseClicked(view->imageView().get(), &click);
    EXPECT_TRUE(view->imageView()->isFitToWindow());

    // After resetItems a click toggles nothing.
    view->resetItems();
    EXPECT_FALSE(view->imageBar()->isVisible());
    view->imageViewMouseClicked(view->imageView().get(), &click);
    tick(300.0f);
    EXPECT_FALSE(view->imageBar()->isVisible());
}

TEST_F(SinglePhotoView, QuickStepsDecodeOnlyThePhotoUnderWayAndTheLastOne)
{
    std::vector<std::shared_ptr<CPB_DS_Item>> many;
    for (unsigned int i = 0; i < 51; ++i) {
        auto item = std::make_shared<CPB_DS_Item>();
        item->setItemId(1000 + i);
        item->setLoader(loader);
        many.push_back(item);
    }
    view->setItems(many, 0);
    ASSERT_TRUE(loader->waitStarted(1000));
    // Fifty steps while the first photo decodes.
    for (int step = 0; step < 50; ++step)
        view->forwardClicked();
    for (const auto& item : many)
        loader->settle(item->itemId(), true);
    ASSERT_TRUE(shows(1050));
    EXPECT_EQ(loader->numStarted(), 2u) << "decodes: the one under way and the last photo's";
}

// In a window whose timer stands still, the end of a load wakes the host: the tick it runs
// shows the picture and draws it, without waiting for a beat.
class SinglePhotoViewInAWindow : public HostWindow
{
protected:
    void SetUp() override
    {
        HostWindow::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        loader = std::make_shared<HeldLoader>();
        loader->init();
        item = std::make_shared<CPB_DS_Item>();
        item->setItemId(120);
        item->setLoader(loader);
        view = std::make_shared<CPB_ImageView>();
        view->init();
        view->setGeometry(CGuiRect(0, 0, kWidth, kHeight, 1.0f));
        desktop->addWidget(view);
    }
    void TearDown() override
    {
        if (desktop)
            desktop->removeAllWidgets();
        view.reset();
        loader.reset();
        HostWindow::TearDown();
    }

    std::shared_ptr<HeldLoader> loader;
    std::shared_ptr<CPB_DS_Item> item;
    std::shared_ptr<CPB_ImageView> view;
};

TEST_F(SinglePhotoViewInAWindow, TheLoadedPictureIsDrawnByTheTickItsArrivalWakes)
{
    ASSERT_FALSE(host->isRunning());
    view->setItems({item}, 0);
    ASSERT_TRUE(loader->waitStarted(120));
    // What the opening asked for is drawn first.
    const int opening = host->frames;
    host->onUpdate();
    ASSERT_TRUE(waitUntil([&] { return host->frames > opening; }));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const uint64_t ticks = host->ticksRun();
    const int frames = host->frames;
    loader->settle(120, true);
    ASSERT_TRUE(waitUntil([&] { return view->imageView()->image().width() == 120 && host->frames > frames; }))
        << "the picture waited for a tick that never came";
    EXPECT_EQ(host->ticksRun(), ticks + 1) << "shown and drawn in the one tick its arrival woke";
}

} // namespace
