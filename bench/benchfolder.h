#pragma once
// A fresh folder for a benchmark's files, under $TMPDIR or /tmp; the benchmark removes it.

#include "qrtestpaths.h"

#include <cstdlib>
#include <string>

namespace benchfiles {

inline std::string benchFolder(const char* name)
{
    std::string folder = testpaths::makeTempFolder(std::string(name) + "-");
    if (folder.empty())
        std::abort();
    return folder;
}

} // namespace benchfiles
