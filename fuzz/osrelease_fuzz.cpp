// Reads arbitrary bytes as an os-release file and as a kernel release text: the
// distribution's name and the version numbers must come out of the bytes, never from
// outside them.
#include "driver/scratchfile.h"

#include "system/versionstruct.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = fuzzsupport::writeScratch(data, size);
    SystemVersion::distributionName(path.c_str());

    // The same bytes as the kernel's release text (up to the first NUL).
    const std::string release(reinterpret_cast<const char*>(data), size);
    SystemVersion::fromRelease(release.c_str());
    return 0;
}
