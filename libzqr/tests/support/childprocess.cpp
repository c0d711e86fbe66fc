#include "childprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qrtest {

namespace {

// True once the child has ended; it is left unreaped, so its pid and group stay its own.
bool ended(pid_t pid)
{
    siginfo_t info {};
    int r;
    do {
        r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    return r < 0 || info.si_pid == pid;
}

int reap(pid_t pid)
{
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    return r == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

pid_t spawnChild(const std::vector<std::string>& args, const std::string& stderrFile, bool ownGroup)
{
    if (args.empty())
        return -1;
    // Everything the child needs is made before fork: in a process with other threads,
    // the child may only make calls that take no locks (no allocation) until exec.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const char* errPath = stderrFile.empty() ? nullptr : stderrFile.c_str();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (ownGroup)
            ::setpgid(0, 0);
        if (errPath) {
            const int fd = ::open(errPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd >= 0)
                ::dup2(fd, 2);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid > 0 && ownGroup)
        ::setpgid(pid, pid); // also here, so the group exists before the parent signals it
    return pid;
}

ChildExit waitChild(pid_t pid, std::chrono::milliseconds limit, const std::function<void()>& beforeKill)
{
    ChildExit result;
    if (pid <= 0)
        return result;
    // A pidfd becomes readable when the child ends: the wait is on that event.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended(pid)) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            if (beforeKill)
                beforeKill();
            ::kill(pid, SIGKILL);
            break;
        }
        // Without pidfds (old kernels) the wait looks again shortly.
        pollfd p { pidfd, POLLIN, 0 };
        ::poll(pidfd >= 0 ? &p : nullptr, pidfd >= 0 ? 1 : 0,
               static_cast<int>(std::min<long long>(left.count(), pidfd >= 0 ? 1000 : 20)));
    }
    if (pidfd >= 0)
        ::close(pidfd);
    // What a group leader started ends with it, also when it ended by itself (a server
    // left behind by a crash would hold the test runner's output pipe open). The leader
    // is not reaped yet, so the group id cannot have passed to another process.
    if (::getpgid(pid) == pid)
        ::kill(-pid, SIGKILL);
    const int status = reap(pid);
    result.status = result.timedOut ? -1 : status;
    return result;
}

ChildExit stopChild(pid_t pid, std::chrono::milliseconds limit)
{
    if (pid <= 0)
        return ChildExit();
    ::kill(pid, SIGTERM);
    return waitChild(pid, limit);
}

} // namespace qrtest
