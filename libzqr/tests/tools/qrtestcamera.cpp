// The tests' camera and rail as a program of their own, for trying the program (or a
// benchmark, or gphoto2) without a camera: the PTP/IP test camera on the given address and
// port, with a live-view picture and shot pictures taken from JPEG files, at most --fps
// live-view frames a second (30, as a real body), and a Trinamic rail emulator on a
// pseudo-terminal, reachable also through a fixed symbolic link (--rail-link) that a
// settings file can name across starts. It prints where each is, then a line for each rail
// move, focus point and shot it receives, in the order it received them, each shot with
// where the rail stood, and serves until it is interrupted. Built with
// the tests, never installed.
//
//   qrtestcamera [--address 127.0.0.1] [--port 15740] [--canon | --generic]
//                [--liveview picture.jpg] [--shot picture.jpg ...] [--fps 30]
//                [--no-rail | --rail-link PATH] [--help]

#include "steppers/tmclptyresponder.h"
#include "support/nikonlvframes.h"
#include "support/ptpipresponder.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}

// The bytes of a picture file; nothing, after a line saying why, when it cannot be read
// (no such file, a folder, no permission).
std::optional<std::vector<uint8_t>> readPicture(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), std::strerror(errno));
        if (fd >= 0) {
            ::close(fd);
        }
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), S_ISDIR(st.st_mode) ? "a folder, not a picture file" : "not a file");
        ::close(fd);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(size_t(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), n < 0 ? std::strerror(errno) : "shorter than its size");
            ::close(fd);
            return std::nullopt;
        }
        got += size_t(n);
    }
    ::close(fd);
    return bytes;
}

// The IPv4 address a name or a dotted address stands for (localhost is 127.0.0.1); nothing,
// after a line saying why, when it names none.
std::optional<std::string> resolveAddress(const std::string& address)
{
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(address.c_str(), nullptr, &hints, &found);
    if (rc != 0 || !found) {
        std::fprintf(stderr, "cannot serve the camera on %s: no IPv4 address of that name (%s)\n", address.c_str(),
                     rc != 0 ? ::gai_strerror(rc) : "none found");
        return std::nullopt;
    }
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof(text));
    ::freeaddrinfo(found);
    return std::string(text);
}

// The width and height a JPEG's first start-of-frame marker gives; nullopt when it has none.
std::optional<std::pair<uint16_t, uint16_t>> jpegSize(const std::vector<uint8_t>& jpeg)
{
    size_t at = 2;
    while (at + 9 < jpeg.size()) {
        if (jpeg[at] != 0xFF) {
            return std::nullopt;
        }
        const uint8_t marker = jpeg[at + 1];
        const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            return std::make_pair(uint16_t(jpeg[at + 7] << 8 | jpeg[at + 8]), uint16_t(jpeg[at + 5] << 8 | jpeg[at + 6]));
        }
        at += 2 + length;
    }
    return std::nullopt;
}

// The usage: asked for (--help) on stdout with exit code 0, after a wrong command line on
// stderr with exit code 2.
int usage(const char* self, bool asked = false)
{
    std::fprintf(asked ? stdout : stderr,
                 "usage: %s [--address 127.0.0.1] [--port 15740] [--canon | --generic]\n"
                 "          [--liveview picture.jpg] [--shot picture.jpg ...] [--fps 30]\n"
                 "          [--no-rail | --rail-link PATH] [--help]\n"
                 "Serves the test camera (a Nikon body, a Canon EOS body with --canon, the plain camera\n"
                 "with --generic) over PTP/IP, at most --fps live-view frames a second (0: no limit),\n"
                 "and a Trinamic rail on a pseudo-terminal, also reachable through the symbolic link\n"
                 "PATH (made or replaced at the start, removed at the end), until interrupted. Shots\n"
                 "take the --shot pictures in turn, from the first.\n",
                 self);
    return asked ? 0 : 2;
}

// Why the camera cannot listen on the address and port, and what to do about it.
void tellListenFailure(const std::string& address, long port, int error)
{
    if (error == EADDRINUSE) {
        std::fprintf(stderr,
                     "cannot serve the camera on %s:%ld: another program already uses that address and port.\n"
                     "Start it on another loopback address (any of 127.0.0.1 to 127.255.255.254, for example\n"
                     "--address 127.0.0.3) or, for gphoto2 and the USB mock, on another --port.\n",
                     address.c_str(), port);
    } else if (error == EADDRNOTAVAIL) {
        std::fprintf(stderr, "cannot serve the camera on %s:%ld: that is not an address of this computer.\n",
                     address.c_str(), port);
    } else {
        std::fprintf(stderr, "cannot serve the camera on %s:%ld: %s\n", address.c_str(), port, std::strerror(error));
    }
}

// Points the symbolic link `link` at `target`: made, or replaced when it is a symbolic link
// already (left by an earlier run); any other file there is kept and the link refused.
bool makeRailLink(const std::string& link, const std::string& target)
{
    struct stat st {};
    if (::lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        std::fprintf(stderr, "%s exists and is not a symbolic link: not replaced\n", link.c_str());
        return false;
    }
    // A new link beside it, renamed over the old one, so the path never names nothing.
    const std::string fresh = link + ".new" + std::to_string(::getpid());
    ::unlink(fresh.c_str());
    if (::symlink(target.c_str(), fresh.c_str()) != 0 || ::rename(fresh.c_str(), link.c_str()) != 0) {
        std::fprintf(stderr, "cannot make the link %s: %s\n", link.c_str(), std::strerror(errno));
        ::unlink(fresh.c_str());
        return false;
    }
    return true;
}

// Removes the link if it still names `target` (another run may have taken it over since).
void removeRailLink(const std::string& link, const std::string& target)
{
    std::vector<char> named(4096);
    const ssize_t n = ::readlink(link.c_str(), named.data(), named.size() - 1);
    if (n > 0 && std::string(named.data(), size_t(n)) == target) {
        ::unlink(link.c_str());
    }
}

// A line for each thing the camera and the rail received, in the order they received
// them: rail moves, focus points and shots, each shot with where the rail stood. The camera
// and the rail serve on threads of their own and stamp what they receive; each call prints
// what arrived before it began, in the order of those stamps.
class Teller
{
public:
    Teller(const PtpIpResponder& camera, const qrtest::TmclModule* rail) : m_camera(camera), m_rail(rail) {}

    void tell()
    {
        using Clock = std::chrono::steady_clock;
        // Anything stamped before this instant is already in the lists read below: each
        // source stamps and stores under the lock its list is read under.
        const Clock::time_point cutoff = Clock::now();
        if (m_rail) {
            const std::vector<qrtest::TmclModule::Frame> frames = m_rail->framesSince(m_railFrames);
            const std::vector<Clock::time_point> times = m_rail->frameTimesSince(m_railFrames);
            const size_t n = std::min(frames.size(), times.size());
            m_railFrames += n;
            for (size_t i = 0; i < n; ++i) {
                // A move (TMCL instruction 4) is the only command that moves the rail.
                if (frames[i].size() == 9 && frames[i][1] == 4) {
                    m_pending.push_back({times[i], Kind::RailMove, frames[i][2], qrtest::TmclModule::valueOf(frames[i]), 0});
                }
            }
        }
        for (const PtpIpResponder::Request& r : m_camera.requestsSince(m_requests)) {
            ++m_requests;
            // A Nikon body's AF area (ChangeAfArea) and a Canon body's live-view focus
            // frame (its zoom position): where the user put the focus point.
            if ((r.code == 0x9205 || r.code == 0x9159) && r.params.size() >= 2) {
                m_pending.push_back({r.at, Kind::FocusPoint, 0, int32_t(r.params[0]), r.params[1]});
            }
        }
        for (const Clock::time_point at : m_camera.capturedAtSince(m_shots)) {
            m_pending.push_back({at, Kind::Shot, 0, 0, uint32_t(++m_shots)});
        }
        std::stable_sort(m_pending.begin(), m_pending.end(),
                         [](const Event& a, const Event& b) { return a.at < b.at; });
        size_t told = 0;
        for (; told < m_pending.size() && m_pending[told].at <= cutoff; ++told) {
            print(m_pending[told]);
        }
        m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(told));
        std::fflush(stdout);
    }

private:
    enum class Kind { RailMove, FocusPoint, Shot };
    struct Event
    {
        std::chrono::steady_clock::time_point at;
        Kind kind;
        uint8_t moveType;
        int32_t value;
        uint32_t number;
    };

    void print(const Event& e)
    {
        switch (e.kind) {
        case Kind::RailMove:
            // TMCL move types: 0 to an absolute position, 1 by a relative distance.
            if (e.moveType == 0) {
                m_railAt = e.value;
                std::printf("rail move to %+d\n", e.value);
            } else {
                m_railAt += e.value;
                std::printf("rail move %+d steps\n", e.value);
            }
            break;
        case Kind::FocusPoint:
            std::printf("focus point %u, %u\n", uint32_t(e.value), e.number);
            break;
        case Kind::Shot:
            if (m_rail) {
                std::printf("shot %u taken, rail at %+lld\n", e.number, static_cast<long long>(m_railAt));
            } else {
                std::printf("shot %u taken\n", e.number);
            }
            break;
        }
    }

    const PtpIpResponder& m_camera;
    const qrtest::TmclModule* m_rail;
    size_t m_railFrames = 0;
    size_t m_requests = 0;
    size_t m_shots = 0;
    int64_t m_railAt = 0;
    std::vector<Event> m_pending;
};

bool isJpeg(const std::vector<uint8_t>& bytes)
{
    return bytes.size() > 4 && bytes[0] == 0xFF && bytes[1] == 0xD8;
}

struct Options
{
    std::string address = "127.0.0.1";
    long port = 15740;
    PtpIpResponder::Personality personality = PtpIpResponder::Personality::Nikon;
    bool rail = true;
    std::string railLink;
    double fps = 30;
    std::string liveViewFile;
    std::vector<std::string> shotFiles;
};

// Reads the command line into `options`; the exit code when the program ends here (its
// help asked for, or a command line it does not take).
std::optional<int> parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            return usage(argv[0], true);
        } else if (arg == "--address" && hasValue) {
            options.address = argv[++i];
        } else if (arg == "--port" && hasValue) {
            char* end = nullptr;
            options.port = std::strtol(argv[++i], &end, 10);
            if (!end || *end != '\0' || options.port < 0 || options.port > 65535) {
                return usage(argv[0]);
            }
        } else if (arg == "--liveview" && hasValue) {
            options.liveViewFile = argv[++i];
        } else if (arg == "--shot" && hasValue) {
            options.shotFiles.push_back(argv[++i]);
        } else if (arg == "--generic") {
            options.personality = PtpIpResponder::Personality::Generic;
        } else if (arg == "--canon") {
            options.personality = PtpIpResponder::Personality::Canon;
        } else if (arg == "--fps" && hasValue) {
            char* end = nullptr;
            options.fps = std::strtod(argv[++i], &end);
            if (!end || *end != '\0' || !(options.fps >= 0 && options.fps <= 1000)) {
                return usage(argv[0]);
            }
        } else if (arg == "--rail-link" && hasValue) {
            options.railLink = argv[++i];
        } else if (arg == "--no-rail") {
            options.rail = false;
        } else {
            return usage(argv[0]);
        }
    }
    if (!options.rail && !options.railLink.empty()) {
        return usage(argv[0]);
    }
    return std::nullopt;
}

// The shots take the pictures in turn; false, after a line saying why, when one cannot be
// read or is not a JPEG file.
bool loadShots(PtpIpResponder& camera, const std::vector<std::string>& files)
{
    std::vector<std::vector<uint8_t>> shots;
    for (const std::string& file : files) {
        std::optional<std::vector<uint8_t>> bytes = readPicture(file);
        if (!bytes) {
            return false;
        }
        shots.push_back(std::move(*bytes));
        if (!isJpeg(shots.back())) {
            std::fprintf(stderr, "%s is not a JPEG file\n", file.c_str());
            return false;
        }
    }
    if (!shots.empty()) {
        camera.setCaptureImage([shots](uint32_t n) { return shots[n % shots.size()]; });
    }
    return true;
}

// Every live-view frame shows the picture, framed as the body sends it; 0, else the exit
// code after a line saying why.
int loadLiveView(PtpIpResponder& camera, const Options& options)
{
    const std::optional<std::vector<uint8_t>> liveViewBytes = readPicture(options.liveViewFile);
    if (!liveViewBytes) {
        return 1;
    }
    const std::vector<uint8_t>& picture = *liveViewBytes;
    const std::optional<std::pair<uint16_t, uint16_t>> size = isJpeg(picture) ? jpegSize(picture) : std::nullopt;
    if (!size) {
        std::fprintf(stderr, "%s is not a JPEG file with a frame size\n", options.liveViewFile.c_str());
        return 1;
    }
    if (options.personality == PtpIpResponder::Personality::Generic) {
        std::fprintf(stderr, "a live-view picture needs the Nikon or the Canon body\n");
        return 2;
    }
    const std::vector<uint8_t> frame =
        options.personality == PtpIpResponder::Personality::Nikon
            ? qrtest::nikonNewFrame(qrtest::nikonWholeFrame(size->first, size->second), 384, picture)
            : PtpIpResponder::canonViewfinderData(picture);
    camera.setLiveViewFrame([frame](uint32_t) { return frame; });
    return 0;
}

// Sets the camera up as the options say, starts it on the resolved address and prints where
// it is; 0, else the exit code after a line saying why.
int setUpCamera(PtpIpResponder& camera, const Options& options, const std::string& resolved)
{
    camera.setLiveViewFrameRate(options.fps);
    // A long session keeps no copy of every shot's bytes.
    camera.setKeepCapturedBytes(false);
    const bool nikon = options.personality == PtpIpResponder::Personality::Nikon;
    const bool canon = options.personality == PtpIpResponder::Personality::Canon;
    camera.setPersonality(options.personality);
    if (nikon) {
        camera.addExposureSettings();
        camera.addLiveViewZoom();
    }
    if (!loadShots(camera, options.shotFiles)) {
        return 1;
    }
    if (!options.liveViewFile.empty()) {
        if (const int failed = loadLiveView(camera, options)) {
            return failed;
        }
    }
    if (!camera.start(resolved.c_str(), uint16_t(options.port))) {
        tellListenFailure(options.address, options.port, errno);
        return 1;
    }
    // The program reads a Canon Wi-Fi body's description before it connects (gphoto2 and the
    // USB mock do not): without it the camera still serves, and says so.
    if (canon && !camera.serveCanonDescription()) {
        std::fprintf(stderr,
                     "cannot serve the camera's description on %s:49152 (%s): the program will not connect over\n"
                     "Wi-Fi; another loopback address (--address 127.0.0.3, for example) has the port free\n",
                     resolved.c_str(), std::strerror(errno));
    }
    std::printf("camera: %s:%u (%s)\n", resolved.c_str(), unsigned(camera.port()),
                nikon ? "Nikon D850 over PTP/IP"
                : canon ? "Canon EOS 60D over PTP/IP"
                        : "PTP/IP test camera");
    return 0;
}

// The rail on a pseudo-terminal, linked where the options say, and a line saying where it
// is; nothing, after a line saying why, when it cannot be made.
std::unique_ptr<qrtest::TmclPtyResponder> setUpRail(const Options& options)
{
    auto module = std::make_unique<qrtest::TmclPtyResponder>();
    if (!module->ok()) {
        std::fprintf(stderr, "no pseudo-terminal for the rail\n");
        return nullptr;
    }
    if (!options.railLink.empty() && !makeRailLink(options.railLink, module->path())) {
        return nullptr;
    }
    std::printf("rail: %s (Trinamic TMCL module)%s%s\n", module->path().c_str(),
                options.railLink.empty() ? "" : ", linked at ", options.railLink.c_str());
    return module;
}

// Tells what the camera and the rail receive until SIGINT or SIGTERM, then stops them.
void serveUntilInterrupted(PtpIpResponder& camera, const qrtest::TmclPtyResponder* module, const std::string& railLink)
{
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    Teller teller(camera, module);
    while (!g_stop) {
        // The camera and the rail serve on threads of their own; this one tells what they
        // received.
        ::usleep(100000);
        teller.tell();
    }
    camera.stop();
    teller.tell();
    if (module && !railLink.empty()) {
        removeRailLink(railLink, module->path());
    }
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (const std::optional<int> exitCode = parseOptions(argc, argv, options)) {
        return *exitCode;
    }
    const std::optional<std::string> resolved = resolveAddress(options.address);
    if (!resolved) {
        return 1;
    }
    PtpIpResponder camera;
    if (const int failed = setUpCamera(camera, options, *resolved)) {
        return failed;
    }
    std::unique_ptr<qrtest::TmclPtyResponder> module;
    if (options.rail && !(module = setUpRail(options))) {
        return 1;
    }
    std::fflush(stdout);
    serveUntilInterrupted(camera, module.get(), options.railLink);
    return 0;
}
