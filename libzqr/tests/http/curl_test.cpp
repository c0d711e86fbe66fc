#include "http/curl.h"

#include <gtest/gtest.h>

namespace {

struct SplitCase
{
    const char* url;
    const char* protocol;
    const char* host;
    const char* location;
};

TEST(CUrl, SplitsProtocolHostAndLocation)
{
    const SplitCase cases[] = {
        { "p://h/changes.xml", "p", "h", "/changes.xml" },
        { "h/a", "", "h", "/a" },
        { "p://h", "p", "h", "" },
        { "p://", "p", "", "" },
        { "://h/x", "", "h", "/x" },
        { "h/q?u=p://x", "h/q?u=p", "x", "" },
        { "p://h:8080/x", "p", "h:8080", "/x" },
        { "p://h/a/b.xml?v=2#top", "p", "h", "/a/b.xml?v=2#top" },
        { "/", "", "", "/" },
        { "http://\xc3\xa9t\xc3\xa9/\xe2\x82\xac", "http", "\xc3\xa9t\xc3\xa9", "/\xe2\x82\xac" },
    };
    for (const SplitCase& c : cases) {
        const CUrl url { CString(c.url) };
        EXPECT_EQ(url.protocol(), CString(c.protocol)) << c.url;
        EXPECT_EQ(url.hostName(), CString(c.host)) << c.url;
        EXPECT_EQ(url.locationWithinHost(), CString(c.location)) << c.url;
        EXPECT_EQ(url.fullUrl(), CString(c.url));
        EXPECT_FALSE(url.isEmpty());
    }
}

TEST(CUrl, EmptyAndReplacedUrls)
{
    CUrl url { CString() };
    EXPECT_TRUE(url.isEmpty());
    EXPECT_TRUE(url.hostName().isEmpty());
    url.setUrl(CString("p://h/x"));
    url.setUrl(CString("h2"));
    EXPECT_EQ(url.protocol(), CString());
    EXPECT_EQ(url.hostName(), CString("h2"));
    EXPECT_EQ(url.locationWithinHost(), CString());
    EXPECT_EQ(url.fullUrl(), CString("h2"));
}

// Expected texts were produced once with Python: urllib.parse.quote_plus(text,
// safe="!*'()") with its escapes turned to lower case, which is the form encoder here.
TEST(CUrl, UriEncodeMatchesPythonQuote)
{
    const std::pair<const char*, const char*> cases[] = {
        { "", "" },
        { "abcXYZ019", "abcXYZ019" },
        { "a b&c=d/e", "a+b%26c%3dd%2fe" },
        { "A-Z_0.9!~*'()", "A-Z_0.9!~*'()" },
        { "\t\n", "%09%0a" },
        { "100%", "100%25" },
        { "\xc3\xbc", "%c3%bc" },
        { "\xc3\xa9t\xc3\xa9", "%c3%a9t%c3%a9" },
        { "\xe2\x82\xac" "5", "%e2%82%ac5" },
        { "\xf0\x9f\x98\x80", "%f0%9f%98%80" },
        { "x+y", "x%2by" },
        { "a?b#c;d:e@f", "a%3fb%23c%3bd%3ae%40f" },
        { "[]{}<>\"\\|^`$,", "%5b%5d%7b%7d%3c%3e%22%5c%7c%5e%60%24%2c" },
        { "\x7f\x01", "%7f%01" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(CUrl::uriEncode(CString(in)), CString(out)) << in;
}

} // namespace
