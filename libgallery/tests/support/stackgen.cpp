#include "support/stackgen.h"

#include "support/scratch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include "qrtestpaths.h"

namespace gallerytest {

namespace {

constexpr double kLockTimeout = 360000.0;

std::string stackgenFolder()
{
    std::vector<std::string> candidates;
    // QR_SHARED_DIR, or the shared folder beside the checkout.
    candidates.emplace_back(testpaths::sharedDir());
    for (const std::string& c : candidates) {
        const std::filesystem::path dir = std::filesystem::path(c) / "bench" / "stackgen";
        std::error_code ec;
        if (std::filesystem::is_regular_file(dir / "stackgen.py", ec))
            return dir.string();
    }
    return {};
}

std::string shellQuoted(const std::string& s)
{
    return "'" + s + "'";
}

std::string outputOf(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// A binary PNM (P5 or P6, 8 or 16 bits) into an image of the matching format.
bool readPnm(const std::string& path, ZQImage& image)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    if (!(in >> magic >> w >> h >> maxval) || (magic != "P5" && magic != "P6") || w <= 0 || h <= 0 || maxval <= 0 ||
        maxval > 65535)
        return false;
    in.get();
    const int channels = magic == "P6" ? 3 : 1;
    const int bytes = maxval > 255 ? 2 : 1;
    const ZQI_DataFormat format =
        bytes == 2 ? (channels == 3 ? ZQIDF_RGB16 : ZQIDF_Gray16) : (channels == 3 ? ZQIDF_RGB8 : ZQIDF_Gray8);
    std::vector<uint8_t> data(static_cast<size_t>(w) * h * channels * bytes);
    if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size())))
        return false;
    if (!image.Create(w, h, format, true) || !image.LockData(ZQDataLock::Write, kLockTimeout))
        return false;
    const size_t row = static_cast<size_t>(w) * channels * bytes;
    for (int y = 0; y < h; ++y) {
        uint8_t* dst = image.PixelAddress(0, y);
        const uint8_t* src = data.data() + row * y;
        if (bytes == 1) {
            std::memcpy(dst, src, row);
        } else {
            auto* d16 = reinterpret_cast<uint16_t*>(dst);
            for (size_t i = 0; i < row / 2; ++i)
                d16[i] = static_cast<uint16_t>(src[2 * i] << 8 | src[2 * i + 1]);
        }
    }
    image.UnlockData(ZQDataLock::Write);
    return true;
}

struct Made {
    std::unique_ptr<StackgenStack> stack;
    std::string why;
};

// Generation takes seconds and every test case runs in a process of its own, so a stack is
// made once per user and arguments into a private cache folder: generated into a fresh
// folder beside its place and renamed into it only when complete, so no process reads a
// half-made stack and two that race both end up with a whole one.
std::string cachedStack(const std::string& folder, const std::string& arguments)
{
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("qr-stackgen-" + std::to_string(::getuid()));
    ::mkdir(root.c_str(), 0700);
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return {};
    std::string name;
    for (char c : arguments)
        name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    const std::filesystem::path place = root / name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(place / "meta.json", ec))
        return place.string();
    std::string fresh = (root / "making-XXXXXX").string();
    if (!::mkdtemp(fresh.data()))
        return {};
    const std::string out = fresh + "/stack";
    if (!run("/usr/bin/python3 " + shellQuoted(folder + "/stackgen.py") + " --out " + shellQuoted(out) +
             " --no-tiff " + arguments) ||
        (::rename(out.c_str(), place.c_str()) != 0 && !std::filesystem::is_regular_file(place / "meta.json", ec))) {
        std::filesystem::remove_all(fresh, ec);
        return {};
    }
    std::filesystem::remove_all(fresh, ec);
    return place.string();
}

} // namespace

bool readImage(const std::string& path, ZQImage& image, bool sixteenBits, bool gray)
{
    // The decoded copy goes to a folder of this call's own: the stack's folder is shared.
    Scratch scratch;
    const std::string pnm = scratch.path(gray ? "image.pgm" : "image.ppm");
    const std::string command = "convert " + shellQuoted(path) +
                                (gray ? " -colorspace Gray" : " -colorspace sRGB -type TrueColor") + " -depth " +
                                (sixteenBits ? "16 " : "8 ") + shellQuoted(pnm);
    return run(command) && readPnm(pnm, image);
}

bool writePpm(const std::string& path, ZQImage& image, bool sixteenBits)
{
    if (image.IsEmpty() || !image.LockData(ZQDataLock::Read, kLockTimeout))
        return false;
    std::string data = "P6\n" + std::to_string(image.m_width) + " " + std::to_string(image.m_height) +
                       (sixteenBits ? "\n65535\n" : "\n255\n");
    for (int y = 0; y < image.m_height; ++y)
        for (int x = 0; x < image.m_width; ++x) {
            ZQColor c;
            image.GetByFormat<ZQIDF_None>(x, y, &c);
            for (int v : {c.c0, c.c1, c.c2}) {
                v = v < 0 ? 0 : (v > 65535 ? 65535 : v);
                if (sixteenBits) {
                    data.push_back(static_cast<char>(v >> 8));
                    data.push_back(static_cast<char>(v & 0xFF));
                } else {
                    // 8-bit value v stands for 256 v on the 16-bit scale: round to the nearest.
                    data.push_back(static_cast<char>(std::min((v + 128) >> 8, 255)));
                }
            }
        }
    image.UnlockData(ZQDataLock::Read);
    std::ofstream out(path, std::ios::binary);
    return static_cast<bool>(out.write(data.data(), static_cast<std::streamsize>(data.size())));
}

const StackgenStack* stackgenStack(const std::string& arguments, std::string* why)
{
    static std::map<std::string, std::unique_ptr<Made>> made;
    auto& slot = made[arguments];
    if (!slot) {
        slot = std::make_unique<Made>();
        Made& m = *slot;
        const std::string folder = stackgenFolder();
        if (folder.empty())
            m.why = "../shared/bench/stackgen is absent (QR_SHARED_DIR)";
        else if (!run("/usr/bin/python3 -c 'import numpy, scipy, PIL, skimage'"))
            m.why = "the generator's Python modules (numpy, scipy, PIL, skimage) are missing";
        else if (!run("command -v convert"))
            m.why = "ImageMagick's convert is missing";
        else {
            auto stack = std::make_unique<StackgenStack>();
            stack->dir = cachedStack(folder, arguments);
            bool ok = !stack->dir.empty() && readImage(stack->dir + "/gt.png", stack->truth, false, false) &&
                      readImage(stack->dir + "/depth.png", stack->depth, true, true);
            for (int i = 0; ok; ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "/jpg/frame_%03d.jpg", i);
                std::error_code ec;
                if (!std::filesystem::exists(stack->dir + name, ec))
                    break;
                auto frame = std::make_unique<ZQImage>();
                ok = readImage(stack->dir + name, *frame, false, false);
                stack->frames.push_back(std::move(frame));
            }
            if (ok && !stack->frames.empty())
                m.stack = std::move(stack);
            else
                m.why = "stackgen.py " + arguments + " failed or its images could not be read";
        }
    }
    if (why)
        *why = slot->why;
    return slot->stack.get();
}

double psnrAgainstTruth(const StackgenStack& stack, ZQImage& result)
{
    // The truth is 8-bit, and so are the frames the results are made of.
    Scratch scratch;
    const std::string png = scratch.path("result.png");
    const std::string ppm = scratch.path("result.ppm");
    const std::string folder = stackgenFolder();
    if (folder.empty() || !writePpm(ppm, result, false) || !run("convert " + shellQuoted(ppm) + " " + shellQuoted(png)))
        return std::nan("");
    const std::string json = outputOf("/usr/bin/python3 " + shellQuoted(folder + "/metrics.py") + " " +
                                      shellQuoted(stack.dir + "/gt.png") + " " + shellQuoted(png) + " --json 2>/dev/null");
    const size_t at = json.find("\"psnr\":");
    if (at == std::string::npos)
        return std::nan("");
    return std::strtod(json.c_str() + at + 7, nullptr);
}

double enfusePsnr(const StackgenStack& stack, std::string* why)
{
    if (!run("command -v enfuse")) {
        if (why)
            *why = "enfuse is not installed (Debian package enfuse)";
        return std::nan("");
    }
    Scratch scratch;
    const std::string output = scratch.path("enfuse.tif");
    ZQImage fused;
    if (!run("enfuse --exposure-weight=0 --saturation-weight=0 --contrast-weight=1 --hard-mask "
             "--contrast-window-size=9 --output=" + shellQuoted(output) + " " + shellQuoted(stack.dir) + "/jpg/*.jpg") ||
        !readImage(output, fused, true, false)) {
        if (why)
            *why = "enfuse failed on " + stack.dir;
        return std::nan("");
    }
    return psnrAgainstTruth(stack, fused);
}

bool breathingOf(const std::string& folder, int width, int height, std::vector<ZQAlignmentParams>* frames)
{
    std::ifstream meta(folder + "/meta.json");
    std::stringstream text;
    text << meta.rdbuf();
    const std::string json = text.str();
    const float cx = (width - 1) / 2.f, cy = (height - 1) / 2.f;
    frames->clear();
    for (size_t at = json.find("\"scale\""); at != std::string::npos; at = json.find("\"scale\"", at + 1)) {
        double scale = 0, sx = 0, sy = 0;
        if (std::sscanf(json.c_str() + at, "\"scale\": %lf, \"shift_x\": %lf, \"shift_y\": %lf", &scale, &sx, &sy) !=
            3)
            return false;
        frames->push_back(ZQAlignmentParams{cx, cy, cx + static_cast<float>(sx), cy + static_cast<float>(sy), 0.f,
                                            static_cast<float>(scale), static_cast<float>(scale), 1.f});
    }
    return !frames->empty();
}

bool breathingOf(const StackgenStack& stack, std::vector<ZQAlignmentParams>* frames)
{
    if (stack.frames.empty() || !stack.frames[0])
        return false;
    return breathingOf(stack.dir, stack.frames[0]->m_width, stack.frames[0]->m_height, frames) &&
           frames->size() == stack.frames.size();
}

} // namespace gallerytest
