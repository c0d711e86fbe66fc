#pragma once
// Shared by the download benchmarks: a third-party initiator's data phase as the log of the
// responder harness shows it (one line per transaction, with its time stamp, the bytes in
// and the milliseconds it took), so that the initiator's start-up and listing are not timed.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace responderlog {

// Seconds of the day of the first "HH:MM:SS.mmm" or "HH:MM:SS,mmm" in the line, or -1.
inline double lineTime(const std::string& line)
{
    for (size_t i = 0; i + 12 <= line.size(); ++i) {
        int h = 0, m = 0, s = 0, ms = 0;
        char sep = 0;
        int used = 0;
        if (line[i + 2] == ':' && line[i + 5] == ':' &&
            std::sscanf(line.c_str() + i, "%2d:%2d:%2d%c%3d%n", &h, &m, &s, &sep, &ms, &used) == 5 && used == 12 &&
            (sep == '.' || sep == ',')) {
            return h * 3600.0 + m * 60.0 + s + ms / 1000.0;
        }
    }
    return -1;
}

// The data phase of the object's pieces (GetObject or GetPartialObject answered OK) among
// the lines: from the start of the first (its response time less its duration) to the
// response of the last. -1 when the pieces do not add up to `objectSize` bytes.
inline double dataPhaseSeconds(const std::vector<std::string>& lines, uint64_t objectSize)
{
    double first = -1;
    double last = -1;
    uint64_t bytes = 0;
    for (const std::string& line : lines) {
        const bool piece =
            line.find("GetPartialObject(") != std::string::npos || line.find(" GetObject(") != std::string::npos;
        // "-> OK in N B" or "-> OK(0x2001) in N B".
        const size_t ok = line.find(" -> OK");
        const size_t in = ok == std::string::npos ? ok : line.find(" in ", ok);
        const double at = lineTime(line);
        if (!piece || in == std::string::npos || in > ok + 16 || at < 0 || line.size() < 4) {
            continue;
        }
        // The line ends with the transaction's duration: "... 20.1 ms".
        const size_t msAt = line.rfind(' ', line.size() - 4);
        const double ms = msAt != std::string::npos ? std::atof(line.c_str() + msAt + 1) : 0;
        bytes += std::strtoull(line.c_str() + in + 4, nullptr, 10);
        if (first < 0) {
            first = at - ms / 1000.0;
        }
        last = at;
    }
    return first < 0 || bytes != objectSize ? -1 : std::max(last - first, 1e-3);
}

} // namespace responderlog
