#include "http/chttpanswerparser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Result = CHttpAnswerParser::Result;

std::string bodyOf(const CHttpAnswerParser::Answer& a)
{
    return std::string(static_cast<const char*>(a.body.getData()), a.body.getSize());
}

struct Outcome
{
    std::vector<int> codes;
    std::vector<std::string> bodies;
    bool error = false;
};

// Feeds the stream in pieces of `step` bytes (0 = whole), then reports the close.
Outcome run(const std::string& stream, size_t step, bool close)
{
    CHttpAnswerParser parser;
    Outcome out;
    CHttpAnswerParser::Answer answer;
    auto drain = [&](Result r) {
        while (r == Result::Complete) {
            out.codes.push_back(answer.code);
            out.bodies.push_back(bodyOf(answer));
            r = parser.next(answer);
        }
        if (r == Result::Error)
            out.error = true;
    };
    const size_t n = step ? step : stream.size();
    for (size_t pos = 0; pos < stream.size() && !out.error; pos += n) {
        parser.feed(stream.data() + pos, std::min(n, stream.size() - pos));
        drain(parser.next(answer));
    }
    if (close && !out.error)
        drain(parser.finish(answer));
    return out;
}

struct Case
{
    const char* name;
    std::string stream;
    bool close;
    std::vector<int> codes;
    std::vector<std::string> bodies;
    bool error;
};

TEST(CHttpAnswerParser, GoldenStreamsInAnySplit)
{
    const Case cases[] = {
        { "length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, { 200 }, { "hello" }, false },
        { "lower-case length", "HTTP/1.1 200 OK\r\ncontent-length: 3\r\n\r\nabc", false, { 200 }, { "abc" }, false },
        { "zero length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, { 200 }, { "" }, false },
        { "chunked",
          "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5;x=y\r\npedia\r\n0\r\nT: 1\r\n\r\n",
          false, { 200 }, { "Wikipedia" }, false },
        { "chunked upper-case hex", "HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n",
          false, { 200 }, { "0123456789" }, false },
        { "until close", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nbody to the end", true, { 200 }, { "body to the end" },
          false },
        { "until close without close", "HTTP/1.0 200 OK\r\n\r\nbody", false, {}, {}, false },
        { "two pipelined", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\naHTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nbc",
          false, { 200, 404 }, { "a", "bc" }, false },
        { "leading blank line", "\r\nHTTP/1.1 204 No Content\r\n\r\n", false, { 204 }, { "" }, false },
        { "interim answer", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false,
          { 200 }, { "ok" }, false },
        { "negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", false, {}, {}, true },
        { "huge length", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", false, {}, {}, true },
        { "conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", false, {}, {},
          true },
        { "bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, {}, {}, true },
        { "huge chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffff\r\n", false, {}, {}, true },
        { "closed inside body", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", true, {}, {}, true },
        { "bad status", "HTTP/1.1 OK\r\n\r\n", false, {}, {}, true },
    };
    for (const Case& c : cases) {
        for (size_t step : { size_t(0), size_t(1), size_t(7) }) {
            const Outcome o = run(c.stream, step, c.close);
            EXPECT_EQ(o.codes, c.codes) << c.name << " step " << step;
            EXPECT_EQ(o.bodies, c.bodies) << c.name << " step " << step;
            EXPECT_EQ(o.error, c.error) << c.name << " step " << step;
        }
    }
}

TEST(CHttpAnswerParser, StatusLineAndReason)
{
    CHttpAnswerParser parser;
    const std::string s = "HTTP/1.0  404   Not  Found \r\nContent-Length: 0\r\n\r\n";
    parser.feed(s.data(), s.size());
    CHttpAnswerParser::Answer a;
    ASSERT_EQ(parser.next(a), Result::Complete);
    EXPECT_EQ(a.code, 404);
    EXPECT_EQ(a.reason, CString("Not  Found"));
    EXPECT_TRUE(parser.idle());
}

TEST(CHttpAnswerParser, HeaderSplitBeforeItsLastLineFeedWaits)
{
    CHttpAnswerParser parser;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r";
    parser.feed(head.data(), head.size());
    CHttpAnswerParser::Answer a;
    EXPECT_EQ(parser.next(a), Result::NeedMore);
    parser.feed("\nxy", 3);
    ASSERT_EQ(parser.next(a), Result::Complete);
    EXPECT_EQ(bodyOf(a), "xy");
}

TEST(CHttpAnswerParser, TellsWhetherTheServerKeepsTheConnection)
{
    struct Persistence
    {
        const char* stream;
        bool keepAlive;
    };
    const Persistence cases[] = {
        { "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true },
        { "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", false },
        { "HTTP/1.1 200 OK\r\nconnection:  Close\r\nContent-Length: 0\r\n\r\n", false },
        { "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", false },
        { "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n", true },
        { "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", false },
    };
    for (const Persistence& c : cases) {
        CHttpAnswerParser parser;
        parser.feed(c.stream, std::string(c.stream).size());
        CHttpAnswerParser::Answer a;
        ASSERT_EQ(parser.next(a), Result::Complete) << c.stream;
        EXPECT_EQ(a.keepAlive, c.keepAlive) << c.stream;
    }
    // A body that runs to the close leaves nothing to keep.
    CHttpAnswerParser parser;
    const std::string untilClose = "HTTP/1.1 200 OK\r\n\r\nrest";
    parser.feed(untilClose.data(), untilClose.size());
    CHttpAnswerParser::Answer a;
    EXPECT_EQ(parser.next(a), Result::NeedMore);
    ASSERT_EQ(parser.finish(a), Result::Complete);
    EXPECT_FALSE(a.keepAlive);
}

TEST(CHttpAnswerParser, EndlessHeaderIsRefused)
{
    CHttpAnswerParser parser;
    const std::string start = "HTTP/1.1 200 OK\r\n";
    parser.feed(start.data(), start.size());
    const std::string line = "X-Filler: " + std::string(1000, 'a') + "\r\n";
    CHttpAnswerParser::Answer a;
    Result r = Result::NeedMore;
    for (int i = 0; i < 100 && r == Result::NeedMore; ++i) {
        parser.feed(line.data(), line.size());
        r = parser.next(a);
    }
    EXPECT_EQ(r, Result::Error);
}

} // namespace
