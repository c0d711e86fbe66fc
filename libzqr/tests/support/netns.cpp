#include "netns.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace qrtest {

namespace {

// Runs argv, waiting for it; the exit status or -1.
int runProgram(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Runs this program again with the filter, after setup, in a namespace made by unshare
// with the given flags.
int rerunInNamespace(const std::string& flags, const std::string& setup, const std::string& filter)
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
        return -1;
    self[n] = 0;
    const std::string script = "ip link set lo up && " + setup + " && QR_TEST_IN_NETNS=1 exec \"$0\" --gtest_filter=\"$1\"";
    return runProgram({ "unshare", flags, "sh", "-c", script, self, filter });
}

} // namespace

bool inNetworkNamespace()
{
    const char* v = std::getenv("QR_TEST_IN_NETNS");
    return v && std::strcmp(v, "1") == 0;
}

int runInNetworkNamespace(const std::string& filter)
{
    if (runProgram({ "unshare", "-n", "true" }) != 0)
        return -1;
    return rerunInNamespace("-n", "echo '0 2147483647' > /proc/sys/net/ipv4/ping_group_range", filter);
}

int runInNetworkNamespaceWith(const std::string& filter, const std::string& setup)
{
    std::string flags = "-n";
    if (runProgram({ "unshare", flags, "true" }) != 0) {
        flags = "-rn";
        if (runProgram({ "unshare", flags, "true" }) != 0)
            return -1;
    }
    return rerunInNamespace(flags, setup, filter);
}

} // namespace qrtest
