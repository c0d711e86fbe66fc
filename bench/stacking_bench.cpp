// Focus stacking of a synthetic stack whose all-in-focus truth is known (the shared
// stackgen generator: 15 frames of 2000 x 1500 JPEGs with focus breathing by default): our
// engine through the stacking session against align_image_stack + enfuse in focus-stack
// mode on the same frames, in the same run. Each side runs in a child process of its own,
// so that its peak resident memory is its own; wall and CPU time come from the same
// wait. Both results are scored against the truth by the generator's own metrics script
// (PSNR and SSIM with a 5 % border cropped).
//
// Rows: the pipeline (align_image_stack, then enfuse), then our depth-map, pyramid and
// depth-map-pyramid methods, each with its ratio to the pipeline's wall time and memory;
// then our alignment alone (every frame's transform against the first, as the engine
// searches it) against align_image_stack alone.
//
// The stack comes from STACKGEN_DIR (default /tmp/stackgen/breath_on), made there by the
// generator when it is missing (about two minutes). STACKING_NO_ALIGN=1 drops the
// alignment on both sides, for a stack made with breathing off. Run from a build without
// sanitizers, for example:
//   build/release/bin/stacking_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include "core/cbytearray.h"
#include "core/zqerrors.h"
#include "stacking/zddeformationfilter.h"
#include "stacking/zdstacking.h"
#include "stacking/zdstackingsession.h"
#include "zqimage.h"
#include "zqimagefile.h"
#include "zqtimer.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>
#include "qrtestpaths.h"

namespace {

namespace fs = std::filesystem;

// What one side cost and how good its result is.
struct Row {
    bool ok = false;
    double wall = 0.0;     // seconds
    double cpu = 0.0;      // user + system seconds
    double peakMiB = 0.0;  // largest resident set
    double psnr = 0.0;
    double ssim = 0.0;
    double inner = 0.0;    // seconds the child measured itself (alignment rows)
};

// The peer's two steps and their sum (the larger memory of the two).
struct Pipeline {
    Row align;
    Row total;
};

std::string sharedDir()
{
    return testpaths::sharedDir();
}

// A scratch folder for the aligned frames and both results, removed when the benchmark
// ends unless STACKING_BENCH_KEEP=1 asks to keep it (its path is then printed). The
// children leave through _exit and never remove it.
struct WorkFolder {
    std::string path;
    WorkFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "stacking-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path = pattern;
    }
    ~WorkFolder()
    {
        const char* keep = std::getenv("STACKING_BENCH_KEEP");
        std::error_code ec;
        if (keep && std::string(keep) == "1")
            std::printf("results kept in %s\n", path.c_str());
        else if (!path.empty())
            fs::remove_all(path, ec);
    }
};

std::string workDir()
{
    static const WorkFolder folder;
    return folder.path;
}

bool shell(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

// The stack's folder, generated when missing; empty when it cannot be had.
std::string stackDir()
{
    static const std::string dir = []() -> std::string {
        const char* env = std::getenv("STACKGEN_DIR");
        const std::string d = env ? env : "/tmp/stackgen/breath_on";
        if (fs::exists(d + "/gt.png"))
            return d;
        const std::string generator = sharedDir() + "/bench/stackgen/stackgen.py";
        if (!fs::exists(generator) ||
            !shell("/usr/bin/python3 " + generator + " --out " + d + " --breathing on --no-tiff >/dev/null 2>&1"))
            return {};
        return fs::exists(d + "/gt.png") ? d : std::string();
    }();
    return dir;
}

std::vector<std::string> frames()
{
    std::vector<std::string> paths;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(stackDir() + "/jpg", ec))
        if (entry.path().extension() == ".jpg")
            paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Runs job in a child process and measures it from here. The child's exit code is the
// job's (0 for success); the job may write its own timing into `inner`.
Row inChild(const std::function<int(double* inner)>& job)
{
    Row row;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return row;
    const double start = ZQTimer::Now();
    const pid_t pid = ::fork();
    if (pid < 0)
        return row;
    if (pid == 0) {
        ::close(pipeFds[0]);
        double inner = 0.0;
        const int code = job(&inner);
        (void)!::write(pipeFds[1], &inner, sizeof inner);
        ::_exit(code);
    }
    ::close(pipeFds[1]);
    int status = 0;
    rusage usage{};
    const pid_t waited = ::wait4(pid, &status, 0, &usage);
    row.wall = ZQTimer::Now() - start;
    if (::read(pipeFds[0], &row.inner, sizeof row.inner) != static_cast<ssize_t>(sizeof row.inner))
        row.inner = 0.0;
    ::close(pipeFds[0]);
    row.ok = waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    row.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    row.peakMiB = usage.ru_maxrss / 1024.0;
    return row;
}

// A tool with its output discarded.
Row runTool(const std::vector<std::string>& argv)
{
    return inChild([&](double*) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        return 127;
    });
}

// PSNR and SSIM of a result against the truth, by the generator's metrics script.
bool score(const std::string& result, Row& row)
{
    const std::string command = "/usr/bin/python3 " + sharedDir() + "/bench/stackgen/metrics.py --json " +
                                stackDir() + "/gt.png " + result + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return false;
    char line[4096] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    if (!read)
        return false;
    const std::string text(line);
    const auto number = [&text](const std::string& key, double* out) {
        const size_t at = text.find("\"" + key + "\":");
        return at != std::string::npos && std::sscanf(text.c_str() + at + key.size() + 3, "%lf", out) == 1;
    };
    return number("psnr", &row.psnr) && number("ssim", &row.ssim);
}

bool loadFrame(const std::string& path, std::shared_ptr<ZQImage>& image)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ZQImageFile file;
    if (bytes.empty() ||
        file.load(CByteArray(bytes.data(), bytes.size()), ZQImageFile::ffJpeg, CImageLoader::lfNone, nullptr) != ZQ_OK)
        return false;
    image = file.zqImage();
    return image != nullptr && !image->IsEmpty();
}

// STACKING_NO_ALIGN=1 measures the merges alone on a registered stack (breathing off):
// no alignment on our side, enfuse straight on the frames on the other.
bool noAlignment()
{
    const char* value = std::getenv("STACKING_NO_ALIGN");
    return value && std::string(value) == "1";
}

// The alignment limits of every run: breathing is a magnification of a few percent and
// a shift of a fraction of a pixel; no rotation.
ZDDeformation limits()
{
    ZDDeformation d;
    if (noAlignment())
        return d;
    d.maxShiftX = 2.0;
    d.maxShiftY = 2.0;
    d.maxRotation = 0.0;
    d.maxScale = 5.0;
    return d;
}

// Our stack, in the child: every frame loaded as it is added (and again for a second
// pass the session did not run itself), the result written as a PNG by the session.
int stackOurs(ZDMethodType method, const std::vector<std::string>& paths, const std::string& output)
{
    ZDParams params;
    params.layerCount = static_cast<int32_t>(paths.size());
    params.radius = 5;
    params.smoothing = 5;
    params.feathering = 0;
    params.deformation = limits();
    params.absoluteReference = 1;
    params.keepLayersInMemory = 1;
    params.method = method;
    ZD_Session session;
    if (!session.Create(&params))
        return 2;
    const auto addAll = [&]() {
        for (const std::string& path : paths) {
            std::shared_ptr<ZQImage> image;
            if (!loadFrame(path, image) || !session.AddImage(image.get()))
                return false;
        }
        return true;
    };
    if (!addAll() || (session.IsSecondPassRequired() && !addAll()))
        return 3;
    return session.SaveResults(output, ZQIDF_RGB8, true) ? 0 : 4;
}

// Our alignment alone, in the child: each frame's working image (halved, grey) through
// the deformation filter, timed without the loading.
int alignOurs(const std::vector<std::string>& paths, double* seconds)
{
    ZD_DeformationFilter filter;
    filter.SetDeformationLimits(limits());
    filter.m_absoluteReference = true;
    filter.m_useCache = false;
    filter.m_refineAlignment = true; // as the session aligns
    for (size_t i = 0; i < paths.size(); ++i) {
        std::shared_ptr<ZQImage> image;
        ZQImage working;
        if (!loadFrame(paths[i], image) || !working.FastDownSizeBy2(image.get(), true))
            return 2;
        const double start = ZQTimer::Now();
        if (!filter.DetectDeformation(&working, false, i + 1 == paths.size(), nullptr))
            return 3;
        *seconds += ZQTimer::Now() - start;
    }
    return 0;
}

// The pipeline once per process: align_image_stack, then enfuse on its aligned frames.
const Pipeline& pipeline()
{
    static const Pipeline run = [] {
        Pipeline p;
        Row& total = p.total;
        const std::vector<std::string> paths = frames();
        const std::string prefix = workDir() + "/al_";
        std::vector<std::string> align = {"align_image_stack", "-m", "--use-given-order", "-a", prefix};
        align.insert(align.end(), paths.begin(), paths.end());
        p.align = noAlignment() ? Row{true} : runTool(align);
        const Row& a = p.align;
        std::vector<std::string> fuse = {"enfuse", "--exposure-weight=0", "--saturation-weight=0",
                                         "--contrast-weight=1", "--hard-mask", "--contrast-window-size=9",
                                         "--output=" + workDir() + "/enfuse.tif"};
        for (size_t i = 0; i < paths.size(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "%04zu.tif", i);
            fuse.push_back(noAlignment() ? paths[i] : prefix + name);
        }
        const Row e = a.ok ? runTool(fuse) : Row();
        total.ok = a.ok && e.ok;
        total.wall = a.wall + e.wall;
        total.cpu = a.cpu + e.cpu;
        total.peakMiB = std::max(a.peakMiB, e.peakMiB);
        if (total.ok)
            total.ok = score(workDir() + "/enfuse.tif", total);
        return p;
    }();
    return run;
}

bool ready(benchmark::State& state)
{
    if (workDir().empty() || stackDir().empty() || frames().size() < 2) {
        state.SkipWithError("no stack: set STACKGEN_DIR or QR_SHARED_DIR (stackgen needs python3-numpy, "
                            "python3-scipy, python3-pil)");
        return false;
    }
    if (!shell("command -v align_image_stack >/dev/null && command -v enfuse >/dev/null")) {
        state.SkipWithError("align_image_stack or enfuse is missing (Debian packages hugin-tools, enfuse)");
        return false;
    }
    return true;
}

void report(benchmark::State& state, const Row& ours, const Row& theirs)
{
    state.SetIterationTime(ours.wall);
    state.counters["ours_s"] = ours.wall;
    state.counters["ours_cpu_s"] = ours.cpu;
    state.counters["ours_MiB"] = ours.peakMiB;
    state.counters["theirs_s"] = theirs.wall;
    state.counters["theirs_MiB"] = theirs.peakMiB;
    state.counters["time_ratio"] = theirs.wall > 0 ? ours.wall / theirs.wall : 0.0;
    state.counters["mem_ratio"] = theirs.peakMiB > 0 ? ours.peakMiB / theirs.peakMiB : 0.0;
}

// One complete stack by one of our methods, beside the pipeline.
void BM_Stack(benchmark::State& state)
{
    if (!ready(state))
        return;
    const auto method = static_cast<ZDMethodType>(state.range(0));
    const Row& theirs = pipeline().total;
    if (!theirs.ok) {
        state.SkipWithError("align_image_stack + enfuse failed");
        return;
    }
    const std::vector<std::string> paths = frames();
    const std::string output = workDir() + "/ours_" + std::to_string(state.range(0)) + ".png";
    for (auto _ : state) {
        Row ours = inChild([&](double*) { return stackOurs(method, paths, output); });
        if (!ours.ok || !score(output, ours)) {
            state.SkipWithError("our stack failed");
            return;
        }
        report(state, ours, theirs);
        state.counters["ours_psnr"] = ours.psnr;
        state.counters["ours_ssim"] = ours.ssim;
        state.counters["theirs_psnr"] = theirs.psnr;
        state.counters["theirs_ssim"] = theirs.ssim;
    }
}

// Every frame's alignment to the first: our search against align_image_stack alone.
void BM_Align(benchmark::State& state)
{
    if (!ready(state))
        return;
    if (noAlignment()) {
        state.SkipWithError("STACKING_NO_ALIGN is set");
        return;
    }
    const Row& theirs = pipeline().align;
    if (!theirs.ok) {
        state.SkipWithError("align_image_stack failed");
        return;
    }
    const std::vector<std::string> paths = frames();
    for (auto _ : state) {
        Row ours = inChild([&](double* seconds) { return alignOurs(paths, seconds); });
        if (!ours.ok) {
            state.SkipWithError("our alignment failed");
            return;
        }
        report(state, ours, theirs);
        // The search alone, without loading and halving the frames.
        state.counters["ours_search_s"] = ours.inner;
    }
}

} // namespace

BENCHMARK(BM_Stack)
    ->ArgName("method")
    ->Arg(ZDMT_DepthMap)
    ->Arg(ZDMT_Pyramid)
    ->Arg(ZDMT_DepthMapPyramid)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_Align)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
