#pragma once
// Test helper for tests that run inside umockdev's preload library: runs this executable
// again, with only the current test selected, behind a command prefix (the preload wrapper
// or a mock harness), and fails the test when that run fails or hangs. The inner run finds
// `childVariable` set to "1". In the AddressSanitizer build it gets
// ASAN_OPTIONS=verify_asan_link_order=0, because the preload library comes first.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>
#include "qrchildreport.h"
#include "qrtestpaths.h"

// ../shared/tools/usb-ptp-mock/usb_ptp_mock.py (or in QR_SHARED_DIR), or "" when absent.
inline std::string usbPtpMockScript()
{
    const std::string shared = testpaths::sharedDir();
    if (shared.empty())
        return std::string();
    const std::filesystem::path script = std::filesystem::path(shared) / "tools" / "usb-ptp-mock" / "usb_ptp_mock.py";
    std::error_code ec;
    return std::filesystem::is_regular_file(script, ec) ? script.string() : std::string();
}

// umockdev's GObject bindings and Python's GI, which the usb-ptp-mock harness needs.
inline bool umockdevBindingsPresent()
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory("/usr/lib/python3/dist-packages/gi", ec)) {
        return false;
    }
    for (const char* dir : {"/usr/lib/girepository-1.0", "/usr/lib64/girepository-1.0"}) {
        if (fs::exists(fs::path(dir) / "UMockdev-1.0.typelib", ec)) {
            return true;
        }
    }
    for (const auto& entry : fs::directory_iterator("/usr/lib", ec)) {
        if (fs::exists(entry.path() / "girepository-1.0" / "UMockdev-1.0.typelib", ec)) {
            return true;
        }
    }
    return false;
}

// Whether the usb-ptp-mock harness can run here: Debian's Python, umockdev and umtprd.
inline bool usbPtpMockRunnable()
{
    return access("/usr/bin/python3", X_OK) == 0 && access("/usr/bin/umockdev-wrapper", X_OK) == 0 &&
           (access("/usr/sbin/umtprd", X_OK) == 0 || access("/usr/bin/umtprd", X_OK) == 0) &&
           umockdevBindingsPresent();
}

// Whether the harness's PTP/IP backend can run here: Debian's Python and umockdev (no
// umtprd: the camera behind the bus is a PTP/IP camera).
inline bool usbPtpIpMockRunnable()
{
    return access("/usr/bin/python3", X_OK) == 0 && access("/usr/bin/umockdev-wrapper", X_OK) == 0 &&
           umockdevBindingsPresent();
}

// `output`, when given, receives what the run printed (the harness's log included).
inline void runSelfInChild(std::vector<std::string> prefix, const char* childVariable, int limitSeconds,
                           const std::vector<std::pair<std::string, std::string>>& extraEnv = {},
                           std::string* output = nullptr)
{
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(n, 0);
    prefix.push_back(std::string(self, size_t(n)));
    prefix.push_back(filter);
    // The child writes its own report beside this program's, when this one writes one.
    if (std::string report = testpaths::childReportOption(filter); !report.empty())
        prefix.push_back(std::move(report));
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0";

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setpgid(0, 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        ::close(out[0]);
        ::close(out[1]);
        setenv(childVariable, "1", 1);
        for (const auto& [name, value] : extraEnv) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        setenv("ASAN_OPTIONS", asan.c_str(), 1);
        std::vector<char*> argv;
        for (std::string& a : prefix) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ::close(out[1]);
    // The child's output is passed on; its end (EOF) or the limit ends the wait.
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    bool timedOut = false;
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0) {
            continue;
        }
        char buf[4096];
        const ssize_t got = read(out[0], buf, sizeof(buf));
        if (got <= 0) {
            break;
        }
        text.append(buf, size_t(got));
    }
    ::close(out[0]);
    if (timedOut) {
        kill(-pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (output) {
        *output = text;
    }
    ASSERT_FALSE(timedOut) << "the run inside the mock did not end within " << limitSeconds << " s\n" << text;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "run inside the mock failed\n" << text;
    std::printf("%s", text.c_str());
}
