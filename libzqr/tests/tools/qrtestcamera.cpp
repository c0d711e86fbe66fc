// The tests' camera and rail as a program of their own, for trying the program (or a
// benchmark, or gphoto2) without a camera: the PTP/IP test camera on the given address and
// port, with a live-view picture and shot pictures taken from JPEG files, at most --fps
// live-view frames a second (30, as a real body), and a Trinamic rail emulator on a
// pseudo-terminal, reachable also through a fixed symbolic link (--rail-link) that a
// settings file can name across starts. It prints where each is, then a line for each rail
// move, shot and focus point it receives, and serves until it is interrupted. Built with
// the tests, never installed.
//
//   qrtestcamera [--address 127.0.0.1] [--port 15740] [--canon | --generic]
//                [--liveview picture.jpg] [--shot picture.jpg ...] [--fps 30]
//                [--no-rail | --rail-link PATH]

#include "steppers/tmclptyresponder.h"
#include "support/nikonlvframes.h"
#include "support/ptpipresponder.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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

int usage(const char* self)
{
    std::fprintf(stderr,
                 "usage: %s [--address 127.0.0.1] [--port 15740] [--canon | --generic]\n"
                 "          [--liveview picture.jpg] [--shot picture.jpg ...] [--fps 30]\n"
                 "          [--no-rail | --rail-link PATH]\n"
                 "Serves the test camera (a Nikon body, a Canon EOS body with --canon, the plain camera\n"
                 "with --generic) over PTP/IP, at most --fps live-view frames a second (0: no limit),\n"
                 "and a Trinamic rail on a pseudo-terminal, also reachable through the symbolic link\n"
                 "PATH (made or replaced at the start, removed at the end), until interrupted.\n",
                 self);
    return 2;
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

// A line for each thing the camera and the rail received since the last call: rail moves,
// shots and focus points.
class Teller
{
public:
    Teller(const PtpIpResponder& camera, const qrtest::TmclModule* rail) : m_camera(camera), m_rail(rail) {}

    void tell()
    {
        if (m_rail) {
            const std::vector<qrtest::TmclModule::Frame> frames = m_rail->framesSince(m_railFrames);
            m_railFrames += frames.size();
            for (const qrtest::TmclModule::Frame& f : frames) {
                // A relative move (TMCL instruction 4) is the only command that moves the rail.
                if (f.size() == 9 && f[1] == 4) {
                    std::printf("rail move %+d steps\n", qrtest::TmclModule::valueOf(f));
                }
            }
        }
        for (const PtpIpResponder::Request& r : m_camera.requestsSince(m_requests)) {
            ++m_requests;
            // A Nikon body's AF area (ChangeAfArea) and a Canon body's live-view focus
            // frame (its zoom position): where the user put the focus point.
            if ((r.code == 0x9205 || r.code == 0x9159) && r.params.size() >= 2) {
                std::printf("focus point %u, %u\n", r.params[0], r.params[1]);
            }
        }
        const size_t taken = m_camera.captured().size();
        for (; m_shots < taken; ++m_shots) {
            std::printf("shot %zu taken\n", m_shots + 1);
        }
        std::fflush(stdout);
    }

private:
    const PtpIpResponder& m_camera;
    const qrtest::TmclModule* m_rail;
    size_t m_railFrames = 0;
    size_t m_requests = 0;
    size_t m_shots = 0;
};

bool isJpeg(const std::vector<uint8_t>& bytes)
{
    return bytes.size() > 4 && bytes[0] == 0xFF && bytes[1] == 0xD8;
}

} // namespace

int main(int argc, char** argv)
{
    std::string address = "127.0.0.1";
    long port = 15740;
    PtpIpResponder::Personality personality = PtpIpResponder::Personality::Nikon;
    bool rail = true;
    std::string railLink;
    double fps = 30;
    std::string liveViewFile;
    std::vector<std::string> shotFiles;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--address" && hasValue) {
            address = argv[++i];
        } else if (arg == "--port" && hasValue) {
            char* end = nullptr;
            port = std::strtol(argv[++i], &end, 10);
            if (!end || *end != '\0' || port < 0 || port > 65535) {
                return usage(argv[0]);
            }
        } else if (arg == "--liveview" && hasValue) {
            liveViewFile = argv[++i];
        } else if (arg == "--shot" && hasValue) {
            shotFiles.push_back(argv[++i]);
        } else if (arg == "--generic") {
            personality = PtpIpResponder::Personality::Generic;
        } else if (arg == "--canon") {
            personality = PtpIpResponder::Personality::Canon;
        } else if (arg == "--fps" && hasValue) {
            char* end = nullptr;
            fps = std::strtod(argv[++i], &end);
            if (!end || *end != '\0' || !(fps >= 0 && fps <= 1000)) {
                return usage(argv[0]);
            }
        } else if (arg == "--rail-link" && hasValue) {
            railLink = argv[++i];
        } else if (arg == "--no-rail") {
            rail = false;
        } else {
            return usage(argv[0]);
        }
    }

    if (!rail && !railLink.empty()) {
        return usage(argv[0]);
    }

    PtpIpResponder camera;
    camera.setLiveViewFrameRate(fps);
    // A long session keeps no copy of every shot's bytes.
    camera.setKeepCapturedBytes(false);
    const bool nikon = personality == PtpIpResponder::Personality::Nikon;
    camera.setPersonality(personality);
    if (nikon) {
        camera.addExposureSettings();
        camera.addLiveViewZoom();
    }
    std::vector<std::vector<uint8_t>> shots;
    for (const std::string& file : shotFiles) {
        shots.push_back(readFile(file));
        if (!isJpeg(shots.back())) {
            std::fprintf(stderr, "%s is not a JPEG file\n", file.c_str());
            return 1;
        }
    }
    if (!shots.empty()) {
        camera.setCaptureImage([shots](uint32_t n) { return shots[n % shots.size()]; });
    }
    if (!liveViewFile.empty()) {
        const std::vector<uint8_t> picture = readFile(liveViewFile);
        const std::optional<std::pair<uint16_t, uint16_t>> size = isJpeg(picture) ? jpegSize(picture) : std::nullopt;
        if (!size) {
            std::fprintf(stderr, "%s is not a JPEG file with a frame size\n", liveViewFile.c_str());
            return 1;
        }
        if (personality == PtpIpResponder::Personality::Generic) {
            std::fprintf(stderr, "a live-view picture needs the Nikon or the Canon body\n");
            return 2;
        }
        const std::vector<uint8_t> frame =
            nikon ? qrtest::nikonNewFrame(qrtest::nikonWholeFrame(size->first, size->second), 384, picture)
                  : PtpIpResponder::canonViewfinderData(picture);
        camera.setLiveViewFrame([frame](uint32_t) { return frame; });
    }
    if (!camera.start(address.c_str(), uint16_t(port))) {
        tellListenFailure(address, port, errno);
        return 1;
    }
    // The program reads a Canon Wi-Fi body's description before it connects (gphoto2 and the
    // USB mock do not): without it the camera still serves, and says so.
    if (personality == PtpIpResponder::Personality::Canon && !camera.serveCanonDescription()) {
        std::fprintf(stderr,
                     "cannot serve the camera's description on %s:49152 (%s): the program will not connect over\n"
                     "Wi-Fi; another loopback address (--address 127.0.0.3, for example) has the port free\n",
                     address.c_str(), std::strerror(errno));
    }
    std::printf("camera: %s:%u (%s)\n", address.c_str(), unsigned(camera.port()),
                nikon ? "Nikon D850 over PTP/IP"
                : personality == PtpIpResponder::Personality::Canon ? "Canon EOS 60D over PTP/IP"
                                                                    : "PTP/IP test camera");
    std::unique_ptr<qrtest::TmclPtyResponder> module;
    if (rail) {
        module = std::make_unique<qrtest::TmclPtyResponder>();
        if (!module->ok()) {
            std::fprintf(stderr, "no pseudo-terminal for the rail\n");
            return 1;
        }
        if (!railLink.empty() && !makeRailLink(railLink, module->path())) {
            return 1;
        }
        std::printf("rail: %s (Trinamic TMCL module)%s%s\n", module->path().c_str(),
                    railLink.empty() ? "" : ", linked at ", railLink.c_str());
    }
    std::fflush(stdout);

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    Teller teller(camera, module.get());
    while (!g_stop) {
        // The camera and the rail serve on threads of their own; this one tells what they
        // received.
        ::usleep(100000);
        teller.tell();
    }
    teller.tell();
    camera.stop();
    if (module && !railLink.empty()) {
        removeRailLink(railLink, module->path());
    }
    return 0;
}
