#include "zqutils.h"

#include "zqutils_p.h"

#include <unistd.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>

namespace {

// The kB value of the line "key: <n> kB" of a meminfo text.
std::optional<uint64_t> meminfoKilobytes(std::string_view text, std::string_view key)
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':')
            continue;
        size_t i = key.size() + 1;
        while (i < line.size() && line[i] == ' ')
            ++i;
        if (i == line.size() || !std::isdigit(static_cast<unsigned char>(line[i])))
            return std::nullopt;
        uint64_t value = 0;
        for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
            if (value > (UINT64_MAX - 9) / 10)
                return std::nullopt;
            value = value * 10 + static_cast<uint64_t>(line[i] - '0');
        }
        return value;
    }
    return std::nullopt;
}

} // namespace

uint64_t ZQAvailableFromMeminfo(std::string_view meminfo, uint64_t totalMegabytes)
{
    // Linux has no wired count; the unevictable pages are the memory it cannot page out.
    const auto active = meminfoKilobytes(meminfo, "Active");
    const auto wired = meminfoKilobytes(meminfo, "Unevictable");
    if (!active || !wired)
        return 0;
    const uint64_t used = (*active >> 10) + (*wired >> 10);
    return used < totalMegabytes ? totalMegabytes - used : 0;
}

uint64_t TotalPhysicalMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return (static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize)) >> 20;
}

uint64_t PhysicalMemoryAvailable()
{
    std::ifstream in("/proc/meminfo");
    if (!in)
        return 0;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ZQAvailableFromMeminfo(text, TotalPhysicalMemory());
}

std::string CpuModelName()
{
    return std::string();
}

double Interpolation(double x, double y0, double y1, double y2, double y3, double y4, double y5)
{
    // Newton's divided differences over the nodes 0 to 5, evaluated by Horner's rule.
    double c[6] = {y0, y1, y2, y3, y4, y5};
    for (int level = 1; level < 6; ++level)
        for (int i = 5; i >= level; --i)
            c[i] = (c[i] - c[i - 1]) / level;
    double value = c[5];
    for (int i = 4; i >= 0; --i)
        value = value * (x - i) + c[i];
    return value;
}
