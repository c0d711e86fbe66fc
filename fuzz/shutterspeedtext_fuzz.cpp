// Feeds arbitrary bytes as the item text of a camera's shutter-speed property to the
// conversion into seconds that exposure bracketing uses. Nothing may read outside the
// text, and the result is never negative.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cebdata.h"
#include "text/cstring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CEbData eb;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const double seconds = eb.tvStringToDouble(CString(text));
    if (std::isnan(seconds) || seconds < 0.0) {
        std::abort();
    }
    return 0;
}
