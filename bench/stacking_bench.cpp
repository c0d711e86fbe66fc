// Focus stacking of a synthetic stack whose all-in-focus truth is known (the shared
// stackgen generator: 15 frames of 2000 x 1500 JPEGs with focus breathing by default),
// our engine against the two open tools on the same frames:
//  - our best methods (depth map, depth map with pyramid merge) through the stacking
//    session with the program's default kernel (bicubic), the result written as a PNG,
//    and the depth map again with the Lanczos kernel (30), a row that is not the default;
//  - align_image_stack + enfuse in focus-stack mode (the pipeline: its wall and CPU time
//    are the two steps' sum, its memory the larger of the two);
//  - focus-stack (github.com/PetteriAimonen/focus-stack), run as a program with frame 0 as
//    its reference and the frames' size kept, so that its result lines up with the truth.
//    It is not packaged: build it outside this tree (it needs libopencv-dev) and name the
//    binary in FOCUS_STACK; without it its row says so and is skipped.
// Alignment alone is compared on like work: align_image_stack -a (find the transforms,
// remap every frame, write it as a TIFF) against ours doing the same (load, search, warp
// at full size, write a TIFF). Both sets of aligned frames are then merged by the same
// enfuse command, untimed, and both merges scored, so that neither alignment is fast by
// being wrong.
//
// Every side runs in a child process of its own (its peak resident memory is its own;
// wall and CPU time come from the same wait), in STACKING_ROUNDS rounds (at least 3) after
// one untimed round that warms the file cache. A round runs every side once, in an order
// rotated from round to round, so that a change of machine load falls on all sides alike.
// Each row reports the median of its rounds with the smallest and largest, and each of our
// rows its ratio to each peer, taken within a round (paired) and reported the same way.
// Every result is scored against the truth by the generator's metrics script (PSNR and
// SSIM with a 5 % border cropped); a result missing or unscorable fails its row.
//
// Our search spans what the peers' does: shifts of 2 %, magnification of 5 % and rotation
// up to 1 degree (the generator makes none, but the peers search it).
//
// To measure on a quiet share of a loaded machine, pin the whole benchmark to cores that
// nothing else uses (taskset -c ...): every side then runs on the same cores.
//
// STACKING_SIDES=ours_depthmap,focus_stack (say) runs only the sides it names.
//
// The stack comes from STACKGEN_DIR (default /tmp/stackgen/breath_on), made there by the
// generator when it is missing (a few minutes). Run from a build without sanitizers:
//   build/rel/bin/stacking_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include "core/cbytearray.h"
#include "core/zqerrors.h"
#include "stacking/zddeformationfilter.h"
#include "stacking/zdstacking.h"
#include "stacking/zdstackingsession.h"
#include "zqimage.h"
#include "zqimagefile.h"
#include "zqinterpolator.h"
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
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include "qrtestpaths.h"

namespace {

namespace fs = std::filesystem;

// What one run of one side cost and how good its result is.
struct Sample {
    bool ok = false;
    double wall = 0.0;    // seconds
    double cpu = 0.0;     // user + system seconds
    double peakMiB = 0.0; // largest resident set
    double psnr = 0.0;
    double ssim = 0.0;
};

// A side of the comparison and its samples, one a round.
struct Side {
    std::string name;
    bool ours = false;
    std::string skipped; // why it did not run; empty when it ran
    std::function<Sample(int round)> run;
    std::vector<Sample> rounds;
};

std::string sharedDir()
{
    return testpaths::sharedDir();
}

// A scratch folder for the aligned frames and the results, removed when the benchmark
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

// Runs job in a child process and measures it from here; the child's exit code is the
// job's (0 for success).
Sample inChild(const std::function<int()>& job)
{
    Sample s;
    const double start = ZQTimer::Now();
    const pid_t pid = ::fork();
    if (pid < 0)
        return s;
    if (pid == 0)
        ::_exit(job());
    int status = 0;
    rusage usage{};
    const pid_t waited = ::wait4(pid, &status, 0, &usage);
    s.wall = ZQTimer::Now() - start;
    s.ok = waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    s.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    s.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return s;
}

// Starts a program with an argument list (no shell), its standard output into outFd (or
// discarded), its errors discarded. Only for the child side of inChild.
int execTool(const std::vector<std::string>& argv, int outFd)
{
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(outFd >= 0 ? outFd : null, 1);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    return 127;
}

Sample runTool(const std::vector<std::string>& argv)
{
    return inChild([&] { return execTool(argv, -1); });
}

// The first line a tool prints; empty when it fails.
std::string firstLine(const std::vector<std::string>& argv)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::_exit(execTool(argv, fds[1]));
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while (pid > 0 && (n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return text.substr(0, text.find('\n'));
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
            !runTool({"/usr/bin/python3", generator, "--out", d, "--breathing", "on", "--no-tiff"}).ok)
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

// PSNR and SSIM of a result against the truth, by the generator's metrics script.
bool score(const std::string& result, Sample& s)
{
    const std::string text = firstLine({"/usr/bin/python3", sharedDir() + "/bench/stackgen/metrics.py", "--json",
                                        stackDir() + "/gt.png", result});
    const auto number = [&text](const std::string& key, double* out) {
        const size_t at = text.find("\"" + key + "\":");
        return at != std::string::npos && std::sscanf(text.c_str() + at + key.size() + 3, "%lf", out) == 1;
    };
    return number("psnr", &s.psnr) && number("ssim", &s.ssim);
}

std::shared_ptr<ZQImage> loadFrame(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ZQImageFile file;
    if (bytes.empty() ||
        file.load(CByteArray(bytes.data(), bytes.size()), ZQImageFile::ffJpeg, CImageLoader::lfNone, nullptr) != ZQ_OK)
        return nullptr;
    std::shared_ptr<ZQImage> image = file.zqImage();
    return image && !image->IsEmpty() ? image : nullptr;
}

// The alignment limits of every run of ours: shifts of 2 %, magnification of 5 %, rotation
// up to 1 degree.
ZDDeformation limits()
{
    ZDDeformation d;
    d.maxShiftX = 2.0;
    d.maxShiftY = 2.0;
    d.maxRotation = 1.0;
    d.maxScale = 5.0;
    return d;
}

// Our stack, in the child: each frame decoded while the one before is merged, handed over
// to the session (which keeps it for the second pass), the result written as a PNG. The
// layers are warped with the program's default kernel (bicubic) unless one is named.
int stackOurs(ZDMethodType method, const std::vector<std::string>& paths, const std::string& output,
              std::optional<InterpolationType> kernel = std::nullopt)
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
    if (kernel)
        params.interpolation = *kernel;
    ZD_Session session;
    if (!session.Create(&params))
        return 2;
    const auto addAll = [&]() {
        std::future<std::shared_ptr<ZQImage>> next = std::async(std::launch::async, loadFrame, paths[0]);
        for (size_t i = 0; i < paths.size(); ++i) {
            const std::shared_ptr<ZQImage> image = next.get();
            if (i + 1 < paths.size())
                next = std::async(std::launch::async, loadFrame, paths[i + 1]);
            if (!image || !session.AddOwnedImage(image)) {
                if (next.valid())
                    next.wait();
                return false;
            }
        }
        return true;
    };
    if (!addAll() || (session.IsSecondPassRequired() && !addAll()))
        return 3;
    return session.SaveResults(output, ZQIDF_RGB8, true) ? 0 : 4;
}

// Our alignment as align_image_stack -a does it, in the child: every frame loaded, its
// transform to the first searched on the halved grey working image (as the engine does),
// the frame warped at full size and written as a TIFF named like the peer's.
int alignOurs(const std::vector<std::string>& paths, const std::string& prefix)
{
    ZD_DeformationFilter filter;
    filter.SetDeformationLimits(limits());
    filter.m_absoluteReference = true;
    filter.m_useCache = false;
    filter.m_refineAlignment = true; // as the session aligns
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::shared_ptr<ZQImage> image = loadFrame(paths[i]);
        ZQImage working;
        if (!image || !working.FastDownSizeBy2(image.get(), true))
            return 2;
        if (!filter.DetectDeformation(&working, false, i + 1 == paths.size(), nullptr))
            return 3;
        const ZQAlignmentParams params = filter.GetDeformation(static_cast<int>(i)).Resampled(2.f);
        auto warped = std::make_shared<ZQImage>();
        if (!warped->ApplyDeformation(image.get(), nullptr, params, ZQIFMM_FillColor, nullptr, filter.m_interpolation,
                                      ZQTM_OpaqueSource, nullptr))
            return 4;
        char name[32];
        std::snprintf(name, sizeof name, "%04zu.tif", i);
        if (ZQImageFile(warped).save(CString(prefix + name), ZQImageFile::ffTiff, nullptr) != ZQ_OK)
            return 5;
    }
    return 0;
}

std::vector<std::string> enfuseCommand(const std::string& output)
{
    return {"enfuse",           "--exposure-weight=0",        "--saturation-weight=0", "--contrast-weight=1",
            "--hard-mask", "--contrast-window-size=9", "--output=" + output};
}

// Merges aligned frames prefix0000.tif... with enfuse; the two steps of the pipeline add
// up, its memory is the larger.
Sample enfuseAligned(const std::string& prefix, size_t count, const std::string& output, Sample align)
{
    std::vector<std::string> fuse = enfuseCommand(output);
    for (size_t i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%04zu.tif", i);
        fuse.push_back(prefix + name);
    }
    const Sample e = align.ok ? runTool(fuse) : Sample();
    Sample total;
    total.ok = align.ok && e.ok;
    total.wall = align.wall + e.wall;
    total.cpu = align.cpu + e.cpu;
    total.peakMiB = std::max(align.peakMiB, e.peakMiB);
    return total;
}

std::vector<std::string> withFrames(std::vector<std::string> argv)
{
    const std::vector<std::string> paths = frames();
    argv.insert(argv.end(), paths.begin(), paths.end());
    return argv;
}

// Whether a program of that name is on the search path.
bool haveTool(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string folder = rest.substr(0, colon);
        rest = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
        if (!folder.empty() && ::access((folder + "/" + name).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

// The sides of the stacking comparison and of the alignment comparison, all run in the
// same rounds.
std::vector<Side> makeSides()
{
    const std::string dir = workDir();
    std::vector<Side> sides;
    const std::vector<std::pair<std::string, ZDMethodType>> ours = {{"ours_depthmap", ZDMT_DepthMap},
                                                                    {"ours_depthmap_pyramid", ZDMT_DepthMapPyramid}};
    for (const auto& [name, method] : ours) {
        const ZDMethodType m = method;
        const std::string output = dir + "/" + name + ".png";
        sides.push_back({name, true, {}, [m, output](int) {
                             const std::vector<std::string> paths = frames();
                             Sample s = inChild([&] { return stackOurs(m, paths, output); });
                             s.ok = s.ok && score(output, s);
                             return s;
                         },
                     {}});
    }
    // Not the program's default: the depth map with the three-lobe Lanczos kernel (30), to
    // show what that kernel costs and gains.
    sides.push_back({"ours_depthmap_lanczos", true, {}, [dir](int) {
                         const std::vector<std::string> paths = frames();
                         const std::string output = dir + "/ours_depthmap_lanczos.png";
                         Sample s = inChild([&] { return stackOurs(ZDMT_DepthMap, paths, output, itLanczos3); });
                         s.ok = s.ok && score(output, s);
                         return s;
                     },
                     {}});
    const bool hugin = haveTool("align_image_stack") && haveTool("enfuse");
    sides.push_back({"enfuse_pipeline", false,
                     hugin ? std::string() : "align_image_stack or enfuse is missing (Debian: hugin-tools, enfuse)",
                     [dir](int) {
                         const std::string prefix = dir + "/al_";
                         const Sample align =
                             runTool(withFrames({"align_image_stack", "-m", "--use-given-order", "-a", prefix}));
                         Sample s = enfuseAligned(prefix, frames().size(), dir + "/enfuse.tif", align);
                         s.ok = s.ok && score(dir + "/enfuse.tif", s);
                         return s;
                     },
                     {}});
    const char* focusStack = std::getenv("FOCUS_STACK");
    const std::string focusStackPath = focusStack ? focusStack : "";
    std::string focusStackMissing;
    if (focusStackPath.empty())
        focusStackMissing = "FOCUS_STACK is not set: build focus-stack (github.com/PetteriAimonen/focus-stack, "
                            "needs libopencv-dev) outside this tree and set FOCUS_STACK to the binary";
    else if (::access(focusStackPath.c_str(), X_OK) != 0)
        focusStackMissing = "FOCUS_STACK names no program that can be run: " + focusStackPath;
    sides.push_back({"focus_stack", false, focusStackMissing, [dir, focusStackPath](int) {
                         const std::string output = dir + "/focus-stack.png";
                         Sample s = runTool(withFrames(
                             {focusStackPath, "--reference=0", "--align-keep-size", "--output=" + output}));
                         s.ok = s.ok && score(output, s);
                         return s;
                     },
                     {}});
    // Alignment alone. The merges that check both alignments run once, untimed.
    sides.push_back({"align_ours", true, {}, [dir](int round) {
                         const std::string prefix = dir + "/ours_al_";
                         const std::vector<std::string> paths = frames();
                         Sample s = inChild([&] { return alignOurs(paths, prefix); });
                         if (s.ok && round == 0) {
                             Sample merged = enfuseAligned(prefix, paths.size(), dir + "/ours_al.tif", s);
                             s.ok = merged.ok && score(dir + "/ours_al.tif", s);
                         }
                         return s;
                     },
                     {}});
    sides.push_back({"align_image_stack", false, hugin ? std::string() : "align_image_stack or enfuse is missing",
                     [dir](int round) {
                         const std::string prefix = dir + "/al_";
                         Sample s = runTool(withFrames({"align_image_stack", "-m", "--use-given-order", "-a", prefix}));
                         if (s.ok && round == 0) {
                             Sample merged = enfuseAligned(prefix, frames().size(), dir + "/theirs_al.tif", s);
                             s.ok = merged.ok && score(dir + "/theirs_al.tif", s);
                         }
                         return s;
                     },
                     {}});
    return sides;
}

int roundCount()
{
    const char* value = std::getenv("STACKING_ROUNDS");
    return std::max(3, value ? std::atoi(value) : 3);
}

// Every side in every round; rounds numbered from 0. The first and later rounds keep the
// scores of their own results.
const std::vector<Side>& results()
{
    static const std::vector<Side> all = [] {
        std::vector<Side> sides = makeSides();
        if (workDir().empty() || stackDir().empty() || frames().size() < 2)
            return sides;
        // The warm-up: every frame read once, so that no side pays for the disk.
        for (const std::string& path : frames())
            (void)loadFrame(path);
        const int rounds = roundCount();
        // STACKING_SIDES, a comma-separated list of side names, runs only those.
        const char* only = std::getenv("STACKING_SIDES");
        const std::string chosen = only ? "," + std::string(only) + "," : std::string();
        std::vector<Side*> active;
        for (Side& side : sides) {
            if (!chosen.empty() && chosen.find("," + side.name + ",") == std::string::npos)
                side.skipped = "not among STACKING_SIDES";
            if (side.skipped.empty())
                active.push_back(&side);
        }
        for (int r = 0; r < rounds; ++r) {
            for (size_t k = 0; k < active.size(); ++k) {
                Side& side = *active[(k + static_cast<size_t>(r)) % active.size()];
                Sample s = side.run(r);
                if (!s.ok && side.skipped.empty())
                    side.skipped = "a run failed or its result could not be scored";
                side.rounds.push_back(s);
            }
        }
        return sides;
    }();
    return all;
}

struct Spread {
    double median = 0.0, low = 0.0, high = 0.0;
};

Spread spreadOf(std::vector<double> v)
{
    Spread s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    s.low = v.front();
    s.high = v.back();
    return s;
}

const Side* find(const std::string& name)
{
    for (const Side& side : results())
        if (side.name == name)
            return &side;
    return nullptr;
}

// One side's row: the median of its rounds with the smallest and largest; our rows add
// their ratio to each peer, round by round.
void reportSide(benchmark::State& state, const std::string& name, const std::vector<std::string>& peers)
{
    const Side* side = find(name);
    if (workDir().empty() || stackDir().empty() || frames().size() < 2) {
        state.SkipWithError("no stack: set STACKGEN_DIR or QR_SHARED_DIR (stackgen needs python3-numpy, "
                            "python3-scipy, python3-pil)");
        return;
    }
    // A stack made earlier is found without the shared folder, but its scoring script is not.
    if (!fs::exists(sharedDir() + "/bench/stackgen/metrics.py")) {
        state.SkipWithError(("no scoring script " + sharedDir() + "/bench/stackgen/metrics.py: set QR_SHARED_DIR")
                                .c_str());
        return;
    }
    if (!side || !side->skipped.empty()) {
        state.SkipWithError(side ? side->skipped.c_str() : "no such side");
        return;
    }
    const auto field = [](const Side& s, double Sample::*member) {
        std::vector<double> v;
        for (const Sample& x : s.rounds)
            v.push_back(x.*member);
        return spreadOf(v);
    };
    const Spread wall = field(*side, &Sample::wall);
    for (auto _ : state)
        state.SetIterationTime(wall.median);
    state.counters["rounds"] = static_cast<double>(side->rounds.size());
    state.counters["wall_s"] = wall.median;
    state.counters["wall_min_s"] = wall.low;
    state.counters["wall_max_s"] = wall.high;
    state.counters["cpu_s"] = field(*side, &Sample::cpu).median;
    state.counters["MiB"] = field(*side, &Sample::peakMiB).median;
    state.counters["psnr"] = side->rounds.front().psnr;
    state.counters["ssim"] = side->rounds.front().ssim;
    for (const std::string& peerName : peers) {
        const Side* peer = find(peerName);
        if (!peer || !peer->skipped.empty() || peer->rounds.size() != side->rounds.size())
            continue;
        std::vector<double> time, memory;
        for (size_t r = 0; r < side->rounds.size(); ++r) {
            time.push_back(side->rounds[r].wall / peer->rounds[r].wall);
            memory.push_back(side->rounds[r].peakMiB / peer->rounds[r].peakMiB);
        }
        const Spread t = spreadOf(time);
        state.counters["x_" + peerName] = t.median;
        state.counters["x_" + peerName + "_min"] = t.low;
        state.counters["x_" + peerName + "_max"] = t.high;
        state.counters["mem_x_" + peerName] = spreadOf(memory).median;
    }
}

void BM_Stack_OursDepthMap(benchmark::State& state)
{
    reportSide(state, "ours_depthmap", {"enfuse_pipeline", "focus_stack"});
}

// The Lanczos kernel (30) in place of the default bicubic one: not the program's default.
void BM_Stack_OursDepthMapLanczosNotDefault(benchmark::State& state)
{
    reportSide(state, "ours_depthmap_lanczos", {"enfuse_pipeline", "focus_stack"});
}

void BM_Stack_OursDepthMapPyramid(benchmark::State& state)
{
    reportSide(state, "ours_depthmap_pyramid", {"enfuse_pipeline", "focus_stack"});
}

void BM_Stack_EnfusePipeline(benchmark::State& state)
{
    reportSide(state, "enfuse_pipeline", {});
}

void BM_Stack_FocusStack(benchmark::State& state)
{
    reportSide(state, "focus_stack", {});
}

// Alignment alone on like work; psnr and ssim are those of the same enfuse merge of each
// side's aligned frames.
void BM_Align_Ours(benchmark::State& state)
{
    reportSide(state, "align_ours", {"align_image_stack"});
}

void BM_Align_AlignImageStack(benchmark::State& state)
{
    reportSide(state, "align_image_stack", {});
}

} // namespace

BENCHMARK(BM_Stack_OursDepthMap)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Stack_OursDepthMapLanczosNotDefault)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Stack_OursDepthMapPyramid)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Stack_EnfusePipeline)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Stack_FocusStack)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Align_Ours)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Align_AlignImageStack)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
