#include <gtest/gtest.h>

#include "core/cbytearray.h"
#include "support/logcapture.h"
#include "text/cstring.h"

TEST(CString, BasicsSmoke)
{
    LogCapture log;
    CString s("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(s.length(), 4u);
    EXPECT_EQ(s.dataSize(), 10u);
    EXPECT_EQ(s.at(3).characterCode(), 0x1F600u);
    EXPECT_EQ(s.at(4).characterCode(), 0u);
    ASSERT_EQ(log.assertions().size(), 1u);
    EXPECT_NE(log.assertions()[0].find("i < length()"), std::string::npos);
}
