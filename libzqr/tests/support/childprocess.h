#pragma once
// Helper programs started by tests (servers, senders, this program re-run elsewhere),
// waited for with a limit: a child that hangs is killed and reported, never waited for
// until the test runner's own limit.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace qrtest {

// Starts args[0] (looked up in PATH) with args; stderr goes to stderrFile when one is
// given. With ownGroup the child leads a process group of its own, so that everything it
// starts can be ended with it. The pid, or -1 when no process could be made.
pid_t spawnChild(const std::vector<std::string>& args, const std::string& stderrFile = std::string(),
                 bool ownGroup = false);

struct ChildExit
{
    bool timedOut = false; // the limit passed; the child was killed
    int status = -1;       // exit status, or -1 when it ended by a signal or cannot be waited for
};

// Waits up to limit for the child to end; when the limit passes, beforeKill runs (to
// record what the child hangs in) and the child is killed with SIGKILL. Either way it is
// reaped, and when it leads a process group, whatever is still in that group is killed.
ChildExit waitChild(pid_t pid, std::chrono::milliseconds limit,
                    const std::function<void()>& beforeKill = std::function<void()>());

// Asks the child to end with SIGTERM and waits up to limit; then kills it.
ChildExit stopChild(pid_t pid, std::chrono::milliseconds limit);

} // namespace qrtest
