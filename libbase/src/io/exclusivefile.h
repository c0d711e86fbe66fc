#pragma once
// Files made under a fresh random name, exclusively: never an existing file, never through a link.

#include <string>
#include <sys/types.h>

namespace exclusivefile {

struct Created
{
    // The new file, open; -1 when none could be made.
    int fd = -1;
    // Its name as it was opened, relative to the folder descriptor.
    std::string name;
    // The system's reason (an errno value) when fd is -1, else 0.
    int error = 0;
};

// Creates `prefix` + `digits` random lowercase hexadecimal digits + `suffix` relative to
// `dirFd` (AT_FDCWD: the current folder, where the prefix may start with a folder path),
// opened with `access` (O_RDONLY, O_WRONLY or O_RDWR and any other open flags) plus
// O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, with `mode` before the umask. A name already taken,
// by a file or a link, is never opened: other digits are tried, 100 names in all, and then
// the error is EEXIST. Any other failure ends the attempt at once with its errno.
Created create(int dirFd, const std::string& prefix, const std::string& suffix, int access, mode_t mode,
               int digits = 16);

} // namespace exclusivefile
