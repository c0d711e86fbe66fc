#include "codeclimits_p.h"

#include <cstdio>

namespace zqi::codec {

void logLine(const std::string& text)
{
    std::fprintf(stderr, "%s\n", text.c_str());
}

} // namespace zqi::codec
