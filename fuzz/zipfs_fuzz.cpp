// Opens arbitrary bytes as a zip archive held in memory, walks the entry tree and reads
// every file entry, as any archive handed to the zip file system would be read.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/cbytearray.h"
#include "io/cmemorydevice.h"
#include "io/filesystem/cfilesystemzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CByteArray bytes(data, size);
    CMemoryDevice device(&bytes);
    CFileSystemZip::isZip(&device);

    CFileSystemZip zip;
    if (!zip.open(&device, false))
        return 0;
    int budget = 64; // reading walks the directory per entry; keep one input quick
    std::function<void(const CFileSystemZip::ZIP_ITEM&)> walk = [&](const CFileSystemZip::ZIP_ITEM& item) {
        for (const auto& child : item.subItems) {
            if (budget-- <= 0)
                return;
            if (child.second.isDirectory) {
                zip.dir(child.first)->count();
                walk(child.second);
            } else {
                zip.readItem(&child.second);
                zip.fileInfo(child.first);
            }
        }
    };
    walk(*zip.itemByPath(CString()));
    return 0;
}
