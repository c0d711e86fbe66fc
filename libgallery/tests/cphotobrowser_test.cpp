// The photo browser in a window under the X server, built from its GUI description by its
// entry object over a folder of real JPEGs: browsing folders, the single-photo view with its
// arrows and 1:1 zoom against djpeg, copy and paste between folders, a new folder's name
// and a focus stack merged from the operations menu.
#include "support/browserwindow.h"
#include "support/stackgen.h"

#include "cpb_imagebar.h"
#include "cpb_imageview.h"
#include "cpb_view.h"
#include "cpbm_datasource.h"
#include "cphotobrowser.h"
#include "operations/cpb_operations.h"
#include "cphotobrowserdelegate.h"
#include "sources/cpb_ds_item.h"
#include "view/cpbv_modelrendererabstract.h"
#include "windowmanager/cwindowmanager.h"
#include "zqworkingthreadprovider.h"

#include "core/capplication.h"
#include "core/cmessageshower.h"
#include "widgets/cbutton.h"
#include "widgets/cimageview.h"
#include "widgets/cmenuwidget.h"
#include "widgets/cprogressround.h"

#include <filesystem>
#include <fstream>

using namespace gallerytest;

namespace {

constexpr int kPhotoWidth = 1600;
constexpr int kPhotoHeight = 1200;
// djpeg and our decoder (both libjpeg-turbo, the same IDCT) differ by a level or two;
// half a pixel of placement on the blurred texture adds a few more. A wrong picture, or
// the fitted one instead of 1:1, differs by tens of levels on average.
constexpr int kPixelTolerance = 24;
constexpr double kMeanTolerance = 6.0;

// A textured photo of its own for each seed: a smooth plasma, so that every place of the
// picture differs from its neighbours a little and from far places a lot.
bool makePhoto(const std::string& path, int seed)
{
    return !makePlasmaJpeg(path, kPhotoWidth, kPhotoHeight, seed).empty();
}

// The picture as djpeg decodes it: RGB rows.
std::vector<uint8_t> djpeg(const std::string& jpeg, const std::string& ppm, int& width, int& height)
{
    if (!runProgram("djpeg", {"-pnm", "-outfile", ppm, jpeg}))
        return {};
    std::ifstream in(ppm, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> width >> height >> maxval;
    in.get();
    if (magic != "P6" || maxval != 255 || width <= 0 || height <= 0)
        return {};
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()));
    return in ? rgb : std::vector<uint8_t>();
}

class PhotoBrowserWindow : public BrowserWindow
{
protected:
    void makeFolder() override
    {
        std::filesystem::create_directories(folder / "sub");
        std::filesystem::create_directories(folder / "target");
        for (int i = 1; i <= 4; ++i)
            ASSERT_TRUE(makePhoto(folder / ("a" + std::to_string(i) + ".jpg"), i));
        ASSERT_TRUE(makePhoto(folder / "sub/b1.jpg", 11));
        // "sub" holds only a photo: it shows as a group of its own. "target" holds a folder
        // too, so it shows as a folder tile.
        ASSERT_TRUE(makePhoto(folder / "target/t1.jpg", 21));
        std::filesystem::create_directories(folder / "target/inner");
    }

    // Opens the disk source from the list of sources and waits for its photos.
    void openDisk()
    {
        ASSERT_TRUE(waitForTiles(1, 2)) << "the list of sources";
        ASSERT_TRUE(clickTile(1, 1));
        ASSERT_TRUE(waitFor([&] { return title() != "Sources"; })) << "the disk source did not open";
        ASSERT_TRUE(waitForTiles(CPBM_DataSource::kPhotosGroup, 4)) << title();
        ASSERT_TRUE(waitForTiles(CPBM_DataSource::kFoldersGroup, 1));
    }

    bool photoLoaded(int width)
    {
        return waitFor([&] {
            const std::shared_ptr<CPB_ImageView> photo = photoView();
            const std::shared_ptr<CImageView> image = photo ? photo->imageView() : nullptr;
            return image && image->image().width() == width && !browser->m_progressRound.lock()->isVisible();
        });
    }

    std::string currentName() const
    {
        const std::shared_ptr<CPB_DS_Item> item = photoView()->currentItem();
        return item ? item->name().toStdString() : std::string();
    }
};

TEST_F(PhotoBrowserWindow, BrowsesFoldersAndStepsThroughPhotosShownAtOneToOne)
{
    // At start: the list of sources, nothing to go back to.
    EXPECT_EQ(title(), "Sources");
    for (const char* name : {"Back", "Forward", "Up", "DataSources", "StartSelect"})
        EXPECT_FALSE(enabled(name)) << name;
    EXPECT_TRUE(enabled("Menu"));
    shot("sources");

    ASSERT_NO_FATAL_FAILURE(openDisk());
    EXPECT_EQ(title(), std::filesystem::path(folder.path()).filename().string());
    for (const char* name : {"Back", "Up", "DataSources", "StartSelect"})
        EXPECT_TRUE(enabled(name)) << name;
    shot("folder");

    // Into a sub-folder, and back with the Back button.
    const std::optional<unsigned int> target = tileId(CPBM_DataSource::kFoldersGroup, "target");
    ASSERT_TRUE(target);
    ASSERT_TRUE(clickTile(CPBM_DataSource::kFoldersGroup, *target));
    ASSERT_TRUE(waitFor([&] { return title() == "target"; }));
    ASSERT_TRUE(waitForTiles(CPBM_DataSource::kPhotosGroup, 1));
    shot("subfolder");
    clickButton("Back");
    ASSERT_TRUE(waitFor([&] { return title() == std::filesystem::path(folder.path()).filename().string(); }));
    EXPECT_TRUE(enabled("Forward"));
    ASSERT_TRUE(waitForTiles(CPBM_DataSource::kPhotosGroup, 4));

    // Open the first photo of the group: the view steps through the group's four, in the
    // grid's order.
    const auto photos = grid()->modelRenderer()->model()->groupById(CPBM_DataSource::kPhotosGroup);
    ASSERT_TRUE(clickTile(CPBM_DataSource::kPhotosGroup, photos->itemIdByOrd(0)));
    ASSERT_TRUE(waitFor([&] { return browser->showedPhotoView(); }));
    EXPECT_EQ(photoView()->numItems(), 4u);
    EXPECT_EQ(photoView()->currentIndex(), 0u);
    EXPECT_EQ(currentName(), photos->itemById(photos->itemIdByOrd(0))->name.toStdString());
    ASSERT_TRUE(photoLoaded(kPhotoWidth));
    EXPECT_FALSE(browser->barWidgetBottom()->isVisible());
    EXPECT_TRUE(enabled("Back"));
    EXPECT_FALSE(enabled("Up"));
    EXPECT_FALSE(photoView()->backButton()->isVisible());
    shot("photo_fitted");

    // The arrows step on and back; each step shows its own photo.
    for (unsigned long next = 1; next < 4; ++next) {
        clickWidget(photoView()->forwardButton());
        ASSERT_TRUE(waitFor([&] { return photoView()->currentIndex() == next; })) << next;
        EXPECT_EQ(currentName(), photos->itemById(photos->itemIdByOrd(next))->name.toStdString());
        ASSERT_TRUE(photoLoaded(kPhotoWidth));
    }
    EXPECT_FALSE(photoView()->forwardButton()->isVisible()) << "no step past the last photo";
    clickWidget(photoView()->backButton());
    ASSERT_TRUE(waitFor([&] { return photoView()->currentIndex() == 2; }));
    ASSERT_TRUE(photoLoaded(kPhotoWidth));
    const std::string shown = currentName();
    shot("photo_stepped");

    const std::shared_ptr<CImageView> image = photoView()->imageView();
    CGuiRect rect(image->size());
    image->toScreen(rect);
    const int cx = rect.left() + rect.width() / 2;
    const int cy = rect.top() + rect.height() / 2;

    // A single click shows the strip of thumbnails a moment later, the current one marked;
    // another hides it.
    click(cx, cy);
    ASSERT_TRUE(waitFor([&] { return photoView()->imageBar()->isVisible(); }));
    EXPECT_EQ(photoView()->imageBar()->currentIndex(), 2u);
    EXPECT_EQ(photoView()->imageBar()->numItems(), 4u);
    shot("photo_strip");
    click(cx, cy);
    ASSERT_TRUE(waitFor([&] { return !photoView()->imageBar()->isVisible(); }));

    // A double click zooms to 1:1: the window's pixels are the photo's as djpeg decodes it.
    doubleClick(cx, cy);
    ASSERT_TRUE(waitFor([&] { return !image->isFitToWindow() && image->scale() == 1.0f; }));
    const QImage window = grab();
    int width = 0, height = 0;
    const std::vector<uint8_t> reference = djpeg(folder / shown, scratch / "shown.ppm", width, height);
    ASSERT_EQ(width, kPhotoWidth);
    ASSERT_EQ(height, kPhotoHeight);
    double sum = 0.0;
    int worst = 0, samples = 0;
    for (int dy = -150; dy <= 150; dy += 10)
        for (int dx = -200; dx <= 200; dx += 10) {
            const Rgb shown = pixelAt(window, cx + dx, cy + dy);
            const size_t at = (size_t(height / 2 + dy) * size_t(width) + size_t(width / 2 + dx)) * 3;
            const int diff = std::max({std::abs(shown.r - reference[at]), std::abs(shown.g - reference[at + 1]),
                                       std::abs(shown.b - reference[at + 2])});
            worst = std::max(worst, diff);
            sum += diff;
            ++samples;
        }
    EXPECT_LE(worst, kPixelTolerance);
    EXPECT_LE(sum / samples, kMeanTolerance);
    shot("photo_one_to_one");

    // Back leaves the photo view and keeps the history as it was.
    clickButton("Back");
    ASSERT_TRUE(waitFor([&] { return !browser->showedPhotoView(); }));
    EXPECT_TRUE(browser->barWidgetBottom()->isVisible());
    EXPECT_TRUE(enabled("Forward"));
    EXPECT_TRUE(enabled("Up"));
}

// The group of a sub-folder holding only photos, by the folder's name.
std::optional<unsigned int> groupNamed(const CPB_ModelAbstract& model, const std::string& name)
{
    for (unsigned long ord = 0; ord < model.numGroups(); ++ord)
        if (const auto group = model.groupById(model.groupIdByOrd(ord)); group && group->name() == CString(name))
            return group->groupId();
    return std::nullopt;
}

TEST_F(PhotoBrowserWindow, CopiesSelectedPhotosAndPastesThemIntoAnotherFolder)
{
    ASSERT_NO_FATAL_FAILURE(openDisk());
    clickButton("StartSelect");
    ASSERT_TRUE(waitFor([&] { return grid()->enabledSelectionMode(); }));
    EXPECT_TRUE(browser->widgetByName(CString("StopSelect"))->isVisible());
    const std::vector<std::string> chosen = {"a1.jpg", "a4.jpg"};
    for (const std::string& name : chosen) {
        const std::optional<unsigned int> id = tileId(CPBM_DataSource::kPhotosGroup, name);
        ASSERT_TRUE(id) << name;
        ASSERT_TRUE(clickTile(CPBM_DataSource::kPhotosGroup, *id));
    }
    EXPECT_EQ(grid()->numSelected(), 2u);
    shot("selected");

    clickButton("Menu");
    ASSERT_TRUE(clickMenuItem(browser->m_menu, CApplication::translate("ALS_COPY")));
    ASSERT_TRUE(waitFor([&] { return browser->clipboard() && browser->clipboard()->items().size() == 2; }));
    EXPECT_FALSE(grid()->enabledSelectionMode()) << "copying ends select mode";

    // Into "target", and paste from its photos' header menu.
    const std::optional<unsigned int> target = tileId(CPBM_DataSource::kFoldersGroup, "target");
    ASSERT_TRUE(target);
    ASSERT_TRUE(clickTile(CPBM_DataSource::kFoldersGroup, *target));
    ASSERT_TRUE(waitFor([&] { return title() == "target"; }));
    ASSERT_TRUE(waitForTiles(CPBM_DataSource::kPhotosGroup, 1));
    ASSERT_TRUE(clickHeader(CPBM_DataSource::kPhotosGroup, Qt::RightButton));
    ASSERT_TRUE(headerMenu());
    shot("header_menu");
    ASSERT_TRUE(clickMenuItem(headerMenu(), CApplication::translate("ALS_PASTE")));
    ASSERT_TRUE(waitForTiles(CPBM_DataSource::kPhotosGroup, 3)) << "the pasted photos did not appear";
    for (const std::string& name : chosen)
        EXPECT_EQ(readBytes(folder / ("target/" + name)), readBytes(folder / name)) << name;
    shot("pasted");
}

TEST_F(PhotoBrowserWindow, ANewFolderIsOnePlainNameAHostileNameIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(openDisk());
    std::vector<std::string> balloons;
    CSlot balloonSlot = CMessageShower::instance().signalShowBalloon.connect(
        [&](const CString& text, CMessageShower::MessageType) { balloons.push_back(text.toStdString()); });
    CString answer;
    CSlot askSlot = CMessageShower::instance().signalGetInputString.connect(
        [&](CString, CString, CString, std::function<void(CString, bool)> reply) { reply(answer, true); });
    // What the photo folder's parent holds of the names a hostile answer would make.
    const auto parent = std::filesystem::path(folder.path()).parent_path();
    struct Case
    {
        const char* name;
        bool made;
    };
    const Case cases[] = {{"../escaped", false}, {"a/b", false}, {"..", false}, {"made here", true}};
    for (const Case& c : cases) {
        answer = CString(c.name);
        const std::size_t shown = balloons.size();
        ASSERT_TRUE(clickHeader(CPBM_DataSource::kPhotosGroup, Qt::RightButton));
        ASSERT_TRUE(clickMenuItem(headerMenu(), CString("Create new folder")));
        if (c.made) {
            ASSERT_TRUE(waitFor([&] { return std::filesystem::is_directory(folder / c.name); })) << c.name;
        } else {
            ASSERT_TRUE(waitFor([&] { return balloons.size() > shown; })) << c.name;
            EXPECT_EQ(balloons.back(), "Invalid folder name") << c.name;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(parent / "escaped")) << "a folder was made beside the photo folder";
    EXPECT_FALSE(std::filesystem::exists(folder / "a/b"));
    EXPECT_FALSE(std::filesystem::exists(folder / "a"));
    shot("new_folder");
}

TEST_F(PhotoBrowserWindow, MergesAStackChosenInTheGridFromTheOperationsMenu)
{
    std::string why;
    const StackgenStack* stack = stackgenStack("--width 480 --height 360 --frames 4 --no-tiff", &why);
    if (!stack)
        GTEST_SKIP() << why;
    std::filesystem::create_directories(folder / "stack");
    std::vector<std::string> frames;
    for (const auto& entry : std::filesystem::directory_iterator(stack->dir + "/jpg")) {
        std::filesystem::copy_file(entry.path(), folder / ("stack/" + entry.path().filename().string()));
        frames.push_back(entry.path().filename().string());
    }
    ASSERT_NO_FATAL_FAILURE(openDisk());
    std::optional<unsigned int> group;
    ASSERT_TRUE(waitFor([&] {
        group = groupNamed(*grid()->modelRenderer()->model(), "stack");
        return group.has_value();
    }));
    ASSERT_TRUE(waitForTiles(*group, frames.size()));

    clickButton("StartSelect");
    ASSERT_TRUE(waitFor([&] { return grid()->enabledSelectionMode(); }));
    for (const std::string& name : frames) {
        const std::optional<unsigned int> id = tileId(*group, name);
        ASSERT_TRUE(id) << name;
        ASSERT_TRUE(clickTile(*group, *id));
    }
    EXPECT_EQ(grid()->numSelected(), frames.size());
    clickButton("Menu");
    shot("operations_menu");
    ASSERT_TRUE(clickMenuItem(browser->m_menu, CApplication::translate("CC_Start_Focus_Stacking")));
    ASSERT_TRUE(waitFor([&] { return browser->showedPhotoView(); })) << "the stack is shown while it merges";
    // The merged picture is saved beside the frames and appears in the grid's group.
    ASSERT_TRUE(waitForTiles(*group, frames.size() + 1));
    ASSERT_TRUE(waitFor([&] { return !browser->m_operations->currentOperation(); }));
    bool saved = false;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "stack"))
        saved = saved || entry.path().filename().string().find("_stacked") != std::string::npos;
    EXPECT_TRUE(saved);
    EXPECT_EQ(photoView()->imageView()->image().width(), 480);
    shot("stacked");
    EXPECT_FALSE(grid()->enabledSelectionMode());
}

// The entry object over an empty photo folder.
class BrowserEntry : public BrowserWindow
{
};

class RefusingDelegate : public CPhotoBrowserDelegate
{
public:
    bool canCloseBrowser() const override { return false; }
};

TEST_F(BrowserEntry, ClosesBackToTheEarlierDesktopUnlessTheBrowserRefuses)
{
    int closed = 0;
    CSlot closedSlot = main->signal_closed().connect([&] { ++closed; });
    EXPECT_TRUE(main->showed());

    browser->setDelegate(std::make_shared<RefusingDelegate>());
    clickButton("Close");
    main->needCloseBrowser();
    QCoreApplication::processEvents();
    EXPECT_TRUE(main->showed()) << "a refusing delegate keeps the browser open";
    EXPECT_EQ(closed, 0);

    // An empty delegate installs a fresh plain one, which lets the browser close.
    browser->setDelegate(nullptr);
    ASSERT_TRUE(browser->m_delegate);
    EXPECT_TRUE(enabled("Menu"));
    clickButton("Close");
    ASSERT_TRUE(waitFor([&] { return closed == 1; }));
    EXPECT_FALSE(main->showed());
    EXPECT_EQ(wm->desktop(), nullptr) << "no desktop was current before the browser was shown";

    main->show();
    EXPECT_TRUE(main->showed());
    main->show();
    EXPECT_TRUE(main->showed()) << "a second show changes nothing";
}

TEST_F(BrowserEntry, WritesTheTileSizesWhereMissingOrZero)
{
    struct Case
    {
        const char* key;
        std::optional<int> stored; // none: an empty text
        int expected;
    };
    const Case cases[] = {
        {"PhotoBrowser/PB_ImageItemSize", 0, 120},
        {"PhotoBrowser/PB_ImageItemSize", 200, 200},
        {"PhotoBrowser/PB_AlbumItemSize", std::nullopt, 150},
        {"PhotoBrowser/PB_MinIndent", 0, 5},
        {"PhotoBrowser/PB_MinIndent", 9, 9},
    };
    for (const Case& c : cases) {
        if (c.stored)
            app->settings().setValue(c.key, ZQVariant(*c.stored));
        else
            app->settings().setValue(c.key, ZQVariant(CString()));
        CBrowserMain::init();
        EXPECT_EQ(app->settings().value(c.key, ZQVariant(-1)).toInt32(), c.expected) << c.key;
    }
}

TEST_F(BrowserEntry, LeavesTheImageWorkerPoolToTheProgram)
{
    ZQWorkingThreadProvider& pool = ZQWorkingThreadProvider::TheProvider();
    std::vector<ZQWorkingThreadProvider::Worker> workers;
    ASSERT_TRUE(pool.GetThreads(workers, 2));
    ASSERT_TRUE(pool.ReleaseThreads(workers));
    const std::size_t before = pool.WorkerCount();
    ASSERT_GE(before, 2u);
    // Another browser comes and goes while this one (or a stacking run) may use the pool.
    {
        auto other = std::make_shared<CBrowserMain>();
        other->setWindowManager(wm);
    }
    EXPECT_EQ(pool.WorkerCount(), before);
}

} // namespace

