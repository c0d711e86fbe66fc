// Frame time of the photo browser's grid while it scrolls, against a QListView in icon mode
// showing the same thumbnails and names in a window of the same size, in one run. The
// grid holds 200 folder tiles (each with a cover of four pictures) and 5,000 photo tiles;
// with 60-pixel tiles about 300 are visible in the 1500 x 1150 window. Run from a build
// without sanitizers under an X server whose screen holds the window (at least 1500 x 1150),
// for example:
//   Xvfb :150 -screen 0 1600x1200x24 -nolisten tcp &
//   DISPLAY=:150 LIBGL_ALWAYS_SOFTWARE=1 build/rel/bin/photo_grid_bench
//
// One frame scrolls a side by 7 pixels (back and forth over 2,000 pixels) and waits for what
// it draws: for the grid, the content position, the host's tick and its paint pass; for the
// list, the scroll bar's value and the viewport's repaint. Each round times the same 20
// scroll positions on each side, in an order swapped from round to round, with only the
// side being timed on the screen (a covered window would draw less). A third side, the
// same host with no renderer in the grid, times what any frame of the host costs (the
// toolkit's frame, Qt's composition of the GL surface and its way to the X server): the
// part of the grid's time that its own drawing cannot remove.
// - "vs_listview": the median over the rounds of the grid's time per frame over the
//   list's, with "_p25", "_p75", "_min" and "_max" as its spread (target at most 1);
// - "floor_vs_listview": the same for the host without the grid;
// - "draw_calls": OpenGL draw calls per grid frame, counted at the GL entry points;
// - "grid_ms", "listview_ms", "floor_ms": the median times per frame.
// Before and after the rounds, at the top of the grid (folder covers and photos) and at the
// far end of the range (photos), both windows are read back from the X server: every tile
// or icon wholly in view shows its item's own thumbnail colour (the thumbnails are made
// from each item's colour, the grid's from the cache files the browser reads, the list's as
// pixmaps), and each side shows at least 200 of them. A side that draws nothing, too
// little, or the wrong picture ends the run with an error instead of a figure.
#include <benchmark/benchmark.h>

#include "cpb_controllerabstract.h"
#include "cpb_view.h"
#include "cpbm_datasource.h"
#include "cphotobrowser.h"
#include "cphotobrowserdelegate.h"
#include "sources/cpb_datasourceabstract.h"
#include "sources/cpb_ds_album.h"
#include "sources/cpb_imagecache.h"
#include "view/cpbv_mr_datasource.h"

#include "core/capplication.h"
#include "host/czqrglview_linux.h"
#include "render/cdisplaywindow.h"
#include "windowmanager/cdesktop.h"
#include "windowmanager/cwindowmanager.h"

#include "benchfolder.h"
#include "pairedratios.h"
#include "windowbench.h"

#include <QListView>
#include <QWindow>
#include <QScreen>
#include <QScrollBar>
#include <QStandardItemModel>

#include <dlfcn.h>
#include <qopengl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

std::atomic<uint64_t> g_draws{0};

} // namespace

// The drawing layer's draw calls come here first (this program defines the GL entry
// points), are counted and go on to the driver's own.
extern "C" void glDrawArrays(GLenum mode, GLint first, GLsizei count)
{
    using Fn = void (*)(GLenum, GLint, GLsizei);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "glDrawArrays"));
    ++g_draws;
    real(mode, first, count);
}

extern "C" void glDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices)
{
    using Fn = void (*)(GLenum, GLsizei, GLenum, const void*);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "glDrawElements"));
    ++g_draws;
    real(mode, count, type, indices);
}

namespace {

using benchsupport::CountingHost;
using benchsupport::ensureApplication;
using benchsupport::spinUntil;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1500;
constexpr int kHeight = 1150;
constexpr int kFolders = 200;
constexpr int kPhotos = 5000;
constexpr int kTile = 60;
constexpr int kThumbW = 64;
constexpr int kThumbH = 48;
constexpr int kScrollRange = 2000;
constexpr int kStep = 7;
constexpr int kFramesPerRound = 20;
constexpr int kRounds = 15;
// A side shows at least this many of its tiles' thumbnails in the window.
constexpr int kLeastShown = 200;
constexpr unsigned int kFirstPhotoId = 1000;
constexpr unsigned int kFirstCoverId = 100000;
// Per channel: both sides scale a one-colour picture, so only the edges blend; a wrong
// item's colour differs by far more (neighbouring ids differ by 29 or more in each channel).
constexpr int kTolerance = 12;

// The colour of an item's thumbnail: distinct for neighbours.
QRgb colourOf(unsigned int id)
{
    return qRgb(int((id * 67) % 200) + 40, int((id * 131) % 200) + 40, int((id * 29) % 200) + 40);
}

CPixelBuffer thumbnailOf(unsigned int id)
{
    CPixelBuffer image;
    image.create(kThumbW, kThumbH, 24, 3);
    const QRgb c = colourOf(id);
    for (int y = 0; y < kThumbH; ++y) {
        uint8_t* row = image.scanline(y);
        for (int x = 0; x < kThumbW; ++x) {
            row[3 * x] = uint8_t(qRed(c));
            row[3 * x + 1] = uint8_t(qGreen(c));
            row[3 * x + 2] = uint8_t(qBlue(c));
        }
    }
    return image;
}

QString nameOf(unsigned int id)
{
    return QString("IMG_%1.JPG").arg(id, 5, 10, QChar('0'));
}

bool near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= kTolerance && std::abs(qGreen(a) - qGreen(b)) <= kTolerance
           && std::abs(qBlue(a) - qBlue(b)) <= kTolerance;
}

// The window as the X server holds it.
QImage screenImage(QWidget& window)
{
    return window.screen()->grabWindow(window.winId()).toImage();
}

// Shows a window and waits until the X server has mapped it.
bool showAndWait(QWidget& window)
{
    window.show();
    window.raise();
    return spinUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); });
}

// The scroll positions of the frames: back and forth over the range, 7 pixels a frame.
class ScrollPath
{
public:
    int next()
    {
        m_y += m_direction;
        if (m_y < 0 || m_y > kScrollRange) {
            m_direction = -m_direction;
            m_y += 2 * m_direction;
        }
        return m_y;
    }

private:
    int m_y = 0;
    int m_direction = kStep;
};

class PlainSource : public CPB_DataSourceAbstract
{
};

class NoInput : public CPB_ControllerAbstract
{
};

// The grid in a host window: the root album's 200 sub-folders (a folder inside each, and four
// pictures for the cover) and its 5,000 pictures, their thumbnails in the cache folder of the
// browser's own image cache.
struct GridSide
{
    explicit GridSide(const std::string& common)
    {
        app.setCommonPath(CString(common.c_str()));
        app.settings().setValue("PhotoBrowser/PB_ImageItemSize", ZQVariant(float(kTile)));
        app.settings().setValue("PhotoBrowser/PB_AlbumItemSize", ZQVariant(float(kTile)));
        // The browser makes its image cache, which empties the cache folder: the thumbnails
        // go there afterwards.
        browser->init();
        cache = browser->m_imageCache;
        root = album(1, "root", nullptr);
        for (int f = 0; f < kFolders; ++f) {
            auto sub = album(unsigned(10 + f), ("folder " + std::to_string(f)).c_str(), root);
            album(unsigned(500 + f), "inner", sub);
            for (unsigned int k = 0; k < 4; ++k)
                sub->addFile(item(kFirstCoverId + unsigned(f) * 4 + k));
        }
        for (unsigned int p = 0; p < unsigned(kPhotos); ++p)
            root->addFile(item(kFirstPhotoId + p));
        model->setDataSource(source);
        model->setCurrentAlbum(root);
        renderer->setModel(model);
        controller->setRenderer(renderer);

        host = std::make_unique<CountingHost>();
        host->resize(kWidth, kHeight);
        host->move(0, 0);
        host->setRenderType(rtOpenGL2);
        wm = std::make_shared<CWindowManager>();
        wm->setDisplayWindow(host->displayWindow());
        auto desktop = wm->createDesktop();
        browser->setGeometry(CGuiRect(0, 0, kWidth, kHeight, 1.0f));
        desktop->addWidget(browser);
        view->init();
        view->setGeometry(CGuiRect(0, 0, kWidth, kHeight, 1.0f));
        browser->children().addChild(view);
        browser->m_view = view;
        browser->m_delegate = std::make_shared<CPhotoBrowserDelegate>();
        view->setPhotoBrowser(browser);
        view->setController(controller);
        host->setWindowManager(wm);
    }

    std::shared_ptr<CPB_DS_Album> album(unsigned int id, const char* name, const std::shared_ptr<CPB_DS_Album>& parent)
    {
        auto a = std::make_shared<CPB_DS_Album>();
        a->setAlbumId(id);
        a->setName(name);
        if (parent) {
            a->setParentAlbum(parent);
            parent->addAlbum(a);
        }
        return a;
    }

    // An item whose thumbnail waits in the cache folder (no loader: version 0).
    std::shared_ptr<CPB_DS_Item> item(unsigned int id)
    {
        CPB_DS_LoaderAbstract::BaseImageInfo info;
        info.width = kThumbW;
        info.height = kThumbH;
        cache->saveImageToCache(thumbnailOf(id), info, CPB_ImageCache::fileName(id, 0));
        auto it = std::make_shared<CPB_DS_Item>();
        it->setItemId(id);
        it->setName(CString(nameOf(id).toUtf8().constData()));
        return it;
    }

    bool frame(float y)
    {
        const int before = host->frames;
        view->setShowPosition(y);
        host->onUpdate();
        return spinUntil([&] { return host->frames != before; });
    }

    // Every tile wholly in view shows its thumbnail's colour where its picture lies: the
    // middle of a photo, the middle of a cover's first cell. Returns how many tiles were
    // checked, or -1 when one shows another colour.
    int checkShown(std::string& why)
    {
        const QImage image = screenImage(*host);
        const float top = -view->startY();
        const int tile = renderer->itemSize(CPBM_DataSource::kPhotosGroup).width();
        // Inside a 60-pixel tile: a photo's picture covers 5 to 55, a cover's first picture 8 to 25.
        const CPointx<int> photoAt(tile / 2, tile / 2);
        const CPointx<int> coverAt(16, 16);
        std::set<unsigned int> seen;
        for (int y = 0; y < kHeight; y += 4)
            for (int x = 0; x < kWidth; x += 4) {
                float offset = top;
                const CPointx<int> point(x, y);
                const auto group = renderer->calcGroupInPosition(point, offset);
                if (!group)
                    continue;
                CPointx<int> inside;
                const auto hit = renderer->calcObjectPosition(point, inside, offset, group);
                if (!hit || seen.count(hit->id))
                    continue;
                // Wholly in view, below the pinned header band and left of the scroll bar.
                const int left = x - inside.x;
                const int tileTop = y - inside.y;
                if (left < 0 || tileTop < 40 || left + tile > kWidth - 20 || tileTop + tile > kHeight)
                    continue;
                const bool folder = group->groupId() == CPBM_DataSource::kFoldersGroup;
                const CPointx<int> at = folder ? coverAt : photoAt;
                const unsigned int shown = folder ? kFirstCoverId + (hit->id - 10) * 4 : hit->id;
                seen.insert(hit->id);
                const QRgb pixel = image.pixel(left + at.x, tileTop + at.y);
                if (!near(pixel, colourOf(shown))) {
                    why = "the grid shows " + QColor(pixel).name().toStdString() + " at (" + std::to_string(left + at.x)
                          + ", " + std::to_string(tileTop + at.y) + ") where item " + std::to_string(shown)
                          + "'s thumbnail is " + QColor(colourOf(shown)).name().toStdString();
                    return -1;
                }
            }
        return int(seen.size());
    }

    CApplication app;
    std::shared_ptr<CPB_ImageCache> cache;
    std::shared_ptr<CPB_DS_Album> root;
    std::shared_ptr<PlainSource> source = std::make_shared<PlainSource>();
    std::shared_ptr<CPBM_DataSource> model = std::make_shared<CPBM_DataSource>();
    std::shared_ptr<CPBV_MR_DataSource> renderer = std::make_shared<CPBV_MR_DataSource>();
    std::shared_ptr<NoInput> controller = std::make_shared<NoInput>();
    std::unique_ptr<CountingHost> host;
    std::shared_ptr<CWindowManager> wm;
    std::shared_ptr<CPhotoBrowser> browser = std::make_shared<CPhotoBrowser>();
    std::shared_ptr<CPB_View> view = std::make_shared<CPB_View>();
};

// The baseline: the same items (folders first, each with its cover's first picture, then
// the photos) with the same thumbnails and names, as icons of the same size on about the
// same pitch.
struct ListSide
{
    ListSide()
    {
        const auto add = [&](unsigned int id, const QString& name) {
            QPixmap pixmap(kThumbW, kThumbH);
            pixmap.fill(QColor(colourOf(id)));
            auto* row = new QStandardItem(QIcon(pixmap), name);
            row->setData(id, Qt::UserRole);
            model.appendRow(row);
        };
        for (int f = 0; f < kFolders; ++f)
            add(kFirstCoverId + unsigned(f) * 4, QString("folder %1").arg(f));
        for (unsigned int p = 0; p < unsigned(kPhotos); ++p)
            add(kFirstPhotoId + p, nameOf(kFirstPhotoId + p));
        list.setModel(&model);
        list.setViewMode(QListView::IconMode);
        list.setMovement(QListView::Static);
        list.setResizeMode(QListView::Adjust);
        list.setUniformItemSizes(true);
        list.setIconSize(QSize(kTile, kTile));
        list.setGridSize(QSize(kTile + 5, kTile + 27));
        list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        list.resize(kWidth, kHeight);
        list.move(0, 0);
    }

    void frame(int y)
    {
        list.verticalScrollBar()->setValue(y);
        list.viewport()->repaint();
    }

    // Every icon wholly in view shows its item's colour in its middle. Returns how many
    // icons were checked, or -1 when one shows another colour.
    int checkShown(std::string& why)
    {
        const QImage image = screenImage(list);
        const QRect viewport = list.viewport()->rect();
        int checked = 0;
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row, 0);
            const QRect cell = list.visualRect(index);
            if (!viewport.contains(cell))
                continue;
            // The icon fills the top kTile pixels of the cell, the picture centred in them.
            const QPoint at = list.viewport()->mapTo(&list, QPoint(cell.center().x(), cell.top() + kTile / 2));
            const unsigned int id = index.data(Qt::UserRole).toUInt();
            const QRgb pixel = image.pixel(at);
            if (!near(pixel, colourOf(id))) {
                why = "the list shows " + QColor(pixel).name().toStdString() + " at (" + std::to_string(at.x()) + ", "
                      + std::to_string(at.y()) + ") where item " + std::to_string(id) + "'s icon is "
                      + QColor(colourOf(id)).name().toStdString();
                return -1;
            }
            ++checked;
        }
        return checked;
    }

    QStandardItemModel model;
    QListView list;
};

// One side on the screen alone: shown, one frame drawn, then `work`; hidden afterwards.
template <class Work>
bool alone(QWidget& window, QWidget& other, const Work& work)
{
    other.hide();
    if (!showAndWait(window))
        return false;
    const bool ok = work();
    window.hide();
    return ok;
}

// Both sides at the scroll position `y`, each read back alone; false with `why` set when a
// side does not show its thumbnails.
bool checkBoth(GridSide& grid, ListSide& list, int y, std::string& why, int& gridShown, int& listShown)
{
    const bool gridOk = alone(*grid.host, list.list, [&] {
        // Two frames: the first may still be asking for the thumbnails it scrolled onto.
        if (!grid.frame(float(y)) || !grid.frame(float(y))) {
            why = "a grid frame did not come";
            return false;
        }
        // The composed frame reaches the X server after the paint pass.
        QCoreApplication::processEvents();
        gridShown = grid.checkShown(why);
        return gridShown >= 0;
    });
    if (!gridOk)
        return false;
    const bool listOk = alone(list.list, *grid.host, [&] {
        list.frame(y);
        QCoreApplication::processEvents();
        listShown = list.checkShown(why);
        return listShown >= 0;
    });
    if (!listOk)
        return false;
    if (gridShown < kLeastShown || listShown < kLeastShown) {
        why = "too few thumbnails in view at " + std::to_string(y) + ": the grid " + std::to_string(gridShown)
              + ", the list " + std::to_string(listShown);
        return false;
    }
    return true;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

void BM_PhotoGridScroll(benchmark::State& state)
{
    if (!ensureApplication("photo_grid_bench")) {
        state.SkipWithError("no X display (run under Xvfb)");
        return;
    }
    const std::string common = benchfiles::benchFolder("photo_grid_bench");
    // The application's settings file (the tile sizes are set) goes into the same folder;
    // the folder goes however the run ends.
    struct Cleanup
    {
        std::string folder;
        std::optional<std::string> data;
        ~Cleanup()
        {
            if (data)
                setenv("XDG_DATA_HOME", data->c_str(), 1);
            else
                unsetenv("XDG_DATA_HOME");
            std::filesystem::remove_all(folder);
        }
    } cleanup{common, std::getenv("XDG_DATA_HOME") ? std::optional<std::string>(std::getenv("XDG_DATA_HOME"))
                                                    : std::nullopt};
    setenv("XDG_DATA_HOME", common.c_str(), 1);
    {
        GridSide grid(common);
        ListSide list;
        if (!showAndWait(*grid.host) || !spinUntil([&] { return grid.host->frames > 0; })) {
            state.SkipWithError("the host window drew no frame");
            return;
        }
        // Warm-up: every thumbnail of the scrolled range made a texture, every glyph cached,
        // both windows composed.
        for (int y = 0; y <= kScrollRange + kHeight; y += kTile)
            if (!grid.frame(float(std::min(y, kScrollRange)))) {
                state.SkipWithError("a warm-up frame did not come");
                return;
            }
        alone(list.list, *grid.host, [&] {
            for (int y = 0; y <= kScrollRange + kHeight; y += kTile)
                list.frame(std::min(y, kScrollRange));
            return true;
        });
        std::string why;
        int gridShown = 0;
        int listShown = 0;
        for (const int y : {0, kScrollRange})
            if (!checkBoth(grid, list, y, why, gridShown, listShown)) {
                state.SkipWithError(why.c_str());
                return;
            }

        benchpairs::RoundRatios ratios;
        benchpairs::RoundRatios floorRatios;
        std::vector<double> gridMs, listMs, floorMs;
        uint64_t draws = 0;
        uint64_t gridFrames = 0;
        ScrollPath path;
        int round = 0;
        for (auto _ : state) {
            std::vector<int> positions;
            for (int k = 0; k < kFramesPerRound; ++k)
                positions.push_back(path.next());
            double gridSeconds = 0.0, listSeconds = 0.0, floorSeconds = 0.0;
            bool ok = true;
            const auto timeGrid = [&] {
                return alone(*grid.host, list.list, [&] {
                    ok = ok && grid.frame(float(positions.front()));
                    const uint64_t drawsBefore = g_draws.load();
                    const Clock::time_point start = Clock::now();
                    for (const int y : positions)
                        ok = ok && grid.frame(float(y));
                    gridSeconds = std::chrono::duration<double>(Clock::now() - start).count();
                    draws += g_draws.load() - drawsBefore;
                    gridFrames += positions.size();
                    return ok;
                });
            };
            const auto timeFloor = [&] {
                return alone(*grid.host, list.list, [&] {
                    const std::shared_ptr<CPBV_ModelRendererAbstract> drawing = grid.view->modelRenderer();
                    grid.view->setModelRenderer(nullptr);
                    ok = ok && grid.frame(float(positions.front()));
                    const Clock::time_point start = Clock::now();
                    for (const int y : positions)
                        ok = ok && grid.frame(float(y));
                    floorSeconds = std::chrono::duration<double>(Clock::now() - start).count();
                    grid.view->setModelRenderer(drawing);
                    return ok;
                });
            };
            const auto timeList = [&] {
                return alone(list.list, *grid.host, [&] {
                    list.frame(positions.front());
                    const Clock::time_point start = Clock::now();
                    for (const int y : positions)
                        list.frame(y);
                    listSeconds = std::chrono::duration<double>(Clock::now() - start).count();
                    return true;
                });
            };
            if (round++ % 2 == 0)
                ok = timeGrid() && timeList() && timeFloor();
            else
                ok = timeFloor() && timeList() && timeGrid();
            if (!ok) {
                state.SkipWithError("a frame did not come, or a window was not shown");
                return;
            }
            state.SetIterationTime(gridSeconds);
            ratios.add(gridSeconds / listSeconds);
            floorRatios.add(floorSeconds / listSeconds);
            gridMs.push_back(1e3 * gridSeconds / kFramesPerRound);
            listMs.push_back(1e3 * listSeconds / kFramesPerRound);
            floorMs.push_back(1e3 * floorSeconds / kFramesPerRound);
        }
        for (const int y : {0, kScrollRange})
            if (!checkBoth(grid, list, y, why, gridShown, listShown)) {
                state.SkipWithError(why.c_str());
                return;
            }
        ratios.report(state, "vs_listview");
        state.counters["floor_vs_listview"] = floorRatios.median();
        state.counters["grid_ms"] = median(gridMs);
        state.counters["listview_ms"] = median(listMs);
        state.counters["floor_ms"] = median(floorMs);
        state.counters["draw_calls"] = gridFrames ? double(draws) / double(gridFrames) : 0.0;
        state.counters["grid_tiles_shown"] = gridShown;
        state.counters["list_icons_shown"] = listShown;
    }
}

} // namespace

BENCHMARK(BM_PhotoGridScroll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRounds);
