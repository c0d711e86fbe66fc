// The program as a user starts it, on the X display named by DISPLAY (an Xvfb of its own):
//
// BM_StartToFirstFrame: from the start of the executable to the first drawn frame of its
// main window, against a bare Qt program with one QMainWindow holding one QOpenGLWidget
// (bare_gl_window, built beside this benchmark) started the same way, in paired rounds
// whose order swaps every round, after one warm-up pair. Each start gets a fresh home
// folder with no settings but the one that keeps the update check off the outside network.
// A frame counts as drawn once the window is mapped and the X server shows its OpenGL view
// drawn: the live view's 18-percent grey (117 of 255 in each channel, within 2) over 90 % of
// a band in its upper left part, which the bare program's view also clears to. Reported
// are the medians with quartiles and extremes of both times and of their ratio (target:
// at most 3 times the bare program's).
//
// BM_IdleCpuWithCameraConnected: the program connected to our PTP/IP test camera (a Nikon
// body on 127.0.0.2, in this benchmark's process) as a user connects it: the camera is a
// stored network camera of an earlier session, chosen in the camera-selection popup of the
// camera-settings panel with the mouse; live view stays off. Then the CPU time the program
// uses over 30 s, read from /proc/<pid>/stat, as a percentage of one core (target: at most
// 1; without a camera at most 0.3, with one no more than Entangle's), beside the bare
// program's over the same 30 s, the bare program's with a 10 ms timer
// that posts one queued call per tick (what a heartbeat alone costs on this machine,
// "bare_tick_cpu_percent"), Entangle's started the same way ("entangle_cpu_percent";
// skipped with the reason as the label when it is not installed or does not start; it may
// need a D-Bus session: dbus-run-session -- startup_bench), and the requests per second
// each program sends its test camera ("camera_requests_per_s",
// "entangle_camera_requests_per_s"): how often each asks is most of an idle connected
// program's cost. Then the resident memory of ours and of Entangle ("rss_mib", "entangle_rss_mib",
// "rss_vs_entangle"), its proportional share, private anonymous part and malloc heap
// segment from /proc/<pid>/smaps ("pss_mib", "anon_mib", "heap_mib"), whether an OpenGL
// driver is mapped ("gl_driver", 1 or 0; Entangle's with the prefix "entangle_"), and the
// calls naming a file that ours makes over 10 s, counted by strace ("file_calls_per_s"; left
// out without strace). BM_IdleCpuWithoutCamera: the same with no camera.
//
// BM_IdleCpuWithBrowserOpen: the program started the same way, saving its pictures under a
// folder of 10,000 photos (640 x 480 JPEGs), its photo browser opened as a user opens it
// (Ctrl+B in the main window, a click on the folder tile of the browser's sources screen)
// and left alone once the folder's first screen is drawn: the CPU time it uses over 30 s, as
// a percentage of one core (target: at most 0.5), beside the bare program's, then the calls
// naming a file it makes over 10 s ("file_calls_per_s", target: none).
//
// BM_LiveViewCpuBesideEntangle: the program and Entangle, both started as a user starts
// them, each on a test camera of its own (Nikon bodies in this process: ours on 127.0.0.2,
// Entangle's on 127.0.0.3:15740, libgphoto2's network-camera port) that serve the same eight
// 1024 x 680 pictures at 30 frames a second at most. Both main windows are given the same
// size once connected (xdotool, as a window manager would; the benchmark's two arguments,
// 1010 x 656 and 1600 x 1200), ours at the screen's left edge and Entangle's at its right,
// and the X server must hold that size before and after the rounds. Ours connects through the popup and
// starts live view as its default settings do, with its default panels (the histogram
// among them); Entangle connects through its menu's "Connect..." and the picker's network
// camera address, and its live view starts with its continuous-preview button (its
// histogram panel is shown too). Both run live view at once, so each round meets both with
// the same machine; per round of QR_LIVEVIEW_SECONDS (default 20) the frames each camera
// sent per second ("fps", "entangle_fps") and each program's CPU time per frame from
// /proc/<pid>/stat ("cpu_ms_per_frame", "entangle_cpu_ms_per_frame"), their ratio
// ("vs_entangle"; target: at most 1 at the camera's rate) and the load average, over
// QR_LIVEVIEW_ROUNDS rounds (default 5). Needs ImageMagick's convert for the pictures, an
// X screen wide enough for both windows side by side and a D-Bus session for Entangle:
//   Xvfb :172 -screen 0 3200x1200x24 -nolisten tcp &
//   export DISPLAY=:172 LIBGL_ALWAYS_SOFTWARE=1
//   taskset -c 0-5 dbus-run-session -- build/relbench/bin/startup_bench --benchmark_filter=LiveView
//
// Environment:
//   QR_STARTUP_PROGRAM  the executable to start (default: the one built beside this
//                       benchmark); for the build scripts/run.sh makes, build/release/bin/QuorvanRemote
//   QR_STARTUP_ROUNDS   paired rounds, at least 5 (default 7)
//   QR_STARTUP_COMPARE  another program to time in the same rounds, started the same way,
//                       with its arguments separated by spaces; its first frame is its first
//                       window that is mapped and drawn (a fifth of its pixels or more differ
//                       from the empty screen: a dark window's picture area may stay as black
//                       as the empty screen, its bars and panels do not; a window mapped but
//                       not drawn yet shows the screen under it). The comparison with Debian's tethering
//                       program, which is not installed by the test command:
//                         sudo apt-get install entangle
//                         Xvfb :36 -screen 0 1600x1200x24 -nolisten tcp &
//                         export DISPLAY=:36 LIBGL_ALWAYS_SOFTWARE=1 QR_STARTUP_COMPARE=entangle
//                         dbus-run-session -- build/rel/bin/startup_bench --benchmark_filter=StartToFirstFrame
//                       reports its time and ours against it ("compare_ms", "vs_compare";
//                       target: no slower).
#include <benchmark/benchmark.h>

#include "benchfolder.h"
#include "benchspawn.h"
#include "pairedratios.h"
#include "qrtestpaths.h"

#include "core/cbytearray.h"
#include "io/cmemorydevice.h"
#include "network/cnikonprofileslist.h"
#include "network/cserverlist.h"

#include "support/nikonlvframes.h"
#include "support/ptpipresponder.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Xlib's macros (None, Bool, Status) stay out of every header above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kMainWindowTitle = "Quorvan Remote (ver. ";
constexpr const char* kBareWindowTitle = "Bare main window";
constexpr const char* kSelectCameraTitle = "Select a camera";
constexpr const char* kCameraAddress = "127.0.0.2";
constexpr int kGrey = 117;
constexpr int kGreyTolerance = 2;
constexpr double kGreyShare = 0.9;
constexpr int kStartBoundMs = 120000;
constexpr int kExitBoundMs = 60000;
constexpr int kPollMs = 5;
// A window counts as drawn over the empty screen once this share of its pixels differ
// (1 / the divisor).
constexpr size_t kDrawnShareDivisor = 5;
constexpr int kIdleSeconds = 30;
// How long the calls naming a file are counted after an idle measurement.
constexpr int kFileCallSeconds = 10;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// ---------------------------------------------------------------------------------------
// The X display, read as a user's eye would: top-level windows and their pixels.

struct Rect
{
    int x = 0, y = 0, width = 0, height = 0;
};

struct TopWindow
{
    unsigned long id = 0;
    Rect rect; // on the screen
    std::string title;
};

int ignoreXErrors(Display*, XErrorEvent*)
{
    // A window that went away between listing and reading it is not an error here.
    return 0;
}

class XScreen
{
public:
    XScreen() : m_display(XOpenDisplay(nullptr))
    {
        XSetErrorHandler(ignoreXErrors);
    }
    ~XScreen()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    XScreen(const XScreen&) = delete;
    XScreen& operator=(const XScreen&) = delete;

    bool isOpen() const { return m_display != nullptr; }

    // The viewable top-level windows whose _NET_WM_PID is `pid`.
    std::vector<TopWindow> windowsOf(pid_t pid)
    {
        std::vector<TopWindow> found;
        Window root = DefaultRootWindow(m_display), parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, root, &root, &parent, &children, &count))
            return found;
        const Atom pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(m_display, children[i], &attributes) || attributes.map_state != IsViewable)
                continue;
            if (cardinal(children[i], pidAtom) != std::optional<unsigned long>(static_cast<unsigned long>(pid)))
                continue;
            found.push_back({children[i], {attributes.x, attributes.y, attributes.width, attributes.height},
                             title(children[i])});
        }
        if (children)
            XFree(children);
        return found;
    }

    std::optional<TopWindow> windowOf(pid_t pid, const std::string& titlePrefix)
    {
        for (const TopWindow& window : windowsOf(pid))
            if (window.title.compare(0, titlePrefix.size(), titlePrefix) == 0)
                return window;
        return std::nullopt;
    }

    // The screen's pixels in `rect` as 0xRRGGBB, every `step`-th pixel of every `step`-th
    // row; empty when the area cannot be read.
    std::vector<uint32_t> pixels(const Rect& rect, int step = 1)
    {
        std::vector<uint32_t> result;
        const Rect whole = screen();
        if (rect.width <= 0 || rect.height <= 0 || rect.x < 0 || rect.y < 0 || rect.x + rect.width > whole.width ||
            rect.y + rect.height > whole.height)
            return result;
        XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), rect.x, rect.y, unsigned(rect.width),
                                  unsigned(rect.height), AllPlanes, ZPixmap);
        if (!image)
            return result;
        const auto channel = [](unsigned long pixel, unsigned long mask) {
            if (!mask)
                return 0u;
            while (!(mask & 1)) {
                mask >>= 1;
                pixel >>= 1;
            }
            return unsigned((pixel & mask) * 255 / mask);
        };
        for (int y = 0; y < rect.height; y += step)
            for (int x = 0; x < rect.width; x += step) {
                const unsigned long p = XGetPixel(image, x, y);
                result.push_back(channel(p, image->red_mask) << 16 | channel(p, image->green_mask) << 8 |
                                 channel(p, image->blue_mask));
            }
        XDestroyImage(image);
        return result;
    }

    // Asks the window to close as a window manager does (WM_DELETE_WINDOW).
    void close(unsigned long window)
    {
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, window, False, NoEventMask, &event);
        XFlush(m_display);
    }

    // A window's place and size as the X server holds them; empty when it is gone.
    std::optional<Rect> geometry(unsigned long window)
    {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(m_display, window, &attributes))
            return std::nullopt;
        return Rect{attributes.x, attributes.y, attributes.width, attributes.height};
    }

    Rect screen() const
    {
        return {0, 0, DisplayWidth(m_display, DefaultScreen(m_display)),
                DisplayHeight(m_display, DefaultScreen(m_display))};
    }

private:
    std::optional<unsigned long> cardinal(Window window, Atom property)
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<unsigned long> value;
        if (XGetWindowProperty(m_display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success &&
            data && format == 32 && items == 1)
            value = *reinterpret_cast<unsigned long*>(data);
        if (data)
            XFree(data);
        return value;
    }

    std::string title(Window window)
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        std::string text;
        const Atom name = XInternAtom(m_display, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
        if (XGetWindowProperty(m_display, window, name, 0, 1024, False, utf8, &type, &format, &items, &after, &data) ==
                Success &&
            data && format == 8)
            text.assign(reinterpret_cast<const char*>(data), items);
        if (data)
            XFree(data);
        return text;
    }

    Display* m_display;
};

int luminance(uint32_t p)
{
    return int((p >> 16 & 0xff) + (p >> 8 & 0xff) + (p & 0xff)) / 3;
}

bool isGrey(uint32_t p)
{
    return std::abs(int(p >> 16 & 0xff) - kGrey) <= kGreyTolerance && std::abs(int(p >> 8 & 0xff) - kGrey) <= kGreyTolerance &&
           std::abs(int(p & 0xff) - kGrey) <= kGreyTolerance;
}

// The share of pixels within the tolerance of the live view's grey in the band of the
// window where the program's live view lies (upper left, below the tool bar).
double greyShare(XScreen& screen, const TopWindow& window)
{
    const Rect& w = window.rect;
    const Rect band{w.x + w.width / 20, w.y + w.height / 5, w.width / 4, w.height / 6};
    const std::vector<uint32_t> shown = screen.pixels(band);
    if (shown.empty())
        return 0;
    size_t grey = 0;
    for (uint32_t p : shown)
        grey += isGrey(p);
    return double(grey) / double(shown.size());
}

// ---------------------------------------------------------------------------------------
// Programs started as a user starts them.

// A fresh home folder: the program's common folder holds a settings file that keeps the
// update check off the outside network, plus `extra` settings lines of [Preferences].
std::string freshHome(const std::string& extra = std::string())
{
    const std::string home = benchfiles::benchFolder("startup-home");
    const std::string common = home + "/.local/share/Quorvan/Common";
    std::filesystem::create_directories(common);
    std::ofstream(common + "/QuorvanRemote2.ini") << "[Preferences]\nGeneral\\CheckForUpdates=false\n" << extra;
    // The single-instance peer's socket lives in the runtime folder, private to the user.
    ::mkdir((home + "/runtime").c_str(), 0700);
    return home;
}

std::vector<std::string> environmentFor(const std::string& home)
{
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (name == "HOME" || name == "XDG_RUNTIME_DIR" || name == "XDG_DATA_HOME" || name == "XDG_CONFIG_HOME" ||
            name == "XDG_CACHE_HOME" || name == "QT_QPA_PLATFORM")
            continue;
        env.push_back(text);
    }
    env.push_back("HOME=" + home);
    env.push_back("XDG_RUNTIME_DIR=" + home + "/runtime");
    env.push_back("QT_QPA_PLATFORM=xcb");
    return env;
}

std::vector<std::string> splitWords(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// How the first drawn frame of a program's window is recognised.
enum class FrameCheck { LiveViewGrey, DrawnOverEmptyScreen };

struct Started
{
    pid_t pid = -1;
    std::string home;
    std::optional<TopWindow> window;
    double ms = 0;
    std::string failure;
};

bool exited(pid_t pid)
{
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

// Starts the program with `home` as its home folder (which it then owns) and waits for its
// first drawn frame.
Started startAndWaitForFrame(XScreen& screen, const std::vector<std::string>& arguments, const std::string& title,
                             FrameCheck check, const std::string& home)
{
    Started run;
    run.home = home;
    const std::vector<std::string> env = environmentFor(run.home);
    // What the screen shows before the program: the empty root window.
    const Rect whole = screen.screen();
    const std::vector<uint32_t> empty = check == FrameCheck::DrawnOverEmptyScreen ? screen.pixels(whole) : std::vector<uint32_t>();

    const Clock::time_point start = Clock::now();
    run.pid = benchfiles::spawnQuiet(arguments, &env, run.home);
    if (run.pid <= 0) {
        run.failure = arguments[0] + " does not start";
        return run;
    }
    while (msSince(start) < kStartBoundMs) {
        if (exited(run.pid)) {
            run.pid = -1;
            run.failure = arguments[0] + " ended before its first frame";
            return run;
        }
        if (check == FrameCheck::LiveViewGrey) {
            const std::optional<TopWindow> window = screen.windowOf(run.pid, title);
            if (window && greyShare(screen, *window) >= kGreyShare) {
                run.ms = msSince(start);
                run.window = window;
                return run;
            }
        } else {
            for (const TopWindow& candidate : screen.windowsOf(run.pid)) {
                // The part of the window on the screen.
                const int left = std::max(candidate.rect.x, 0), top = std::max(candidate.rect.y, 0);
                const Rect on{left, top, std::min(candidate.rect.x + candidate.rect.width, whole.width) - left,
                              std::min(candidate.rect.y + candidate.rect.height, whole.height) - top};
                if (on.width < 100 || on.height < 100 || empty.empty())
                    continue;
                const std::vector<uint32_t> shown = screen.pixels(on, 4);
                size_t differing = 0, at = 0;
                for (int y = 0; y < on.height; y += 4)
                    for (int x = 0; x < on.width && at < shown.size(); x += 4, ++at)
                        differing += shown[at] != empty[size_t(on.y + y) * size_t(whole.width) + size_t(on.x + x)];
                if (!shown.empty() && differing * kDrawnShareDivisor >= shown.size()) {
                    run.ms = msSince(start);
                    run.window = candidate;
                    return run;
                }
            }
        }
        pause(kPollMs);
    }
    run.failure = arguments[0] + " showed no drawn frame within the bound";
    return run;
}

// Closes the program's windows as a window manager would and waits for it to end; a
// program still running after the bound is killed. Its home folder goes.
void closeAndClean(XScreen& screen, Started& run)
{
    if (run.pid > 0) {
        for (const TopWindow& window : screen.windowsOf(run.pid))
            screen.close(window.id);
        const Clock::time_point start = Clock::now();
        while (!exited(run.pid)) {
            if (msSince(start) > kExitBoundMs) {
                ::kill(run.pid, SIGKILL);
                ::waitpid(run.pid, nullptr, 0);
                break;
            }
            pause(20);
        }
        run.pid = -1;
    }
    if (!run.home.empty())
        std::filesystem::remove_all(run.home);
    run.home.clear();
}

int roundsWanted()
{
    const char* text = std::getenv("QR_STARTUP_ROUNDS");
    return std::max(5, text && *text ? std::atoi(text) : 7);
}

std::string programPath()
{
    const char* path = std::getenv("QR_STARTUP_PROGRAM");
    return path && *path ? std::string(path) : testpaths::programDir() + "/QuorvanRemote";
}

// The bare Qt program, built beside this benchmark.
std::string bareProgramPath()
{
    return testpaths::programDir() + "/bare_gl_window";
}

// ---------------------------------------------------------------------------------------

void BM_StartToFirstFrame(benchmark::State& state)
{
    XScreen screen;
    if (!screen.isOpen()) {
        state.SkipWithError("no X display: set DISPLAY to an Xvfb of its own");
        return;
    }
    const std::vector<std::string> ours = {programPath()};
    const char* compareText = std::getenv("QR_STARTUP_COMPARE");
    const std::vector<std::string> compare = splitWords(compareText ? compareText : "");
    const int rounds = roundsWanted();

    benchpairs::RoundRatios oursMs, bareMs, ratio, compareMs, vsCompare;
    std::string failure;
    std::vector<std::string> bare = {bareProgramPath()};
    for (auto _ : state) {
        // Round 0 warms the caches and tells the bare program our window's size, so that
        // both draw the same number of pixels.
        for (int round = 0; round <= rounds && failure.empty(); ++round) {
            double times[3] = {0, 0, 0};
            const int sides = compare.empty() ? 2 : 3;
            for (int turn = 0; turn < sides && failure.empty(); ++turn) {
                // The order turns every round.
                const int side = (turn + round) % sides;
                Started run;
                if (side == 0)
                    run = startAndWaitForFrame(screen, ours, kMainWindowTitle, FrameCheck::LiveViewGrey, freshHome());
                else if (side == 1)
                    run = startAndWaitForFrame(screen, bare, kBareWindowTitle, FrameCheck::LiveViewGrey, freshHome());
                else
                    run = startAndWaitForFrame(screen, compare, std::string(), FrameCheck::DrawnOverEmptyScreen,
                                               freshHome());
                failure = run.failure;
                times[side] = run.ms;
                if (side == 0 && round == 0 && run.window)
                    bare = {bareProgramPath(),
                            std::to_string(run.window->rect.width) + "x" + std::to_string(run.window->rect.height)};
                closeAndClean(screen, run);
            }
            if (round == 0 || !failure.empty())
                continue;
            oursMs.add(times[0]);
            bareMs.add(times[1]);
            ratio.add(times[0] / times[1]);
            if (!compare.empty()) {
                compareMs.add(times[2]);
                vsCompare.add(times[0] / times[2]);
            }
        }
    }
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    oursMs.report(state, "ours_ms");
    bareMs.report(state, "bare_ms");
    ratio.report(state, "ratio");
    if (!compare.empty()) {
        compareMs.report(state, "compare_ms");
        vsCompare.report(state, "vs_compare");
    }
    state.counters["within_target"] = ratio.median() <= 3.0 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------

// The CPU time the process has used so far (all its threads), in seconds.
std::optional<double> cpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    // After the name: state (field 3) ... utime (14), stime (15).
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> values;
    for (std::string value; fields >> value && values.size() < 13;)
        values.push_back(value);
    if (values.size() < 13)
        return std::nullopt;
    const double ticks = double(std::strtoull(values[11].c_str(), nullptr, 10) + std::strtoull(values[12].c_str(), nullptr, 10));
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

// The process's resident memory in MiB (VmRSS), or nothing when it has gone.
std::optional<double> residentMiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return std::nullopt;
}

// Where a process's resident memory goes, in MiB: its proportional share (pages shared with
// other processes, such as the GL driver's code, counted in part), its private anonymous
// memory (heap, thread arenas and stacks, written pages of libraries) and the malloc heap's
// own segment.
struct MemoryShares
{
    double pss = -1, anonymous = -1, heap = -1;
    // Whether an OpenGL driver (a DRI driver, or a software renderer's LLVM) is mapped.
    bool glDriver = false;
};

MemoryShares memorySharesMiB(pid_t pid)
{
    MemoryShares shares;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream rollup(proc + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
        if (line.rfind("Pss:", 0) == 0)
            shares.pss = std::strtod(line.c_str() + 4, nullptr) / 1024.0;
        else if (line.rfind("Anonymous:", 0) == 0)
            shares.anonymous = std::strtod(line.c_str() + 10, nullptr) / 1024.0;
    }
    std::ifstream maps(proc + "/smaps");
    bool inHeap = false;
    double heapKiB = 0;
    for (std::string line; std::getline(maps, line);) {
        // A mapping's first line starts with its address range; the fields follow it.
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') != std::string::npos
            && line.find(':') > line.find(' '))
        {
            inHeap = line.size() >= 6 && line.compare(line.size() - 6, 6, "[heap]") == 0;
            if (line.find("_dri.so") != std::string::npos || line.find("libLLVM") != std::string::npos)
                shares.glDriver = true;
        }
        else if (inHeap && line.rfind("Rss:", 0) == 0)
            heapKiB += std::strtod(line.c_str() + 4, nullptr);
    }
    if (rollup.is_open() || maps.is_open())
        shares.heap = heapKiB / 1024.0;
    return shares;
}

// The calls naming a file (open, stat, readlink, ...) that the process and its threads make
// over `seconds`, counted by strace; nothing when strace is not installed or did not attach.
std::optional<double> fileCallsPerSecond(pid_t pid, int seconds)
{
    const std::string folder = benchfiles::benchFolder("startup-strace");
    const std::string out = folder + "/summary";
    const pid_t tracer = benchfiles::spawnQuiet(
        {"strace", "-f", "-c", "-e", "trace=%file", "-o", out, "-p", std::to_string(pid)});
    if (tracer > 0) {
        pause(seconds * 1000);
        // Ended by the interrupt, it writes its summary and leaves the process alone.
        ::kill(tracer, SIGINT);
        benchfiles::exitCodeOf(tracer);
    }
    if (tracer <= 0 || !std::filesystem::exists(out)) {
        std::filesystem::remove_all(folder);
        return std::nullopt;
    }
    // The summary's last line: "<%> <seconds> <usecs/call> <calls> [<errors>] total"; a
    // process that named no file leaves no line but the header.
    std::ifstream in(out);
    double calls = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;)
            words.push_back(word);
        if (words.size() >= 5 && words.back() == "total")
            calls = std::strtod(words[3].c_str(), nullptr);
    }
    std::filesystem::remove_all(folder);
    return calls / seconds;
}

// A stored network camera as an earlier session of the program leaves it in the common
// folder: the Nikon body's entry at the camera's address and port, and the GUID it pairs with.
bool storeCameraEntry(const std::string& home, unsigned short port)
{
    CServerList list;
    if (list.nikonProfilesList()->addGuid(CByteArray("QuorvanBench0001", 16)) != 0)
        return false;
    CServerListInfo entry;
    entry.setName(CString("Nikon on the bench"));
    entry.setAddress(CString(kCameraAddress));
    entry.setPort(port);
    entry.setType(stNikonWifi);
    entry.setStored(true);
    if (list.addServer(entry) != 0)
        return false;
    CByteArray bytes;
    CMemoryDevice device(&bytes);
    if (!device.open(CIODevice::WriteOnly) || list.save(&device, true) != 0)
        return false;
    device.close();
    std::ofstream out(home + "/.local/share/Quorvan/Common/" + CServerList::kLegacyFileName, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.getSize()));
    return bool(out);
}

// The camera-selection button, found on the screen as the eye finds it: the tool area lies
// right of the live view's grey; at its top the first panel's dark header bar, and the
// first framed control below the header is the button.
std::optional<Rect> cameraSelectionButton(XScreen& screen, const TopWindow& window)
{
    const Rect& w = window.rect;
    // The live view's right edge, along a row below its status text.
    const int row = w.y + w.height * 4 / 5;
    const std::vector<uint32_t> across = screen.pixels({w.x, row, w.width, 1});
    int liveRight = -1;
    for (int x = w.width / 20; x < int(across.size()) && liveRight < 0; ++x)
        if (!isGrey(across[size_t(x)]))
            liveRight = x;
    // The live view's top, down its left part.
    const std::vector<uint32_t> left = screen.pixels({w.x + w.width / 20, w.y, 1, w.height});
    int liveTop = -1;
    for (int y = 0; y < int(left.size()) && liveTop < 0; ++y)
        if (isGrey(left[size_t(y)]))
            liveTop = y;
    if (liveRight < 0 || liveTop < 0 || liveRight + 30 >= w.width)
        return std::nullopt;
    const int column = liveRight + 30;
    const std::vector<uint32_t> down = screen.pixels({w.x + column, w.y, 1, w.height});
    int y = liveTop;
    const int end = int(down.size());
    // The header: dark rows; then the panel's light background.
    while (y < end && luminance(down[size_t(y)]) >= 0x90)
        ++y;
    while (y < end && luminance(down[size_t(y)]) < 0xe0)
        ++y;
    if (y >= end)
        return std::nullopt;
    const int background = luminance(down[size_t(y)]);
    // The button's top frame line, then its bottom one, darker than what lies between.
    while (y < end && std::abs(luminance(down[size_t(y)]) - background) <= 8)
        ++y;
    const int top = y;
    if (top >= end)
        return std::nullopt;
    const int frame = luminance(down[size_t(top)]);
    y = top + 2;
    while (y < end && std::abs(luminance(down[size_t(y)]) - frame) > 8)
        ++y;
    if (y >= end || y - top > 80)
        return std::nullopt;
    return Rect{w.x + column, w.y + top, 1, y - top};
}

bool click(int x, int y)
{
    return benchfiles::exitCodeOf(benchfiles::spawnQuiet(
               {"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"})) == 0;
}

template <typename Done>
bool waitFor(Done done, int boundMs)
{
    const Clock::time_point start = Clock::now();
    while (!done()) {
        if (msSince(start) > boundMs)
            return false;
        pause(20);
    }
    return true;
}

// Connects the running program to the camera as a user does: a click on the
// camera-selection button at the top of the tool area opens the popup, a click on the
// camera's row connects it, and Escape closes the popup.
std::string connectThroughThePopup(XScreen& screen, pid_t pid, const TopWindow& mainWindow, PtpIpResponder& camera)
{
    const std::optional<Rect> button = cameraSelectionButton(screen, mainWindow);
    if (!button)
        return "the camera-selection button was not found in the tool area";
    // The button is enabled once the device list holds the stored camera: until then a
    // click does nothing, and the next one is tried.
    std::optional<TopWindow> popup;
    const bool opened = waitFor(
        [&] {
            if (!click(button->x, button->y + button->height / 2))
                return false;
            return waitFor([&] { return bool(popup = screen.windowOf(pid, kSelectCameraTitle)); }, 3000);
        },
        60000);
    if (!opened)
        return "the camera-selection popup did not open";
    // The popup places itself under the button once it knows its size.
    pause(500);
    popup = screen.windowOf(pid, kSelectCameraTitle);
    if (!popup)
        return "the camera-selection popup closed by itself";
    // The camera is the list's only row, at its top.
    if (!click(popup->rect.x + popup->rect.width / 2, popup->rect.y + 30))
        return "xdotool could not click";
    if (!waitFor([&] { return camera.sessionOpen(); }, 60000))
        return "the camera's session did not open";
    benchfiles::exitCodeOf(benchfiles::spawnQuiet({"xdotool", "key", "Escape"}));
    if (!waitFor([&] { return !screen.windowOf(pid, kSelectCameraTitle); }, 30000))
        return "the camera-selection popup stayed open";
    return std::string();
}

// Entangle as a user starts it, for the idle comparison: QR_IDLE_COMPARE (words separated
// by spaces), else "entangle" when it is installed; empty when there is none.
std::vector<std::string> idleCompareProgram()
{
    if (const char* text = std::getenv("QR_IDLE_COMPARE"))
        return splitWords(text);
    for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
        const std::string path = std::string(dir) + "/entangle";
        if (::access(path.c_str(), X_OK) == 0)
            return {path};
    }
    return {};
}

// ---------------------------------------------------------------------------------------
// The photo browser left open on a folder of 10,000 photos.

constexpr const char* kBrowserTitle = "Photo browser";
constexpr int kBrowserPhotos = 10000;
// Where the folder source's tile ("Browse...") lies in the browser's window: the first tile
// of its sources screen, below the title bar and the group header.
constexpr int kBrowseTileX = 80;
constexpr int kBrowseTileY = 155;

// A folder of 10,000 photos (one 640 x 480 picture by ImageMagick, copied under 10,000
// names); empty when ImageMagick cannot make it.
std::string browserPhotoFolder()
{
    static const std::string folder = [] {
        const std::string made = benchfiles::benchFolder("startup-photos");
        const std::string first = made + "/IMG_00000.jpg";
        if (benchfiles::exitCodeOf(benchfiles::spawnQuiet(
                {"convert", "-size", "640x480", "plasma:fractal", "-quality", "85", first})) != 0)
            return std::string();
        std::ifstream in(first, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (int i = 1; i < kBrowserPhotos; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/IMG_%05d.jpg", i);
            std::ofstream(made + name, std::ios::binary) << bytes;
        }
        return made;
    }();
    return folder;
}

// Whether the process watches `folder` for names coming and going (its folder watcher's
// inotify mask on the folder's inode): the browser shows that folder.
bool watchesFolder(pid_t pid, const std::string& folder)
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return false;
    char inode[32];
    std::snprintf(inode, sizeof inode, "ino:%llx ", static_cast<unsigned long long>(st.st_ino));
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fdinfo", ec)) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            // Names created, deleted and moved, and the folder itself deleted or moved; other
            // notices may be asked for too.
            constexpr unsigned long kNames = 0xfc0;
            const size_t mask = line.find("mask:");
            if (line.rfind("inotify ", 0) == 0 && line.find(inode) != std::string::npos && mask != std::string::npos
                && (std::strtoul(line.c_str() + mask + 5, nullptr, 16) & kNames) == kNames)
                return true;
        }
    }
    return false;
}

// Opens the photo browser as a user does (Ctrl+B in the main window) and the folder source's
// tile in it (a click), and waits until the browser watches the photo folder.
std::string openBrowserOnFolder(XScreen& screen, pid_t pid, const std::string& folder)
{
    std::optional<TopWindow> browser;
    const bool opened = waitFor(
        [&] {
            benchfiles::exitCodeOf(benchfiles::spawnQuiet({"xdotool", "key", "ctrl+b"}));
            return waitFor([&] { return bool(browser = screen.windowOf(pid, kBrowserTitle)); }, 3000);
        },
        30000);
    if (!opened)
        return "the photo browser did not open on Ctrl+B";
    // The grid takes clicks once it has drawn its sources; until then a click does nothing.
    const bool shown = waitFor(
        [&] {
            if (!click(browser->rect.x + kBrowseTileX, browser->rect.y + kBrowseTileY))
                return false;
            return waitFor([&] { return watchesFolder(pid, folder); }, 3000);
        },
        60000);
    return shown ? std::string() : "the browser did not open the photo folder";
}

// The program started as a user starts it (the photo folder is where it saves pictures, live
// view off), its photo browser opened on the folder of 10,000 photos and left alone: after
// 15 s for the folder's first screen, the CPU time the program uses over 30 s as a
// percentage of one core ("cpu_percent", target at most 0.5), beside the bare program's over
// the same 30 s ("bare_cpu_percent"), then the calls naming a file over 10 s (target: none).
void BM_IdleCpuWithBrowserOpen(benchmark::State& state)
{
    XScreen screen;
    if (!screen.isOpen()) {
        state.SkipWithError("no X display: set DISPLAY to an Xvfb of its own");
        return;
    }
    const std::string folder = browserPhotoFolder();
    if (folder.empty()) {
        state.SkipWithError("ImageMagick's convert could not make the photos");
        return;
    }
    std::string failure;
    double ours = 0, bare = 0, fileCalls = -1;
    for (auto _ : state) {
        const std::string home =
            freshHome("General\\StartLvOnStartup=false\nGeneral\\ParentFolder=" + folder + "\n");
        Started program = startAndWaitForFrame(screen, {programPath()}, kMainWindowTitle, FrameCheck::LiveViewGrey, home);
        failure = program.failure;
        if (failure.empty())
            failure = openBrowserOnFolder(screen, program.pid, folder);
        Started baseline;
        if (failure.empty()) {
            const Rect& r = program.window->rect;
            baseline = startAndWaitForFrame(screen, {bareProgramPath(), std::to_string(r.width) + "x" + std::to_string(r.height)},
                                            kBareWindowTitle, FrameCheck::LiveViewGrey, freshHome());
            failure = baseline.failure;
        }
        if (failure.empty()) {
            pause(15000);
            const std::optional<double> oursBefore = cpuSeconds(program.pid), bareBefore = cpuSeconds(baseline.pid);
            const Clock::time_point start = Clock::now();
            pause(kIdleSeconds * 1000);
            const std::optional<double> oursAfter = cpuSeconds(program.pid), bareAfter = cpuSeconds(baseline.pid);
            const double seconds = msSince(start) / 1000.0;
            if (!oursBefore || !oursAfter || !bareBefore || !bareAfter || !watchesFolder(program.pid, folder))
                failure = "a program ended or the browser left the folder during the measurement";
            else {
                ours = (*oursAfter - *oursBefore) / seconds * 100.0;
                bare = (*bareAfter - *bareBefore) / seconds * 100.0;
                fileCalls = fileCallsPerSecond(program.pid, kFileCallSeconds).value_or(-1);
            }
        }
        closeAndClean(screen, baseline);
        closeAndClean(screen, program);
    }
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    state.counters["cpu_percent"] = ours;
    state.counters["bare_cpu_percent"] = bare;
    if (fileCalls >= 0)
        state.counters["file_calls_per_s"] = fileCalls;
    state.counters["within_target"] = ours <= 0.5 && fileCalls == 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// Live view beside Entangle: each program on a test camera of its own that serves the same
// frames at 30 a second at most.

constexpr const char* kEntangleCameraAddress = "127.0.0.3";
constexpr uint16_t kEntangleCameraPort = 15740; // libgphoto2's network camera takes an address only
constexpr int kLvWidth = 1024;
constexpr int kLvHeight = 680;
constexpr int kLvPictures = 8;
// A real body's live view gives at most 30 frames a second; so does each test camera.
constexpr double kCameraFrameRate = 30;
// The idle benchmark's windows: Entangle's default size.
constexpr int kIdleWidth = 1010;
constexpr int kIdleHeight = 656;

// Eight different natural-looking pictures (ImageMagick's plasma, 4:2:2, quality 85), each
// wrapped as a Nikon body's live-view object; empty when ImageMagick cannot make them.
std::vector<std::vector<uint8_t>> liveViewFrames()
{
    const std::string folder = benchfiles::benchFolder("lv-pictures");
    std::vector<std::vector<uint8_t>> frames;
    for (int n = 0; n < kLvPictures; ++n) {
        const std::string file = folder + "/" + std::to_string(n) + ".jpg";
        const int made = benchfiles::exitCodeOf(benchfiles::spawnQuiet(
            {"convert", "-seed", std::to_string(n + 1), "-size",
             std::to_string(kLvWidth) + "x" + std::to_string(kLvHeight), "plasma:fractal", "-quality", "85",
             "-sampling-factor", "2x1", file}));
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (made != 0 || jpeg.size() < 1000) {
            frames.clear();
            break;
        }
        frames.push_back(qrtest::nikonNewFrame(qrtest::nikonWholeFrame(kLvWidth, kLvHeight), 384, jpeg));
    }
    std::filesystem::remove_all(folder);
    return frames;
}

// Entangle's main window: its largest window that is not the camera picker.
std::optional<TopWindow> entangleMainWindow(XScreen& screen, pid_t pid)
{
    std::optional<TopWindow> main;
    for (const TopWindow& window : screen.windowsOf(pid))
        if (window.title.rfind("Select camera", 0) != 0 &&
            (!main || window.rect.width * window.rect.height > main->rect.width * main->rect.height))
            main = window;
    return main;
}

bool xdotool(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command = {"xdotool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return benchfiles::exitCodeOf(benchfiles::spawnQuiet(command)) == 0;
}

// Gives a top-level window the size `w` x `h` and puts its top left corner at (x, y), as a
// window manager would (both programs get theirs the same way), and waits until the X
// server holds exactly that; false when it does not take within the bound.
bool placeWindow(XScreen& screen, unsigned long window, int x, int y, int w, int h)
{
    const std::string id = std::to_string(window);
    xdotool({"windowsize", id, std::to_string(w), std::to_string(h)});
    xdotool({"windowmove", id, std::to_string(x), std::to_string(y)});
    return waitFor(
        [&] {
            const std::optional<Rect> now = screen.geometry(window);
            return now && now->x == x && now->y == y && now->width == w && now->height == h;
        },
        10000);
}

// Connects Entangle to its camera as a user does: the header bar's menu, "Connect...", the
// network camera's address in the picker, "Connect". The places are those of Entangle 3's
// GTK header bar and picker, taken from its main window `w` as it lies on the screen.
std::string connectEntangle(XScreen& screen, pid_t pid, const Rect& w, PtpIpResponder& camera)
{
    std::optional<TopWindow> picker;
    const bool opened = waitFor(
        [&] {
            if (!click(w.x + w.width - 156, w.y + 26))
                return false;
            pause(700);
            // "Connect..." is the fourth entry of the menu that opens under the button.
            if (!click(w.x + w.width - 186, w.y + 179))
                return false;
            return waitFor([&] {
                for (const TopWindow& window : screen.windowsOf(pid))
                    if (window.title.rfind("Select camera", 0) == 0)
                        picker = window;
                return bool(picker);
            }, 3000);
        },
        30000);
    if (!opened)
        return "Entangle's camera picker did not open";
    pause(500);
    const Rect p = picker->rect;
    if (!click(p.x + p.width / 2 + 40, p.y + p.height - 67) || !xdotool({"key", "ctrl+a", "BackSpace"}) ||
        !xdotool({"type", kEntangleCameraAddress}))
        return "xdotool could not type Entangle's camera address";
    pause(300);
    if (!click(p.x + p.width - 50, p.y + p.height - 25))
        return "xdotool could not click";
    if (!waitFor([&] { return camera.sessionOpen(); }, 60000))
        return "Entangle's camera session did not open";
    return std::string();
}

// Entangle's main window at the screen's right edge, connected to `camera` (connectEntangle)
// at its default size unless that is null, then given the size `w` x `h` there; with `live`,
// its live view then started by the header bar's continuous-preview button, as a user does.
std::string startEntangle(XScreen& screen, pid_t pid, PtpIpResponder* camera, int w, int h, bool live)
{
    const std::optional<TopWindow> main = entangleMainWindow(screen, pid);
    if (!main)
        return "Entangle's window was not found";
    const Rect start{screen.screen().width - main->rect.width, 0, main->rect.width, main->rect.height};
    if (!placeWindow(screen, main->id, start.x, start.y, start.width, start.height))
        return "Entangle's window could not be moved to the screen's right edge";
    std::string failure = camera ? connectEntangle(screen, pid, start, *camera) : std::string();
    if (!failure.empty())
        return failure;
    const Rect place{screen.screen().width - w, 0, w, h};
    if (!placeWindow(screen, main->id, place.x, place.y, w, h))
        return "Entangle's window did not take " + std::to_string(w) + "x" + std::to_string(h);
    if (!live || !camera)
        return failure;
    // The button works once the camera's settings are read.
    const bool started = waitFor(
        [&] {
            if (!click(place.x + 70, place.y + 26))
                return false;
            return waitFor([&] { return camera->liveViewFramesSent() >= 3; }, 15000);
        },
        60000);
    return started ? std::string() : "Entangle's live view did not start";
}

// Our main window given the size `w` x `h` at the screen's top left corner; its place as the
// X server then holds it.
std::optional<TopWindow> placeOurWindow(XScreen& screen, const Started& program, int w, int h)
{
    if (!program.window || !placeWindow(screen, program.window->id, 0, 0, w, h))
        return std::nullopt;
    return screen.windowOf(program.pid, kMainWindowTitle);
}

// The program idling for 30 s, started as a user starts it, with the test camera connected
// through the camera-selection popup or with no camera at all (live view off in both), beside
// the bare program, the bare program with a 10 ms heartbeat, and Entangle started the same
// way and, with a camera, connected to a test camera of its own as a user connects it, all
// over the same 30 s. Ours and Entangle's main windows have the same size (Entangle's
// default, 1010 x 656), the bare programs ours. Reported as percentages of one core
// (target: at most 1).
void idleCpu(benchmark::State& state, bool withCamera)
{
    XScreen screen;
    if (!screen.isOpen()) {
        state.SkipWithError("no X display: set DISPLAY to an Xvfb of its own");
        return;
    }
    PtpIpResponder camera;
    camera.setPersonality(PtpIpResponder::Personality::Nikon);
    camera.addExposureSettings();
    PtpIpResponder peerCamera;
    peerCamera.setPersonality(PtpIpResponder::Personality::Nikon);
    peerCamera.addExposureSettings();
    if (withCamera && (!camera.start(kCameraAddress, 0) || !peerCamera.start(kEntangleCameraAddress, kEntangleCameraPort))) {
        state.SkipWithError("the test cameras do not listen on 127.0.0.2 and 127.0.0.3:15740");
        return;
    }
    const std::vector<std::string> compare = idleCompareProgram();
    std::string failure, compareSkipped = compare.empty() ? "Entangle is not installed" : "";
    double ours = 0, bare = 0, bareTick = 0, entangle = -1, requestsPerSecond = 0, entangleRequestsPerSecond = -1;
    double oursMiB = 0, entangleMiB = -1, fileCalls = -1;
    MemoryShares oursShares, entangleShares;
    for (auto _ : state) {
        const std::string home = freshHome("General\\StartLvOnStartup=false\n");
        if (withCamera && !storeCameraEntry(home, camera.port())) {
            failure = "the camera's entry could not be stored";
            std::filesystem::remove_all(home);
            break;
        }
        Started program = startAndWaitForFrame(screen, {programPath()}, kMainWindowTitle, FrameCheck::LiveViewGrey, home);
        failure = program.failure;
        if (failure.empty() && withCamera)
            failure = connectThroughThePopup(screen, program.pid, *program.window, camera);
        if (failure.empty() && !(program.window = placeOurWindow(screen, program, kIdleWidth, kIdleHeight)))
            failure = "our window did not take the idle benchmark's size";
        Started baseline, tickBaseline, peer;
        if (failure.empty()) {
            const Rect& r = program.window->rect;
            const std::string size = std::to_string(r.width) + "x" + std::to_string(r.height);
            baseline = startAndWaitForFrame(screen, {bareProgramPath(), size}, kBareWindowTitle, FrameCheck::LiveViewGrey,
                                            freshHome());
            failure = baseline.failure;
            if (failure.empty()) {
                tickBaseline = startAndWaitForFrame(screen, {bareProgramPath(), size, "--tick"}, kBareWindowTitle,
                                                    FrameCheck::LiveViewGrey, freshHome());
                failure = tickBaseline.failure;
            }
        }
        if (failure.empty() && !compare.empty()) {
            peer = startAndWaitForFrame(screen, compare, std::string(), FrameCheck::DrawnOverEmptyScreen, freshHome());
            if (peer.failure.empty())
                peer.failure = startEntangle(screen, peer.pid, withCamera ? &peerCamera : nullptr, kIdleWidth,
                                             kIdleHeight, false);
            if (!peer.failure.empty()) {
                compareSkipped = peer.failure;
                closeAndClean(screen, peer);
            }
        }
        if (failure.empty()) {
            // What the start and the connection started (the camera's settings read, the
            // panels filled) settles first.
            pause(5000);
            const size_t requestsBefore = camera.requests().size(), peerRequestsBefore = peerCamera.requests().size();
            const std::optional<double> oursBefore = cpuSeconds(program.pid), bareBefore = cpuSeconds(baseline.pid),
                                        tickBefore = cpuSeconds(tickBaseline.pid);
            const std::optional<double> peerBefore = peer.pid > 0 ? cpuSeconds(peer.pid) : std::nullopt;
            const Clock::time_point start = Clock::now();
            pause(kIdleSeconds * 1000);
            const std::optional<double> oursAfter = cpuSeconds(program.pid), bareAfter = cpuSeconds(baseline.pid),
                                        tickAfter = cpuSeconds(tickBaseline.pid);
            const std::optional<double> peerAfter = peer.pid > 0 ? cpuSeconds(peer.pid) : std::nullopt;
            const double seconds = msSince(start) / 1000.0;
            if (!oursBefore || !oursAfter || !bareBefore || !bareAfter || !tickBefore || !tickAfter ||
                (withCamera && (!camera.sessionOpen() || (peer.pid > 0 && !peerCamera.sessionOpen()))))
                failure = "a program ended or the camera's session closed during the measurement";
            else {
                ours = (*oursAfter - *oursBefore) / seconds * 100.0;
                bare = (*bareAfter - *bareBefore) / seconds * 100.0;
                bareTick = (*tickAfter - *tickBefore) / seconds * 100.0;
                requestsPerSecond = double(camera.requests().size() - requestsBefore) / seconds;
                if (peerBefore && peerAfter) {
                    entangle = (*peerAfter - *peerBefore) / seconds * 100.0;
                    if (withCamera)
                        entangleRequestsPerSecond = double(peerCamera.requests().size() - peerRequestsBefore) / seconds;
                }
                else if (peer.pid > 0)
                    compareSkipped = "Entangle ended during the measurement";
                oursMiB = residentMiB(program.pid).value_or(0);
                oursShares = memorySharesMiB(program.pid);
                if (peer.pid > 0) {
                    entangleMiB = residentMiB(peer.pid).value_or(-1);
                    entangleShares = memorySharesMiB(peer.pid);
                }
                // Counted after the CPU time: the tracer's own cost stays out of it.
                fileCalls = fileCallsPerSecond(program.pid, kFileCallSeconds).value_or(-1);
            }
        }
        closeAndClean(screen, peer);
        closeAndClean(screen, tickBaseline);
        closeAndClean(screen, baseline);
        closeAndClean(screen, program);
    }
    if (withCamera) {
        camera.stop();
        peerCamera.stop();
    }
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    state.counters["cpu_percent"] = ours;
    state.counters["bare_cpu_percent"] = bare;
    state.counters["bare_tick_cpu_percent"] = bareTick;
    if (entangle >= 0)
        state.counters["entangle_cpu_percent"] = entangle;
    else
        state.SetLabel("Entangle skipped: " + compareSkipped);
    if (withCamera)
        state.counters["camera_requests_per_s"] = requestsPerSecond;
    if (entangleRequestsPerSecond >= 0)
        state.counters["entangle_camera_requests_per_s"] = entangleRequestsPerSecond;
    state.counters["rss_mib"] = oursMiB;
    const auto reportShares = [&state](const MemoryShares& shares, const std::string& prefix) {
        if (shares.pss >= 0)
            state.counters[prefix + "pss_mib"] = shares.pss;
        if (shares.anonymous >= 0)
            state.counters[prefix + "anon_mib"] = shares.anonymous;
        if (shares.heap >= 0) {
            state.counters[prefix + "heap_mib"] = shares.heap;
            state.counters[prefix + "gl_driver"] = shares.glDriver ? 1 : 0;
        }
    };
    reportShares(oursShares, "");
    if (entangleMiB > 0) {
        state.counters["entangle_rss_mib"] = entangleMiB;
        state.counters["rss_vs_entangle"] = oursMiB / entangleMiB;
        reportShares(entangleShares, "entangle_");
    }
    if (fileCalls >= 0)
        state.counters["file_calls_per_s"] = fileCalls;
    // With a camera: no more than Entangle connected to its own; without: almost nothing.
    const bool within = withCamera ? (entangle >= 0 && ours <= entangle) : ours <= 0.3;
    state.counters["within_target"] = within ? 1 : 0;
}

void BM_IdleCpuWithCameraConnected(benchmark::State& state)
{
    idleCpu(state, true);
}

void BM_IdleCpuWithoutCamera(benchmark::State& state)
{
    idleCpu(state, false);
}

double loadAverage()
{
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

int liveViewRounds()
{
    const char* text = std::getenv("QR_LIVEVIEW_ROUNDS");
    return std::max(3, text && *text ? std::atoi(text) : 5);
}

int liveViewSeconds()
{
    const char* text = std::getenv("QR_LIVEVIEW_SECONDS");
    return std::max(5, text && *text ? std::atoi(text) : 20);
}

// Both programs started as a user starts them, each connected to its own test camera, live
// view on in both (ours starts it when the camera connects, its default; Entangle's through
// its preview button), both at once so that each round meets both with the same machine.
// Per round: the frames each camera sent per second, and each program's CPU time per frame.
void BM_LiveViewCpuBesideEntangle(benchmark::State& state)
{
    XScreen screen;
    if (!screen.isOpen()) {
        state.SkipWithError("no X display: set DISPLAY to an Xvfb of its own");
        return;
    }
    const std::vector<std::string> entangle = idleCompareProgram();
    if (entangle.empty()) {
        state.SkipWithError("Entangle is not installed (apt-get install entangle)");
        return;
    }
    const std::vector<std::vector<uint8_t>> frames = liveViewFrames();
    if (frames.empty()) {
        state.SkipWithError("ImageMagick's convert could not make the live-view pictures");
        return;
    }
    PtpIpResponder ourCamera, peerCamera;
    for (PtpIpResponder* camera : {&ourCamera, &peerCamera}) {
        camera->setPersonality(PtpIpResponder::Personality::Nikon);
        camera->addExposureSettings();
        camera->addLiveViewZoom();
        // A frame asked for sooner than the camera's next is answered when it is due, so
        // neither program can take more than 30 a second.
        camera->setLiveViewFrameRate(kCameraFrameRate);
        camera->setLiveViewFrame([&frames](uint32_t n) { return frames[n % frames.size()]; });
    }
    if (!ourCamera.start(kCameraAddress, 0) || !peerCamera.start(kEntangleCameraAddress, kEntangleCameraPort)) {
        state.SkipWithError("the test cameras do not listen on 127.0.0.2 and 127.0.0.3:15740");
        return;
    }
    const int width = int(state.range(0)), height = int(state.range(1));
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (screen.screen().width < 2 * width || screen.screen().height < height) {
        state.SkipWithError(("the X screen does not hold two windows of " + size + " side by side").c_str());
        return;
    }
    const int rounds = liveViewRounds(), seconds = liveViewSeconds();
    benchpairs::RoundRatios oursFps, peerFps, oursMs, peerMs, ratio, load;
    std::string failure;
    for (auto _ : state) {
        const std::string home = freshHome();
        if (!storeCameraEntry(home, ourCamera.port())) {
            failure = "the camera's entry could not be stored";
            std::filesystem::remove_all(home);
            break;
        }
        Started program = startAndWaitForFrame(screen, {programPath()}, kMainWindowTitle, FrameCheck::LiveViewGrey, home);
        Started peer;
        failure = program.failure;
        if (failure.empty())
            failure = connectThroughThePopup(screen, program.pid, *program.window, ourCamera);
        if (failure.empty() && !waitFor([&] { return ourCamera.liveViewFramesSent() >= 3; }, 60000))
            failure = "our live view did not start when the camera connected";
        if (failure.empty() && !(program.window = placeOurWindow(screen, program, width, height)))
            failure = "our window did not take " + size;
        if (failure.empty()) {
            peer = startAndWaitForFrame(screen, entangle, std::string(), FrameCheck::DrawnOverEmptyScreen, freshHome());
            failure = peer.failure;
        }
        if (failure.empty())
            failure = startEntangle(screen, peer.pid, &peerCamera, width, height, true);
        // Neither window may change its size on the way (a program that resizes itself
        // when live view starts would be measured at another size).
        const auto sizesHold = [&] {
            const std::optional<TopWindow> main = entangleMainWindow(screen, peer.pid);
            const std::optional<Rect> ours = screen.geometry(program.window->id);
            return main && ours && main->rect.width == width && main->rect.height == height && ours->width == width &&
                   ours->height == height;
        };
        if (failure.empty() && !sizesHold())
            failure = "a window left " + size + " when its live view started";
        if (failure.empty()) {
            // Both reach their steady rate first.
            pause(3000);
            for (int round = 0; round < rounds && failure.empty(); ++round) {
                const size_t oursBefore = ourCamera.liveViewFramesSent(), peerBefore = peerCamera.liveViewFramesSent();
                const std::optional<double> oursCpuBefore = cpuSeconds(program.pid), peerCpuBefore = cpuSeconds(peer.pid);
                const Clock::time_point start = Clock::now();
                pause(seconds * 1000);
                const std::optional<double> oursCpuAfter = cpuSeconds(program.pid), peerCpuAfter = cpuSeconds(peer.pid);
                const double elapsed = msSince(start) / 1000.0;
                const double oursFrames = double(ourCamera.liveViewFramesSent() - oursBefore);
                const double peerFrames = double(peerCamera.liveViewFramesSent() - peerBefore);
                if (!oursCpuBefore || !oursCpuAfter || !peerCpuBefore || !peerCpuAfter || oursFrames < 1 ||
                    peerFrames < 1) {
                    failure = "a program ended or its live view stopped during the measurement";
                    break;
                }
                const double oursPerFrame = (*oursCpuAfter - *oursCpuBefore) * 1000.0 / oursFrames;
                const double peerPerFrame = (*peerCpuAfter - *peerCpuBefore) * 1000.0 / peerFrames;
                oursFps.add(oursFrames / elapsed);
                peerFps.add(peerFrames / elapsed);
                oursMs.add(oursPerFrame);
                peerMs.add(peerPerFrame);
                ratio.add(oursPerFrame / peerPerFrame);
                load.add(loadAverage());
            }
            if (failure.empty() && !sizesHold())
                failure = "a window left " + size + " during the measurement";
        }
        closeAndClean(screen, peer);
        closeAndClean(screen, program);
    }
    ourCamera.stop();
    peerCamera.stop();
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    oursFps.report(state, "fps");
    peerFps.report(state, "entangle_fps");
    oursMs.report(state, "cpu_ms_per_frame");
    peerMs.report(state, "entangle_cpu_ms_per_frame");
    ratio.report(state, "vs_entangle");
    load.report(state, "load");
    state.counters["within_target"] = ratio.median() <= 1.0 && oursFps.median() >= 0.97 * peerFps.median() ? 1 : 0;
    state.SetLabel("both windows " + size);
}

} // namespace

BENCHMARK(BM_StartToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_IdleCpuWithCameraConnected)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_IdleCpuWithoutCamera)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_IdleCpuWithBrowserOpen)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
// Entangle's default window, and the maximised window a fresh start opens under a window
// manager on a 1600 x 1200 screen.
BENCHMARK(BM_LiveViewCpuBesideEntangle)
    ->Args({1010, 656})
    ->Args({1600, 1200})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
