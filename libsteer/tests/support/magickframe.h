#pragma once
// Frames drawn by ImageMagick for the tests of the event triggers.

#include "math/size.h"
#include "zqimagefile.h"

#include <string>
#include <vector>

namespace qrtest {

// `convert -size <width>x<height> <drawing...>` read back as raw 8-bit RGB of `out` (the
// canvas's size unless the drawing turns it); an empty image, with the reason in `why`,
// when convert did not make it.
ZQImageFile magickFrame(int width, int height, const CSizex<int>& out, const std::vector<std::string>& drawing,
                        std::string* why = nullptr);

inline ZQImageFile magickFrame(int width, int height, const std::vector<std::string>& drawing,
                               std::string* why = nullptr)
{
    return magickFrame(width, height, CSizex<int>(width, height), drawing, why);
}

} // namespace qrtest
