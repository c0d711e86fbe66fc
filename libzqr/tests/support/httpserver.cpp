#include "httpserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace qrtest {

void Gate::open()
{
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_cv.notify_all();
}

void Gate::wait()
{
    std::unique_lock lock(m_mutex);
    m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return m_open; });
}

ScriptedHttpServer::ScriptedHttpServer(Handler handler) : ScriptedHttpServer(std::move(handler), "127.0.0.1", 0) {}

ScriptedHttpServer::ScriptedHttpServer(Handler handler, const char* address, unsigned short port)
    : m_handler(std::move(handler))
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &addr.sin_addr);
    ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(m_listenFd, 16);
    socklen_t len = sizeof(addr);
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

ScriptedHttpServer::~ScriptedHttpServer()
{
    m_stop = true;
    m_acceptThread.join();
    for (std::thread& t : m_workers)
        t.join();
    ::close(m_listenFd);
}

std::vector<std::string> ScriptedHttpServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

bool ScriptedHttpServer::waitForRequests(int n, int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return static_cast<int>(m_requests.size()) >= n; });
}

void ScriptedHttpServer::acceptLoop()
{
    while (!m_stop) {
        pollfd p { m_listenFd, POLLIN, 0 };
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++m_connections;
        m_workers.emplace_back([this, fd] { serve(fd); });
    }
}

void ScriptedHttpServer::serve(int fd)
{
    std::string buffer;
    auto readMore = [&]() -> int {
        for (;;) {
            if (m_stop)
                return -1;
            pollfd p { fd, POLLIN, 0 };
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
            if (n <= 0)
                return -1;
            buffer.append(chunk, static_cast<size_t>(n));
            return 0;
        }
    };
    bool open = true;
    while (open && !m_stop) {
        size_t headerEnd;
        while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos)
            if (readMore() != 0) {
                ::close(fd);
                return;
            }
        size_t total = headerEnd + 4;
        const size_t cl = buffer.find("Content-Length:");
        if (cl != std::string::npos && cl < headerEnd)
            total += static_cast<size_t>(std::atoi(buffer.c_str() + cl + 15)) + 2; // body and its CR LF
        while (buffer.size() < total)
            if (readMore() != 0) {
                ::close(fd);
                return;
            }
        const std::string request = buffer.substr(0, total);
        buffer.erase(0, total);
        int index;
        {
            std::lock_guard lock(m_mutex);
            index = static_cast<int>(m_requests.size());
            m_requests.push_back(request);
            m_changed.notify_all();
        }
        const Reply reply = m_handler(index, request);
        if (reply.silent) {
            while (readMore() == 0) {
            }
            break;
        }
        for (size_t i = 0; i < reply.parts.size(); ++i) {
            if (i == 1 && reply.between)
                reply.between();
            ::send(fd, reply.parts[i].data(), reply.parts[i].size(), MSG_NOSIGNAL);
        }
        if (reply.closeAfter)
            open = false;
    }
    ::close(fd);
}

} // namespace qrtest
