// Feeds arbitrary bytes to the two readers of stored settings: the XML settings file and
// the binary form of a container value. Both must end and stay inside the bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "driver/scratchfile.h"
#include <vector>

#include "core/csettings.h"

namespace {

using fuzzsupport::scratchPath;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CByteArray bytes;
    bytes.append(data, size);

    const std::vector<ZQVariant> values = CSettings::containerFromBytes<std::vector<ZQVariant>>(bytes);
    // Every element takes at least eight bytes after the four of the count.
    if (size >= 4 && values.size() > (size - 4) / 8)
        std::abort();

    fuzzsupport::writeScratch(data, size);

    CSettings settings(true);
    settings.setFileName(CString(scratchPath().c_str()));
    if (settings.load()) {
        settings.value("k", ZQVariant()).toString();
        settings.applicationName();
    }
    return 0;
}
