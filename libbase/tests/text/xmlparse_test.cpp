// The text every XML parse goes through: broken UTF-8 replaced, zero padding after it. The
// XML parser is not instrumented, so an over-read it would make past a cut sequence is not
// seen by the sanitizers; the prepared bytes are checked directly instead.

#include "support/capturinglog.h"
#include "text/xmlparse.h"

#include <tinyxml.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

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

namespace {

// How deep the parser's tree goes, walked without recursion.
size_t treeDepth(const TiXmlNode* root)
{
    size_t deepest = 0;
    std::vector<std::pair<const TiXmlNode*, size_t>> open{{root, 0}};
    while (!open.empty()) {
        const auto [node, depth] = open.back();
        open.pop_back();
        for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
            const size_t childDepth = child->ToElement() ? depth + 1 : depth;
            deepest = std::max(deepest, childDepth);
            open.emplace_back(child, childDepth);
        }
    }
    return deepest;
}

} // namespace

TEST(XmlOutline, DepthAndElementsAsTheParserReadsThem)
{
    struct Case
    {
        const char* name;
        std::string text;
        size_t depth, elements;
    };
    const Case cases[] = {
        {"flat", "<a/><b></b>", 1, 2},
        {"nested", "<a><b><c/></b></a>", 3, 3},
        {"tags inside a comment", "<a><!-- <b><c><d> --></a>", 1, 1},
        {"tags inside CDATA", "<a><![CDATA[<b><c>]]></a>", 1, 1},
        {"a quoted '>' and a quoted '/>'", "<a x=\">\"><b y='/>'><c/></b></a>", 3, 3},
        {"a quote outside a value does not hide what follows", "<a b=x\"y><c><d>\"</d></c></a>", 3, 3},
        {"declaration and instruction", "<?xml version=\"1.0\"?><?pi <x> ?><a><b/></a>", 2, 2},
        {"end tags at the top do not lower the count", "</x></x><a><b></b></a>", 2, 2},
        {"stops at a zero byte", std::string("<a><b>\0<c><d>", 10), 2, 2},
    };
    for (const Case& c : cases) {
        const XmlOutline outline = scanXmlOutline(c.text.data(), c.text.size());
        EXPECT_EQ(outline.depth, c.depth) << c.name;
        EXPECT_EQ(outline.elements, c.elements) << c.name;
    }
}

TEST(XmlOutline, NeverReadsLessNestingThanTheParserBuilds)
{
    // Random texts from the pieces that change how the parser reads: whatever the parser
    // builds of them, the scan counted at least as deep.
    const char* const pieces[] = {"<a>", "</a>", "<b/>", "<c x='>'>", "<d y=\"/>\">", "<!-- <e> -->", "<![CDATA[<f>]]>",
                                  "\"", "'", "=", ">", "/", "<?p <g> ?>", "<!x <h>>", "text", " ", "<i z=q\"r>"};
    std::mt19937 random(71);
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int count = 1 + int(random() % 40);
        for (int i = 0; i < count; ++i)
            text += pieces[pick(random)];
        TiXmlDocument document;
        document.Parse(xmlParserText(text.data(), text.size()).c_str(), nullptr, TIXML_ENCODING_UTF8);
        const XmlOutline outline = scanXmlOutline(text.data(), text.size());
        ASSERT_GE(outline.depth, treeDepth(&document)) << text;
    }
}

TEST(XmlOutline, TextNestedPastTheBoundIsNotParsed)
{
    CapturingLog log;
    struct Case
    {
        size_t depth;
        bool parsed;
    };
    for (const Case c : {Case{kMaxXmlNesting, true}, Case{kMaxXmlNesting + 1, false}, Case{60000, false}}) {
        std::string text;
        for (size_t i = 0; i < c.depth; ++i)
            text += "<n>";
        for (size_t i = 0; i < c.depth; ++i)
            text += "</n>";
        TiXmlDocument document;
        XmlOutline outline;
        parseXmlText(document, text.data(), text.size(), &outline);
        EXPECT_EQ(outline.depth, c.depth);
        EXPECT_EQ(!document.Error(), c.parsed) << c.depth;
        EXPECT_EQ(document.FirstChild() != nullptr, c.parsed) << c.depth;
    }
    EXPECT_EQ(log.count("more than 256"), 2u);
}
