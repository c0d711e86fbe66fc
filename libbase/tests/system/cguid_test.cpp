#include "system/cguid.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Whether `text` is "{xxxxxxxx-xxxx-4xxx-Yxxx-xxxxxxxxxxxx}" with lower-case hexadecimal
// digits x and Y one of 8, 9, a, b: a random (version 4) identifier.
bool hasRandomGuidForm(const std::string& text)
{
    const std::string form = "{xxxxxxxx-xxxx-4xxx-Yxxx-xxxxxxxxxxxx}";
    if (text.size() != form.size())
        return false;
    for (size_t i = 0; i < form.size(); ++i) {
        const char c = text[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        const bool ok = form[i] == 'x' ? hex : form[i] == 'Y' ? (c == '8' || c == '9' || c == 'a' || c == 'b') : c == form[i];
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

TEST(Guid, NewIdentifiersHaveTheBracedLowerCaseForm)
{
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string text = CGuid().guidString().toStdString();
        ASSERT_EQ(text.size(), 38u);
        EXPECT_TRUE(hasRandomGuidForm(text)) << text;
        EXPECT_EQ(text[9], '-');
        EXPECT_EQ(text[24], '-');
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 50u);
    EXPECT_NE(CGuid(), CGuid());
}

TEST(Guid, EqualityTable)
{
    const CGuid g;
    const std::string text = g.guidString().toStdString();
    std::string upper = text;
    for (char& c : upper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    const std::string bare = text.substr(1, 36);

    struct Case {
        CGuid a, b;
        bool equal;
    };
    const Case cases[] = {
        {g, g, true},
        {g, CGuid(CString(text)), true},
        {g, CGuid(CString(upper)), true},
        {g, CGuid(CString(bare)), false},
        {CGuid(CString()), CGuid(CString()), true},
        {CGuid(CString()), g, false},
        {CGuid(CString("no braces")), CGuid(CString("NO BRACES")), true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal) << i;
        EXPECT_EQ(cases[i].a != cases[i].b, !cases[i].equal) << i;
    }

    CGuid copy(CString("x"));
    copy = g;
    EXPECT_EQ(copy.guidString().toStdString(), text);
    EXPECT_EQ(CGuid(CString("Kept As Given")).guidString().toStdString(), "Kept As Given");
}
