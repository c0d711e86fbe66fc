// Reads arbitrary bytes as a mount table in the /proc/self/mounts format: every listed
// volume must carry a path, and reading must end.
#include "driver/scratchfile.h"

#include "system/cvolumeenumerator.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = fuzzsupport::writeScratch(data, size);

    for (const CVolumeEnumerator::VolumeInfo& volume : CVolumeEnumerator::listVolumes(path.c_str()))
        if (volume.path.isEmpty())
            std::abort();
    return 0;
}
