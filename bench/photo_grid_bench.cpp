// Frame time of the photo browser's grid while it scrolls, against a QListView in icon mode
// showing the same thumbnails and names in a window of the same size, in one run. The
// grid holds 200 folder tiles (each with a cover of four pictures) and 5,000 photo tiles;
// with 60-pixel tiles about 300 are visible in the 1500 x 1150 window (run under Xvfb with
// a screen of at least 1600x1200 and LIBGL_ALWAYS_SOFTWARE=1).
// One iteration scrolls each side by 7 pixels (back and forth over 2,000 pixels) and waits
// for the frame it draws: for the grid, the content position, the host's tick and its paint
// pass; for the list, the scroll bar's value and the viewport's repaint.
// - "vs_listview": the grid's time per frame over the list's, in the same run (target at
//   most 1);
// - "draw_calls": OpenGL draw calls per grid frame, counted at the GL entry points;
// - "grid_ms", "listview_ms": the times per frame.
// After the loop both windows are read back: the tile under the same point shows the same
// item's colour in both, so a side that draws nothing, or the wrong thumbnail, fails.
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

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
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

constexpr int kWidth = 1500;
constexpr int kHeight = 1150;
constexpr int kFolders = 200;
constexpr int kPhotos = 5000;
constexpr int kTile = 60;
constexpr int kThumbW = 64;
constexpr int kThumbH = 48;
constexpr int kScrollRange = 2000;
constexpr int kStep = 7;
constexpr unsigned int kFirstPhotoId = 1000;
constexpr unsigned int kFirstCoverId = 100000;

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

class PlainSource : public CPB_DataSourceAbstract
{
};

class NoInput : public CPB_ControllerAbstract
{
};

// The grid in a host window: the root album's 200 sub-folders (a folder inside each, and four
// pictures for the cover) and its 5,000 pictures, their thumbnails in the cache folder.
struct GridSide
{
    explicit GridSide(const std::string& common)
    {
        app.setCommonPath(CString(common.c_str()));
        app.settings().setValue("PhotoBrowser/PB_ImageItemSize", ZQVariant(float(kTile)));
        app.settings().setValue("PhotoBrowser/PB_AlbumItemSize", ZQVariant(float(kTile)));
        cache = std::make_shared<CPB_ImageCache>();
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
        host->setRenderType(rtOpenGL2);
        wm = std::make_shared<CWindowManager>();
        wm->setDisplayWindow(host->displayWindow());
        auto desktop = wm->createDesktop();
        browser->init();
        browser->setGeometry(CGuiRect(0, 0, kWidth, kHeight, 1.0f));
        desktop->addWidget(browser);
        view->init();
        view->setGeometry(CGuiRect(0, 0, kWidth, kHeight, 1.0f));
        browser->children().addChild(view);
        browser->m_view = view;
        browser->m_delegate = std::make_shared<CPhotoBrowserDelegate>();
        browser->m_imageCache = cache;
        view->setPhotoBrowser(browser);
        view->setController(controller);
        host->setWindowManager(wm);
        host->show();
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

// The baseline: the same items (folders first, then pictures) with the same thumbnails and
// names, as icons of the same size on the same grid pitch.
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
        list.show();
    }

    bool frame(int y)
    {
        list.verticalScrollBar()->setValue(y);
        list.viewport()->repaint();
        return true;
    }

    QStandardItemModel model;
    QListView list;
};

// The window's pixel at a point, as the X server holds it.
QRgb screenPixel(QWidget& window, const QPoint& at)
{
    return window.screen()->grabWindow(window.winId()).toImage().pixel(at);
}

bool near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) < 12 && std::abs(qGreen(a) - qGreen(b)) < 12 && std::abs(qBlue(a) - qBlue(b)) < 12;
}

void BM_PhotoGridScroll(benchmark::State& state)
{
    if (!ensureApplication("photo_grid_bench")) {
        state.SkipWithError("no X display (run under Xvfb)");
        return;
    }
    char folder[] = "/tmp/photo_grid_bench_XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string common = folder;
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
    setenv("XDG_DATA_HOME", folder, 1);
    {
        GridSide grid(common);
        ListSide list;
        if (!spinUntil([&] { return grid.host->frames > 0; })) {
            state.SkipWithError("the host window drew no frame");
            return;
        }
        // Warm-up: every thumbnail of the scrolled range made a texture, every glyph cached,
        // both windows composed.
        for (int y = 0; y <= kScrollRange + kHeight; y += kTile)
            if (!grid.frame(float(std::min(y, kScrollRange))) || !list.frame(std::min(y, kScrollRange))) {
                state.SkipWithError("a warm-up frame did not come");
                return;
            }
        using Clock = std::chrono::steady_clock;
        double gridSeconds = 0.0;
        double listSeconds = 0.0;
        uint64_t draws = 0;
        int y = 0;
        int direction = kStep;
        for (auto _ : state) {
            y += direction;
            if (y < 0 || y > kScrollRange) {
                direction = -direction;
                y += 2 * direction;
            }
            const auto listStart = Clock::now();
            list.frame(y);
            const auto gridStart = Clock::now();
            const uint64_t drawsBefore = g_draws.load();
            const bool ok = grid.frame(float(y));
            const auto gridEnd = Clock::now();
            draws += g_draws.load() - drawsBefore;
            if (!ok) {
                state.SkipWithError("a grid frame did not come");
                return;
            }
            const double seconds = std::chrono::duration<double>(gridEnd - gridStart).count();
            state.SetIterationTime(seconds);
            gridSeconds += seconds;
            listSeconds += std::chrono::duration<double>(gridStart - listStart).count();
        }
        // Both show their items' pictures: a photo tile's thumbnail in the grid, an icon in
        // the list, each in the colour of the item there.
        std::shared_ptr<CPBM_GroupItem> tile;
        QPoint probe;
        for (int y = kHeight / 2; y < kHeight - 10 && !tile; y += 5) {
            probe = QPoint(kTile / 2 + 5, y);
            float top = -grid.view->startY();
            const CPointx<int> point(probe.x(), probe.y());
            const auto group = grid.renderer->calcGroupInPosition(point, top);
            CPointx<int> inside;
            const auto hit = grid.renderer->calcObjectPosition(point, inside, top, group);
            if (hit && group && group->groupId() == CPBM_DataSource::kPhotosGroup && inside.x > 20 && inside.x < 40
                && inside.y > 20 && inside.y < 40)
                tile = hit;
        }
        const QModelIndex index = list.list.indexAt(QPoint(kTile / 2 + 5, kHeight / 2));
        if (!tile || !index.isValid()) {
            state.SkipWithError("no item under the probe point");
            return;
        }
        const QRect iconRect = list.list.visualRect(index);
        const QPoint listAt =
            list.list.viewport()->mapTo(&list.list, QPoint(iconRect.center().x(), iconRect.top() + kTile / 2));
        // The windows overlap on the screen: each is read back with the other hidden.
        list.list.hide();
        if (!grid.frame(grid.view->startY()) || !grid.frame(grid.view->startY())) {
            state.SkipWithError("a grid frame did not come");
            return;
        }
        const QRgb gridPixel = screenPixel(*grid.host, probe);
        grid.host->hide();
        list.list.show();
        spinUntil([&] { return list.list.windowHandle() && list.list.windowHandle()->isExposed(); });
        list.frame(list.list.verticalScrollBar()->value());
        const QRgb listColour = colourOf(index.data(Qt::UserRole).toUInt());
        spinUntil([&] { return near(screenPixel(list.list, listAt), listColour); }, 5000);
        if (!near(gridPixel, colourOf(tile->id))) {
            state.SkipWithError("the grid does not show the thumbnail under the probe");
            return;
        }
        if (!near(screenPixel(list.list, listAt), listColour)) {
            state.SkipWithError("the list does not show the icon under the probe");
            return;
        }
        state.counters["vs_listview"] = gridSeconds / listSeconds;
        state.counters["grid_ms"] = 1e3 * gridSeconds / double(state.iterations());
        state.counters["listview_ms"] = 1e3 * listSeconds / double(state.iterations());
        state.counters["draw_calls"] = double(draws) / double(state.iterations());
    }
}

} // namespace

BENCHMARK(BM_PhotoGridScroll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
