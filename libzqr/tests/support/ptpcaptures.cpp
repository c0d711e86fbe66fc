#include "support/ptpcaptures.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include "qrtestpaths.h"

namespace ptpcaptures {

std::string folder()
{
    // QR_SHARED_DIR, or the shared folder beside the checkout.
    const std::string shared = testpaths::sharedDir();
    if (shared.empty())
        return std::string();
    const std::filesystem::path dir = std::filesystem::path(shared) / "ptp-captures";
    std::error_code ec;
    return std::filesystem::is_directory(dir, ec) ? dir.string() : std::string();
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::vector<uint8_t>> hexDumps(const std::string& logFile)
{
    // A dump is announced by "Hexdump of N = 0x.. bytes follows:" and printed as lines
    // "OOOO  hh hh ... hh-hh ... hh  text"; it ends at the first line of another form.
    std::vector<std::vector<uint8_t>> dumps;
    std::ifstream in(logFile);
    std::string line;
    bool inDump = false;
    size_t expected = 0;
    while (std::getline(in, line)) {
        const size_t announce = line.find("Hexdump of ");
        if (announce != std::string::npos) {
            dumps.emplace_back();
            expected = std::strtoul(line.c_str() + announce + 11, nullptr, 10);
            inDump = true;
            continue;
        }
        if (!inDump) {
            continue;
        }
        if (line.size() < 6 || !std::isxdigit(static_cast<unsigned char>(line[0])) || line[4] != ' ') {
            inDump = false;
            continue;
        }
        // Hex columns sit between offset 6 and the text column at 6 + 16 * 3.
        const std::string hex = line.substr(6, 48);
        std::vector<uint8_t>& dump = dumps.back();
        for (size_t i = 0; i + 1 < hex.size() && dump.size() < expected; i += 3) {
            if (!std::isxdigit(static_cast<unsigned char>(hex[i])) || !std::isxdigit(static_cast<unsigned char>(hex[i + 1]))) {
                continue;
            }
            dump.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
        }
    }
    return dumps;
}

} // namespace ptpcaptures
