#pragma once
// A fresh folder for a benchmark's files, under $TMPDIR or /tmp; the benchmark removes it.

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace benchfiles {

inline std::string benchFolder(const char* name)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        std::abort();
    return pattern;
}

} // namespace benchfiles
