#pragma once
// Starts the shared PTP/IP bridge (umtp-responder served over PTP/IP on 127.0.0.1) and
// other peer programs as child processes whose output is read line by line.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include "qrtestpaths.h"
#include "tickuntil.h"

namespace ptpipbridge {

// The bridge's folder in the shared folder (QR_SHARED_DIR, or the one beside the checkout);
// empty when it is not there.
inline std::filesystem::path folder()
{
    const std::string shared = testpaths::sharedDir();
    if (shared.empty())
        return std::filesystem::path();
    const std::filesystem::path p = std::filesystem::path(shared) / "tools" / "ptpip-bridge";
    std::error_code ec;
    return std::filesystem::exists(p / "ptpip_bridge.py", ec) ? p : std::filesystem::path();
}

// A child process with stdout and stderr on one pipe.
struct Child
{
    pid_t pid = -1;
    int out = -1;
    std::string buffered;

    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    bool start(const std::vector<std::string>& args)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return false;
        }
        pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], 1);
            ::dup2(fds[1], 2);
            std::vector<char*> argv;
            for (const std::string& a : args) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out = fds[0];
        return pid > 0;
    }

    // Reads output until a line contains `text`; the limit only catches a hang.
    bool waitFor(const std::string& text, std::string& line, int seconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            size_t nl;
            while ((nl = buffered.find('\n')) != std::string::npos) {
                line = buffered.substr(0, nl);
                buffered.erase(0, nl + 1);
                if (line.find(text) != std::string::npos) {
                    return true;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) {
                return false;
            }
            pollfd p { out, POLLIN, 0 };
            if (::poll(&p, 1, int(left)) <= 0) {
                return false;
            }
            char buf[1024];
            const ssize_t n = ::read(out, buf, sizeof(buf));
            if (n <= 0) {
                return false;
            }
            buffered.append(buf, size_t(n));
        }
    }

    // Whether the process has ended; then `output` holds what it wrote that was not read
    // yet (up to the end of the pipe, each read bounded).
    bool ended(std::string& output)
    {
        int status = 0;
        if (pid <= 0 || ::waitpid(pid, &status, WNOHANG) != pid) {
            return false;
        }
        pid = -1;
        output = buffered;
        buffered.clear();
        pollfd p { out, POLLIN, 0 };
        char buf[1024];
        while (out >= 0 && ::poll(&p, 1, 1000) > 0) {
            const ssize_t n = ::read(out, buf, sizeof(buf));
            if (n <= 0) {
                break;
            }
            output.append(buf, size_t(n));
        }
        return true;
    }

    // Bytes the process has read and written so far, on files, pipes and sockets alike
    // (/proc's count): it grows while the process relays a transfer. 0 when it has ended.
    size_t bytesMoved() const { return pid > 0 ? qrtest::procBytesMoved("/proc/" + std::to_string(pid)) : 0; }

    void stop(int sig = SIGTERM)
    {
        if (pid > 0) {
            ::kill(pid, sig);
            int status = 0;
            ::waitpid(pid, &status, 0);
            pid = -1;
        }
        if (out >= 0) {
            ::close(out);
            out = -1;
        }
    }
};

// Starts the bridge over `storage` on a free port; the port, or 0 (with `error` set). A
// verbose bridge writes one line per transaction, which the caller must keep reading.
inline uint16_t startBridge(Child& bridge, const std::filesystem::path& storage, std::string& error,
                            bool verbose = false)
{
    const std::filesystem::path dir = folder();
    if (dir.empty()) {
        error = "../shared/tools/ptpip-bridge is not there (set QR_SHARED_DIR)";
        return 0;
    }
    if (!bridge.start({ "python3", (dir / "ptpip_bridge.py").string(), "--storage", storage.string(), "--port", "0",
                        "--max-seconds", "600", verbose ? "-v" : "-q" })) {
        error = "cannot start python3";
        return 0;
    }
    std::string line;
    if (!bridge.waitFor("ptpip-bridge ready", line, 60)) {
        error = "the bridge did not start: " + line;
        return 0;
    }
    const size_t at = line.find("127.0.0.1:");
    if (at == std::string::npos) {
        error = "no port in: " + line;
        return 0;
    }
    return uint16_t(std::atoi(line.c_str() + at + 10));
}

// Runs a shell command; its standard output, with the exit status in `status`.
inline std::string run(const std::string& command, int& status)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buf[4096];
    size_t n = 0;
    while (pipe && (n = std::fread(buf, 1, sizeof(buf), pipe)) > 0) {
        out.append(buf, n);
    }
    status = pipe ? ::pclose(pipe) : -1;
    return out;
}

} // namespace ptpipbridge
