// The tests' camera and rail as a program of their own, for trying the program (or a
// benchmark, or gphoto2) without a camera: the PTP/IP test camera on the given address and
// port, with a live-view picture and shot pictures taken from JPEG files, and a Trinamic
// rail emulator on a pseudo-terminal. It prints where each is and serves until it is
// interrupted. Built with the tests, never installed.
//
//   qrtestcamera [--address 127.0.0.1] [--port 15740] [--canon | --generic]
//                [--liveview picture.jpg] [--shot picture.jpg ...] [--no-rail]

#include "steppers/tmclptyresponder.h"
#include "support/nikonlvframes.h"
#include "support/ptpipresponder.h"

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
                 "          [--liveview picture.jpg] [--shot picture.jpg ...] [--no-rail]\n"
                 "Serves the test camera (a Nikon body, a Canon EOS body with --canon, the plain camera\n"
                 "with --generic) over PTP/IP and a Trinamic rail on a pseudo-terminal until interrupted.\n",
                 self);
    return 2;
}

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
        } else if (arg == "--no-rail") {
            rail = false;
        } else {
            return usage(argv[0]);
        }
    }

    PtpIpResponder camera;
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
        std::fprintf(stderr, "cannot serve the camera on %s:%ld: %s\n", address.c_str(), port, std::strerror(errno));
        return 1;
    }
    // The program reads a Canon Wi-Fi body's description before it connects (gphoto2 does
    // not): without it the camera still serves, and says so.
    if (personality == PtpIpResponder::Personality::Canon && !camera.serveCanonDescription()) {
        std::fprintf(stderr, "cannot serve the camera's description on %s:49152 (%s): the program will not connect\n",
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
        std::printf("rail: %s (Trinamic TMCL module)\n", module->path().c_str());
    }
    std::fflush(stdout);

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    size_t shotsTold = 0;
    while (!g_stop) {
        // The camera and the rail serve on threads of their own; this one tells each shot.
        ::usleep(200000);
        const size_t taken = camera.captured().size();
        for (; shotsTold < taken; ++shotsTold) {
            std::printf("shot %zu taken\n", shotsTold + 1);
        }
        std::fflush(stdout);
    }
    camera.stop();
    return 0;
}
