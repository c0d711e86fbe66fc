#include "text/textutils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/capturinglog.h"

namespace {

std::vector<uint32_t> readAll(const std::string& bytes)
{
    std::vector<uint32_t> codes;
    for (CUtf8Reader reader((CString(bytes))); !reader.isEnd(); reader.next())
        codes.push_back(reader.character());
    return codes;
}

TEST(Utf8Reader, WalksCodePoints)
{
    EXPECT_TRUE(CUtf8Reader(CString()).isEnd());
    EXPECT_EQ(readAll("a\xC3\xA9\xF0\x9F\x98\x80"), (std::vector<uint32_t> {0x61, 0xE9, 0x1F600}));
    EXPECT_EQ(readAll("\x80"), (std::vector<uint32_t> {0xFFFFFFFF}));
    // A sequence cut short by the end decodes as invalid and the walk still ends.
    EXPECT_EQ(readAll("x\xE2\x82"), (std::vector<uint32_t> {'x', 0xFFFFFFFF}));
    EXPECT_EQ(readAll("\xFF" "b"), (std::vector<uint32_t> {0xFFFFFFFF, 'b'}));
}

TEST(Utf8Reader, KeepsItsOwnCopyAlive)
{
    CString text("\xD0\x96z");
    CUtf8Reader reader(text);
    text = CString("something else entirely");
    EXPECT_EQ(reader.character(), 0x416u);
    reader.next();
    EXPECT_EQ(reader.character(), uint32_t('z'));
    reader.next();
    EXPECT_TRUE(reader.isEnd());
}

float unitWidth(uint32_t)
{
    return 1.0f;
}

// Wide glyphs (code points above 0x2E80, as CJK) count 2, everything else 1.
float cjkWidth(uint32_t c)
{
    return c >= 0x2E80 ? 2.0f : 1.0f;
}

struct WrapCase
{
    const char* text;
    int width;
    const char* expected;
};

TEST(TextWrapper, BreaksAtBreakCharactersAndCutsOtherwise)
{
    const WrapCase cases[] = {
        {"", 5, ""},
        {"aaaa bbbb", 5, "aaaa\nbbbb"},       // the space is dropped
        {"aaaaaaa", 5, "aaaaa\naa"},          // no break character: cut where it no longer fits
        {"aaaaa", 5, "aaaaa"},                // equality fits
        {"aaaa bbbb", 4, "aaaa\n bbb\nb"},    // the space arrived when the line was full
        {"ab-cdefg", 5, "ab\ncdefg"},         // a break at '-' loses the '-'
        {"a(b c", 4, "a(b\nc"},               // the last break character wins
        {"ab\ncd", 10, "ab\ncd"},
        {"\n\nx\n", 10, "\n\nx\n"},           // a line feed always ends a line, an empty one too
        {"ab\r\ncd", 2, "ab\r\ncd"},          // a carriage return adds no width
        {"one two three four", 9, "one two\nthree\nfour"},
    };
    const CTextWrapper wrapper(unitWidth);
    for (const WrapCase& c : cases)
        EXPECT_EQ(wrapper.wrappedText(CString(c.text), c.width).toStdString(), c.expected)
            << "text '" << c.text << "' width " << c.width;
}

TEST(TextWrapper, MultiByteText)
{
    const WrapCase cases[] = {
        // Three CJK characters of width 2 with a limit of 4: two per line.
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 4, "\xE6\x97\xA5\xE6\x9C\xAC\n\xE8\xAA\x9E"},
        // Accented Latin breaks at its space like ASCII.
        {"caf\xC3\xA9 cr\xC3\xA8me", 5, "caf\xC3\xA9\ncr\xC3\xA8me"},
        // A mixed line: "ab" then a wide character that does not fit after a break char.
        {"ab \xE4\xB8\xAD\xE4\xB8\xAD", 4, "ab\n\xE4\xB8\xAD\xE4\xB8\xAD"},
        // Undecodable bytes are kept as they were.
        {"\xFF\xFF\xFF", 3, "\xFF\n\xFF\n\xFF"},
    };
    const CTextWrapper wrapper(cjkWidth);
    for (const WrapCase& c : cases)
        EXPECT_EQ(wrapper.wrappedText(CString(c.text), c.width).toStdString(), c.expected) << "width " << c.width;
}

TEST(TextWrapper, WideCharacterStandsAlone)
{
    const CTextWrapper wrapper([](uint32_t c) { return c == 'W' ? 10.0f : 1.0f; });
    EXPECT_EQ(wrapper.wrappedText(CString("W"), 5).toStdString(), "W");
    EXPECT_EQ(wrapper.wrappedText(CString("aWb"), 5).toStdString(), "a\nW\nb");
}

TEST(TextWrapper, WidthFunctionChoiceAndAbsence)
{
    int calls = 0;
    const CTextWrapper wrapper([&](uint32_t) {
        ++calls;
        return 1.0f;
    });
    // The argument function wins over the stored one.
    EXPECT_EQ(wrapper.wrappedText(CString("ab cd"), 3, [](uint32_t) { return 2.0f; }).toStdString(),
              "a\nb\n \nc\nd");
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(wrapper.wrappedText(CString("ab\r\ncd"), 3).toStdString(), "ab\r\ncd");
    EXPECT_EQ(calls, 4); // once per character other than line feeds and carriage returns

    CapturingLog log;
    const CTextWrapper none;
    EXPECT_EQ(none.wrappedText(CString("\n\n"), 3).toStdString(), "\n\n"); // nothing needs a width
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(none.wrappedText(CString("abc def"), 3).toStdString(), "abc def");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("no width function"), std::string::npos);
}

} // namespace
