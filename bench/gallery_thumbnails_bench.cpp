// The grid's thumbnails of 200 pictures of 24 MP (6000 x 4000 JPEGs), in the same rounds:
// - "first_ratio": the first showing, each thumbnail made from the JPEG's scaled decode,
//   shrunk by area to the 300-pixel tile and written to the thumbnail cache, against
//   `vipsthumbnail -s 300` of the same files into vips's own uncompressed format, both on
//   every core (our files shared among as many threads, vips's among as many processes of
//   one thread each). Baseline time over ours: 1 or more is as fast as vips or faster.
// - "cache_speedup": the first showing over the second, which reads every thumbnail back
//   from its cache file on as many threads. The target is 20 or more.
// Every thumbnail of both sides must come out 300 x 200.
#include <benchmark/benchmark.h>

#include "benchfolder.h"
#include "benchspawn.h"
#include "pairedratios.h"

#include "sources/cpb_imagecache.h"
#include "sources/cpb_thumbnailmaker.h"

#include "core/capplication.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>


namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
constexpr int kPictures = 200;
constexpr int kSide = 300;

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

bool finished(pid_t pid)
{
    return benchfiles::exitCodeOf(pid) == 0;
}

unsigned cores()
{
    return std::max(1u, std::thread::hardware_concurrency());
}

// Runs job(i) for every picture on `cores()` threads.
void onAllCores(const std::function<void(int)>& job)
{
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < cores(); ++t)
        threads.emplace_back([&] {
            for (int i; (i = next++) < kPictures;)
                job(i);
        });
    for (std::thread& thread : threads)
        thread.join();
}

struct Pictures
{
    Pictures()
    {
        folder = benchfiles::benchFolder("thumbbench");
        const std::string a = folder + "/a.jpg";
        const std::string b = folder + "/b.jpg";
        if (!finished(benchfiles::spawnQuiet({"convert", "-size", "6000x4000", "plasma:fractal", "-blur", "0x1", "-quality", "92", a}))
            || !finished(benchfiles::spawnQuiet({"convert", "-size", "6000x4000", "gradient:navy-orange", "-attenuate", "0.3", "+noise",
                                "Gaussian", "-quality", "92", b})))
            std::abort();
        for (int i = 0; i < kPictures; ++i) {
            paths.push_back(folder + "/p" + std::to_string(1000 + i) + ".jpg");
            fs::copy_file(i % 2 ? a : b, paths.back());
        }
        fs::remove(a);
        fs::remove(b);
        fs::create_directory(folder + "/vips");
        fs::create_directory(folder + "/common");
    }
    ~Pictures() { fs::remove_all(folder); }
    std::string folder;
    std::vector<std::string> paths;
};

// The size in the header of a vips image file (magic, then width and height).
bool vipsSize(const std::string& path, int& width, int& height)
{
    std::ifstream in(path, std::ios::binary);
    unsigned char header[12] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header))
        return false;
    std::memcpy(&width, header + 4, 4);
    std::memcpy(&height, header + 8, 4);
    return true;
}

void BM_ThumbnailsOf200PicturesAgainstVips(benchmark::State& state)
{
    static Pictures pictures;
    CApplication app;
    app.setCommonPath(CString((pictures.folder + "/common").c_str()));
    ::setenv("VIPS_CONCURRENCY", "1", 1);
    benchpairs::RoundRatios first;
    benchpairs::RoundRatios cached;
    std::vector<std::string> vipsOutputs;
    for (const std::string& path : pictures.paths)
        vipsOutputs.push_back(pictures.folder + "/vips/" + fs::path(path).stem().string() + ".v");
    for (auto _ : state) {
        CPB_ImageCache cache;
        std::atomic<int> wrong{0};
        auto start = Clock::now();
        onAllCores([&](int i) {
            const ZQImageFile thumbnail = CPB_ThumbnailMaker::fromFile(CString(pictures.paths[size_t(i)].c_str()), kSide);
            if (thumbnail.width() != kSide || thumbnail.height() != 200)
                ++wrong;
            const CPixelBuffer pixels = CPixelBuffer(thumbnail).convertToGlFormat();
            if (!cache.saveImageToCache(pixels, CPB_DS_LoaderAbstract::makeAdditionalInfo(thumbnail),
                                        CPB_ImageCache::fileName(uint32_t(i), 1)))
                ++wrong;
        });
        const double ours = seconds(start);

        start = Clock::now();
        onAllCores([&](int i) {
            CPB_DS_LoaderAbstract::BaseImageInfo info;
            const CPixelBuffer back = cache.loadImageFromCache(CPB_ImageCache::fileName(uint32_t(i), 1), info);
            if (back.width() != kSide || back.height() != 200 || info.width != uint64_t(kSide))
                ++wrong;
        });
        const double fromCache = seconds(start);

        for (const std::string& out : vipsOutputs)
            fs::remove(out);
        start = Clock::now();
        std::vector<pid_t> children;
        for (unsigned c = 0; c < cores(); ++c) {
            std::vector<std::string> arguments = {"vipsthumbnail", "-s", std::to_string(kSide), "-o",
                                                  pictures.folder + "/vips/%s.v"};
            for (size_t i = c; i < pictures.paths.size(); i += cores())
                arguments.push_back(pictures.paths[i]);
            children.push_back(benchfiles::spawnQuiet(arguments));
        }
        bool vipsOk = true;
        for (const pid_t child : children)
            vipsOk = finished(child) && vipsOk;
        const double vips = seconds(start);
        for (const std::string& out : vipsOutputs) {
            int width = 0, height = 0;
            vipsOk = vipsOk && vipsSize(out, width, height) && width == kSide && height == 200;
        }
        if (wrong != 0 || !vipsOk) {
            state.SkipWithError("a thumbnail is missing or of another size");
            return;
        }
        first.add(vips / ours);
        cached.add(ours / fromCache);
    }
    first.report(state, "first_ratio");
    cached.report(state, "cache_speedup");
}
BENCHMARK(BM_ThumbnailsOf200PicturesAgainstVips)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
