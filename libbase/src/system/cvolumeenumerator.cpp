#include "system/cvolumeenumerator.h"

#include "core/logger.h"
#include "core/logfunction.h"

#include <cerrno>
#include <cstring>
#include <mntent.h>
#include <set>
#include <string>

namespace {

// File systems that hold no user storage.
bool isVirtualFileSystem(const std::string& type)
{
    static const std::set<std::string> kVirtual = {
        "proc", "sysfs", "devtmpfs", "devpts", "tmpfs", "cgroup", "cgroup2", "securityfs", "pstore", "debugfs",
        "tracefs", "mqueue", "hugetlbfs", "configfs", "fusectl", "bpf", "autofs", "binfmt_misc", "efivarfs",
        "rpc_pipefs", "nsfs", "ramfs", "squashfs", "selinuxfs", "fuse.gvfsd-fuse", "fuse.portal",
    };
    return kVirtual.count(type) != 0;
}

CString lastComponent(const std::string& mountPoint)
{
    if (mountPoint == "/")
        return CString("/");
    const size_t slash = mountPoint.find_last_of('/');
    return CString(slash == std::string::npos ? mountPoint : mountPoint.substr(slash + 1));
}

} // namespace

struct statvfs volumeInfoForPath(const CString& path)
{
    struct statvfs record;
    std::memset(&record, 0, sizeof(record));
    if (::statvfs(path.isEmpty() ? "" : path.data(), &record) != 0) {
        const int err = errno;
        std::memset(&record, 0, sizeof(record));
        Logger() << QR_LOG_FUNCTION << "Error occurred while calling statvfs64:\n"
                 << CString(strerror(err), -1);
    }
    return record;
}

std::deque<CVolumeEnumerator::VolumeInfo> CVolumeEnumerator::listVolumes()
{
    return listVolumes("/proc/self/mounts");
}

std::deque<CVolumeEnumerator::VolumeInfo> CVolumeEnumerator::listVolumes(const char* mountTable)
{
    std::deque<VolumeInfo> volumes;
    FILE* table = ::setmntent(mountTable, "r");
    if (!table) {
        const int err = errno;
        Logger() << QR_LOG_FUNCTION
                 << "cannot read the mount table" << CString(mountTable, -1) << ":" << CString(strerror(err), -1);
        return volumes;
    }
    std::set<std::string> seen;
    struct mntent entry {};
    char buffer[4096];
    while (::getmntent_r(table, &entry, buffer, sizeof(buffer))) {
        const std::string type = entry.mnt_type ? entry.mnt_type : "";
        const std::string dir = entry.mnt_dir ? entry.mnt_dir : "";
        if (dir.empty() || isVirtualFileSystem(type) || !seen.insert(dir).second)
            continue;
        VolumeInfo info;
        info.path = CString(dir);
        info.name = lastComponent(dir);
        const struct statvfs record = volumeInfoForPath(info.path);
        info.totalSize = static_cast<uint64_t>(record.f_blocks) * record.f_bsize;
        info.availableSize = static_cast<uint64_t>(record.f_bavail) * record.f_bsize;
        info.valid = true;
        volumes.push_back(info);
    }
    ::endmntent(table);
    return volumes;
}
