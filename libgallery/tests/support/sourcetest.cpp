#include "support/sourcetest.h"

#include "sources/cpb_datasourceabstract.h"
#include "text/cstring.h"

#include "support/tickuntil.h"

#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <unordered_map>

namespace gallerytest {

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool runProgram(const std::string& program, const std::vector<std::string>& arguments, std::string* output)
{
    QStringList list;
    for (const std::string& argument : arguments)
        list << QString::fromStdString(argument);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QString::fromStdString(program), list);
    if (!process.waitForStarted(60000) || !process.waitForFinished(120000))
        return false;
    if (output)
        *output = process.readAll().toStdString();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

TreeFolder::TreeFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "gallery-sources-XXXXXX").string();
    if (::mkdtemp(pattern.data()))
        m_path = pattern;
}

TreeFolder::~TreeFolder()
{
    if (m_path.empty())
        return;
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(m_path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(m_path, ec);
}

std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string makeJpeg(const std::string& path, int width, int height)
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string mark = "rectangle 0,0 " + std::to_string(width / 4) + "," + std::to_string(height / 5);
    if (!runProgram("convert", {"-size", size, "gradient:navy-orange", "-fill", "white", "-draw", mark, "-quality",
                                "90", path}))
        return {};
    return path;
}

std::string makePlasmaJpeg(const std::string& path, int width, int height, int seed)
{
    static std::map<std::tuple<int, int, int>, std::string> made;
    std::string& bytes = made[{width, height, seed}];
    if (bytes.empty()) {
        // The plasma is drawn at a quarter of the size and enlarged: a plasma's cost grows
        // with its pixels, and the enlargement smooths it as a blur of the full size would.
        const std::string small = std::to_string(std::max(width / 4, 1)) + "x" + std::to_string(std::max(height / 4, 1));
        const std::string size = std::to_string(width) + "x" + std::to_string(height) + "!";
        if (!runProgram("convert", {"-seed", std::to_string(seed), "-size", small, "plasma:fractal", "-resize", size,
                                    "-quality", "92", path}))
            return {};
        bytes = readBytes(path);
        return bytes;
    }
    return writeBytes(path, bytes) ? bytes : std::string();
}

bool tickUntil(CPB_DataSourceAbstract& source, const std::function<bool()>& done, int stallSeconds)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point last = Clock::now();
    const auto frame = [&] {
        const Clock::time_point now = Clock::now();
        source.onUpdate(std::chrono::duration<float, std::milli>(now - last).count());
        last = now;
    };
    // A frame first, as the browser draws one before it looks at what changed; then one
    // frame of the browser's display (about 16 ms) after each check.
    frame();
    return qrtest::tickWhileThreadsProgress(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            frame();
        },
        done, stallSeconds);
}

std::pair<std::string, std::string> collidingNames(const std::string& folder, const std::string& prefix)
{
    // CString::hash spelled out (FNV-1 of the UTF-8 bytes), carried on from the common start.
    const auto fnv = [](uint32_t hash, const std::string& bytes) {
        for (const char c : bytes)
            hash = (hash * 16777619u) ^ static_cast<unsigned char>(c);
        return hash;
    };
    const uint32_t start = fnv(0x811c9dc5u, folder + "/" + prefix);
    const auto name = [&prefix](int n) { return prefix + std::to_string(n) + ".jpg"; };
    std::unordered_map<uint32_t, int> seen;
    seen.reserve(1 << 18);
    for (int n = 0;; ++n) {
        const auto [it, inserted] = seen.emplace(fnv(start, std::to_string(n) + ".jpg"), n);
        if (!inserted && CString(folder + "/" + name(n)).hash() == CString(folder + "/" + name(it->second)).hash())
            return {name(it->second), name(n)};
    }
}

} // namespace gallerytest
