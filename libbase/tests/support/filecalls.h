#pragma once
// Test helpers around file calls: a write that fails on a chosen call, as a full or failing
// disk does, for the write hooks of the code under test; a writeback call that records its
// ranges and fails on a chosen call; a background data sync that counts, fails or holds;
// and what this process has open on a file, and the mode a file was given.

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>
#include <fcntl.h>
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

// One call of a writeback hook (sync_file_range's arguments).
struct SyncRangeCall
{
    off_t offset = 0;
    off_t size = 0;
    unsigned int flags = 0;
};

struct SyncRanges
{
    std::vector<SyncRangeCall> calls;
    int failOn = 0;
    int failure = 0;
    // False: calls are only recorded, and the disk is not waited for.
    bool reachFile = true;
};

inline SyncRanges& syncRangesState()
{
    static SyncRanges state;
    return state;
}

// From now on recordingSyncRange records its calls afresh, and call `call` (counted from 1,
// 0 for none) fails with `error` without reaching the file.
inline void recordSyncRanges(int call = 0, int error = 0, bool reachFile = true)
{
    syncRangesState() = SyncRanges{{}, call, error, reachFile};
}

inline int recordingSyncRange(int fd, off_t offset, off_t size, unsigned int flags)
{
    SyncRanges& state = syncRangesState();
    state.calls.push_back(SyncRangeCall{offset, size, flags});
    if (static_cast<int>(state.calls.size()) == state.failOn) {
        errno = state.failure;
        return -1;
    }
    return state.reachFile ? ::sync_file_range(fd, offset, size, flags) : 0;
}

// A data sync hook (fdatasync's argument) for a sync that runs on another thread: it counts
// its calls, fails with a chosen error without reaching the file, and can be held until the
// test lets it go.
struct DataSyncs
{
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    int failure = 0;
    bool hold = false;
};

inline DataSyncs& dataSyncsState()
{
    static DataSyncs state;
    return state;
}

// From now on heldDataSync counts its calls afresh, fails each with `error` (0: succeeds
// without reaching the file) and, with `hold`, waits in every call until releaseDataSyncs().
inline void recordDataSyncs(int error = 0, bool hold = false)
{
    DataSyncs& state = dataSyncsState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.calls = 0;
    state.failure = error;
    state.hold = hold;
}

inline int heldDataSync(int)
{
    DataSyncs& state = dataSyncsState();
    std::unique_lock<std::mutex> lock(state.mutex);
    ++state.calls;
    state.changed.notify_all();
    // Bounded only against a hang: the test releases it.
    state.changed.wait_for(lock, std::chrono::seconds(60), [&state] { return !state.hold; });
    if (state.failure == 0)
        return 0;
    errno = state.failure;
    return -1;
}

inline int dataSyncCalls()
{
    DataSyncs& state = dataSyncsState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.calls;
}

// Waits until a held data sync has been reached.
inline void awaitHeldDataSync()
{
    DataSyncs& state = dataSyncsState();
    std::unique_lock<std::mutex> lock(state.mutex);
    state.changed.wait(lock, [&state] { return state.calls > 0; });
}

inline void releaseDataSyncs()
{
    DataSyncs& state = dataSyncsState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.hold = false;
    state.changed.notify_all();
}

// A write that is held until released, to see what waits for it.
struct HeldWrites
{
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;
    int reached = 0;
    int returned = 0;
};

inline HeldWrites& heldWritesState()
{
    static HeldWrites state;
    return state;
}

// From now on heldWrite counts its calls afresh and waits in each until releaseWrites().
inline void holdWrites()
{
    HeldWrites& state = heldWritesState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.hold = true;
    state.reached = 0;
    state.returned = 0;
}

inline ssize_t heldWrite(int fd, const void* data, size_t size)
{
    HeldWrites& state = heldWritesState();
    {
        std::unique_lock<std::mutex> lock(state.mutex);
        ++state.reached;
        state.changed.notify_all();
        // Bounded only against a hang: the test releases it.
        state.changed.wait_for(lock, std::chrono::seconds(60), [&state] { return !state.hold; });
    }
    const ssize_t written = ::write(fd, data, size);
    std::lock_guard<std::mutex> lock(state.mutex);
    ++state.returned;
    state.changed.notify_all();
    return written;
}

// Waits until `count` held writes were reached; how many of them have returned.
inline int awaitHeldWrites(int count)
{
    HeldWrites& state = heldWritesState();
    std::unique_lock<std::mutex> lock(state.mutex);
    state.changed.wait(lock, [&] { return state.reached >= count; });
    return state.returned;
}

inline void releaseWrites()
{
    HeldWrites& state = heldWritesState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.hold = false;
    state.changed.notify_all();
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
