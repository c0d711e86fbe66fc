#pragma once
// Test helpers around file calls: a write that fails on a chosen call, as a full or failing
// disk does, for the write hooks of the code under test; and what this process has open on
// a file, and the mode a file was given.

#include <cerrno>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace filecalls {

struct FailingWrite
{
    int callsLeft = 0;
    int failure = 0;
};

inline FailingWrite& failingWriteState()
{
    static FailingWrite state;
    return state;
}

// From now on, call `call` (counted from 1) of failingWrite fails with `error`.
inline void failWriteNumber(int call, int error)
{
    failingWriteState() = FailingWrite{call, error};
}

inline ssize_t failingWrite(int fd, const void* data, size_t size)
{
    FailingWrite& state = failingWriteState();
    if (--state.callsLeft == 0) {
        errno = state.failure;
        return -1;
    }
    return ::write(fd, data, size);
}

// How many of this process's descriptors are open on `path`.
inline int descriptorsOn(const std::string& path)
{
    int count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code gone;
        if (std::filesystem::read_symlink(entry.path(), gone) == std::filesystem::path(path))
            ++count;
    }
    return count;
}

// The permission bits of `path`; 0 when it cannot be read.
inline unsigned int modeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

} // namespace filecalls
