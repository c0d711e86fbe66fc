#pragma once
// Starting an outside program for a benchmark (a reference tool, a picture maker) with an
// argument list, never a shell, and its output thrown away.

#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace benchfiles {

// The started program's id, or -1 when it could not be started. With `environment`, the
// program gets those "NAME=value" entries instead of this process's, and with `folder`
// that working folder.
inline pid_t spawnQuiet(const std::vector<std::string>& arguments, const std::vector<std::string>* environment,
                        const std::string& folder = std::string())
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (environment) {
        for (const std::string& entry : *environment)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
    }
    pid_t pid = 0;
    const int spawned =
        posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

inline pid_t spawnQuiet(const std::vector<std::string>& arguments)
{
    return spawnQuiet(arguments, nullptr);
}

// Waits for `pid`; its exit code, or -1 when it was not started or did not exit normally.
inline int exitCodeOf(pid_t pid)
{
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace benchfiles
