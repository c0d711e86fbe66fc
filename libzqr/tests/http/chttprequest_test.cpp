#include "http/chttprequest.h"

#include "core/zqerrors.h"
#include "core/zqvariant.h"
#include "socket/csocketname.h"
#include "support/httpserver.h"
#include "support/loopback.h"
#include "qrtestpaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <unistd.h>

namespace {

using qrtest::Gate;
using qrtest::ScriptedHttpServer;
using Reply = ScriptedHttpServer::Reply;

std::string answerText(const CHttpRequest& r)
{
    const CByteArray a = r.answerData();
    return std::string(static_cast<const char*>(a.getData()), a.getSize());
}

CUrl localUrl(const char* path)
{
    return CUrl(CString("http://127.0.0.1") + CString(path));
}

Reply fixed(std::string text)
{
    Reply r;
    r.parts.push_back(std::move(text));
    return r;
}

TEST(CHttpRequest, GetSendsExactRequestAndReadsLengthFramedAnswer)
{
    ScriptedHttpServer server([](int, const std::string&) {
        return fixed("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    });
    CHttpRequest request(localUrl("/c.xml"));
    ASSERT_EQ(request.get(true, server.port(), 3000), ZQ_OK);
    EXPECT_EQ(request.httpErrorCode(), 200);
    EXPECT_EQ(request.httpErrorString(), CString("OK"));
    EXPECT_EQ(answerText(request), "hello");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0],
              "GET /c.xml HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n");
    EXPECT_EQ(request.close(), ZQ_OK);
    EXPECT_EQ(request.close(), ZQ_ERR_STATE);
}

TEST(CHttpRequest, PostSendsBodyAsGivenWithItsByteLength)
{
    ScriptedHttpServer server([](int, const std::string&) {
        return fixed("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
    });
    CHttpRequest request(localUrl("/form"));
    EXPECT_EQ(request.post(true, server.port(), 3000), ZQ_ERR_PRECONDITION); // no content type
    request.setContentType(CString("application/x-www-form-urlencoded"));
    EXPECT_EQ(request.post(true, server.port(), 3000), ZQ_ERR_PRECONDITION); // no parameters
    request.addParameter(CString("a"), ZQVariant(1));
    request.addParameter(CString("b"), ZQVariant(CString("x y %2f \xc3\xa9")));
    ASSERT_EQ(request.post(true, server.port(), 3000), ZQ_OK);
    EXPECT_EQ(request.httpErrorCode(), 201);
    const std::string body = "a=1&b=x y %2f \xc3\xa9";
    EXPECT_EQ(server.requests().at(0), "POST /form HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port())
                                           + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                                           + std::to_string(body.size()) + "\r\n\r\n" + body + "\r\n");
}

TEST(CHttpRequest, AnswerFramingsOverRealConnections)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> parts;
        bool closeAfter;
        int result;
        int code;
        std::string body;
        size_t limit = 0; // a caller's answer limit; 0 keeps the default
    };
    const std::string big(40, 'x');
    const Case cases[] = {
        { "chunked", { "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", "2\r\nde\r\n0\r\n\r\n" },
          false, ZQ_OK, 200, "abcde" },
        { "lower-case names", { "HTTP/1.1 200 OK\r\ncontent-length: 4\r\n\r\n", "data" }, false, ZQ_OK, 200, "data" },
        { "body to the close", { "HTTP/1.0 200 OK\r\n\r\nuntil", " closed" }, true, ZQ_OK, 200, "until closed" },
        { "not found", { "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno" }, false, ZQ_OK, 404, "no" },
        { "closes early", { "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc" }, true, ZQ_ERR_FAILED, 0, "" },
        { "closes without answer", {}, true, ZQ_ERR_FAILED, 0, "" },
        { "negative length", { "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n" }, false, ZQ_ERR_FAILED, 0, "" },
        { "huge length", { "HTTP/1.1 200 OK\r\nContent-Length: 4294967296000\r\n\r\n" }, false, ZQ_ERR_FAILED, 0, "" },
        // A caller that expects small answers refuses larger ones however they are framed.
        { "length over limit", { "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n" + big }, false, ZQ_ERR_FAILED, 0, "",
          32 },
        { "chunks over limit",
          { "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n14\r\n" + big.substr(0, 20) + "\r\n",
            "14\r\n" + big.substr(0, 20) + "\r\n0\r\n\r\n" },
          false, ZQ_ERR_FAILED, 0, "", 32 },
        { "until close over limit", { "HTTP/1.0 200 OK\r\n\r\n" + big }, true, ZQ_ERR_FAILED, 0, "", 32 },
        { "at the limit", { "HTTP/1.1 200 OK\r\nContent-Length: 32\r\n\r\n" + big.substr(0, 32) }, false, ZQ_OK, 200,
          big.substr(0, 32), 32 },
    };
    for (const Case& c : cases) {
        ScriptedHttpServer server([&](int, const std::string&) {
            Reply r;
            r.parts = c.parts;
            r.closeAfter = c.closeAfter;
            return r;
        });
        CHttpRequest request(localUrl("/x"));
        if (c.limit)
            request.setMaxAnswerSize(c.limit);
        EXPECT_EQ(request.get(true, server.port(), 5000), c.result) << c.name;
        if (c.result == ZQ_OK) {
            EXPECT_EQ(request.httpErrorCode(), c.code) << c.name;
            EXPECT_EQ(answerText(request), c.body) << c.name;
        }
    }
}

TEST(CHttpRequest, KeepAliveServesSeveralRequestsOnOneConnection)
{
    ScriptedHttpServer server([](int index, const std::string&) {
        const std::string body = "answer" + std::to_string(index);
        return fixed("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    });
    CHttpRequest request(localUrl("/k"));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(request.get(true, server.port(), 3000), ZQ_OK);
        EXPECT_EQ(answerText(request), "answer" + std::to_string(i));
    }
    EXPECT_EQ(server.connections(), 1);
}

TEST(CHttpRequest, SlowAnswerCompletesOnlyWhenWhole)
{
    Gate gate;
    std::promise<void> firstPartSent;
    ScriptedHttpServer server([&](int, const std::string&) {
        Reply r;
        r.parts = { "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nab", "cdef" };
        r.between = [&] {
            firstPartSent.set_value();
            gate.wait();
        };
        return r;
    });
    CHttpRequest request(localUrl("/slow"));
    auto result = std::async(std::launch::async, [&] { return request.get(true, server.port(), 10000); });
    ASSERT_EQ(firstPartSent.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(result.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    gate.open();
    EXPECT_EQ(result.get(), ZQ_OK);
    EXPECT_EQ(answerText(request), "abcdef");
}

TEST(CHttpRequest, SilentServerTimesOut)
{
    ScriptedHttpServer server([](int, const std::string&) {
        Reply r;
        r.silent = true;
        return r;
    });
    CHttpRequest request(localUrl("/silent"));
    // A request that ignored its limit would wait for the silent server for ever; the bound
    // only catches that. That a request waits out a slow answer within its limit is shown
    // by the slow server's test, on the server's events rather than on the clock.
    auto result = std::async(std::launch::async, [&] { return request.get(true, server.port(), 300); });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(result.get(), ZQ_ERR_TIMEOUT);
}

TEST(CHttpRequest, LateAnswerIsNeverTakenForTheNextRequest)
{
    Gate gate;
    ScriptedHttpServer server([&](int index, const std::string&) {
        Reply r;
        if (index == 0) {
            // The first answer comes only after the client has given up on it.
            r.parts = { "", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstale" };
            r.between = [&] { gate.wait(); };
        } else {
            r.parts = { "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfresh" };
        }
        return r;
    });
    CHttpRequest request(localUrl("/late"));
    EXPECT_EQ(request.get(true, server.port(), 200), ZQ_ERR_TIMEOUT);
    auto second = std::async(std::launch::async, [&] { return request.get(true, server.port(), 5000); });
    gate.open();
    ASSERT_EQ(second.get(), ZQ_OK);
    EXPECT_EQ(answerText(request), "fresh");
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(CHttpRequest, RefusalsAndPreconditions)
{
    CHttpRequest empty { CUrl(CString()) };
    EXPECT_EQ(empty.get(true, 80, 100), ZQ_ERR_PRECONDITION);
    CHttpRequest refused(localUrl("/x"));
    EXPECT_NE(refused.get(true, qrtest::unusedPort(), 100), ZQ_OK);
    EXPECT_TRUE(refused.closed());
    CHttpRequest injected { CUrl(CString("http://127.0.0.1/a\r\nX-Evil: 1")) };
    EXPECT_EQ(injected.get(true, 80, 100), ZQ_ERR_ARGUMENT);
}

// Python's own HTTP server: a third-party implementation of the protocol.
class PythonHttpServer
{
public:
    // protocol "HTTP/1.0" makes the server close the connection after every answer.
    explicit PythonHttpServer(const std::string& folder, const std::string& protocol = "HTTP/1.1")
    {
        const std::string script =
            "import functools,http.server,os,sys\n"
            "class H(http.server.SimpleHTTPRequestHandler):\n"
            "    protocol_version='" + protocol + "'\n"
            "    def log_message(self,*a): pass\n"
            "s=http.server.ThreadingHTTPServer(('127.0.0.1',0),functools.partial(H,directory=sys.argv[1]))\n"
            "print(os.getpid(),s.server_address[1],flush=True)\n"
            "s.serve_forever()\n";
        const std::string command = "python3 -c \"" + script + "\" '" + folder + "'";
        m_pipe = ::popen(command.c_str(), "r");
        if (m_pipe && std::fscanf(m_pipe, "%d %hu", &m_pid, &m_port) != 2)
            m_port = 0;
    }
    ~PythonHttpServer()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGTERM);
        if (m_pipe)
            ::pclose(m_pipe);
    }
    unsigned short port() const { return m_port; }

private:
    FILE* m_pipe = nullptr;
    int m_pid = 0;
    unsigned short m_port = 0;
};

TEST(CHttpRequest, PythonServerKeepAliveAndNotFound)
{
    const std::string folder = testpaths::makeTempFolder("qrhttp");
    ASSERT_FALSE(folder.empty());
    const std::string content(20000, 'z');
    std::ofstream(std::string(folder) + "/changes.xml") << content;
    PythonHttpServer server(folder);
    if (server.port() == 0)
        GTEST_SKIP() << "python3 http.server did not start";
    CHttpRequest request(localUrl("/changes.xml"));
    ASSERT_EQ(request.get(true, server.port(), 5000), ZQ_OK);
    EXPECT_EQ(request.httpErrorCode(), 200);
    EXPECT_EQ(answerText(request), content);
    ASSERT_EQ(request.get(true, server.port(), 5000), ZQ_OK);
    EXPECT_EQ(answerText(request), content);
    request.close();

    CHttpRequest missing(localUrl("/missing.xml"));
    ASSERT_EQ(missing.get(true, server.port(), 5000), ZQ_OK);
    EXPECT_EQ(missing.httpErrorCode(), 404);
    std::remove((std::string(folder) + "/changes.xml").c_str());
    ::rmdir(folder.c_str());
}


TEST(CHttpRequest, ReusedAfterTheServerClosesEveryConnection)
{
    // Each server closes the connection after every answer, saying so or not.
    struct Case
    {
        const char* name;
        const char* head;
    };
    const Case cases[] = {
        { "HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: " },
        { "Connection: close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " },
        { "silent close", "HTTP/1.1 200 OK\r\nContent-Length: " },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server([&](int index, const std::string&) {
            const std::string body = "answer" + std::to_string(index);
            Reply r = fixed(c.head + std::to_string(body.size()) + "\r\n\r\n" + body);
            r.closeAfter = true;
            return r;
        });
        CHttpRequest request(localUrl("/again"));
        for (int i = 0; i < 30; ++i) {
            ASSERT_EQ(request.get(true, server.port(), 5000), ZQ_OK) << i;
            EXPECT_EQ(request.httpErrorCode(), 200);
            EXPECT_EQ(answerText(request), "answer" + std::to_string(i));
        }
        EXPECT_EQ(server.requests().size(), 30u);
    }

    const std::string folder = testpaths::makeTempFolder("qrhttp");
    ASSERT_FALSE(folder.empty());
    std::ofstream(folder + "/object.txt") << "the object";
    {
        PythonHttpServer python(folder, "HTTP/1.0");
        if (python.port() == 0) {
            std::remove((std::string(folder) + "/object.txt").c_str());
            ::rmdir(folder.c_str());
            GTEST_SKIP() << "python3 http.server did not start";
        }
        CHttpRequest request(localUrl("/object.txt"));
        for (int i = 0; i < 30; ++i) {
            ASSERT_EQ(request.get(true, python.port(), 5000), ZQ_OK) << i;
            EXPECT_EQ(request.httpErrorCode(), 200);
            EXPECT_EQ(answerText(request), "the object");
        }
    }
    std::remove((std::string(folder) + "/object.txt").c_str());
    ::rmdir(folder.c_str());
}
} // namespace

namespace {

// Caller and request thread hand over many answers on one connection; run under
// ThreadSanitizer as well.
TEST(CHttpRequestStress, ManyAnswersOnOneConnection)
{
    ScriptedHttpServer server([](int index, const std::string&) {
        const std::string body(static_cast<size_t>(index % 50) * 100, static_cast<char>('a' + index % 26));
        Reply r;
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        // Split inside the header and inside the body.
        r.parts = { head.substr(0, 10), head.substr(10) + body.substr(0, body.size() / 2), body.substr(body.size() / 2) };
        return r;
    });
    CHttpRequest request(localUrl("/s"));
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(request.get(true, server.port(), 5000), ZQ_OK) << i;
        ASSERT_EQ(answerText(request), std::string(static_cast<size_t>(i % 50) * 100, static_cast<char>('a' + i % 26)));
    }
}

} // namespace
