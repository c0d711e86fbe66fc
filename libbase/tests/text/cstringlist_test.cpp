#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/logcapture.h"
#include "text/cstringlist.h"

namespace {
std::vector<std::string> items(const CStringList& list)
{
    std::vector<std::string> result;
    for (const CString& s : list)
        result.push_back(s.toStdString());
    return result;
}
} // namespace

TEST(CStringList, SplitString)
{
    struct Case
    {
        const char* text;
        const char* separator;
        bool skipEmptyBetween;
        bool skipEmpty;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a,b,c", ",", false, false, {"a", "b", "c"}},
        {"abc", ",", false, false, {"abc"}},
        {"", ",", false, false, {}},
        {"abc", "", false, false, {}},
        {",a", ",", false, false, {"", "a"}},
        {",a", ",", false, true, {"a"}},
        {"a,", ",", false, false, {"a", ""}},
        {"a,", ",", false, true, {"a"}},
        {"a,,b", ",", false, false, {"a", "", "b"}},
        {"a,,b", ",", true, false, {"a", "b"}},
        {"a,,b", ",", false, true, {"a", "b"}},
        {"a,,", ",", true, false, {"a", "", ""}},
        {"a,,", ",", false, true, {"a"}},
        {",", ",", false, false, {"", ""}},
        {",", ",", false, true, {}},
        {"a::b", "::", false, false, {"a", "b"}},
        {"a:::b", "::", false, false, {"a", ":b"}}, // occurrences never overlap
        {"/usr//lib/", "/", true, true, {"usr", "lib"}},
        {"\xC3\xA9|\xE2\x82\xAC", "|", false, false, {"\xC3\xA9", "\xE2\x82\xAC"}},
    };
    for (const Case& c : cases) {
        const CStringList list = CStringList::splitString(CString(c.text), CString(c.separator), c.skipEmptyBetween,
                                                          c.skipEmpty);
        EXPECT_EQ(items(list), c.expected) << c.text << " at " << c.separator << " " << c.skipEmptyBetween
                                           << c.skipEmpty;
    }
    // Empty pieces are empty strings without storage.
    const CStringList pieces = CStringList::splitString(CString(",a"), CString(","));
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].data(), nullptr);
}

TEST(CStringList, JoinAndSplitRoundTrip)
{
    EXPECT_EQ(CStringList({"a", "", "b"}).join(CString(";")).toStdString(), "a;;b");
    EXPECT_TRUE(CStringList().join(CString(";")).isEmpty());
    EXPECT_EQ(CStringList(CString("one")).join(CString(";")).toStdString(), "one");
    const CStringList list{"x", "", "y", ""};
    EXPECT_TRUE(CStringList::splitString(list.join(CString("%;")), CString("%;")) == list);
}

TEST(CStringList, IndexingOutOfRange)
{
    LogCapture log;
    CStringList list{"a", "b"};
    EXPECT_TRUE(list[5].isEmpty());
    const CStringList& constList = list;
    EXPECT_TRUE(constList[7].isEmpty());
    const auto reports = log.assertions();
    ASSERT_EQ(reports.size(), 2u);
    for (const std::string& line : reports) {
        EXPECT_EQ(line.rfind("Assertion failed: Index out of range at ", 0), 0u) << line;
        EXPECT_NE(line.find("(src/text/cstringlist"), std::string::npos);
    }
    // A caller that wrongly writes into the shared empty string does not poison later ones.
    list[9] = CString("oops");
    EXPECT_TRUE(list[9].isEmpty());
    EXPECT_EQ(list[1].toStdString(), "b");
}

TEST(CStringList, ContainerOperations)
{
    CStringList list;
    EXPECT_TRUE(list.empty());
    list << CString("a") << "b";
    list.push_back(CString());
    EXPECT_EQ(list.size(), 3u);
    EXPECT_TRUE(list.contains(CString("b")));
    EXPECT_TRUE(list.contains(CString(""))); // an empty element matches any empty string
    EXPECT_FALSE(list.contains(CString("c")));
    EXPECT_EQ(list.front().toStdString(), "a");
    EXPECT_TRUE(list.back().isEmpty());

    auto next = list.erase(list.begin());
    EXPECT_EQ(next->toStdString(), "b");
    list.erase(list.begin(), list.end());
    EXPECT_TRUE(list.empty());

    const CStringList ab{"a", "b"};
    const CStringList ba{"b", "a"};
    EXPECT_FALSE(ab == ba);
    EXPECT_TRUE(ab != ba);
    EXPECT_TRUE(ab == CStringList({CString("a"), CString("b")}));
    const CStringList withNull{static_cast<const char*>(nullptr)};
    EXPECT_TRUE(withNull[0].isEmpty());

    // Copies are values; element storage is shared until an edit.
    CStringList copy = ab;
    copy[0] += "!";
    EXPECT_EQ(ab[0].toStdString(), "a");
    EXPECT_EQ(copy[0].toStdString(), "a!");
}
