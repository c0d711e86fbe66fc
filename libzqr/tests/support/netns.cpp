#include "netns.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "childprocess.h"
#include "qrchildreport.h"

namespace qrtest {

namespace {

// Set-up commands end quickly; this only catches a hang.
constexpr std::chrono::seconds kSetupLimit { 30 };

// gdb reading every thread of a sanitizer build can take a while.
constexpr std::chrono::seconds kStacksLimit { 60 };

// Runs argv, waiting for it; the exit status or -1.
int runProgram(const std::vector<std::string>& args)
{
    return waitChild(spawnChild(args), kSetupLimit).status;
}

// Prints the stacks of every thread of pid (and the processes of its group) to this
// program's output, where gdb is installed.
void printStacks(pid_t pid)
{
    const std::string id = std::to_string(pid);
    runProgram({ "sh", "-c", "ps -e -o pgid,pid,stat,wchan:32,args | awk -v g=\"$0\" 'NR == 1 || $1 == g'", id });
    if (runProgram({ "sh", "-c", "command -v gdb >/dev/null" }) != 0) {
        std::fprintf(stderr, "gdb is not installed: no stacks of the hung run\n");
        return;
    }
    std::fflush(stdout);
    waitChild(spawnChild({ "gdb", "-p", id, "-batch", "-ex", "thread apply all bt" }), kStacksLimit);
}

// Runs this program again with the filter, after setup, in a namespace made by unshare
// with the given flags. The run leads a process group of its own: when it ends or is
// killed at the limit, nothing it started is left (a server left running would keep the
// test runner waiting for the end of the output).
int rerunInNamespace(const std::string& flags, const std::string& setup, const std::string& filter,
                     std::chrono::seconds limit)
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
        return -1;
    self[n] = 0;
    // The run writes its own report beside this program's, when this one writes one.
    const std::string script = "ip link set lo up && " + setup +
                               " && QR_TEST_IN_NETNS=1 exec \"$0\" --gtest_filter=\"$1\" ${2:+\"$2\"}";
    const pid_t pid = spawnChild({ "unshare", flags, "sh", "-c", script, self, filter,
                                   testpaths::childReportOption(filter) }, std::string(), true);
    if (pid < 0)
        return -1;
    // unshare and sh exec, so pid is this program's run itself: its threads' stacks show
    // what it waits for.
    const ChildExit exit = waitChild(pid, limit, [pid] { printStacks(pid); });
    if (exit.timedOut) {
        ADD_FAILURE() << "the tests " << filter << " in the network namespace did not end within " << limit.count()
                      << " s and were killed";
        return kNamespaceRunKilled;
    }
    // Ended by a signal (a crash): a failure, never the "cannot be made here" of -1.
    return exit.status < 0 ? kNamespaceRunKilled : exit.status;
}

} // namespace

bool inNetworkNamespace()
{
    const char* v = std::getenv("QR_TEST_IN_NETNS");
    return v && std::strcmp(v, "1") == 0;
}

int runInNetworkNamespace(const std::string& filter, std::chrono::seconds limit)
{
    // Without the privilege of a network namespace of its own, an ordinary user makes one
    // inside a user namespace, where only its own group may ping.
    if (runProgram({ "unshare", "-n", "true" }) == 0)
        return rerunInNamespace("-n", "echo '0 2147483647' > /proc/sys/net/ipv4/ping_group_range", filter, limit);
    if (runProgram({ "unshare", "-rn", "true" }) == 0)
        return rerunInNamespace("-rn", "echo '0 0' > /proc/sys/net/ipv4/ping_group_range", filter, limit);
    return -1;
}

int runInNetworkNamespaceWith(const std::string& filter, const std::string& setup, std::chrono::seconds limit)
{
    std::string flags = "-n";
    if (runProgram({ "unshare", flags, "true" }) != 0) {
        flags = "-rn";
        if (runProgram({ "unshare", flags, "true" }) != 0)
            return -1;
    }
    return rerunInNamespace(flags, setup, filter, limit);
}

} // namespace qrtest
