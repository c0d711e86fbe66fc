#pragma once
// One private scratch file per fuzz process, made exclusively and removed at exit, for
// targets whose reader takes a path rather than bytes.
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace fuzzsupport {

inline const std::string& scratchPath()
{
    static const std::string path = [] {
        char pattern[] = "/tmp/qr_fuzz_XXXXXX";
        const int fd = ::mkstemp(pattern);
        if (fd < 0)
            std::abort();
        ::close(fd);
        return std::string(pattern);
    }();
    return path;
}

struct RemoveScratchAtExit
{
    ~RemoveScratchAtExit() { ::unlink(scratchPath().c_str()); }
};

} // namespace fuzzsupport
