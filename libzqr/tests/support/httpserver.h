#pragma once
// A scripted HTTP peer on 127.0.0.1 for client tests: it reads each request whole and
// answers with the bytes its handler returns, in pieces, optionally waiting on a gate
// between pieces, closing, or never answering.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qrtest {

class ScriptedHttpServer
{
public:
    struct Reply
    {
        std::vector<std::string> parts; // sent one after another
        // Called on the server thread after the first part; returns when the rest may go.
        std::function<void()> between;
        bool closeAfter = false; // close the connection after the reply
        bool silent = false;     // send nothing and keep the connection open
    };
    // index counts the requests over all connections, from 0.
    using Handler = std::function<Reply(int index, const std::string& request)>;

    explicit ScriptedHttpServer(Handler handler);
    // Listens on the given IPv4 address and port (0: a free one) instead.
    ScriptedHttpServer(Handler handler, const char* address, unsigned short port);
    ~ScriptedHttpServer();

    unsigned short port() const { return m_port; }
    std::vector<std::string> requests() const;
    int connections() const { return m_connections; }
    // Waits until n requests have been read (false after timeoutMs).
    bool waitForRequests(int n, int timeoutMs);

private:
    void acceptLoop();
    void serve(int fd);

    Handler m_handler;
    int m_listenFd = -1;
    unsigned short m_port = 0;
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_connections { 0 };
    std::thread m_acceptThread;
    std::vector<std::thread> m_workers;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_requests;
};

// A gate that a server thread waits on until the test opens it.
class Gate
{
public:
    void open();
    void wait();

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

} // namespace qrtest
