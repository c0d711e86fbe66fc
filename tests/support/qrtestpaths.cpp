#include "qrtestpaths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace testpaths {

namespace {

bool isFolder(const std::filesystem::path& p)
{
    std::error_code ec;
    return !p.empty() && std::filesystem::is_directory(p, ec);
}

// The source tree named in the CMakeCache.txt of the build folder that holds the running
// program (build/<kind>/bin/<program>: two folders up; a few more levels are looked at).
std::string sourceDirFromBuildFolder()
{
    std::filesystem::path dir = programDir();
    if (dir.empty())
        return {};
    static const std::string kKey = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    for (int up = 0; up < 4 && !dir.empty(); ++up, dir = dir.parent_path()) {
        std::ifstream cache(dir / "CMakeCache.txt");
        if (!cache)
            continue;
        std::string line;
        while (std::getline(cache, line)) {
            if (line.compare(0, kKey.size(), kKey) == 0) {
                const std::string found = line.substr(kKey.size());
                return isFolder(found) ? found : std::string();
            }
        }
        return {};
    }
    return {};
}

} // namespace

std::string programDir()
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

std::string sourceDir()
{
    if (const char* env = std::getenv("QR_SOURCE_DIR"); env && isFolder(env))
        return env;
    static const std::string fromBuild = sourceDirFromBuildFolder();
    return fromBuild;
}

std::string sharedDir()
{
    if (const char* env = std::getenv("QR_SHARED_DIR"); env && isFolder(env))
        return env;
    const std::string source = sourceDir();
    if (source.empty())
        return {};
    const std::filesystem::path beside = std::filesystem::path(source).parent_path() / "shared";
    return isFolder(beside) ? beside.lexically_normal().string() : std::string();
}

std::string tempDir()
{
    std::string dir = "/tmp";
    if (const char* env = std::getenv("TMPDIR"); env && *env)
        dir = env;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

std::string makeTempFolder(const std::string& prefix)
{
    std::string pattern = tempDir() + "/" + prefix + "XXXXXX";
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

std::string makeTempFile(const std::string& prefix)
{
    std::string pattern = tempDir() + "/" + prefix + "XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return {};
    ::close(fd);
    return pattern;
}

} // namespace testpaths
