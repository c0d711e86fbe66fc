// Makes one folder of the program under test behave as a folder on a full file system,
// without a file system of its own (an unprivileged test cannot mount a small tmpfs). Loaded
// with LD_PRELOAD; QR_FULL_DISK_FOLDER names the folder. For files under that folder:
// - every write fails with ENOSPC, as on a disk without free blocks;
// - statvfs and fstatvfs report no free blocks;
// - a rename or hard link from outside the folder into it fails with EXDEV, as between two
//   file systems, so the bytes must be written there (and then fail) rather than moved.
// QR_FULL_DISK_ROOM, when set, names a file that holds a number N: the folder then fills
// only once it holds N files (hidden ones, such as staging files, not counted), and a test
// makes room again by writing a larger number there. Without it the folder is full from the
// start.
// Everything else passes through to the next definition (the sanitizer's, then the C
// library's).
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static const char* fullFolder(void)
{
    static char folder[PATH_MAX];
    static int known = 0;
    if (!known) {
        const char* named = getenv("QR_FULL_DISK_FOLDER");
        folder[0] = '\0';
        if (named && *named && !realpath(named, folder))
            folder[0] = '\0';
        known = 1;
    }
    return folder[0] ? folder : NULL;
}

// The visible files in `path` and its folders, down to a few levels.
static long visibleFiles(const char* path, int depth)
{
    DIR* dir = opendir(path);
    if (!dir)
        return 0;
    long count = 0;
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        if (entry->d_name[0] == '.')
            continue;
        if (entry->d_type == DT_DIR) {
            char below[PATH_MAX];
            if (depth > 0 && snprintf(below, sizeof below, "%s/%s", path, entry->d_name) < (int)sizeof below)
                count += visibleFiles(below, depth - 1);
        } else {
            ++count;
        }
    }
    closedir(dir);
    return count;
}

// Whether the folder has no room left now.
static int folderFull(void)
{
    const char* room = getenv("QR_FULL_DISK_ROOM");
    if (!room || !*room)
        return 1;
    FILE* file = fopen(room, "r");
    long files = 0;
    if (!file)
        return 1;
    const int read = fscanf(file, "%ld", &files);
    fclose(file);
    return read != 1 || visibleFiles(fullFolder(), 4) >= files;
}

// Whether `path` (absolute, resolved) is the folder or lies below it.
static int underFolder(const char* path)
{
    const char* folder = fullFolder();
    if (!folder || !path)
        return 0;
    const size_t length = strlen(folder);
    return strncmp(path, folder, length) == 0 && (path[length] == '/' || path[length] == '\0');
}

// Whether `path` lies in the folder while it has no room.
static int underFull(const char* path)
{
    return underFolder(path) && folderFull();
}

static int fdUnderFull(int fd)
{
    if (!fullFolder())
        return 0;
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0)
        return 0;
    target[length] = '\0';
    return underFull(target);
}

// Whether the folder a name relative to `dirfd` goes into (its own folder part resolved
// too) lies under the full folder; false when that cannot be told.
static int nameInFolder(int dirfd, const char* name)
{
    if (!fullFolder() || !name)
        return 0;
    char joined[PATH_MAX];
    if (name[0] == '/') {
        if (strlen(name) >= sizeof joined)
            return 0;
        strcpy(joined, name);
    } else {
        char base[PATH_MAX];
        if (dirfd == AT_FDCWD) {
            if (!getcwd(base, sizeof base))
                return 0;
        } else {
            char link[64];
            snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
            const ssize_t length = readlink(link, base, sizeof base - 1);
            if (length <= 0)
                return 0;
            base[length] = '\0';
        }
        const size_t baseLength = strlen(base);
        const size_t nameLength = strlen(name);
        if (baseLength + 1 + nameLength >= sizeof joined)
            return 0;
        memcpy(joined, base, baseLength);
        joined[baseLength] = '/';
        memcpy(joined + baseLength + 1, name, nameLength + 1);
    }
    char* slash = strrchr(joined, '/');
    if (slash && slash != joined)
        *slash = '\0';
    char resolved[PATH_MAX];
    if (!realpath(joined, resolved))
        return 0;
    return underFolder(resolved);
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

ssize_t write(int fd, const void* data, size_t size)
{
    if (size > 0 && fdUnderFull(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return NEXT(write)(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset)
{
    if (size > 0 && fdUnderFull(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return NEXT(pwrite)(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset)
{
    if (size > 0 && fdUnderFull(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return NEXT(pwrite64)(fd, data, size, offset);
}

ssize_t writev(int fd, const struct iovec* parts, int count)
{
    if (count > 0 && fdUnderFull(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return NEXT(writev)(fd, parts, count);
}

int fallocate(int fd, int mode, off_t offset, off_t length)
{
    if (fdUnderFull(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return NEXT(fallocate)(fd, mode, offset, length);
}

int posix_fallocate(int fd, off_t offset, off_t length)
{
    if (fdUnderFull(fd))
        return ENOSPC;
    return NEXT(posix_fallocate)(fd, offset, length);
}

static void noRoom(struct statvfs* info)
{
    info->f_bfree = 0;
    info->f_bavail = 0;
}

int statvfs(const char* path, struct statvfs* info)
{
    const int result = NEXT(statvfs)(path, info);
    char resolved[PATH_MAX];
    if (result == 0 && realpath(path, resolved) && underFull(resolved))
        noRoom(info);
    return result;
}

int fstatvfs(int fd, struct statvfs* info)
{
    const int result = NEXT(fstatvfs)(fd, info);
    if (result == 0 && fdUnderFull(fd))
        noRoom(info);
    return result;
}

// A move into the folder from outside it crosses file systems.
static int crossesInto(int fromDir, const char* from, int toDir, const char* to)
{
    return nameInFolder(toDir, to) && !nameInFolder(fromDir, from);
}

int rename(const char* from, const char* to)
{
    if (crossesInto(AT_FDCWD, from, AT_FDCWD, to)) {
        errno = EXDEV;
        return -1;
    }
    return NEXT(rename)(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to)
{
    if (crossesInto(fromDir, from, toDir, to)) {
        errno = EXDEV;
        return -1;
    }
    return NEXT(renameat)(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags)
{
    if (crossesInto(fromDir, from, toDir, to)) {
        errno = EXDEV;
        return -1;
    }
    return NEXT(renameat2)(fromDir, from, toDir, to, flags);
}

int link(const char* from, const char* to)
{
    if (crossesInto(AT_FDCWD, from, AT_FDCWD, to)) {
        errno = EXDEV;
        return -1;
    }
    return NEXT(link)(from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags)
{
    if (crossesInto(fromDir, from, toDir, to)) {
        errno = EXDEV;
        return -1;
    }
    return NEXT(linkat)(fromDir, from, toDir, to, flags);
}
