// Truncation with an ellipsis and word wrapping, measured with Roboto at 12 points (whole
// pixel advances): each expected result follows from the widths of the pieces.
#include "common/ctextdisplayutils.h"
#include "support/fonttestenv.h"
#include "support/guitestlog.h"

#include <gtest/gtest.h>

namespace {

class TextDisplayUtils : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string why = fonttest::ensureFontEnvironment();
        if (!why.empty())
            GTEST_SKIP() << why;
        font = CFont("Roboto", "Regular", 12);
        ASSERT_TRUE(font.isValid());
    }
    int width(const char* text) const { return font.textSize(text).width(); }

    CFont font;
};

TEST_F(TextDisplayUtils, TruncationTable)
{
    using Mode = CTextDisplayUtils::TruncationMode;
    const int dots = width("....");
    ASSERT_GT(width("ghij"), dots);
    ASSERT_LT(width("efg"), width("defgh"));
    struct Case
    {
        const char* text;
        int width;
        int mode;
        const char* expected;
    };
    const Case cases[] = {
        // Fits: unchanged in every mode, an unknown mode too.
        {"abcdefghij", width("abcdefghij"), Mode::tmEnd, "abcdefghij"},
        {"abcdefghij", width("abcdefghij"), Mode::tmMiddle, "abcdefghij"},
        {"abcdefghij", width("abcdefghij"), 7, "abcdefghij"},
        // End: the shortest tail at least as wide as the excess goes (the excess, the width
        // missing plus four dots, must exceed the four dots for the text not to fit).
        {"abcdefghij", width("abcdefghij") + dots - width("ghij"), Mode::tmEnd, "abcdef..."},
        // Middle: windows around index 5 ("f", "efg", "defgh") grow until one is wide
        // enough; it goes with one more character on each side.
        {"abcdefghij", width("abcdefghij") + dots - width("defgh"), Mode::tmMiddle, "ab...j"},
        // Too short to cut: three characters in the middle mode stay as they are.
        {"abc", 1, Mode::tmMiddle, "abc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CTextDisplayUtils::truncatedTextForWidth(c.text, uint32_t(c.width), font, Mode(c.mode)),
                  CString(c.expected))
            << c.text << " width " << c.width << " mode " << c.mode;

    GuiTestLog log;
    EXPECT_EQ(CTextDisplayUtils::truncatedTextForWidth("ab", 1, font, Mode::tmEnd), CString("ab"));
    EXPECT_TRUE(log.contains("Error truncating string"));
    EXPECT_EQ(CTextDisplayUtils::truncatedTextForWidth("abcdef", 1, font, Mode(5)), CString("abcdef"));
    EXPECT_TRUE(log.contains("Unknown truncation mode"));
}

TEST_F(TextDisplayUtils, WrappingTable)
{
    struct Case
    {
        const char* text;
        int width;
        const char* expected;
    };
    const Case cases[] = {
        {"", 10, ""},
        {"abc", width("abc"), "abc"},
        {"a\nb", 1000, "a\nb"},
        {"ab\n", 1000, "ab\n"},
        // Breaks drop the break character.
        {"aaa bbb", width("aaa b"), "aaa\nbbb"},
        {"one-two", width("one-t"), "one\ntwo"},
        // A word wider than the width is cut between characters.
        {"abcdefgh", width("abc"), "abc\ndef\ngh"},
        // Carriage returns stay and take no width.
        {"ab\rcd", width("abcd"), "ab\rcd"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CTextDisplayUtils::wrappedText(c.text, c.width, font), CString(c.expected))
            << "'" << c.text << "' width " << c.width;
}

} // namespace
