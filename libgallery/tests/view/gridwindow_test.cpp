// The photo browser's grid in a real window on the X display: a folder of JPEGs made by
// ImageMagick with every EXIF orientation, and sub-folders, read by the folder source and
// drawn by the data-source renderer. What the window shows is read back and compared with
// ImageMagick's own centre crops of the same files; the headers, covers, selection marks and
// captions are checked where the layout puts them, input arrives as real X events, and the
// draw calls of a frame are counted at the OpenGL entry points.
#include "cpb_controllerabstract.h"
#include "cpb_view.h"
#include "cpbm_datasource.h"
#include "cpbm_sources.h"
#include "cphotobrowser.h"
#include "cphotobrowserdelegate.h"
#include "sources/cpb_datasourcefile.h"
#include "sources/cpb_imagecache.h"
#include "view/cpbv_itemdrawer.h"
#include "view/cpbv_mr_datasource.h"
#include "view/cpbv_mr_source.h"

#include "common/ctextdisplayutils.h"
#include "core/capplication.h"
#include "events/cmouseevent.h"
#include "render/cdisplaywindow.h"
#include "render/cgraphiccontext.h"
#include "texturesystem/ctexturedb.h"
#include "texturesystem/ctexturesystem.h"
#include "widgets/cscrollarea.h"

#include "support/drawcalls.h"
#include "support/hostsupport.h"
#include "support/shotfolder.h"
#include "support/sourcetest.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 600;
constexpr unsigned int kFolders = CPBM_DataSource::kFoldersGroup;
constexpr unsigned int kPhotos = CPBM_DataSource::kPhotosGroup;
// Mean difference per channel (0 to 255) allowed between a drawn thumbnail and ImageMagick's
// crop of the same file: JPEG decoding at a reduced scale, the thumbnail's shrinking and the
// texture's linear filtering soften the quadrants' edges, nothing more.
constexpr double kSameTolerance = 14.0;
// The fixture's pictures differ from each other turn by far more than this.
constexpr double kOtherTurn = 60.0;

using gallerytest::runProgram;

// An RGB picture read from ImageMagick's raw output.
struct Rgb
{
    int width = 0;
    int height = 0;
    std::string bytes;
    const unsigned char* at(int x, int y) const
    {
        return reinterpret_cast<const unsigned char*>(bytes.data()) + (size_t(y) * size_t(width) + size_t(x)) * 3;
    }
};

// ImageMagick's view of `file`: turned upright by its orientation tag, cropped to the centred
// square and scaled to side x side.
Rgb magickSquare(const std::string& file, int side, const std::string& out, const std::string& extraTurn = "")
{
    // ImageMagick's transverse turn leaves a page offset behind, which a centred crop
    // would honour: each turn is followed by +repage.
    std::vector<std::string> args = {file, "-auto-orient", "+repage"};
    if (!extraTurn.empty()) {
        args.push_back("-rotate");
        args.push_back(extraTurn);
        args.push_back("+repage");
    }
    const std::string size = std::to_string(side) + "x" + std::to_string(side);
    for (const char* a : {"-gravity", "center", "-crop", "150x150+0+0", "+repage", "-resize"})
        args.push_back(a);
    args.push_back(size + "!");
    args.push_back("-depth");
    args.push_back("8");
    args.push_back("rgb:" + out);
    Rgb picture;
    if (!runProgram("convert", args))
        return picture;
    picture.width = side;
    picture.height = side;
    picture.bytes = gallerytest::readBytes(out);
    if (picture.bytes.size() != size_t(side) * size_t(side) * 3)
        picture.bytes.clear();
    return picture;
}

// Mean absolute difference per channel between the square at (x, y) of the window and the
// reference, leaving out a border of two pixels where the edges are filtered.
double meanDifference(const QImage& shot, int x, int y, const Rgb& reference)
{
    double sum = 0.0;
    long count = 0;
    for (int j = 2; j < reference.height - 2; ++j)
        for (int i = 2; i < reference.width - 2; ++i) {
            const QRgb p = shot.pixel(x + i, y + j);
            const unsigned char* r = reference.at(i, j);
            sum += std::abs(qRed(p) - r[0]) + std::abs(qGreen(p) - r[1]) + std::abs(qBlue(p) - r[2]);
            count += 3;
        }
    return count ? sum / double(count) : 1e9;
}

// Pixels of the rectangle near the colour, within `tolerance` per channel.
int pixelsNear(const QImage& shot, const QRect& rect, QRgb colour, int tolerance = 40)
{
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QRgb p = shot.pixel(x, y);
            if (std::abs(qRed(p) - qRed(colour)) < tolerance && std::abs(qGreen(p) - qGreen(colour)) < tolerance
                && std::abs(qBlue(p) - qBlue(colour)) < tolerance)
                ++n;
        }
    return n;
}

// The grid's input controller of these tests: a click toggles the tile under the pointer; a
// click with Shift held (as the X server reports it) selects every tile from the last
// clicked one of the same group to this one.
class ClickController : public CPB_ControllerAbstract
{
public:
    void onMouseClick(CMouseEvent* event, float offset) override
    {
        const std::shared_ptr<CPB_View> v = view();
        const std::shared_ptr<CPBV_ModelRendererAbstract> r = renderer();
        const std::shared_ptr<CWidget> content = v ? v->contentWidget() : nullptr;
        if (!event || !r || !content)
            return;
        CGuiRect frame(content->size());
        content->toScreen(frame);
        const CPointx<int> point(event->pos().x_sc() - frame.left(), event->pos().y_sc() - frame.top());
        offsets.push_back(offset);
        float top = offset;
        const std::shared_ptr<CPBM_GroupOfItems> group = r->calcGroupInPosition(point, top);
        CPointx<int> inside;
        const std::shared_ptr<CPBM_GroupItem> tile = r->calcObjectPosition(point, inside, top, group);
        if (!tile)
            return;
        const bool shift = QGuiApplication::keyboardModifiers() & Qt::ShiftModifier;
        if (shift && last && last->group.lock() == group) {
            const std::vector<unsigned int> ids = group->itemIds();
            bool inRange = false;
            for (const unsigned int id : ids) {
                const bool end = id == last->id || id == tile->id;
                if (end || inRange) {
                    const std::shared_ptr<CPBM_GroupItem> each = group->itemById(id);
                    if (each && !r->itemSelected(each))
                        r->selectItem(each);
                }
                if (end && last->id != tile->id)
                    inRange = !inRange;
            }
        } else {
            r->toggleSelection(tile);
        }
        last = tile;
    }

    std::shared_ptr<CPBM_GroupItem> last;
    std::vector<float> offsets;
};

class GridWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why;
        if (!ensureHostApplication(&why))
            GTEST_SKIP() << why;
        // Asked once for the suite: each start of a tool costs much on a busy machine.
        static const bool tools = runProgram("convert", {"-version"}) && runProgram("exiftool", {"-ver"});
        if (!tools)
            GTEST_SKIP() << "ImageMagick's convert and exiftool are needed";
        ASSERT_TRUE(holdDisplay(&why)) << why;
        ASSERT_FALSE(dir.path().empty());
        std::filesystem::create_directories(dir / "common");
        app.setCommonPath(CString((dir / "common").c_str()));

        host = std::make_unique<TestHost>();
        host->resize(kWidth, kHeight);
        host->move(40, 40);
        ASSERT_TRUE(host->setRenderType(rtOpenGL2));
        wm = std::make_shared<CWindowManager>();
        wm->setDisplayWindow(host->displayWindow());
        desktop = wm->createDesktop();
        browser = std::make_shared<CPhotoBrowser>();
        browser->init();
        browser->setGeometry(CGuiRect(0, 0, kWidth, kHeight, 1.0f));
        browser->setBackgroundColor(CColorf(0.3f, 0.3f, 0.3f, 1.0f));
        desktop->addWidget(browser);
        view = std::make_shared<CPB_View>();
        view->init();
        view->setGeometry(CGuiRect(0, 0, kWidth, kHeight, 1.0f));
        browser->children().addChild(view);
        browser->m_view = view;
        browser->m_delegate = std::make_shared<CPhotoBrowserDelegate>();
        browser->m_imageCache = std::make_shared<CPB_ImageCache>();
        view->setPhotoBrowser(browser);
        host->setWindowManager(wm);
        host->show();
        host->start();
        ASSERT_TRUE(host->waitUntilShownAndDrawn()) << "the window was not shown or drew no frame";
        // The program's own art ("check", "folder_128"), from the resource the program reads.
        auto db = std::make_shared<CTextureDb>();
        ASSERT_EQ(db->init("#/resources/gui.tdb"), CTextureDb::tdOk);
        ASSERT_TRUE(gc().textureSystem().addDatabase(db));
    }

    void TearDown() override
    {
        if (host)
            host->stop();
        host.reset();
    }

    CGraphicContext& gc() { return host->displayWindow()->gc(); }

    // A 200 x 150 picture of four coloured quadrants, tagged with `orientation`.
    static bool makePicture(const std::string& path, int orientation)
    {
        return runProgram("convert", {"-size", "200x150", "xc:yellow", "-fill", "red", "-draw", "rectangle 0,0 99,74",
                                      "-fill", "lime", "-draw", "rectangle 100,0 199,74", "-fill", "blue", "-draw",
                                      "rectangle 0,75 99,149", "-quality", "95", path})
               && runProgram("exiftool", {"-q", "-n", "-overwrite_original",
                                          "-Orientation=" + std::to_string(orientation), path});
    }

    // The folder of the tests: o1.jpg to o8.jpg with orientations 1 to 8; "Album" with a
    // sub-folder and four pictures (a folder tile with a cover); "Empty" with only a
    // sub-folder (a folder tile with the folder picture); "Burst" with three pictures (a
    // group of its own).
    // The pictures are made once for the suite, in a folder of their own, and each test
    // copies them: made anew, the fifteen pictures took two tool starts each, the most of a
    // test's time on a busy machine.
    void makeFolder()
    {
        static std::unique_ptr<gallerytest::TreeFolder> made;
        if (!made) {
            auto pictures = std::make_unique<gallerytest::TreeFolder>();
            for (int orientation = 1; orientation <= 8; ++orientation)
                ASSERT_TRUE(makePicture(*pictures / ("o" + std::to_string(orientation) + ".jpg"), orientation));
            made = std::move(pictures);
        }
        const std::string root = dir / "root";
        for (const std::string& folder : {root, root + "/Album", root + "/Album/inner", root + "/Empty",
                                          root + "/Empty/inner", root + "/Burst"})
            std::filesystem::create_directories(folder);
        const auto copy = [&](int orientation, const std::string& to) {
            std::error_code error;
            std::filesystem::copy_file(*made / ("o" + std::to_string(orientation) + ".jpg"), to, error);
            return !error;
        };
        for (int orientation = 1; orientation <= 8; ++orientation)
            ASSERT_TRUE(copy(orientation, root + "/o" + std::to_string(orientation) + ".jpg"));
        for (int i = 1; i <= 4; ++i)
            ASSERT_TRUE(copy(1, root + "/Album/a" + std::to_string(i) + ".jpg"));
        for (int i = 1; i <= 3; ++i)
            ASSERT_TRUE(copy(1, root + "/Burst/b" + std::to_string(i) + ".jpg"));
    }

    // Shows the folder through the folder source and waits until every tile is in the model
    // and every visible thumbnail has been drawn.
    void showFolder()
    {
        makeFolder();
        if (HasFatalFailure())
            return;
        source = std::make_shared<CPB_DataSourceFile>();
        source->init();
        source->setPath(CString((dir / "root").c_str()));
        browser->m_dataSources = {source};
        model = std::make_shared<CPBM_DataSource>();
        model->setDataSource(source);
        model->setCurrentAlbum(source->rootAlbum());
        renderer = std::make_shared<CPBV_MR_DataSource>();
        renderer->setModel(model);
        controller = std::make_shared<ClickController>();
        controller->setRenderer(renderer);
        view->setController(controller);
        const auto counted = [&](unsigned int groupId, unsigned long n) {
            const auto group = model->groupById(groupId);
            return group && group->numItems() == n;
        };
        // The folder's reading and the thumbnails take long on a slow machine: the waits
        // last while more of them are ready.
        ASSERT_TRUE(frameWhileProgressing([&] { return counted(kFolders, 2) && counted(kPhotos, 8) && model->numGroups() == 3; }))
            << "the folder was not read";
        ASSERT_TRUE(frameWhileProgressing([&] { return thumbnailsReady(); })) << "the thumbnails were not made";
        redraw();
    }

    // Every picture of the fixture is read and its thumbnail is in the image cache. The
    // sub-folders are read after the folder's own list: until then "Album" and "Burst" are
    // known with fewer files than they hold (none at first), and a check of the files known
    // so far would pass before the cover's pictures were even asked for.
    bool thumbnailsReady() { return readySteps(true) == kSteps; }

    // The fixture's pictures known to the model and their thumbnails made, counted; with
    // `whole`, 0 until the sub-folders hold all their pictures.
    static constexpr size_t kSteps = 1000;
    size_t readySteps(bool whole = false)
    {
        const auto album = albumNamed("Album");
        const auto burst = albumNamed("Burst");
        const bool listed = album && album->numFiles() == 4 && burst && burst->numFiles() == 3;
        size_t steps = (album ? album->numFiles() : 0) + (burst ? burst->numFiles() : 0);
        if (!listed)
            return whole ? 0 : steps;
        const auto burstGroup = model->groupById(burst->albumId());
        if (!burstGroup || burstGroup->numItems() != 3)
            return whole ? 0 : steps;
        size_t missing = 0;
        for (const auto& [groupId, info] : renderer->groups()) {
            const auto group = model->groupById(groupId);
            for (unsigned long k = 0; group && groupId != kFolders && k < group->numItems(); ++k)
                countThumbnail(group->itemIdByOrd(k), steps, missing);
        }
        for (const auto& [id, file] : album->files())
            countThumbnail(id, steps, missing);
        return missing == 0 ? kSteps : steps;
    }

    void countThumbnail(unsigned int id, size_t& made, size_t& missing)
    {
        if (browser->m_imageCache->thumbnailTexture(gc(), id))
            ++made;
        else
            ++missing;
    }

    std::shared_ptr<CPB_DS_Album> albumNamed(const std::string& name) const
    {
        for (const auto& [id, album] : source->rootAlbum()->albums())
            if (album->name().toStdString() == name)
                return album;
        return nullptr;
    }

    // Draws frames (ticking the source as the browser does) until `done` holds.
    bool frameUntil(const std::function<bool()>& done)
    {
        return waitUntil([&] {
            if (source)
                source->onUpdate(16.0f);
            view->needRedraw();
            return done();
        });
    }

    // frameUntil for work whose steps readySteps() counts: the bound is on a stall.
    bool frameWhileProgressing(const std::function<bool()>& done)
    {
        return waitWhileProgressing(
            [&] {
                if (source)
                    source->onUpdate(16.0f);
                view->needRedraw();
                return done();
            },
            [&] { return source ? readySteps() + model->numGroups() : 0; });
    }

    // One frame drawn after everything asked so far, and on the screen.
    void redraw()
    {
        for (int i = 0; i < 2; ++i) {
            const int before = host->frames;
            view->needRedraw();
            ASSERT_TRUE(waitUntil([&] { return host->frames > before; }));
        }
        QCoreApplication::processEvents();
    }

    QImage shot(const char* name)
    {
        const QImage image = host->grab();
        saveShot(image, name);
        return image;
    }

    // The top-left corner, in the window, of the tile at `ord` of the group, and the tile's
    // side, from the layout the renderer made for this frame.
    QPoint tileCorner(unsigned int groupId, unsigned long ord, int* side = nullptr)
    {
        float top = -view->startY();
        for (unsigned long g = 0; g < model->numGroups(); ++g) {
            const unsigned int id = model->groupIdByOrd(g);
            const auto group = model->groupById(id);
            if (!group || group->numItems() == 0 || !renderer->existGroupInfo(id))
                continue;
            const auto& info = renderer->groupInfo(id);
            if (id == groupId) {
                const auto cols = renderer->columns(info, group->numItems(), view->contentWidgetSize().width());
                const int n = int(info.numItemsInRow);
                const int pitch = renderer->rowPitch(info, info.itemSize);
                if (side)
                    *side = info.itemSize.width();
                return QPoint(cols.x0 + int(ord % n) * (info.itemSize.width() + cols.spacing),
                              int(top) + info.indent + info.headerHeight + int(ord / n) * pitch);
            }
            top += float(info.headerHeight + info.itemsHeight + info.indent);
        }
        return QPoint(-1, -1);
    }

    // The orientation in the name of the file behind a photo tile ("o6.jpg" gives 6).
    int orientationOf(unsigned long ord)
    {
        const auto group = model->groupById(kPhotos);
        const auto file = renderer->item(group->itemById(group->itemIdByOrd(ord)));
        const std::string name = file ? file->name().toStdString() : "";
        return name.size() == 6 && name[0] == 'o' ? name[1] - '0' : 0;
    }

    QPoint global(const QPoint& local) const { return host->mapToGlobal(local); }

    gallerytest::TreeFolder dir;
    CApplication app;
    std::unique_ptr<TestHost> host;
    std::shared_ptr<CWindowManager> wm;
    std::shared_ptr<CDesktop> desktop;
    std::shared_ptr<CPhotoBrowser> browser;
    std::shared_ptr<CPB_View> view;
    std::shared_ptr<CPB_DataSourceFile> source;
    std::shared_ptr<CPBM_DataSource> model;
    std::shared_ptr<CPBV_MR_DataSource> renderer;
    std::shared_ptr<ClickController> controller;
};

TEST_F(GridWindow, ThumbnailsAreCentreCropsTurnedUprightAsImageMagickTurnsThem)
{
    showFolder();
    if (HasFatalFailure())
        return;
    const QImage image = shot("grid.png");
    std::vector<int> seen;
    for (unsigned long ord = 0; ord < 8; ++ord) {
        const int orientation = orientationOf(ord);
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        seen.push_back(orientation);
        int side = 0;
        const QPoint corner = tileCorner(kPhotos, ord, &side);
        ASSERT_EQ(side, 120);
        // The thumbnail fills the tile less an inset of 5 on every side: a 110 square.
        const std::string file = dir / ("root/o" + std::to_string(orientation) + ".jpg");
        const Rgb reference = magickSquare(file, 110, dir / "reference.rgb");
        ASSERT_FALSE(reference.bytes.empty());
        EXPECT_LT(meanDifference(image, corner.x() + 5, corner.y() + 5, reference), kSameTolerance);
        // The fixture tells the turns apart: the same crop a quarter turn further is far off.
        const Rgb turned = magickSquare(file, 110, dir / "turned.rgb", "90");
        EXPECT_GT(meanDifference(image, corner.x() + 5, corner.y() + 5, turned), kOtherTurn);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// The photos' thumbnails lie in one shared texture: the frame's draw calls are those of the
// plain tiles and one more for all thumbnails, however many are shown.
TEST_F(GridWindow, ThumbnailsShareOneTextureAndOneDrawCall)
{
    showFolder();
    if (HasFatalFailure())
        return;
    std::set<uint32_t> textures;
    const auto photos = model->groupById(kPhotos);
    ASSERT_TRUE(photos);
    for (unsigned long k = 0; k < photos->numItems(); ++k) {
        const auto place = browser->m_imageCache->thumbnailTexture(gc(), photos->itemIdByOrd(k));
        ASSERT_TRUE(place);
        textures.insert(place->texture);
    }
    EXPECT_EQ(textures.size(), 1u);
    const uint64_t before = gallerytest::drawCalls();
    const int frames = host->frames;
    redraw();
    const int drawn = host->frames - frames;
    ASSERT_GT(drawn, 0);
    const uint64_t perFrame = (gallerytest::drawCalls() - before) / uint64_t(drawn);
    // Two groups' headers, frames, captions, the empty folder's picture and one call for the
    // fifteen thumbnails of photos and covers (23 here); a texture per thumbnail would add 14.
    EXPECT_LE(perFrame, 25u);
}

// A tile's frame: a grey outline with corners of radius 10 over a fill that darkens what
// lies beneath by a fifth, nothing outside the corners' arcs, and the outline drawn once
// over the fill (where a fill over it would darken it).
TEST_F(GridWindow, TileFramesAreRoundedOutlinesOverATranslucentFill)
{
    showFolder();
    if (HasFatalFailure())
        return;
    const QImage image = shot("grid_tile_frame.png");
    int side = 0;
    const QPoint corner = tileCorner(kPhotos, 0, &side);
    ASSERT_EQ(side, 120);
    const auto at = [&](int x, int y) { return image.pixel(corner.x() + x, corner.y() + y); };
    // Beside the tile, in the spacing of the grid.
    const QRgb background = at(-2, side / 2);
    const QRgb darker = qRgb(qRed(background) * 4 / 5, qGreen(background) * 4 / 5, qBlue(background) * 4 / 5);
    const auto same = [](QRgb a, QRgb b, int tolerance) {
        return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
               && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
    };
    const QRgb outline = qRgb(64, 64, 64);
    struct Case
    {
        int x, y;
        const char* what;
        QRgb colour;
    };
    // The midpoint circle of radius 10 about (10, 10) passes (3, 3) and (0, 10); the edges
    // run along row 0 and column `side` (the outline covers side + 1 pixels).
    const Case cases[] = {
        {side / 2, 0, "top edge", outline},      {0, side / 2, "left edge", outline},
        {side, side / 2, "right edge", outline}, {side / 2, side, "bottom edge", outline},
        {3, 3, "corner arc", outline},           {0, 10, "arc's end", outline},
        {1, 1, "outside the corner", background}, {2, 2, "outside the corner", background},
        {4, 4, "inside the corner", darker},     {side / 2, 2, "inside the top edge", darker},
        {side - 2, side / 2, "inside the right edge", darker},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(same(at(c.x, c.y), c.colour, 2))
            << c.what << " at (" << c.x << ", " << c.y << "): " << QColor(at(c.x, c.y)).name().toStdString()
            << ", expected " << QColor(c.colour).name().toStdString();
}

TEST_F(GridWindow, FolderTilesShowACoverOfFourPicturesOrTheFolderPicture)
{
    showFolder();
    if (HasFatalFailure())
        return;
    const QImage image = shot("grid_folders.png");
    const auto folders = model->groupById(kFolders);
    for (unsigned long ord = 0; ord < folders->numItems(); ++ord) {
        int side = 0;
        const QPoint corner = tileCorner(kFolders, ord, &side);
        ASSERT_EQ(side, 150);
        const auto album = renderer->album(folders->itemById(folders->itemIdByOrd(ord)));
        ASSERT_TRUE(album);
        if (album->name() == CString("Album")) {
            // 150 wide: margins 15, cells 52 at 15 and 82, each picture inset 5: 42 square.
            const Rgb reference = magickSquare(dir / "root/Album/a1.jpg", 42, dir / "cover.rgb");
            ASSERT_FALSE(reference.bytes.empty());
            for (const QPoint cell : {QPoint(20, 20), QPoint(87, 20), QPoint(20, 87), QPoint(87, 87)})
                EXPECT_LT(meanDifference(image, corner.x() + cell.x(), corner.y() + cell.y(), reference),
                          kSameTolerance + 6.0)
                    << "cell at " << cell.x() << "," << cell.y();
            // Between the cells there is only the tile's frame.
            EXPECT_EQ(pixelsNear(image, QRect(corner.x() + 70, corner.y() + 20, 8, 100), qRgb(255, 0, 0)), 0);
        } else {
            EXPECT_EQ(album->name(), CString("Empty"));
            // The orange folder picture in the middle half of the tile.
            const QRect middle(corner.x() + 38, corner.y() + 38, 74, 74);
            EXPECT_GT(pixelsNear(image, middle, qRgb(243, 125, 13)), 74 * 74 / 5);
            EXPECT_EQ(pixelsNear(image, QRect(corner.x() + 5, corner.y() + 5, 25, 25), qRgb(243, 125, 13)), 0);
        }
    }
}

TEST_F(GridWindow, TheFirstGroupsHeaderStaysAtTheTopWhileTheWheelScrolls)
{
    showFolder();
    if (HasFatalFailure())
        return;
    const auto& folders = renderer->groupInfo(kFolders);
    const int header = folders.headerHeight;
    // The header band (black at half alpha over the grey background) and the grey itself.
    const QRgb band = qRgb(38, 38, 38);
    const QRgb grey = qRgb(77, 77, 77);
    const auto bandAt = [&](const QImage& image, int y) {
        return pixelsNear(image, QRect(kWidth - 120, y, 100, 1), band, 8) == 100;
    };
    QImage image = host->grab();
    EXPECT_TRUE(bandAt(image, header / 2)) << "the header is drawn at the top before scrolling";

    // Three notches of the wheel over the grid scroll 30 pixels: the first group's top is
    // now above the view, and its header is pinned at 0.
    const QPoint at = global(QPoint(kWidth / 2, kHeight / 2));
    ASSERT_EQ(runTool("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "--repeat",
                                  "3", "--delay", "30", "5"}),
              0);
    ASSERT_TRUE(frameUntil([&] { return view->startY() == 30.0f; })) << "scrolled to " << view->startY();
    redraw();
    image = shot("grid_scrolled.png");
    EXPECT_TRUE(bandAt(image, header / 2)) << "pinned at the top";
    // Just below the pinned header, the folder tiles' rows continue (no second band there).
    EXPECT_FALSE(bandAt(image, header + 4));
    // The second group's header sits at its own place, 30 pixels higher than unscrolled.
    const int second = folders.headerHeight + folders.itemsHeight + folders.indent - 30;
    EXPECT_TRUE(bandAt(image, second + header / 2));
    EXPECT_FALSE(bandAt(image, second - 3));
    EXPECT_GT(pixelsNear(image, QRect(kWidth - 120, second - 3, 100, 1), grey, 8), 0);
}

TEST_F(GridWindow, ClickAndShiftClickMarkTheirTilesSelected)
{
    showFolder();
    if (HasFatalFailure())
        return;
    view->setEnableSelectMode(true);
    redraw();
    const auto tileCentre = [&](unsigned long ord) { return tileCorner(kPhotos, ord) + QPoint(60, 60); };
    // A click in the window, then a click with Shift held through the X server.
    QTest::mouseClick(host.get(), Qt::LeftButton, Qt::NoModifier, tileCentre(1));
    ASSERT_TRUE(frameUntil([&] { return view->numSelected() == 1; }));
    const QPoint at = global(tileCentre(3));
    ASSERT_EQ(runTool("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "keydown", "shift",
                                  "click", "1", "keyup", "shift"}),
              0);
    ASSERT_TRUE(frameUntil([&] { return view->numSelected() == 3; })) << view->numSelected() << " selected";
    for (const float offset : controller->offsets)
        EXPECT_EQ(offset, -view->startY());
    redraw();
    const QImage image = shot("grid_selected.png");
    const auto group = model->groupById(kPhotos);
    for (unsigned long ord = 0; ord < 5; ++ord) {
        const bool selected = renderer->itemSelected(group->itemById(group->itemIdByOrd(ord)));
        EXPECT_EQ(selected, ord >= 1 && ord <= 3) << "tile " << ord;
        // The mark: a disc of radius 12 whose box ends 2 pixels inside the tile's
        // bottom-right corner; blue when selected, translucent white otherwise.
        const QPoint corner = tileCorner(kPhotos, ord);
        const QRect mark(corner.x() + 120 - 2 - 24, corner.y() + 120 - 2 - 24, 24, 24);
        const int blue = pixelsNear(image, mark, qRgb(116, 179, 224));
        if (selected)
            EXPECT_GT(blue, 150) << "tile " << ord;
        else
            EXPECT_EQ(blue, 0) << "tile " << ord;
    }
}

// Tiles of an in-memory album, without pictures, `count` of them in one group.
struct PlainTiles
{
    PlainTiles(unsigned long count)
    {
        model->addGroupOfItems("Tiles", kPhotos);
        const auto group = model->groupById(kPhotos);
        for (unsigned long i = 0; i < count; ++i) {
            auto item = std::make_shared<CPBM_GroupItem>();
            item->name = CString(("tile with a rather long name number " + std::to_string(i)).c_str());
            group->addItem(unsigned(100 + i), item);
        }
        renderer->setModel(model);
    }
    std::shared_ptr<CPB_ModelAbstract> model = std::make_shared<CPB_ModelAbstract>();
    std::shared_ptr<CPBV_MR_DataSource> renderer = std::make_shared<CPBV_MR_DataSource>();
};

TEST_F(GridWindow, EachKindOfDrawingIsOneDrawCallWhateverTheNumberOfTiles)
{
    // The draw calls of one frame of the grid alone, for few and many tiles, in select mode
    // with every other tile selected: frames, captions and marks.
    const auto drawsFor = [&](unsigned long count) {
        PlainTiles tiles(count);
        auto controller = std::make_shared<ClickController>();
        controller->setRenderer(tiles.renderer);
        view->setController(controller);
        view->setEnableSelectMode(true);
        const auto group = tiles.model->groupById(kPhotos);
        for (unsigned long k = 0; k < count; k += 2)
            tiles.renderer->selectItem(group->itemById(group->itemIdByOrd(k)));
        redraw();
        // A frame drawn with everything built already.
        const uint64_t before = gallerytest::drawCalls();
        const int frames = host->frames;
        redraw();
        const int drawn = host->frames - frames;
        return drawn > 0 ? (gallerytest::drawCalls() - before) / uint64_t(drawn) : 0;
    };
    const uint64_t few = drawsFor(2);
    const uint64_t many = drawsFor(15);
    saveShot(host->grab(), "grid_plain_tiles.png");
    EXPECT_GT(few, 0u);
    EXPECT_EQ(many, few) << "draw calls grew with the tiles";
    // Background, the frames' fill and outline, the captions' glyphs, the marks' discs, rings
    // and check, and a header (band, outline, name, triangle, two buttons with outlines).
    EXPECT_LE(many, 20u);
    // The frame of each tile size is stored once.
    EXPECT_FALSE(browser->m_uiSequences.sequences(CPBV_ItemDrawer::frameKey(CSizex<int>(120, 120))).empty());
    EXPECT_EQ(CPBV_ItemDrawer::frameKey(CSizex<int>(120, 120)), CString("itemFrame120x120").hash());
}

TEST_F(GridWindow, CaptionsAreFittedAgainAfterADensityChange)
{
    // At density 1.9 the font is 22 pixels high and a tile 227 wide: a little more room for
    // the text than 12 and 120 give. A name is chosen whose fit differs between the two.
    const float density = 1.9f;
    const CFont small("Regular", 12);
    const CFont large("Regular", int(12 * density));
    const uint32_t wide = uint32_t(int(density * 120.0f));
    CString name;
    std::string tried;
    for (const char* piece : {"il", "1.", "ab", "wM"})
        for (int k = 1; k < 40 && name.isEmpty(); ++k) {
            std::string text = "IMG_";
            for (int i = 0; i < k; ++i)
                text += piece;
            const CString candidate((text + "_0042.jpg").c_str());
            const CString one = CTextDisplayUtils::truncatedTextForWidth(candidate, 120, small, CTextDisplayUtils::tmMiddle);
            const CString two = CTextDisplayUtils::truncatedTextForWidth(candidate, wide, large, CTextDisplayUtils::tmMiddle);
            if (one != two && one != candidate)
                name = candidate;
            tried = one.toStdString() + " / " + two.toStdString();
        }
    ASSERT_FALSE(name.isEmpty()) << "no name fits differently; last: " << tried;

    PlainTiles tiles(3);
    tiles.model->groupById(kPhotos)->itemById(100)->name = name;
    auto controller = std::make_shared<ClickController>();
    controller->setRenderer(tiles.renderer);
    view->setController(controller);
    redraw();
    const auto captionOf = [&](unsigned int id) { return tiles.renderer->groupInfo(kPhotos).items.at(id).caption; };
    const CString atOne = captionOf(100);
    EXPECT_EQ(atOne, CTextDisplayUtils::truncatedTextForWidth(name, 120, small, CTextDisplayUtils::tmMiddle));
    EXPECT_NE(atOne, name) << "the name is longer than a tile at density 1";

    desktop->setScreenDensity(density);
    view->setContentSize(tiles.renderer->calcContentSize());
    redraw();
    ASSERT_EQ(view->titleFont().height(), large.height());
    ASSERT_EQ(tiles.renderer->itemSize(kPhotos).width(), int(wide));
    EXPECT_EQ(captionOf(100), CTextDisplayUtils::truncatedTextForWidth(name, wide, large, CTextDisplayUtils::tmMiddle));
    shot("grid_density.png");
    desktop->setScreenDensity(1.0f);
}

// A delegate that can refuse the header buttons.
class RefusingDelegate : public CPhotoBrowserDelegate
{
public:
    bool enableSelectAllForGroup(const std::shared_ptr<CPBV_ModelRendererAbstract>&, uint32_t) override
    {
        return allow;
    }
    bool allow = true;
};

TEST_F(GridWindow, HeaderButtonsFollowTheSelectionAndTheDelegate)
{
    auto delegate = std::make_shared<RefusingDelegate>();
    browser->m_delegate = delegate;
    PlainTiles tiles(10);
    auto controller = std::make_shared<ClickController>();
    controller->setRenderer(tiles.renderer);
    view->setController(controller);
    const auto group = tiles.model->groupById(kPhotos);
    const CFont& font = view->titleFont();
    const int checkAll = font.textSize(CApplication::translate("ALS_NAVPANEL_CHECK_ALL")).width();
    const int uncheckAll = font.textSize(CApplication::translate("ALS_NAVPANEL_UNCHECK_ALL")).width();
    const int copy = font.textSize(CApplication::translate("ALS_COPY")).width();
    struct Case
    {
        bool selectMode;
        bool allowed;
        unsigned long selected;
        int allWidth; // text width of the check-all button; 0: none
        bool copyShown;
    };
    const Case cases[] = {
        {false, true, 3, 0, false},          {true, true, 0, checkAll, false}, {true, true, 3, checkAll, true},
        {true, true, 10, uncheckAll, true}, {true, false, 3, 0, false},
    };
    const CRectx<int> none(0, 0, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.selected) + " selected" + (c.selectMode ? "" : ", not in select mode") +
                     (c.allowed ? "" : ", refused"));
        view->setEnableSelectMode(c.selectMode);
        delegate->allow = c.allowed;
        tiles.renderer->clearSelection();
        for (unsigned long k = 0; k < c.selected; ++k)
            tiles.renderer->selectItem(group->itemById(group->itemIdByOrd(k)));
        redraw();
        const auto& info = tiles.renderer->groupInfo(kPhotos);
        const int h = info.headerHeight;
        // The header spans the content widget, the scroll area's viewport.
        const int w = view->contentWidgetSize().width();
        if (c.allWidth == 0) {
            EXPECT_EQ(info.selectAllRect, none);
        } else {
            // The button's text keeps 7 pixels to its outline, which ends 3 before the right.
            EXPECT_EQ(info.selectAllRect, CRectx<int>(w - c.allWidth - 17, w - 3, 3, h - 3));
        }
        if (!c.copyShown) {
            EXPECT_EQ(info.copyRect, none);
        } else {
            const int right = w - (info.selectAllRect.right - info.selectAllRect.left + 3);
            EXPECT_EQ(info.copyRect, CRectx<int>(right - copy - 17, right - 3, 3, h - 3));
        }
    }
    shot("grid_header_buttons.png");
}

// A loader whose version stamp, asked for by the image cache as each cover picture is
// requested during drawing, looks from another thread whether the folder's file lock is free.
class LockProbe : public CPB_DS_LoaderAbstract
{
public:
    uint64_t versionStamp(const std::shared_ptr<CPB_DS_Item>&) const override
    {
        const std::shared_ptr<CPB_DS_Album> folder = album.lock();
        if (!folder)
            return 0;
        bool free = false;
        std::thread other([&] {
            free = folder->filesMutex().tryLock();
            if (free)
                folder->filesMutex().unlock();
        });
        other.join();
        ++asked;
        if (!free)
            ++held;
        return 0;
    }

    std::weak_ptr<CPB_DS_Album> album;
    mutable std::atomic<int> asked{0};
    mutable std::atomic<int> held{0};

protected:
    ZQImageFile realLoadImage(const std::shared_ptr<CPB_DS_Item>&, const LoadParams&, BaseImageInfo&) override
    {
        return ZQImageFile();
    }
    ZQImageFile realLoadThumbnail(const std::shared_ptr<CPB_DS_Item>&, const LoadParams&) override
    {
        return ZQImageFile();
    }
};

class OneAlbumSource : public CPB_DataSourceAbstract
{
};

TEST_F(GridWindow, AFolderCoverIsDrawnWithoutHoldingTheFolderLock)
{
    auto root = std::make_shared<CPB_DS_Album>();
    root->setAlbumId(1);
    auto folder = std::make_shared<CPB_DS_Album>();
    folder->setAlbumId(2);
    folder->setName("Cover");
    folder->setParentAlbum(root);
    root->addAlbum(folder);
    auto inner = std::make_shared<CPB_DS_Album>();
    inner->setAlbumId(3);
    inner->setParentAlbum(folder);
    folder->addAlbum(inner);
    auto probe = std::make_shared<LockProbe>();
    probe->album = folder;
    for (unsigned int id = 10; id < 16; ++id) {
        auto item = std::make_shared<CPB_DS_Item>();
        item->setItemId(id);
        item->setName("p.jpg");
        item->setLoader(probe);
        folder->addFile(item);
    }
    auto dataSource = std::make_shared<OneAlbumSource>();
    auto albumModel = std::make_shared<CPBM_DataSource>();
    albumModel->setDataSource(dataSource);
    albumModel->setCurrentAlbum(root);
    auto coverRenderer = std::make_shared<CPBV_MR_DataSource>();
    coverRenderer->setModel(albumModel);
    auto controller = std::make_shared<ClickController>();
    controller->setRenderer(coverRenderer);
    view->setController(controller);
    ASSERT_TRUE(waitUntil([&] {
        view->needRedraw();
        return probe->asked.load() >= 4;
    })) << "the cover asked for no picture";
    // Four cells, each asked for on every frame: never with the lock held by the drawing.
    EXPECT_EQ(probe->held.load(), 0) << "of " << probe->asked.load() << " requests";
    view->setController(nullptr);
    view->setModelRenderer(nullptr);
}

// A source with a name and no icon, shown by its name.
class NamedSource : public CPB_DataSourceAbstract
{
public:
    CString name() const override { return "Card"; }
    CString icon() const override { return CString(); }
};

TEST_F(GridWindow, TheSourcesListShowsAnIconOrANameOnEachTile)
{
    auto folderSource = std::make_shared<CPB_DataSourceFile>();
    browser->m_dataSources = {folderSource, std::make_shared<NamedSource>()};
    auto sources = std::make_shared<CPBM_Sources>();
    sources->setPhotoBrowser(browser);
    auto sourcesRenderer = std::make_shared<CPBV_MR_Source>();
    sourcesRenderer->setModel(sources);
    auto controller = std::make_shared<ClickController>();
    controller->setRenderer(sourcesRenderer);
    view->setController(controller);
    redraw();
    const QImage image = shot("sources.png");
    ASSERT_TRUE(sourcesRenderer->existGroupInfo(CPBM_Sources::kSourcesGroup));
    const auto& info = sourcesRenderer->groupInfo(CPBM_Sources::kSourcesGroup);
    ASSERT_EQ(info.itemSize.width(), 150);
    const int top = info.headerHeight + info.indent;
    // The folders' icon: the orange folder within 30 pixels (20 %) of the tile's edges.
    const QRect icon(info.indent + 30, top + 30, 90, 90);
    EXPECT_GT(pixelsNear(image, icon, qRgb(243, 125, 13)), 90 * 90 / 5);
    EXPECT_EQ(pixelsNear(image, QRect(info.indent + 2, top + 2, 20, 20), qRgb(243, 125, 13)), 0);
    // The card by its name, white, in the middle of the second tile.
    const int second = info.indent + 150 + info.indent;
    EXPECT_GT(pixelsNear(image, QRect(second + 45, top + 60, 60, 30), qRgb(255, 255, 255)), 10);
    EXPECT_EQ(pixelsNear(image, QRect(second + 5, top + 5, 30, 30), qRgb(255, 255, 255)), 0);
}

} // namespace
