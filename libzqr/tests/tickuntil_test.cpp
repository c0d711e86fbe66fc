// The work counts the tests' waits follow, read from /proc: what another thread of this
// process reads and writes counts, what the waiting thread does itself does not (else a wait
// whose subject hangs would go on while its own checks read files), and a child process's
// bytes count through the same reading of its io file.
#include "support/tickuntil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr size_t kBytes = 256 * 1024;

// Writes `bytes` to /dev/null from the calling thread.
void writeNull(size_t bytes)
{
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::vector<char> block(bytes, 'x');
    ASSERT_EQ(::write(fd, block.data(), block.size()), ssize_t(block.size()));
    ::close(fd);
}

} // namespace

TEST(TickUntilWorkCounts, AnotherThreadsBytesCountTheWaitingThreadsOwnDoNot)
{
    // The waiting thread's own writes leave the count of the others where it was.
    const size_t before = qrtest::otherThreadSteps();
    writeNull(kBytes);
    EXPECT_LT(qrtest::otherThreadSteps(), before + kBytes) << "the caller's own bytes were counted";

    // A thread that writes, then stays until it has been counted (a thread that has ended
    // leaves the count).
    std::mutex mutex;
    std::condition_variable changed;
    bool written = false, counted = false;
    const size_t withoutIt = qrtest::otherThreadSteps();
    std::thread worker([&] {
        writeNull(kBytes);
        std::unique_lock<std::mutex> lock(mutex);
        written = true;
        changed.notify_all();
        changed.wait(lock, [&] { return counted; });
    });
    size_t withIt = 0;
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return written; });
        withIt = qrtest::otherThreadSteps();
        counted = true;
        changed.notify_all();
    }
    worker.join();
    EXPECT_GE(withIt, withoutIt + kBytes) << "the other thread's bytes were not counted";
}

TEST(TickUntilWorkCounts, AChildsBytesCountWhileItRuns)
{
    // The child writes, tells the parent through a pipe, and waits on the parent's word.
    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const size_t before = qrtest::childProcessSteps();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open("/dev/null", O_WRONLY);
        static char block[kBytes];
        const bool ok = fd >= 0 && ::write(fd, block, sizeof block) == ssize_t(sizeof block);
        char c = ok ? '1' : '0';
        (void)!::write(toParent[1], &c, 1);
        (void)!::read(toChild[0], &c, 1);
        ::_exit(ok ? 0 : 1);
    }
    char c = 0;
    ASSERT_EQ(::read(toParent[0], &c, 1), 1);
    EXPECT_EQ(c, '1');
    const std::string folder = "/proc/" + std::to_string(child);
    const size_t moved = qrtest::procBytesMoved(folder);
    const size_t steps = qrtest::childProcessSteps();
    ASSERT_EQ(::write(toChild[1], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (const int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
        ::close(fd);
    EXPECT_EQ(status, 0);
    EXPECT_GE(moved, kBytes);
    EXPECT_GE(steps, before + kBytes);
    // Reaped, it no longer counts.
    EXPECT_EQ(qrtest::procBytesMoved(folder), 0u);
}
