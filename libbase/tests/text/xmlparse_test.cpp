// The text every XML parse goes through: broken UTF-8 replaced, zero padding after it. The
// XML parser is not instrumented, so an over-read it would make past a cut sequence is not
// seen by the sanitizers; the prepared bytes are checked directly instead.

#include "text/xmlparse.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(XmlParserText, BrokenSequencesAreReplacedAndZerosFollow)
{
    const std::string head = std::string("<?xml version=\"1.0\"?><root>") + std::string(20, 'a');
    struct Case
    {
        const char* name;
        std::string tail;
        std::string want;
        size_t repairs;
    };
    const Case cases[] = {
        { "two-byte lead at the end", "\xD0", kFffd, 1 },
        { "three-byte sequence cut after two", "\xE2\x82", kFffd, 1 },
        { "four-byte sequence cut after three", "\xF0\x9F\x98", kFffd, 1 },
        { "four-byte lead alone", "\xF0", kFffd, 1 },
        { "stray continuation byte", "\x80</root>", kFffd + "</root>", 1 },
        { "cut sequence before more text", "\xE2\x82</root>", kFffd + "</root>", 1 },
        { "overlong form", "\xC0\x80", kFffd + kFffd, 2 },
        { "surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd, 3 },
        { "past U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd, 4 },
        { "whole sequences stay", "\xD0\x96\xE2\x82\xAC\xF0\x9F\x98\x80</root>",
          "\xD0\x96\xE2\x82\xAC\xF0\x9F\x98\x80</root>", 0 },
    };
    for (const Case& c : cases) {
        const std::string in = head + c.tail;
        size_t repairs = 99;
        const std::string out = xmlParserText(in.data(), in.size(), &repairs);
        EXPECT_EQ(repairs, c.repairs) << c.name;
        ASSERT_GE(out.size(), kXmlParserPadding) << c.name;
        EXPECT_EQ(out.substr(0, out.size() - kXmlParserPadding), head + c.want) << c.name;
        EXPECT_EQ(out.substr(out.size() - kXmlParserPadding), std::string(kXmlParserPadding, '\0')) << c.name;
    }
}

TEST(XmlParserText, EmptyOrMissingTextIsOnlyPadding)
{
    size_t repairs = 99;
    EXPECT_EQ(xmlParserText(nullptr, 10, &repairs), std::string(kXmlParserPadding, '\0'));
    EXPECT_EQ(repairs, 0u);
    EXPECT_EQ(xmlParserText("x", 0), std::string(kXmlParserPadding, '\0'));
}

} // namespace
