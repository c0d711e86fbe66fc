// Opening a 24-megapixel JPEG in the photo browser's single-photo view, from the click to
// the picture handed to the image view, against djpeg decoding the same file at the same
// scale (the view decodes pictures this large at half size) in the same round. Both
// results are checked: the view's picture has djpeg's size and, within the two decoders'
// rounding, its pixels.
#include <benchmark/benchmark.h>

#include "benchfolder.h"
#include "benchspawn.h"
#include "pairedratios.h"

#include "cpb_imageview.h"
#include "sources/cpb_datasourcefile.h"
#include "sources/cpb_ds_album.h"
#include "sources/cpb_ds_item.h"

#include "events/cupdateevent.h"
#include "widgets/cimageview.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

std::vector<uint8_t> readPpm(const std::string& path, int& width, int& height)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> width >> height >> maxval;
    in.get();
    std::vector<uint8_t> rgb(size_t(std::max(width, 0)) * size_t(std::max(height, 0)) * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()));
    return magic == "P6" && in ? rgb : std::vector<uint8_t>();
}

// The view's picture against djpeg's: same size, pixels within the tolerance.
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

void BM_OpenA24MegapixelPhotoAgainstDjpeg(benchmark::State& state)
{
    const std::string folder = benchfiles::benchFolder("photoview-open");
    const std::string jpeg = folder + "/big.jpg";
    const std::string ppm = folder + "/big.ppm";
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

    benchpairs::RoundRatios ratios;
    bool checked = true;
    for (auto _ : state) {
        // Ours: from the opening to the picture in the image view.
        const Clock::time_point start = Clock::now();
        view->setItems({item}, 0);
        while (view->imageView()->image().isEmpty()) {
            CUpdateEvent tick(1.0f);
            view->event(&tick);
        }
        const double ours = std::chrono::duration<double>(Clock::now() - start).count();
        const CPixelBuffer shown = view->imageView()->image();
        view->resetItems();
        view->setImage(CPixelBuffer());

        // The baseline: djpeg at the scale the view chose for this size.
        const Clock::time_point baseStart = Clock::now();
        const int rc = run({"djpeg", "-scale", "1/2", "-outfile", ppm, jpeg});
        const double baseline = std::chrono::duration<double>(Clock::now() - baseStart).count();
        int width = 0, height = 0;
        const std::vector<uint8_t> rgb = rc == 0 ? readPpm(ppm, width, height) : std::vector<uint8_t>();
        checked = checked && !rgb.empty() && samePicture(shown, rgb, width, height);
        ratios.add(ours / baseline);
        state.SetIterationTime(ours);
    }
    if (!checked)
        state.SkipWithError("the view's picture is not djpeg's");
    ratios.report(state, "time_vs_djpeg");
    view.reset();
    source.reset();
    std::filesystem::remove_all(folder);
}

} // namespace

BENCHMARK(BM_OpenA24MegapixelPhotoAgainstDjpeg)->Unit(benchmark::kMillisecond)->Iterations(8)->UseManualTime();
