#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/cbytearray.h"
#include "support/logcapture.h"
#include "text/cstring.h"

namespace {
// a, e-acute, euro sign, U+1F600
const char* const kMixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
const char* const kEAcute = "\xC3\xA9";

CString allRemoved()
{
    CString s("abc");
    s.remove(0, 3);
    return s;
}

std::string bytes(const CString& s)
{
    return s.toStdString();
}
} // namespace

TEST(CString, EmptyStatesBehaveAlike)
{
    const CString fromNull(nullptr);
    const CString fromEmptyText("");
    const CString fromZeroChar('\0');
    const CString removed = allRemoved();
    const CString defaulted;
    const CString* all[] = {&fromNull, &fromEmptyText, &fromZeroChar, &removed, &defaulted};
    for (const CString* s : all) {
        EXPECT_TRUE(s->isEmpty());
        EXPECT_EQ(s->length(), 0u);
        EXPECT_EQ(s->dataSize(), 0u);
        EXPECT_EQ(s->toUtf8().getSize(), 1u);
        EXPECT_TRUE(s->toUtf16().isEmpty());
        for (const CString* other : all)
            EXPECT_TRUE(*s == *other);
    }
    EXPECT_EQ(fromNull.data(), nullptr);
    EXPECT_EQ(fromEmptyText.data(), nullptr);
    EXPECT_EQ(fromZeroChar.data(), nullptr);
    ASSERT_NE(removed.data(), nullptr);
    EXPECT_STREQ(removed.data(), "");
    EXPECT_TRUE(CString(CString::Character(0)).isEmpty());
}

TEST(CString, ConstructionStopsAtZeroByte)
{
    const char raw[] = {'a', 'b', 'c', 0, 'd', 'e', 'f'};
    EXPECT_EQ(bytes(CString(raw, 7)), "abc");
    EXPECT_EQ(bytes(CString("abcdef", 2)), "ab");
    EXPECT_EQ(bytes(CString("abc", -5)), "abc");
    EXPECT_EQ(CString("abc", 0).data(), nullptr);
    EXPECT_EQ(bytes(CString(std::string("ab\0cd", 5))), "ab");
    const char withZero[] = {'a', 'b', 0, 'c', 'd'};
    EXPECT_EQ(bytes(CString::fromUtf8(CByteArray(withZero, 5))), "ab");
    EXPECT_TRUE(CString::fromUtf8(CByteArray()).isEmpty());
}

TEST(CString, MultiByteLengthsAndCharacters)
{
    LogCapture log;
    const CString s(kMixed);
    EXPECT_EQ(s.length(), 4u);
    EXPECT_EQ(s.dataSize(), 10u);
    EXPECT_EQ(s.at(0).characterCode(), 'a');
    EXPECT_EQ(s.at(1).characterCode(), 0xE9u);
    EXPECT_EQ(s[2].characterCode(), 0x20ACu);
    EXPECT_EQ(s.at(3).characterCode(), 0x1F600u);
    EXPECT_TRUE(log.assertions().empty());
    EXPECT_EQ(s.at(4).characterCode(), 0u);
    ASSERT_EQ(log.assertions().size(), 1u);
    EXPECT_NE(log.assertions()[0].find("Assertion failed: i < length() at "), std::string::npos);
    EXPECT_NE(log.assertions()[0].find("src/text/cstring"), std::string::npos);

    std::vector<unsigned int> walked;
    for (CString::Character c : s)
        walked.push_back(c.characterCode());
    EXPECT_EQ(walked, (std::vector<unsigned int>{'a', 0xE9, 0x20AC, 0x1F600}));
    EXPECT_TRUE(CString().begin() == CString().end());
}

TEST(CString, InvalidUtf8IsCountedByTheSequenceRule)
{
    struct Case
    {
        const char* text;
        uint64_t chars;
    };
    const Case cases[] = {
        {"\x80\x80", 2},             // stray continuation bytes count one each
        {"\xFE\xFF", 2},             // never lead bytes
        {"a\xC3", 2},                // a sequence cut off by the end still counts
        {"\xE2\x82", 1},             // three-byte lead with two bytes left
        {"\xF8\x80\x80\x80\x80", 1}, // five-byte form
        {"\xC3" "A", 1},             // lead swallows the next byte whatever it is
    };
    for (const Case& c : cases) {
        const CString s(c.text);
        EXPECT_EQ(s.length(), c.chars) << c.text;
        EXPECT_EQ(s.dataSize(), std::strlen(c.text));
    }
    EXPECT_EQ(CString("\xC3" "A").at(0).characterCode(), 0xFFFFFFFFu);
    // Appending keeps the count in step with a full recount.
    CString s("\xC3");
    s += "\xA9x";
    EXPECT_EQ(s.length(), 3u);
}

TEST(CString, CopyOnWriteKeepsCopiesApart)
{
    const CString original("shared text");
    CString copy = original;
    EXPECT_EQ(copy.data(), original.data()); // one block
    copy += "!";
    EXPECT_EQ(bytes(original), "shared text");
    EXPECT_EQ(bytes(copy), "shared text!");

    CString edits[] = {original, original, original, original, original};
    edits[0].remove(0, 7);
    edits[1].insert(CString("my "), 0);
    edits[2].replace(CString("text"), CString("word"));
    edits[3].prepend(CString(">"));
    edits[4].pop_back(5);
    EXPECT_EQ(bytes(edits[0]), "text");
    EXPECT_EQ(bytes(edits[1]), "my shared text");
    EXPECT_EQ(bytes(edits[2]), "shared word");
    EXPECT_EQ(bytes(edits[3]), ">shared text");
    EXPECT_EQ(bytes(edits[4]), "shared");
    EXPECT_EQ(bytes(original), "shared text");
}

TEST(CString, SelfAppendAndPrepend)
{
    CString s("ab");
    s += s;
    EXPECT_EQ(bytes(s), "abab");
    EXPECT_EQ(s.length(), 4u);
    s.prepend(s);
    EXPECT_EQ(bytes(s), "abababab");
    s.insert(s, 1);
    EXPECT_EQ(bytes(s), "aababababbababab");
}

TEST(CString, AppendingValues)
{
    CString s;
    s += 0.5;
    EXPECT_EQ(bytes(s), "0.500000");
    enum class Mode { A = 3 };
    CString e("m");
    e += Mode::A;
    EXPECT_EQ(bytes(e), "m3");
    CString mixed("x");
    mixed += 'y';
    mixed += '\0';
    mixed += CString::Character(0xE9);
    mixed += std::string("z");
    mixed += -12;
    mixed += 7u;
    EXPECT_EQ(bytes(mixed), "xy\xC3\xA9z-127");
    EXPECT_EQ(bytes(CString("a") + "b" + 'c' + 1 + CString("d")), "abc1d");
    EXPECT_EQ(bytes("pre" + CString("fix")), "prefix");
}

TEST(CString, EditingByCharacterIndex)
{
    LogCapture log;
    CString s("abc");
    s.pop_back(5);
    EXPECT_EQ(bytes(s), "abc");
    ASSERT_EQ(log.assertions().size(), 1u);
    EXPECT_NE(log.assertions()[0].find("startByteOffset >= 0"), std::string::npos);

    CString r("abc");
    r.remove(1, 100);
    EXPECT_EQ(bytes(r), "a");

    CString i("abc");
    i.insert(CString("x"), 3);
    EXPECT_EQ(bytes(i), "abcx");
    log.clear();
    CString j("abc");
    j.insert(CString("x"), 4);
    EXPECT_EQ(bytes(j), "abc");
    ASSERT_EQ(log.assertions().size(), 1u);
    EXPECT_NE(log.assertions()[0].find("offset >= 0"), std::string::npos);

    CString m(kMixed);
    m.remove(1, 2); // e-acute and the euro sign
    EXPECT_EQ(bytes(m), "a\xF0\x9F\x98\x80");
    EXPECT_EQ(m.length(), 2u);
    m.insert(CString(kEAcute), 1);
    EXPECT_EQ(m.length(), 3u);
    EXPECT_EQ(m.at(1).characterCode(), 0xE9u);

    CString e;
    e.insert(CString("x"), 0);
    EXPECT_EQ(bytes(e), "x");
}

TEST(CString, RemoveAndReplaceEveryOccurrence)
{
    struct Case
    {
        const char* text;
        const char* before;
        const char* after;
        const char* expected;
    };
    const Case cases[] = {
        {"aabb", "ab", "", ""},           // removal forms a new occurrence
        {"abb", "ab", "a", "a"},          // so does a shorter replacement
        {"aab", "ab", "ba", "baa"},       // and one as long: each edit forms the next
        {"aaabbb", "ab", "ba", "bbbaaa"},
        {"aab", "ab", "bxa", "bxaxa"},    // a longer one that forms one with the text before it
        {"a.b.c", ".", "/", "a/b/c"},
        {"aaa", "a", "aa", "aaaaaa"},     // the replacement holds the needle: one pass
        {"xax", "a", "bab", "xbabx"},
        {"abcabc", "abc", "abcabc", "abcabcabcabc"},
        {"no match", "zz", "y", "no match"},
        {"\xC3\xA9t\xC3\xA9", kEAcute, "e", "ete"},
        {"aXbXc", "X", "", "abc"},
    };
    for (const Case& c : cases) {
        CString s(c.text);
        s.replace(CString(c.before), CString(c.after));
        EXPECT_EQ(bytes(s), c.expected) << c.text << " / " << c.before << " -> " << c.after;
        EXPECT_EQ(s.length(), CString(c.expected).length());
    }
    CString removal("aabb");
    removal.remove(CString("ab"));
    EXPECT_TRUE(removal.isEmpty());
    ASSERT_NE(removal.data(), nullptr); // the characters were removed: a 1-byte buffer remains

    const CString constant("a-b");
    EXPECT_EQ(bytes(constant.replace(CString("-"), CString("+"))), "a+b");
    EXPECT_EQ(bytes(constant), "a-b");

    CString self("abab");
    self.replace(self, CString("x"));
    EXPECT_EQ(bytes(self), "x");
}

TEST(CString, Find)
{
    LogCapture log;
    EXPECT_EQ(CString("aaab").find(CString("b")), 3);
    const CString eb = CString(kEAcute) + "b";
    EXPECT_EQ(eb.find(CString("b")), 1);
    EXPECT_EQ(eb.find(CString("b"), 0, true), 2);
    EXPECT_EQ(eb.find("b", 1), 1);
    EXPECT_EQ(eb.find('b'), 1);
    EXPECT_EQ(CString().find('a'), -1);
    EXPECT_EQ(allRemoved().find('a'), -1);
    EXPECT_EQ(CString("abc").find(CString()), -1);
    EXPECT_EQ(CString("abc").find(static_cast<const char*>(nullptr)), -1);
    EXPECT_EQ(CString("abcabc").find(CString("c"), 3), 5);
    EXPECT_EQ(CString("abc").find(CString("c"), 3), -1);
    EXPECT_TRUE(log.assertions().empty());
    EXPECT_EQ(CString("abc").find(CString("c"), 4), -1);
    EXPECT_EQ(CString("abc").find('c', 4), -1);
    EXPECT_EQ(log.assertions().size(), 2u);
    EXPECT_TRUE(log.contains("offset >= 0"));
}

TEST(CString, ReverseFind)
{
    struct Case
    {
        const char* text;
        const char* needle;
        int from;
        int64_t expected;
    };
    const Case cases[] = {
        {"abaa", "aba", -1, 0}, {"ababa", "aba", 1, -1}, {"ababa", "aba", 2, 0},
        {"ababa", "aba", -1, 2}, {"ababa", "aba", 99, 2}, {"ab", "abc", -1, -1},
        {"", "a", -1, -1},       {"a", "", -1, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CString(c.text).rfind(CString(c.needle), c.from), c.expected) << c.text << " " << c.from;
    EXPECT_EQ((CString(kEAcute) + "x" + kEAcute + "x").findLast(CString("x")), 3);
}

TEST(CString, ContainsStartsEnds)
{
    const CString s(kMixed);
    EXPECT_TRUE(s.contains(CString(kEAcute)));
    EXPECT_TRUE(s.contains(s));
    EXPECT_FALSE(s.contains(CString()));
    EXPECT_FALSE(CString().contains(CString()));
    EXPECT_TRUE(s.contains('a'));
    EXPECT_FALSE(s.contains('b'));
    EXPECT_TRUE(s.startsWith(CString("a\xC3")));
    EXPECT_TRUE(s.endsWith(CString("\xF0\x9F\x98\x80")));
    EXPECT_FALSE(s.startsWith(CString()));
    EXPECT_FALSE(CString().endsWith(CString("a")));
    EXPECT_TRUE(s.startsWith(CString::Character('a')));
    EXPECT_TRUE(s.endsWith(CString::Character(0x1F600)));
    EXPECT_FALSE(CString().endsWith(CString::Character(0)));
}

TEST(CString, PartsOfAString)
{
    struct Case
    {
        const char* text;
        size_t start;
        int end;
        const char* expected;
    };
    const Case cases[] = {
        {"abcdef", 1, 3, "bc"}, {"abcdef", 2, 10, ""}, {"abcdef", 2, -1, "cdef"}, {"abcdef", 3, 3, ""},
        {"abcdef", 7, -1, ""},  {"", 0, -1, ""},       {kMixed, 1, 3, "\xC3\xA9\xE2\x82\xAC"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bytes(CString(c.text).substr(c.start, c.end)), c.expected) << c.text << " " << c.start;
    EXPECT_EQ(bytes(CString("abc").left(10)), "");
    EXPECT_EQ(bytes(CString("abc").left(3)), "abc");
    EXPECT_EQ(bytes(CString("abc").left(2)), "ab");
    EXPECT_EQ(CString("abcdef").substr(2, 2).data(), nullptr); // empty pieces have no storage

    EXPECT_EQ(bytes(CString("a[bc]d").substrBetweenDelimiters(CString("["), CString("]"), 0, -1)), "bc");
    EXPECT_EQ(bytes(CString("a[bc]d").substrBetweenDelimiters(CString("["), CString("]"), 0, 3)), "");
    EXPECT_EQ(bytes(CString("a[bc]d").substrBetweenDelimiters(CString("["), CString(">"), 0, -1)), "");
    EXPECT_EQ(bytes(CString("<a><b>").substrBetweenDelimiters(CString("<"), CString(">"), 1, -1)), "b");
}

TEST(CString, Trimming)
{
    struct Case
    {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {" \t\r\nx \n", "x"}, {"\fx\v", "\fx\v"}, {"   ", ""}, {"", ""},
        {"a b", "a b"},       {" \xC3\xA9 ", "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bytes(CString(c.text).trimmed()), c.expected);
        CString s(c.text);
        s.trim();
        EXPECT_EQ(bytes(s), c.expected);
    }
}

TEST(CString, Comparison)
{
    EXPECT_TRUE(CString("B") < CString("a"));
    EXPECT_TRUE(CString("ab") < CString("abc"));
    EXPECT_FALSE(CString("abc") < CString("ab"));
    EXPECT_TRUE(CString() < allRemoved());
    EXPECT_FALSE(allRemoved() < CString());
    EXPECT_FALSE(CString() < CString());
    EXPECT_TRUE(CString("a") < CString(kEAcute)); // unsigned bytes

    EXPECT_TRUE(CString("A") == 'A');
    EXPECT_FALSE(CString() == '\0');
    EXPECT_FALSE(CString("AB") == 'A');
    EXPECT_FALSE(CString("\xFF") == '\xFF'); // a byte of 0x80 or more never matches
    EXPECT_TRUE(CString(kEAcute) == CString::Character(0xE9));
    EXPECT_FALSE(CString() == CString::Character(0));
    EXPECT_TRUE(CString("ab") == CString("ab"));
    EXPECT_TRUE(CString("ab") != CString("abc"));
}

TEST(CString, CharacterType)
{
    struct Case
    {
        unsigned int code;
        bool digitOrAlpha;
    };
    const Case cases[] = {{'q', true}, {'Q', true}, {'7', true}, {0xE9, false}, {'_', false}};
    for (const Case& c : cases)
        EXPECT_EQ(CString::Character(c.code).isDigitOrAlpha(), c.digitOrAlpha) << c.code;
    EXPECT_TRUE(CString::Character('5').isDigit());
    EXPECT_FALSE(CString::Character('a').isDigit());
    EXPECT_EQ(bytes(CString::Character(0xE9).asAsciiString()), "\xE9");
    EXPECT_TRUE(CString::Character(0x100).asAsciiString().isEmpty());
    EXPECT_EQ(bytes(CString::Character(0xE9).asUtf8()), kEAcute);
    EXPECT_EQ(CString::Character(0x1F600).asAsciiChar(), 0);
    EXPECT_EQ(CString::Character(0xE9).asAsciiUChar(), 0xE9);
    EXPECT_TRUE(CString::Character('a') == 'a');
    EXPECT_FALSE(CString::Character(0xFFFFFFFF) == '\xFF');
    EXPECT_TRUE(CString::Character('a') < CString::Character('b'));
}

TEST(CString, Utf16RoundTrip)
{
    const CString s(kMixed);
    const CByteArray units = s.toUtf16();
    ASSERT_EQ(units.getSize(), (5u + 1u) * 2u); // the emoji is a surrogate pair
    const uint16_t* u = static_cast<const uint16_t*>(units.getData());
    EXPECT_EQ(u[0], 'a');
    EXPECT_EQ(u[1], 0xE9);
    EXPECT_EQ(u[2], 0x20AC);
    EXPECT_EQ(u[3], 0xD83D);
    EXPECT_EQ(u[4], 0xDE00);
    EXPECT_EQ(u[5], 0);
    EXPECT_TRUE(CString::fromUtf16(units) == s);
    EXPECT_TRUE(CString::fromUtf16(units.getData()) == s);

    EXPECT_EQ(CString("a\xC3").toUtf16().getSize(), 2u); // cut-off sequence: only the zero unit
    const uint16_t lone[] = {0xDC00, 0};
    EXPECT_TRUE(CString::fromUtf16(lone).isEmpty());
    const uint16_t highAtEnd[] = {'a', 0xD83D, 0};
    EXPECT_TRUE(CString::fromUtf16(highAtEnd).isEmpty());
    EXPECT_TRUE(CString::fromUtf16(static_cast<const void*>(nullptr)).isEmpty());
}

TEST(CString, CaseConversion)
{
    EXPECT_EQ(bytes(CString("Hello World 1").toLower()), "hello world 1");
    EXPECT_EQ(bytes(CString("Hello World 1").toUpper()), "HELLO WORLD 1");
    EXPECT_TRUE(CString().toLower().isEmpty());
    const CString original("MiXeD");
    const CString lower = original.toLower();
    EXPECT_EQ(bytes(original), "MiXeD");
    EXPECT_EQ(bytes(lower), "mixed");
    EXPECT_EQ(bytes(CString("\x80z").toUpper()), "\x80Z"); // undecodable bytes are copied
    EXPECT_EQ(bytes(CString("\xC3\x89T\xC3\x89").toLower()), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(bytes(CString("stra\xC3\x9F" "e").toUpper()), "STRASSE");
    EXPECT_EQ(CString("\xC3\x89").toLower().length(), 1u);
}

TEST(CStringRace, CopiesEditedOnManyThreads)
{
    const CString shared("the same text on every thread");
    std::vector<std::thread> threads;
    std::vector<std::string> results(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&shared, &results, t] {
            for (int i = 0; i < 200; ++i) {
                CString copy = shared;
                copy += t;
                copy.replace(CString("same"), CString("own"));
                if (i == 199)
                    results[t] = copy.toStdString();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(results[t], "the own text on every thread" + std::to_string(t));
    EXPECT_EQ(shared.toStdString(), "the same text on every thread");
}

TEST(CString, ReplacementWithoutTheNeedleMatchesSearchingFromTheStart)
{
    // Against the plain definition: replace the first occurrence, search again from the
    // start, until none is left. A replacement at least as long as the needle may keep
    // forming occurrences for long; such rounds are left out.
    auto reference = [](std::string text, const std::string& before, const std::string& after, bool& ended) {
        ended = false;
        for (int step = 0; step < 2000; ++step) {
            const size_t hit = text.find(before);
            if (hit == std::string::npos) {
                ended = true;
                break;
            }
            text.replace(hit, before.size(), after);
        }
        return text;
    };
    std::mt19937 random(3);
    auto word = [&random](size_t maxLength) {
        std::string w;
        const size_t length = random() % (maxLength + 1);
        for (size_t i = 0; i < length; ++i)
            w += static_cast<char>('a' + random() % 3);
        return w;
    };
    int longer = 0;
    for (int round = 0; round < 6000; ++round) {
        const std::string before = word(4);
        if (before.empty())
            continue;
        // Even rounds shorten, odd rounds keep or grow the length.
        const std::string after = round % 2 == 0 ? word(before.size() - 1) : word(before.size() + 2);
        if (after.find(before) != std::string::npos)
            continue;
        const std::string text = word(24);
        bool ended = false;
        const std::string expected = reference(text, before, after, ended);
        if (!ended)
            continue;
        if (after.size() >= before.size() && expected != text)
            ++longer;
        CString s(text);
        s.replace(CString(before), CString(after));
        EXPECT_EQ(s.toStdString(), expected) << text << " " << before << " -> " << after;
        EXPECT_EQ(s.length(), s.toStdString().size());
    }
    EXPECT_GT(longer, 100) << "the rounds with replacements as long or longer ran";
}
