#pragma once
// The mounted volumes with their sizes, and the file-system record of any path.

#include "text/cstring.h"

#include <cstdint>
#include <deque>
#include <sys/statvfs.h>

class CVolumeEnumerator
{
public:
    struct VolumeInfo {
        CString path;
        CString name;
        CString reserved;
        uint64_t totalSize = 0;
        uint64_t availableSize = 0;
        bool valid = true;
    };

    // The storage file systems of the mount table, in its order; kernel and memory file systems are left out.
    static std::deque<VolumeInfo> listVolumes();
    // The same from another mount table (a file in the /proc/self/mounts format).
    static std::deque<VolumeInfo> listVolumes(const char* mountTable);
};

// The statvfs record of the file system that holds `path`; all zeros (and a log line) on failure.
struct statvfs volumeInfoForPath(const CString& path);
