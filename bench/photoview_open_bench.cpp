// Opening a 24-megapixel JPEG in the photo browser's single-photo view, from the click to
// the picture handed to the image view (the view ticked at the window host's pace, which
// slows down when nothing counts tick time, and woken at once by the end of the load as the
// host is), against libjpeg-turbo decoding the same file (read
// into memory) at the same scale (the view decodes pictures this large at half size) in this
// process, the two taking turns at going first. Both results of every round are checked: the
// view's picture has libjpeg-turbo's size and, within the two decoders' rounding, its pixels.
#include <benchmark/benchmark.h>

#include "benchfolder.h"
#include "benchspawn.h"
#include "pairedratios.h"

#include "cpb_imageview.h"
#include "sources/cpb_datasourcefile.h"
#include "sources/cpb_ds_album.h"
#include "sources/cpb_ds_item.h"

#include "core/ctickwake.h"
#include "core/tickdue.h"
#include "core/tickpace.h"
#include "events/cupdateevent.h"
#include "widgets/cimageview.h"
#include "windowmanager/cdesktop.h"
#include "windowmanager/cwindowmanager.h"

#include <turbojpeg.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
// Both decoders are libjpeg-turbo's scaled IDCT; a wrong or misplaced picture differs by far
// more.
constexpr int kTolerance = 3;

int run(const std::vector<std::string>& arguments)
{
    return benchfiles::exitCodeOf(benchfiles::spawnQuiet(arguments));
}

// libjpeg-turbo's decode of the file at half size into packed RGB, the file read included.
// `rgb` is kept from round to round, as our pixel pool keeps its buffers.
void decodeHalf(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgb)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<unsigned char> jpeg(in ? size_t(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(jpeg.data()), std::streamsize(jpeg.size()));
    tjhandle decoder = tjInitDecompress();
    int fullWidth = 0, fullHeight = 0, subsampling = 0, colours = 0;
    if (decoder
        && tjDecompressHeader3(decoder, jpeg.data(), jpeg.size(), &fullWidth, &fullHeight, &subsampling, &colours) == 0) {
        const tjscalingfactor half{1, 2};
        width = TJSCALED(fullWidth, half);
        height = TJSCALED(fullHeight, half);
        rgb.resize(size_t(width) * size_t(height) * 3);
        if (tjDecompress2(decoder, jpeg.data(), jpeg.size(), rgb.data(), width, 0, height, TJPF_RGB, 0) != 0)
            rgb.clear();
    } else {
        rgb.clear();
    }
    if (decoder)
        tjDestroy(decoder);
}

// The view's picture against libjpeg-turbo's: same size, pixels within the tolerance.
bool samePicture(const CPixelBuffer& shown, const std::vector<uint8_t>& rgb, int width, int height)
{
    const int channels = shown.numChannels();
    if (shown.width() != width || shown.height() != height || channels < 3 || shown.bpp() != channels * 8)
        return false;
    for (int y = 0; y < height; y += 97)
        for (int x = 0; x < width; x += 89) {
            const uint8_t* p = shown.scanline(y) + size_t(x) * size_t(channels);
            const uint8_t* q = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(p[c]) - int(q[c])) > kTolerance)
                    return false;
        }
    return true;
}

void BM_OpenA24MegapixelPhotoAgainstLibjpegTurbo(benchmark::State& state)
{
    const std::string folder = benchfiles::benchFolder("photoview-open");
    const std::string jpeg = folder + "/big.jpg";
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    if (run({"convert", "-seed", "3", "-size", size, "plasma:fractal", "-quality", "90", jpeg}) != 0) {
        state.SkipWithError("ImageMagick's convert could not make the picture");
        std::filesystem::remove_all(folder);
        return;
    }
    auto source = std::make_shared<CPB_DataSourceFile>();
    source->init();
    source->setPath(CString(folder));
    source->updateAllItemsInAlbum(source->rootAlbum());
    std::shared_ptr<CPB_DS_Item> item;
    for (const auto& [id, file] : source->rootAlbum()->files())
        if (file->name() == CString("big.jpg"))
            item = file;
    auto view = std::make_shared<CPB_ImageView>();
    view->init();
    view->setGeometry(CGuiRect(0, 0, 1000, 700, 1.0f));
    // The view in a window manager whose host can be woken, as the browser's window is: a
    // wake ends the wait for the next beat.
    auto wm = std::make_shared<CWindowManager>();
    wm->createDesktop()->addWidget(view);
    std::mutex wakeMutex;
    std::condition_variable wakeChanged;
    bool woken = false;
    auto wake = std::make_shared<CTickWake>([&] {
        {
            std::lock_guard<std::mutex> lock(wakeMutex);
            woken = true;
        }
        wakeChanged.notify_one();
    });
    wm->setTickWake(wake);

    benchpairs::RoundRatios ratios;
    bool checked = true;
    bool oursFirst = true;
    double oursTotal = 0, theirsTotal = 0;
    // A warm-up of the baseline (the view's first opening is a round of its own).
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    decodeHalf(jpeg, width, height, rgb);
    checked = !rgb.empty();
    for (auto _ : state) {
        double ours = 0, baseline = 0;
        CPixelBuffer shown;
        benchpairs::inTurn(
            oursFirst,
            [&] {
                // Ours: from the opening to the picture in the image view, ticked as the
                // window host ticks the photo browser: the browser's sources, then the view,
                // every kBeatMs while anything of the hosts counts tick time, else when the
                // soonest timer noted falls due (kHostIdleBeatMs at the longest), and at once
                // when something wakes the host.
                const Clock::time_point start = Clock::now();
                view->setItems({item}, 0);
                uint64_t seen = 0;
                coretickpace::hostBusySince(seen);
                int beat = coretickpace::kBeatMs; // the opening click's redraw
                Clock::time_point last = Clock::now();
                Clock::time_point next = last;
                for (;;) {
                    wake->tickBegins();
                    const Clock::time_point now = Clock::now();
                    const float elapsed = std::chrono::duration<float, std::milli>(now - last).count();
                    last = now;
                    source->onUpdate(elapsed);
                    CUpdateEvent tick(elapsed);
                    view->event(&tick);
                    if (!view->imageView()->image().isEmpty())
                        break;
                    beat = coretickpace::nextHostBeatMs(coretickpace::hostBusySince(seen));
                    if (next <= now)
                        next += std::chrono::milliseconds(beat);
                    // The timer's beat, or a wake before it (the beat still comes as planned).
                    std::unique_lock<std::mutex> lock(wakeMutex);
                    wakeChanged.wait_until(lock, next, [&] { return woken; });
                    woken = false;
                }
                ours = std::chrono::duration<double>(Clock::now() - start).count();
                shown = view->imageView()->image();
                view->resetItems();
                view->setImage(CPixelBuffer());
            },
            [&] {
                // The baseline: libjpeg-turbo at the scale the view chose for this size.
                const Clock::time_point start = Clock::now();
                decodeHalf(jpeg, width, height, rgb);
                baseline = std::chrono::duration<double>(Clock::now() - start).count();
            });
        checked = checked && !rgb.empty() && samePicture(shown, rgb, width, height);
        ratios.add(ours / baseline);
        oursTotal += ours;
        theirsTotal += baseline;
        state.SetIterationTime(ours);
    }
    if (!checked)
        state.SkipWithError("the view's picture is not libjpeg-turbo's");
    ratios.report(state, "time_vs_libjpeg_turbo");
    state.counters["ours_ms"] = 1000 * oursTotal / double(state.iterations());
    state.counters["libjpeg_turbo_ms"] = 1000 * theirsTotal / double(state.iterations());
    view.reset();
    wm.reset();
    source.reset();
    std::filesystem::remove_all(folder);
}

} // namespace

BENCHMARK(BM_OpenA24MegapixelPhotoAgainstLibjpegTurbo)->Unit(benchmark::kMillisecond)->Iterations(8)->UseManualTime();
