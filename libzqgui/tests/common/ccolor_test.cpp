// Colours: the "r;g;b;a" text both ways, equality within 1e-5, grey scale, predefined values.
#include "common/ccolor.h"
#include "support/guitestlog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {
std::string str(const CString& s) { return s.data() ? std::string(s.data(), s.dataSize()) : std::string(); }
} // namespace

TEST(CColorf, TextFormTrimsZerosAndKeepsSixDecimals)
{
    struct Case {
        CColorf color;
        const char* text;
    };
    const Case cases[] = {
        {CColorf::white(), "1;1;1;1"},
        {CColorf(0.5f, 0.2f, 0.0f, 1.0f), "0.5;0.2;0;1"},
        {CColorf(1.0f / 3.0f, 0.0f, 0.0f, 0.0f), "0.333333;0;0;0"},
        {CColorf(-0.25f, 2.0f, 0.0f, 1.0f), "-0.25;2;0;1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(str(c.color.toString()), c.text);
        EXPECT_EQ(CColorf::fromString(c.text), c.color) << c.text;
    }
}

TEST(CColorf, MalformedTextReportsAndGivesTransparentBlack)
{
    for (const char* text : {"1;0;0", "1;0;0;1;", "", "1;0;0;1;0"}) {
        GuiTestLog log;
        const CColorf c = CColorf::fromString(text);
        EXPECT_TRUE(c.isNull()) << text;
        EXPECT_TRUE(log.contains("parts.size() == 4")) << text;
    }
}

TEST(CColorf, EqualityAndGreyScale)
{
    EXPECT_EQ(CColorf(0.1f, 0.2f, 0.3f, 1.0f), CColorf(0.100005f, 0.2f, 0.3f, 1.0f));
    EXPECT_NE(CColorf(0.1f, 0.2f, 0.3f, 1.0f), CColorf(0.10002f, 0.2f, 0.3f, 1.0f));
    EXPECT_NE(CColorf(NAN, 0.0f, 0.0f, 0.0f), CColorf(NAN, 0.0f, 0.0f, 0.0f));
    EXPECT_FALSE(CColorf(0.0f, 0.0f, 0.0f, 1.0f).isNull());
    const CColorf grey = CColorf(0.0f, 1.0f, 0.0f, 0.5f).toGrayScale();
    EXPECT_FLOAT_EQ(grey.r, 0.7152f);
    EXPECT_FLOAT_EQ(grey.b, 0.7152f);
    EXPECT_FLOAT_EQ(grey.a, 0.5f);
    EXPECT_EQ(CColorf::red(), CColorf(1, 0, 0, 1));
    EXPECT_EQ(&CColorf::blue(), &CColorf::blue());
    EXPECT_EQ(CColorf::green(), CColorf(0, 1, 0, 1));
}
