// The grid's thumbnails of 24 MP photos (6000 x 4000 JPEGs, every one a distinct picture)
// at the 300-pixel tile, against libvips's thumbnail call (what `vipsthumbnail` runs) in
// the same process, the two sides taking turns at going first; both sides' pixels end in
// memory and are compared (the same picture within the two filters' difference).
// - BM_ThumbnailsAgainstLibvips:
//   "core_ratio": one thread each over the first kCorePhotos photos, our time over vips's;
//   "all_ratio": every photo on every processor this process may use, ours through the
//   folder loader's own threads (queue, black-margin crop and callbacks included), vips's
//   on as many threads each making whole thumbnails with one vips thread; our time over
//   vips's. At most 1 is as fast as vips or faster.
//   "cache_speedup": the thumbnails written to the thumbnail cache and read back on every
//   processor: the first showing's time over the read back. The target is 20 or more.
// - BM_ScreenOfThumbnailsAfterAScroll: the grid's requests as its frames make them (one
//   drawing pass a frame, the tiles on screen each pass) in a folder of 10,000 such photos:
//   "first_screen_s", the seconds until the first screen's 69 tiles all have their
//   thumbnails (the target is 2), and "scroll_s", the seconds until the 69 tiles after a
//   fast scroll to the folder's end have theirs (the target is 1); "first_screen_vs_vips"
//   and "scroll_vs_vips" are each over the time vips takes for the same 69 thumbnails on
//   every processor in the same round (turns taken), which a loaded machine slows alike.
// - BM_BrowserWindowScreens: the browser's real window at 1500 x 1100 (built from its GUI
//   description, its folder source, loader, image cache and grid, ticked by its host) on a
//   folder of 10,000 such photos (220 distinct ones again and again), opened by a click on
//   the folder tile of its sources screen:
//   "first_screen_s", from the click until every tile in view shows its thumbnail, and
//   "drag_s", from the end of a fast drag of the grid to the folder's end (30 frames) until
//   every tile then in view shows its thumbnail; "first_screen_vs_vips" and "drag_vs_vips"
//   are each over the time vips takes for the thumbnails of the same tiles (the same files)
//   on every processor, in the same round, the two sides taking turns at going first (target
//   at most 1 each). Needs an X display (DISPLAY, an Xvfb of its own with
//   LIBGL_ALWAYS_SOFTWARE=1).
#include <benchmark/benchmark.h>

// Before any Qt header: Qt's "signals" keyword would rename a field of GLib's headers.
#include <vips/vips.h>

#include "benchfolder.h"
#include "benchspawn.h"
#include "pairedratios.h"

#include "sources/cpb_ds_item.h"
#include "sources/cpb_imagecache.h"
#include "sources/cpb_thumbnailmaker.h"
#include "sources/loaders/cpb_ds_loaderfile.h"

#include "cbrowsermain.h"
#include "cpb_controllerabstract.h"
#include "cpb_modelabstract.h"
#include "cpb_view.h"
#include "cpbm_datasource.h"
#include "cpbm_groupofitems.h"
#include "cphotobrowser.h"
#include "sources/cpb_datasourceabstract.h"
#include "sources/cpb_ds_album.h"
#include "view/cpbv_modelrendererabstract.h"
#include "windowbench.h"

#include "core/capplication.h"
#include "core/csettings.h"
#include "events/cmouseevent.h"
#include "image/zqmultithreading.h"
#include "render/cdisplaywindow.h"
#include "render/cgraphiccontext.h"
#include "texturesystem/ctexturedb.h"
#include "windowmanager/cwindowmanager.h"

#include <QCoreApplication>

#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
constexpr int kPhotos = 120;
// The browser window's folder repeats this many distinct photos, so that the tiles of a
// screen, at the top and after a drag to the end, are all distinct files.
constexpr int kWindowPhotos = 220;
constexpr int kCorePhotos = 24;
constexpr int kSide = 300;
constexpr int kThumbWidth = 300;
constexpr int kThumbHeight = 200;
// Mean difference of a sample, in levels of 255, that two filters of the same picture stay
// within: an area average against a Lanczos kernel. A misplaced, turned or wrong picture
// differs by tens of levels.
constexpr double kMeanTolerance = 4.0;

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

int processors()
{
    return ZQMultiThreading::GetNumberOfProcessors(false);
}

// Runs job(i) for i in [0, count) on `threads` threads.
template <class Job>
void onThreads(int threads, int count, const Job& job)
{
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int i; (i = next++) < count;)
                job(i);
        });
    for (std::thread& thread : pool)
        thread.join();
}

std::vector<unsigned char> readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<unsigned char> bytes(in ? size_t(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

// A thumbnail's packed RGB rows.
struct Rgb
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// The photos: two pictures made by ImageMagick (a plasma fractal, a gradient under noise),
// each photo one of them shifted around by its own offsets, tinted by its own amount and
// compressed by libjpeg-turbo at quality 92 with a camera's 4:2:2 chroma, so no two photos
// share their bytes.
struct Photos
{
    Photos()
    {
        folder = benchfiles::benchFolder("thumbbench");
        const std::string a = folder + "/a.jpg";
        const std::string b = folder + "/b.jpg";
        if (benchfiles::exitCodeOf(benchfiles::spawnQuiet(
                {"convert", "-size", "6000x4000", "plasma:fractal", "-blur", "0x1", "-quality", "95", a})) != 0
            || benchfiles::exitCodeOf(benchfiles::spawnQuiet({"convert", "-size", "6000x4000", "gradient:navy-orange",
                                                              "-attenuate", "0.3", "+noise", "Gaussian", "-quality",
                                                              "95", b})) != 0)
            std::abort();
        const std::vector<uint8_t> bases[2] = {decode(a), decode(b)};
        fs::remove(a);
        fs::remove(b);
        for (int i = 0; i < kWindowPhotos; ++i)
            paths.push_back(folder + "/p" + std::to_string(1000 + i) + ".jpg");
        onThreads(processors(), kWindowPhotos, [&](int i) {
            const std::vector<uint8_t>& base = bases[i % 2];
            std::vector<uint8_t> photo(base.size());
            const int dx = (i * 397) % kWidth, dy = (i * 211) % kHeight, tint = (i * 5) % 40 - 20;
            const size_t row = size_t(kWidth) * 3, cut = size_t(dx) * 3;
            for (int y = 0; y < kHeight; ++y) {
                const uint8_t* from = &base[size_t((y + dy) % kHeight) * row];
                uint8_t* to = &photo[size_t(y) * row];
                std::memcpy(to, from + cut, row - cut);
                std::memcpy(to + row - cut, from, cut);
                for (size_t x = 1; x < row; x += 3)
                    to[x] = uint8_t(std::clamp(int(to[x]) + tint, 0, 255));
            }
            tjhandle encoder = tjInitCompress();
            unsigned char* jpeg = nullptr;
            unsigned long size = 0;
            if (!encoder
                || tjCompress2(encoder, photo.data(), kWidth, 0, kHeight, TJPF_RGB, &jpeg, &size, TJSAMP_422, 92, 0) != 0)
                std::abort();
            std::ofstream(paths[size_t(i)], std::ios::binary).write(reinterpret_cast<char*>(jpeg), std::streamsize(size));
            tjFree(jpeg);
            tjDestroy(encoder);
        });
        fs::create_directory(folder + "/common");
    }
    ~Photos() { fs::remove_all(folder); }

    static std::vector<uint8_t> decode(const std::string& path)
    {
        const std::vector<unsigned char> jpeg = readAll(path);
        std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
        tjhandle decoder = tjInitDecompress();
        if (!decoder || tjDecompress2(decoder, jpeg.data(), jpeg.size(), rgb.data(), kWidth, 0, kHeight, TJPF_RGB, 0) != 0)
            std::abort();
        tjDestroy(decoder);
        return rgb;
    }

    static constexpr int kWidth = 6000;
    static constexpr int kHeight = 4000;
    std::string folder;
    std::vector<std::string> paths;
};

Photos& photos()
{
    static Photos made;
    return made;
}

void startVips()
{
    static const bool started = [] {
        if (VIPS_INIT("gallery_thumbnails_bench") != 0)
            std::abort();
        // Every call does its work: no operation cache between rounds, one vips thread a
        // thumbnail (the processors are shared out by the benchmark).
        vips_cache_set_max(0);
        vips_concurrency_set(1);
        return true;
    }();
    (void)started;
}

// vips's thumbnail of the file, fitted inside side x side, as packed RGB.
Rgb vipsThumbnail(const std::string& path)
{
    Rgb result;
    VipsImage* out = nullptr;
    if (vips_thumbnail(path.c_str(), &out, kSide, "height", kSide, nullptr) != 0)
        return result;
    size_t size = 0;
    void* memory = vips_image_write_to_memory(out, &size);
    if (memory && vips_image_get_bands(out) == 3 && vips_image_get_format(out) == VIPS_FORMAT_UCHAR) {
        result.width = vips_image_get_width(out);
        result.height = vips_image_get_height(out);
        const uint8_t* bytes = static_cast<const uint8_t*>(memory);
        result.pixels.assign(bytes, bytes + size);
    }
    g_free(memory);
    g_object_unref(out);
    return result;
}

// Our tile's pixels as packed RGB (the GL upload format of an opaque picture).
Rgb packed(const CPixelBuffer& upload)
{
    Rgb result;
    if (upload.isEmpty() || upload.numChannels() != 3 || upload.bpp() != 24)
        return result;
    result.width = upload.width();
    result.height = upload.height();
    for (int y = 0; y < upload.height(); ++y)
        result.pixels.insert(result.pixels.end(), upload.scanline(y), upload.scanline(y) + size_t(upload.width()) * 3);
    return result;
}

Rgb ourThumbnail(const std::string& path)
{
    return packed(CPixelBuffer(CPB_ThumbnailMaker::fromFile(CString(path.c_str()), kSide)).convertToGlFormat());
}

// The same picture: both 300 x 200, the mean sample difference within the tolerance.
bool samePicture(const Rgb& ours, const Rgb& theirs)
{
    if (ours.width != kThumbWidth || ours.height != kThumbHeight || theirs.width != ours.width
        || theirs.height != ours.height || ours.pixels.size() != theirs.pixels.size() || ours.pixels.empty())
        return false;
    double sum = 0;
    for (size_t i = 0; i < ours.pixels.size(); ++i)
        sum += std::abs(int(ours.pixels[i]) - int(theirs.pixels[i]));
    return sum / double(ours.pixels.size()) <= kMeanTolerance;
}

std::shared_ptr<CPB_DS_Item> itemOf(uint32_t id, const std::string& path)
{
    auto item = std::make_shared<CPB_DS_Item>();
    item->setItemId(id);
    item->setPath(CString(path.c_str()));
    return item;
}

// Counts finished thumbnails and lets the caller wait for a count.
struct Finished
{
    void add()
    {
        std::lock_guard<std::mutex> guard(mutex);
        ++count;
        changed.notify_all();
    }
    // Waits until `wanted` are done or `limit` has passed; true when they are.
    bool waitFor(int wanted, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] { return count >= wanted; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};

void BM_ThumbnailsAgainstLibvips(benchmark::State& state)
{
    Photos& set = photos();
    startVips();
    CApplication app;
    app.setCommonPath(CString((set.folder + "/common").c_str()));
    const int threads = processors();
    benchpairs::RoundRatios core;
    benchpairs::RoundRatios all;
    benchpairs::RoundRatios cached;
    double oursCore = 0, vipsCore = 0, oursAll = 0, vipsAll = 0;
    bool ok = true;
    // A warm-up of both sides: the files in the page cache, the libraries loaded.
    ok = samePicture(ourThumbnail(set.paths[0]), vipsThumbnail(set.paths[0]));
    bool oursFirst = true;
    for (auto _ : state) {
        std::vector<Rgb> ours(kPhotos), theirs(kPhotos);
        double oursTime = 0, vipsTime = 0;
        // One thread each.
        benchpairs::inTurn(
            oursFirst,
            [&] {
                const auto start = Clock::now();
                for (int i = 0; i < kCorePhotos; ++i)
                    ours[size_t(i)] = ourThumbnail(set.paths[size_t(i)]);
                oursTime = seconds(start);
            },
            [&] {
                const auto start = Clock::now();
                for (int i = 0; i < kCorePhotos; ++i)
                    theirs[size_t(i)] = vipsThumbnail(set.paths[size_t(i)]);
                vipsTime = seconds(start);
            });
        for (int i = 0; i < kCorePhotos; ++i)
            ok = ok && samePicture(ours[size_t(i)], theirs[size_t(i)]);
        core.add(oursTime / vipsTime);
        oursCore += oursTime;
        vipsCore += vipsTime;

        // Every processor: ours through the folder loader as the grid asks it.
        std::vector<CPixelBuffer> uploads(kPhotos);
        oursFirst = !oursFirst; // the all-core rounds take their own turns
        benchpairs::inTurn(
            oursFirst,
            [&] {
                auto loader = std::make_shared<CPB_DS_LoaderFile>();
                loader->init();
                Finished finished;
                std::vector<std::shared_ptr<CPB_DS_Item>> items;
                const auto start = Clock::now();
                for (int i = 0; i < kPhotos; ++i) {
                    items.push_back(itemOf(uint32_t(i + 1), set.paths[size_t(i)]));
                    CPB_DS_LoaderAbstract::LoadParams params;
                    params.callbackImage = CCallback<CPixelBuffer>([&, i](CPixelBuffer image) {
                        uploads[size_t(i)] = image.convertToGlFormat();
                        finished.add();
                    });
                    params.callbackError = CCallback<>([&] { finished.add(); });
                    loader->requestThumbnail(items.back(), params);
                }
                if (!finished.waitFor(kPhotos, std::chrono::minutes(5)))
                    std::abort();
                oursTime = seconds(start);
            },
            [&] {
                const auto start = Clock::now();
                onThreads(threads, kPhotos, [&](int i) { theirs[size_t(i)] = vipsThumbnail(set.paths[size_t(i)]); });
                vipsTime = seconds(start);
            });
        oursFirst = !oursFirst;
        for (int i = 0; i < kPhotos; ++i)
            ok = ok && samePicture(packed(uploads[size_t(i)]), theirs[size_t(i)]);
        all.add(oursTime / vipsTime);
        oursAll += oursTime;
        vipsAll += vipsTime;

        // The thumbnail cache: written once, read back on every processor.
        CPB_ImageCache cache;
        std::atomic<int> wrong{0};
        auto start = Clock::now();
        onThreads(threads, kPhotos, [&](int i) {
            CPB_DS_LoaderAbstract::BaseImageInfo info;
            info.width = uint64_t(uploads[size_t(i)].width());
            info.height = uint64_t(uploads[size_t(i)].height());
            if (!cache.saveImageToCache(uploads[size_t(i)], info, CPB_ImageCache::fileName(uint32_t(i), 1)))
                ++wrong;
        });
        const double making = oursTime + seconds(start);
        start = Clock::now();
        onThreads(threads, kPhotos, [&](int i) {
            CPB_DS_LoaderAbstract::BaseImageInfo info;
            const CPixelBuffer back = cache.loadImageFromCache(CPB_ImageCache::fileName(uint32_t(i), 1), info);
            if (back.width() != kThumbWidth || back.height() != kThumbHeight || info.width != uint64_t(kThumbWidth))
                ++wrong;
        });
        cached.add(making / seconds(start));
        ok = ok && wrong == 0;
    }
    if (!ok) {
        state.SkipWithError("a thumbnail is missing, of another size or another picture than vips's");
        return;
    }
    const double rounds = double(state.iterations());
    core.report(state, "core_ratio");
    all.report(state, "all_ratio");
    cached.report(state, "cache_speedup");
    state.counters["core_ours_ms"] = 1000 * oursCore / rounds;
    state.counters["core_vips_ms"] = 1000 * vipsCore / rounds;
    state.counters["all_ours_ms"] = 1000 * oursAll / rounds;
    state.counters["all_vips_ms"] = 1000 * vipsAll / rounds;
    state.counters["threads"] = threads;
}
BENCHMARK(BM_ThumbnailsAgainstLibvips)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

// The grid's frames against the folder loader: each frame is one drawing pass that asks for
// the thumbnails of the tiles on screen which have none yet, then waits a frame's time (or
// less, when a thumbnail comes in).
class Grid
{
public:
    static constexpr int kTiles = 10000;
    static constexpr int kOnScreen = 69;

    explicit Grid(const std::vector<std::string>& photos) : m_done(kTiles)
    {
        m_loader = std::make_shared<CPB_DS_LoaderFile>();
        m_loader->init();
        // The folder's files: the distinct photos again and again under other names.
        m_folder = benchfiles::benchFolder("thumbgrid");
        for (int i = 0; i < kTiles; ++i) {
            const std::string name = m_folder + "/t" + std::to_string(i) + ".jpg";
            fs::create_hard_link(photos[size_t(i) % photos.size()], name);
            m_items.push_back(itemOf(uint32_t(i + 1), name));
        }
    }
    ~Grid()
    {
        // A loader thread that holds the loader lets it go after its callbacks: until then
        // they may still touch this grid.
        m_loader->clearAllRequests();
        const std::weak_ptr<CPB_DS_LoaderFile> gone = m_loader;
        m_loader.reset();
        while (!gone.expired())
            std::this_thread::yield();
        fs::remove_all(m_folder);
    }

    // One frame showing tiles [first, first + kOnScreen).
    void frame(int first)
    {
        ++m_pass;
        int missing = 0;
        for (int i = first; i < first + kOnScreen; ++i) {
            if (m_done[size_t(i)])
                continue;
            ++missing;
            CPB_DS_LoaderAbstract::LoadParams params;
            params.drawPass = m_pass;
            params.callbackImage = CCallback<CPixelBuffer>([this, i](CPixelBuffer image) {
                (void)image.convertToGlFormat();
                m_done[size_t(i)] = true;
                m_finished.add();
            });
            params.callbackError = CCallback<>([this] { m_finished.add(); });
            m_loader->requestThumbnail(m_items[size_t(i)], params);
        }
        std::unique_lock<std::mutex> lock(m_finished.mutex);
        const int seen = m_finished.count;
        if (missing > 0)
            m_finished.changed.wait_for(lock, std::chrono::milliseconds(16),
                                        [&] { return m_finished.count != seen; });
    }
    bool complete(int first) const
    {
        for (int i = first; i < first + kOnScreen; ++i)
            if (!m_done[size_t(i)])
                return false;
        return true;
    }
    // vips making the thumbnails of tiles [first, first + kOnScreen) on every processor, one
    // whole thumbnail a thread at a time: the same screen without a grid, a queue or frames.
    double vipsScreen(int first) const
    {
        const auto start = Clock::now();
        onThreads(processors(), kOnScreen, [&](int i) {
            if (vipsThumbnail(m_items[size_t(first + i)]->path().toStdString()).width != kThumbWidth)
                std::abort();
        });
        return seconds(start);
    }
    // Frames at `first` until its tiles are complete; the seconds that took.
    double settle(int first)
    {
        const auto start = Clock::now();
        while (!complete(first) && seconds(start) < 120)
            frame(first);
        return seconds(start);
    }

private:
    std::shared_ptr<CPB_DS_LoaderFile> m_loader;
    std::string m_folder;
    std::vector<std::shared_ptr<CPB_DS_Item>> m_items;
    std::vector<std::atomic<bool>> m_done;
    Finished m_finished;
    uint64_t m_pass = 0;
};

void BM_ScreenOfThumbnailsAfterAScroll(benchmark::State& state)
{
    Photos& set = photos();
    startVips();
    benchpairs::RoundRatios first, scroll, firstRatio, scrollRatio;
    bool gridFirst = true;
    for (auto _ : state) {
        Grid grid(set.paths);
        const int last = Grid::kTiles - Grid::kOnScreen;
        double firstTime = 0, scrollTime = 0, vipsFirst = 0, vipsLast = 0;
        benchpairs::inTurn(
            gridFirst,
            [&] {
                firstTime = grid.settle(0);
                // A fast scroll: 30 frames from the first screen to the folder's last screen.
                constexpr int kFrames = 30;
                for (int f = 1; f <= kFrames; ++f)
                    grid.frame(last * f / kFrames);
                scrollTime = grid.settle(last);
            },
            [&] {
                vipsFirst = grid.vipsScreen(0);
                vipsLast = grid.vipsScreen(last);
            });
        first.add(firstTime);
        scroll.add(scrollTime);
        firstRatio.add(firstTime / vipsFirst);
        scrollRatio.add(scrollTime / vipsLast);
    }
    first.report(state, "first_screen_s");
    scroll.report(state, "scroll_s");
    firstRatio.report(state, "first_screen_vs_vips");
    scrollRatio.report(state, "scroll_vs_vips");
    state.counters["threads"] = processors();
}
BENCHMARK(BM_ScreenOfThumbnailsAfterAScroll)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Runs the event loop until `done` holds, sleeping between events as a program's event loop
// does (a spinning loop would take a processor from the thumbnail threads); false after
// `boundMs`.
bool runUntil(const std::function<bool()>& done, int boundMs)
{
    const auto start = Clock::now();
    while (!done()) {
        if (seconds(start) * 1000 > boundMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The browser's real window on a folder of 10,000 of the photos (each a hard link to one of
// them), with a thumbnail cache of its own, at 1500 x 1100 (66 whole tiles in view, 77 with
// those cut by the window's edges).
class BrowserWindowSide
{
public:
    static constexpr int kTiles = 10000;
    static constexpr int kWidth = 1500;
    static constexpr int kHeight = 1100;

    BrowserWindowSide(CApplication& app, const std::vector<std::string>& photos)
    {
        m_folder = benchfiles::benchFolder("thumbwindow");
        for (int i = 0; i < kTiles; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/IMG_%05d.jpg", i);
            fs::create_hard_link(photos[size_t(i) % photos.size()], m_folder + name);
        }
        app.settings().setValue("Preferences/General/ParentFolder", ZQVariant(CString(m_folder.c_str())));
    }
    ~BrowserWindowSide()
    {
        close();
        fs::remove_all(m_folder);
    }

    // A new browser in a new window, on its sources screen; false when it draws nothing.
    bool open()
    {
        close();
        m_host = std::make_unique<benchsupport::CountingHost>();
        m_host->resize(kWidth, kHeight);
        m_host->move(0, 0);
        if (!m_host->setRenderType(rtOpenGL2))
            return false;
        // The program's art, as the program's browser window adds it.
        CListTextureDb::instance()->addDatabase(CString("#/resources/gui.tdb"));
        m_wm = std::make_shared<CWindowManager>();
        m_wm->setDisplayWindow(m_host->displayWindow());
        m_main = std::make_shared<CBrowserMain>();
        CBrowserMain::init();
        m_main->setWindowManager(m_wm);
        m_browser = m_main->photoBrowser();
        if (!m_browser)
            return false;
        m_host->setWindowManager(m_wm);
        m_host->show();
        m_host->start();
        m_main->show();
        return runUntil([&] { return m_host->frames > 2 && grid() && grid()->width() > 0; }, 60000);
    }
    void close()
    {
        if (m_main)
            m_main->close();
        if (m_host)
            m_host->stop();
        m_browser.reset();
        m_main.reset();
        m_host.reset();
        m_wm.reset();
    }

    std::shared_ptr<CPB_View> grid() const { return m_browser ? m_browser->m_view.lock() : nullptr; }

    // Clicks the folder source's tile (the first of the sources screen), as the grid's
    // controller takes a click.
    bool clickFolderTile()
    {
        const std::shared_ptr<CPB_View> view = grid();
        if (!view || !view->controller())
            return false;
        CGuiRect rect(view->size());
        view->toScreen(rect);
        CMouseEvent event(CPointx<int>(int(rect.left()) + 40, int(rect.top()) + 60), CMouseEvent::LeftButton, 0);
        event.setEventType(CGuiEvent::MouseClick);
        view->controller()->onMouseClick(&event, -view->startY());
        return true;
    }

    // The photo tiles in view, by the renderer's hit test over the grid; empty before the
    // folder's photos are in the grid.
    std::set<unsigned int> tilesInView() const
    {
        std::set<unsigned int> ids;
        const std::shared_ptr<CPB_View> view = grid();
        const std::shared_ptr<CPBV_ModelRendererAbstract> renderer = view ? view->modelRenderer() : nullptr;
        if (!renderer)
            return ids;
        for (int y = 0; y < view->height(); y += 16)
            for (int x = 0; x < view->width(); x += 16) {
                float top = -view->startY();
                const CPointx<int> point(x, y);
                const std::shared_ptr<CPBM_GroupOfItems> group = renderer->calcGroupInPosition(point, top);
                if (!group || group->groupId() != CPBM_DataSource::kPhotosGroup)
                    continue;
                CPointx<int> inside;
                if (const std::shared_ptr<CPBM_GroupItem> tile = renderer->calcObjectPosition(point, inside, top, group))
                    ids.insert(tile->id);
            }
        return ids;
    }
    // The photos of those tiles.
    std::vector<std::string> pathsOf(const std::set<unsigned int>& ids) const
    {
        std::vector<std::string> paths;
        const std::shared_ptr<CPB_DataSourceAbstract> source = m_browser ? m_browser->source(0) : nullptr;
        const std::shared_ptr<CPB_DS_Album> album = source ? source->rootAlbum() : nullptr;
        for (const unsigned int id : ids)
            if (const std::shared_ptr<CPB_DS_Item> item = album ? album->fileById(id) : nullptr)
                paths.push_back(item->path().toStdString());
        return paths;
    }
    // Whether a screen is full of tiles (the grid holds more photos than it shows) and every
    // one of them shows its thumbnail; `shown` gets the tiles.
    bool screenComplete(std::set<unsigned int>& shown)
    {
        shown = tilesInView();
        const std::shared_ptr<CPB_View> view = grid();
        const std::shared_ptr<CPBV_ModelRendererAbstract> renderer = view ? view->modelRenderer() : nullptr;
        const std::shared_ptr<CPB_ModelAbstract> model = renderer ? renderer->model() : nullptr;
        const std::shared_ptr<CPBM_GroupOfItems> photos = model ? model->groupById(CPBM_DataSource::kPhotosGroup) : nullptr;
        if (shown.empty() || !photos || photos->numItems() <= shown.size())
            return false;
        CGraphicContext& gc = m_host->displayWindow()->gc();
        for (const unsigned int id : shown)
            if (!m_browser->m_imageCache->thumbnailTexture(gc, id))
                return false;
        return true;
    }
    // Runs the window until the screen is complete; the seconds from `since`, or a negative
    // number after the bound. Thumbnails become textures only in frames, so the screen is
    // looked at once a frame: the look (a hit test every 16 pixels of the window) would
    // otherwise run at every event and take the window's own thread.
    double settle(Clock::time_point since, std::set<unsigned int>& shown)
    {
        int lookedAt = -1;
        const auto completeAtThisFrame = [&] {
            if (m_host->frames == lookedAt)
                return false;
            lookedAt = m_host->frames;
            return screenComplete(shown);
        };
        if (!runUntil(completeAtThisFrame, 180000))
            return -1;
        return seconds(since);
    }
    // A fast drag from the top to the end of the grid: 30 frames, each drawn.
    bool dragToTheEnd()
    {
        const std::shared_ptr<CPB_View> view = grid();
        const std::shared_ptr<CPBV_ModelRendererAbstract> renderer = view ? view->modelRenderer() : nullptr;
        if (!renderer)
            return false;
        const float end = float(renderer->calcContentSize().height() - view->height());
        constexpr int kFrames = 30;
        for (int f = 1; f <= kFrames; ++f) {
            const int before = m_host->frames;
            view->setShowPosition(end * float(f) / kFrames);
            if (!runUntil([&] { return m_host->frames != before; }, 20000))
                return false;
        }
        return true;
    }

private:
    std::string m_folder;
    std::unique_ptr<benchsupport::CountingHost> m_host;
    std::shared_ptr<CWindowManager> m_wm;
    std::shared_ptr<CBrowserMain> m_main;
    std::shared_ptr<CPhotoBrowser> m_browser;
};

// vips's thumbnails of the files on every processor; the seconds, or a negative number when
// one failed.
double vipsOnEveryProcessor(const std::vector<std::string>& paths)
{
    if (paths.empty())
        return -1;
    std::atomic<bool> failed{false};
    const auto start = Clock::now();
    onThreads(processors(), int(paths.size()), [&](int i) {
        if (vipsThumbnail(paths[size_t(i)]).width != kThumbWidth)
            failed = true;
    });
    return failed ? -1 : seconds(start);
}

void BM_BrowserWindowScreens(benchmark::State& state)
{
    if (!benchsupport::ensureApplication("gallery_thumbnails_bench")) {
        state.SkipWithError("no X display (run under Xvfb)");
        return;
    }
    Photos& set = photos();
    startVips();
    CApplication app;
    app.setCommonPath(CString((set.folder + "/common").c_str()));
    BrowserWindowSide window(app, set.paths);
    benchpairs::RoundRatios first, drag, firstRatio, dragRatio;
    std::string failure;
    bool windowFirst = true;
    // A warm-up of both sides: the libraries loaded, the window's art and shaders made.
    if (!window.open())
        failure = "the browser's window drew nothing";
    // The files of the tiles the window showed: the same in every round (the folder lists in
    // the same order), known once the window has gone first in the first round.
    std::vector<std::string> firstPaths, dragPaths;
    for (auto _ : state) {
        if (!failure.empty())
            break;
        double firstTime = -1, dragTime = -1, vipsFirst = -1, vipsDrag = -1;
        benchpairs::inTurn(
            windowFirst,
            [&] {
                std::set<unsigned int> firstTiles, dragTiles;
                if (!window.open() || !window.clickFolderTile())
                    return;
                firstTime = window.settle(Clock::now(), firstTiles);
                if (firstTime < 0)
                    return;
                firstPaths = window.pathsOf(firstTiles);
                if (!window.dragToTheEnd())
                    return;
                dragTime = window.settle(Clock::now(), dragTiles);
                dragPaths = window.pathsOf(dragTiles);
            },
            [&] {
                vipsFirst = vipsOnEveryProcessor(firstPaths);
                vipsDrag = vipsOnEveryProcessor(dragPaths);
            });
        if (firstTime < 0 || dragTime < 0 || vipsFirst <= 0 || vipsDrag <= 0) {
            failure = "a screen of the window was not complete within the bound, or vips failed";
            break;
        }
        first.add(firstTime);
        drag.add(dragTime);
        firstRatio.add(firstTime / vipsFirst);
        dragRatio.add(dragTime / vipsDrag);
        state.counters["tiles_first_screen"] = double(firstPaths.size());
        state.counters["tiles_after_drag"] = double(dragPaths.size());
    }
    window.close();
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    first.report(state, "first_screen_s");
    drag.report(state, "drag_s");
    firstRatio.report(state, "first_screen_vs_vips");
    dragRatio.report(state, "drag_vs_vips");
    state.counters["threads"] = processors();
}
BENCHMARK(BM_BrowserWindowScreens)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
