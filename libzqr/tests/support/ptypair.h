#pragma once
// Test helper: a pseudo-terminal pair. The port under test opens the slave by its path;
// the test answers on the master side, and can ask `stty` (reading the slave through a
// descriptor of its own, so the port's exclusive open is not in the way) what the line
// settings really are.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

class PtyPair
{
public:
    PtyPair()
    {
        char name[256] = {};
        if (openpty(&m_master, &m_slave, name, nullptr, nullptr) == 0) {
            m_path = name;
            fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
            // A program the test starts must not inherit either end: a copy of the master
            // in the child keeps the line up when the test closes its own, and the port it
            // opens would never see the hang-up of an unplugged adapter.
            fcntl(m_master, F_SETFD, fcntl(m_master, F_GETFD) | FD_CLOEXEC);
            fcntl(m_slave, F_SETFD, fcntl(m_slave, F_GETFD) | FD_CLOEXEC);
        }
    }
    ~PtyPair()
    {
        closeMaster();
        if (m_slave >= 0) {
            ::close(m_slave);
        }
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return m_master >= 0 && !m_path.empty(); }
    const std::string& path() const { return m_path; }
    int master() const { return m_master; }
    int slave() const { return m_slave; }
    void closeMaster()
    {
        if (m_master >= 0) {
            ::close(m_master);
            m_master = -1;
        }
    }

    void send(const std::string& bytes) const { (void)!::write(m_master, bytes.data(), bytes.size()); }

    // Reads from the master until `count` bytes are in or `limitMs` has passed.
    std::string receive(size_t count, int limitMs = 10000) const
    {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (got.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            pollfd p{m_master, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) {
                continue;
            }
            char buffer[256];
            const ssize_t n = ::read(m_master, buffer, std::min(sizeof(buffer), count - got.size()));
            if (n <= 0) {
                break;
            }
            got.append(buffer, size_t(n));
        }
        return got;
    }

    // `stty -a` on the slave, through the slave descriptor this pair holds.
    std::string stty() const
    {
        int out[2];
        if (pipe(out) != 0) {
            return std::string();
        }
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(m_slave, 0);
            dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            execlp("stty", "stty", "-a", static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(out[1]);
        std::string text;
        char buffer[1024];
        ssize_t n;
        while ((n = ::read(out[0], buffer, sizeof(buffer))) > 0) {
            text.append(buffer, size_t(n));
        }
        ::close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        return text;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
};
