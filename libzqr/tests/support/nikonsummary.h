#pragma once
// Reads the decoded device summaries of real Nikon bodies (../shared/ptp-captures/
// nikon-*.summary.txt) into PTP datasets: each property line becomes the DevicePropDesc
// bytes the body would send, so tests run the camera's real read path on real values.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
// GCC 12 reports std::function members inside <regex> as maybe uninitialized; the
// warning is about the library's own code, so it is silenced for this header alone.
#pragma GCC diagnostic push
// clang has no such warning and would report the unknown name.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/ptpbytes.h"
#include "support/ptpcaptures.h"

namespace nikonsummary {

struct Summary
{
    std::string model;
    // DevicePropDesc datasets by property code.
    std::map<uint16_t, std::vector<uint8_t>> descriptors;
    // The property codes the body lists as supported.
    std::set<uint16_t> supported;
};

inline void putValue(PtpBytes& b, uint16_t type, const std::string& text)
{
    if (type == 0xFFFF) {
        b.str(text);
        return;
    }
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    switch (type) {
    case 0x1: case 0x2: b.u8(uint8_t(v)); break;
    case 0x3: case 0x4: b.u16(uint16_t(v)); break;
    case 0x5: case 0x6: b.u32(uint32_t(v)); break;
    default: b.u64(uint64_t(v)); break;
    }
}

// The items of an enumeration text: numbers or quoted strings.
inline std::vector<std::string> items(const std::string& list)
{
    std::vector<std::string> out;
    std::regex item("'([^']*)'|(-?[0-9]+)");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), item); it != std::sregex_iterator(); ++it) {
        out.push_back((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
    }
    return out;
}

// The current value after "value:": a quoted string, the number in the last parentheses,
// or the first number.
inline std::string currentValue(const std::string& text)
{
    std::smatch m;
    if (std::regex_search(text, m, std::regex("^\\s*'([^']*)'"))) {
        return m[1].str();
    }
    if (std::regex_search(text, m, std::regex("\\((-?[0-9]+)\\)\\s*$"))) {
        return m[1].str();
    }
    if (std::regex_search(text, m, std::regex("(-?[0-9]+)"))) {
        return m[1].str();
    }
    return "0";
}

inline Summary read(const std::string& file)
{
    Summary s;
    std::ifstream in(file);
    std::string line;
    const std::regex modelLine("^\\s*Model+l?:\\s*(\\S+)");
    const std::regex propLine("\\((0x[0-9a-fA-F]{4})\\):\\((readwrite|read only)\\) \\(type=0x([0-9a-fA-F]+)\\)(.*)");
    const std::regex listedLine("^  0x([0-9a-fA-F]{4}) \\(");
    bool inSupported = false;
    while (std::getline(in, line)) {
        std::smatch m;
        if (s.model.empty() && std::regex_search(line, m, modelLine)) {
            s.model = m[1].str();
            continue;
        }
        if (line.find("Device Properties Supported") != std::string::npos) {
            inSupported = true;
            continue;
        }
        if (inSupported && std::regex_search(line, m, listedLine)) {
            s.supported.insert(uint16_t(std::stoul(m[1].str(), nullptr, 16)));
            continue;
        }
        if (!std::regex_search(line, m, propLine)) {
            continue;
        }
        const uint16_t code = uint16_t(std::stoul(m[1].str(), nullptr, 16));
        const bool writable = m[2].str() == "readwrite";
        const uint16_t type = uint16_t(std::stoul(m[3].str(), nullptr, 16));
        std::string rest = m[4].str();
        if (rest.find("Enumeration [") != std::string::npos) {
            while (rest.find(']') == std::string::npos && std::getline(in, line)) {
                rest += line;
            }
        }
        if (type > 0x6 && type != 0xFFFF) {
            continue;
        }
        PtpBytes b;
        b.u16(code).u16(type).u8(writable ? 1 : 0);
        const size_t valueAt = rest.rfind("value:");
        std::string current = valueAt == std::string::npos ? currentValue(rest) : currentValue(rest.substr(valueAt + 6));
        if (type == 0xFFFF && valueAt == std::string::npos) {
            std::smatch q;
            if (std::regex_search(rest, q, std::regex("'([^']*)'"))) {
                current = q[1].str();
            }
        }
        putValue(b, type, current);
        putValue(b, type, current);
        std::smatch r;
        if (std::regex_search(rest, r, std::regex("Range \\[(-?[0-9]+) - (-?[0-9]+), step (-?[0-9]+)\\]"))) {
            b.u8(1);
            putValue(b, type, r[1].str());
            putValue(b, type, r[2].str());
            putValue(b, type, r[3].str());
        } else if (rest.find("Enumeration [") != std::string::npos) {
            const size_t open = rest.find('[');
            const size_t close = rest.find(']', open);
            const std::vector<std::string> values = items(rest.substr(open + 1, close - open - 1));
            b.u8(2).u16(uint16_t(values.size()));
            for (const std::string& v : values) {
                putValue(b, type, v);
            }
        } else {
            b.u8(0);
        }
        s.descriptors[code] = b.bytes();
        s.supported.insert(code);
    }
    return s;
}

// The summary of a body, or an empty one when the recordings are absent.
inline Summary ofBody(const std::string& body)
{
    const std::string dir = ptpcaptures::folder();
    if (dir.empty()) {
        return Summary();
    }
    return read(dir + "/nikon-" + body + ".summary.txt");
}

} // namespace nikonsummary

#pragma GCC diagnostic pop
