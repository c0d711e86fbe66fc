#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "text/cstring_p.h"

namespace {
CStringPrivate block(const char* text)
{
    CStringPrivate b;
    if (text)
        b.assign(text, SIZE_MAX);
    return b;
}

std::string bytes(const CStringPrivate& b)
{
    return b.data() ? std::string(b.data(), b.length()) : std::string();
}
} // namespace

TEST(CStringPrivate, SearchWithEmptyNeedles)
{
    const CStringPrivate empty;
    const CStringPrivate abc = block("abc");
    EXPECT_TRUE(empty.contains(CStringPrivate()));
    EXPECT_FALSE(abc.contains(CStringPrivate()));
    EXPECT_FALSE(empty.contains(""));
    EXPECT_FALSE(abc.contains(""));
    EXPECT_TRUE(empty.contains(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(abc.contains(static_cast<const char*>(nullptr)));
    EXPECT_TRUE(abc.contains("bc"));

    EXPECT_EQ(empty.find(CStringPrivate(), 0), 0);
    EXPECT_EQ(empty.find(CStringPrivate(), 1), -1);
    EXPECT_EQ(abc.find(abc, 0), 0);
    EXPECT_EQ(abc.find(abc, 1), -1);
    EXPECT_EQ(abc.find(CStringPrivate(), 0), -1);
    EXPECT_EQ(abc.find("", 0), -1);
    EXPECT_EQ(abc.find(static_cast<const char*>(nullptr), 0), -1);
    EXPECT_EQ(abc.find("c", 2), 2);
    EXPECT_EQ(abc.find("c", 3), -1);
}

TEST(CStringPrivate, ByteEditsKeepTheCountInStep)
{
    struct Case
    {
        const char* name;
        void (*edit)(CStringPrivate&);
        std::string expected;
        size_t chars;
    };
    const Case cases[] = {
        {"append", [](CStringPrivate& b) { b.append("\xC3\xA9", 2); }, "a\xE2\x82\xAC" "b\xC3\xA9", 4},
        {"append text", [](CStringPrivate& b) { b += "xy"; }, "a\xE2\x82\xAC" "bxy", 5},
        {"prepend", [](CStringPrivate& b) { b.prepend("\xC3\xA9"); }, "\xC3\xA9" "a\xE2\x82\xAC" "b", 4},
        {"insert", [](CStringPrivate& b) { b.insert("-", 1); }, "a-\xE2\x82\xAC" "b", 4},
        {"insert at end does nothing", [](CStringPrivate& b) { b.insert("-", 5); }, "a\xE2\x82\xAC" "b", 3},
        {"remove", [](CStringPrivate& b) { b.remove(1, 3); }, "ab", 2},
        {"remove beyond", [](CStringPrivate& b) { b.remove(4, 100); }, "a\xE2\x82\xAC", 2},
        {"self append", [](CStringPrivate& b) { b += b; }, "a\xE2\x82\xAC" "ba\xE2\x82\xAC" "b", 6},
        {"assign stops at zero", [](CStringPrivate& b) { b.assign("xy\0z", 4); }, "xy", 2},
        {"assign nothing", [](CStringPrivate& b) { b.assign("", 1); }, "", 0},
        {"set size", [](CStringPrivate& b) { b.setSize(2); }, std::string("\0\0", 2), 0},
    };
    for (const Case& c : cases) {
        CStringPrivate b = block("a\xE2\x82\xAC" "b");
        c.edit(b);
        EXPECT_EQ(bytes(b), c.expected) << c.name;
        EXPECT_EQ(b.numChars(), c.chars) << c.name;
        if (b.data()) {
            EXPECT_EQ(b.data()[b.length()], '\0') << c.name;
        }
    }
    CStringPrivate all = block("abc");
    all.remove(0, 3);
    ASSERT_NE(all.data(), nullptr); // a 1-byte buffer holding only the terminator
    EXPECT_EQ(all.length(), 0u);
    CStringPrivate copy(all);
    EXPECT_EQ(copy.data(), nullptr); // an empty source copies as a block without buffer
}
