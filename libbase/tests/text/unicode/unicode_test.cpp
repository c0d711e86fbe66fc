#include <gtest/gtest.h>

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/logcapture.h"
#include "text/unicode/unicode.h"
#include "text/unicode/unicode_p.h"
#include "qrtestpaths.h"

namespace {

constexpr unsigned int kInvalid = 0xFFFFFFFFu;
constexpr unsigned int kLastCodePoint = 0x10FFFF;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, FreeDeleter>;

std::string encode(const std::vector<unsigned int>& cps)
{
    std::string out;
    for (unsigned int c : cps) {
        char buf[6];
        out.append(buf, static_cast<size_t>(unicharToUtf8(c, buf)));
    }
    return out;
}

// The converting function as a report names it, whichever compiler spelled its signature.
constexpr const char kUtf8ToUtf16Report[] = "utf8ToUtf16(const char";
constexpr const char kUtf16ToUtf8Report[] = "utf16ToUtf8(const uint16_t";

// The number of captured "false" reports from `function` in the conversion routines' file.
size_t reportsOf(const LogCapture& log, const std::string& function)
{
    size_t n = 0;
    for (const std::string& line : log.assertions())
        n += line.rfind("Assertion failed: false at ", 0) == 0 && line.find(function) != std::string::npos
             && line.find(") (src/text/unicode/unicode.cpp:") != std::string::npos && line.back() == ')';
    return n;
}

std::string hex(const std::string& bytes)
{
    std::string out;
    char buf[4];
    for (unsigned char b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        out += buf;
    }
    return out;
}

// Copies `bytes` into a heap block of exactly their size, with no terminator, so that
// AddressSanitizer catches a routine that reads past the byte length it was given.
std::unique_ptr<char[]> unterminated(const std::string& bytes)
{
    auto block = std::make_unique<char[]>(bytes.size() == 0 ? 1 : bytes.size());
    std::memcpy(block.get(), bytes.data(), bytes.size());
    return block;
}

std::string lower(const std::string& text, LocaleType locale)
{
    auto block = unterminated(text);
    Owned<char> out(unicode_internal::strDown(block.get(), text.size(), locale));
    return out ? std::string(out.get()) : std::string("<null>");
}

std::string upper(const std::string& text)
{
    auto block = unterminated(text);
    Owned<char> out(utf8StrUp(block.get(), text.size()));
    return out ? std::string(out.get()) : std::string("<null>");
}

const char* icuCategoryName(unsigned int c)
{
    switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER: return "Lu";
    case U_LOWERCASE_LETTER: return "Ll";
    case U_TITLECASE_LETTER: return "Lt";
    case U_MODIFIER_LETTER: return "Lm";
    case U_OTHER_LETTER: return "Lo";
    case U_NON_SPACING_MARK: return "Mn";
    case U_COMBINING_SPACING_MARK: return "Mc";
    case U_ENCLOSING_MARK: return "Me";
    case U_DECIMAL_DIGIT_NUMBER: return "Nd";
    case U_LETTER_NUMBER: return "Nl";
    case U_OTHER_NUMBER: return "No";
    case U_CONNECTOR_PUNCTUATION: return "Pc";
    case U_DASH_PUNCTUATION: return "Pd";
    case U_START_PUNCTUATION: return "Ps";
    case U_END_PUNCTUATION: return "Pe";
    case U_INITIAL_PUNCTUATION: return "Pi";
    case U_FINAL_PUNCTUATION: return "Pf";
    case U_OTHER_PUNCTUATION: return "Po";
    case U_MATH_SYMBOL: return "Sm";
    case U_CURRENCY_SYMBOL: return "Sc";
    case U_MODIFIER_SYMBOL: return "Sk";
    case U_OTHER_SYMBOL: return "So";
    case U_SPACE_SEPARATOR: return "Zs";
    case U_LINE_SEPARATOR: return "Zl";
    case U_PARAGRAPH_SEPARATOR: return "Zp";
    case U_CONTROL_CHAR: return "Cc";
    case U_FORMAT_CHAR: return "Cf";
    case U_SURROGATE: return "Cs";
    case U_PRIVATE_USE_CHAR: return "Co";
    default: return "Cn";
    }
}

bool inTables(unsigned int c)
{
    return c <= 0x2FAFF || (c >= 0xE0000 && c <= kLastCodePoint);
}

// ICU's full case mapping of one code point in the root locale, as UTF-8.
std::string icuFullCase(unsigned int c, bool toUpper)
{
    UChar src[2];
    int32_t srcLen = 0;
    U16_APPEND_UNSAFE(src, srcLen, static_cast<UChar32>(c));
    UChar dst[16];
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = toUpper ? u_strToUpper(dst, 16, src, srcLen, "", &err)
                              : u_strToLower(dst, 16, src, srcLen, "", &err);
    if (U_FAILURE(err))
        return "<icu error>";
    std::vector<unsigned int> cps;
    for (int32_t i = 0; i < n;) {
        UChar32 cp;
        U16_NEXT(dst, i, n, cp);
        cps.push_back(static_cast<unsigned int>(cp));
    }
    return encode(cps);
}

// ---------------------------------------------------------------------------------
// Stepping, decoding, encoding

TEST(UnicodeUtf8, SequenceLengthRuleCoversEveryLeadByte)
{
    for (int b = 0; b < 256; ++b) {
        const int expected = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4
                           : b < 0xFC ? 5 : b < 0xFE ? 6 : 1;
        EXPECT_EQ(utf8SequenceLength(static_cast<unsigned char>(b)), expected) << "byte " << b;
    }
}

TEST(UnicodeUtf8, DecoderAcceptsTheFormsAndRejectsBrokenSequences)
{
    struct Case {
        const char* bytes;
        unsigned int expected;
    } cases[] = {
        {"A", 0x41},
        {"\xC3\xA9", 0xE9},
        {"\xE2\x82\xAC", 0x20AC},
        {"\xF0\x9F\x98\x80", 0x1F600},
        {"\xC3\x41", kInvalid},                  // continuation byte missing
        {"\x80", kInvalid},                      // stray continuation byte
        {"\xBF", kInvalid},
        {"\xFE", kInvalid},
        {"\xFF", kInvalid},
        {"\xC3", kInvalid},                      // terminator inside the sequence
        {"\xF0\x9F\x98", kInvalid},
        {"\xC0\x80", 0},                         // overlong forms decode as they read
        {"\xE0\x81\x81", 0x41},
        {"\xED\xA0\x80", 0xD800},                // surrogates too
        {"\xF4\x90\x80\x80", 0x110000},          // and values above the last code point
        {"\xF8\x88\x80\x80\x80", 0x200000},      // five- and six-byte forms
        {"\xFD\xBF\xBF\xBF\xBF\xBF", 0x7FFFFFFF},
        {"\xFC\x80\x80\x80\x80", kInvalid},      // six-byte form cut to five
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8GetChar(c.bytes), c.expected) << hex(c.bytes);
    EXPECT_EQ(utf8GetChar(nullptr), kInvalid);
}

TEST(UnicodeUtf8, EncoderWritesTheLengthPrefixAndPayload)
{
    struct Case {
        unsigned int c;
        std::string bytes;
    } cases[] = {
        {0x00, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x1FFFFF, "\xF7\xBF\xBF\xBF"},
        {0x200000, "\xF8\x88\x80\x80\x80"},
        {0x4000000, "\xFC\x84\x80\x80\x80\x80"},
        {0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF"},
        // Bits beyond the six-byte form's 31 are dropped; the prefix stays intact.
        {0xFFFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF"},
    };
    for (const auto& c : cases) {
        char buf[8];
        std::memset(buf, 0x55, sizeof buf);
        const int n = unicharToUtf8(c.c, buf);
        EXPECT_EQ(n, static_cast<int>(c.bytes.size())) << std::hex << c.c;
        EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), c.bytes) << std::hex << c.c;
        EXPECT_EQ(buf[n], 0x55) << "no terminator is written";
        EXPECT_EQ(unicharToUtf8(c.c, nullptr), n);
    }
}

TEST(UnicodeUtf8, EncoderAndDecoderRoundTripEveryCodePoint)
{
    std::vector<unsigned int> values;
    for (unsigned int c = 0; c <= kLastCodePoint; ++c)
        values.push_back(c);
    for (unsigned int c : {0x110000u, 0x1FFFFFu, 0x200000u, 0x3FFFFFFu, 0x4000000u, 0x7FFFFFFFu})
        values.push_back(c);
    int failures = 0;
    for (unsigned int c : values) {
        char buf[7] = {};
        const int n = unicharToUtf8(c, buf);
        if (n != utf8SequenceLength(static_cast<unsigned char>(buf[0])) || utf8GetChar(buf) != c) {
            ADD_FAILURE() << "round trip of " << std::hex << c;
            if (++failures > 10)
                break;
        }
    }
}

// ---------------------------------------------------------------------------------
// Walkers

TEST(UnicodeWalk, ByteOffsetWithLength)
{
    const std::string text = "a\xC3\xA9" "b";  // a, e-acute, b: 4 bytes
    struct Case {
        std::string text;
        size_t n;
        ptrdiff_t expected;
    } cases[] = {
        {text, 0, 0}, {text, 1, 1}, {text, 2, 3}, {text, 3, 4}, {text, 4, -1},
        {"", 0, 0}, {"", 1, -1},
        {"\x80\x80", 2, 2},             // stray continuation bytes step one each
        {"a\xE2\x82", 2, 3},            // a cut-off sequence ends at the byte length
        {"a\xE2\x82", 3, -1},
    };
    for (const auto& c : cases) {
        auto block = unterminated(c.text);
        EXPECT_EQ(utf8ByteOffset(block.get(), c.n, c.text.size()), c.expected)
            << hex(c.text) << " n=" << c.n;
    }
}

TEST(UnicodeWalk, ByteOffsetOfZeroTerminatedText)
{
    const char* text = "a\xC3\xA9" "b";
    EXPECT_EQ(utf8ByteOffset(text, 0), 0);
    EXPECT_EQ(utf8ByteOffset(text, 2), 3);
    EXPECT_EQ(utf8ByteOffset(text, 3), 4);
    EXPECT_EQ(utf8ByteOffset(text, 4), -1);
    // A lead byte announcing more bytes than precede the zero stops at the zero.
    EXPECT_EQ(utf8ByteOffset("a\xF0", 2), 2);
    EXPECT_EQ(utf8ByteOffset("a\xF0", 3), -1);
    EXPECT_EQ(utf8ByteOffset(nullptr, 1), -1);
}

TEST(UnicodeWalk, PointerToOffsetCountsBothWays)
{
    const char* text = "a\xC3\xA9" "b\xE2\x82\xAC";
    EXPECT_EQ(utf8_pointer_to_offset(text, text), 0);
    EXPECT_EQ(utf8_pointer_to_offset(text, text + 3), 2);
    EXPECT_EQ(utf8_pointer_to_offset(text, text + 7), 4);
    EXPECT_EQ(utf8_pointer_to_offset(text + 3, text), -2);
}

TEST(UnicodeWalk, StrlenWithAndWithoutLimit)
{
    const std::string eb = "\xC3\xA9" "b";
    struct Case {
        std::string text;
        size_t max;
        size_t expected;
    } cases[] = {
        {eb, 1, 0},  // the e-acute does not end within one byte
        {eb, 2, 1},
        {eb, 3, 2},
        {eb, 0, 0},
        {"", 5, 0},
    };
    for (const auto& c : cases) {
        auto block = unterminated(c.text);
        EXPECT_EQ(utf8_strlen(block.get(), c.max), c.expected) << hex(c.text) << " max=" << c.max;
    }
    EXPECT_EQ(utf8_strlen("\xC3\xA9" "b"), 2u);
    EXPECT_EQ(utf8_strlen("\xC3\xA9" "b", SIZE_MAX), 2u);
    EXPECT_EQ(utf8_strlen("\xC3\xA9" "b", 0xFFFFFFFFu), 2u);  // low 32 bits negative: no limit
    EXPECT_EQ(utf8_strlen("ab\0cd", 5), 2u);                  // the zero byte ends it
    EXPECT_EQ(utf8_strlen("a\xF0", SIZE_MAX), 2u);            // never past the zero byte
    EXPECT_EQ(utf8_strlen(nullptr, 3), 0u);
}

// ---------------------------------------------------------------------------------
// UTF-8 and UTF-16

TEST(UnicodeUtf16, Utf8ToUtf16ConvertsAndCounts)
{
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    int read = -1, written = -1;
    Owned<uint16_t> out(utf8ToUtf16(text.c_str(), text.size(), &read, &written));
    ASSERT_TRUE(out);
    const std::vector<uint16_t> expected = {0x61, 0xE9, 0x20AC, 0xD83D, 0xDE00, 0};
    EXPECT_EQ(std::vector<uint16_t>(out.get(), out.get() + 6), expected);
    EXPECT_EQ(read, static_cast<int>(text.size()));
    EXPECT_EQ(written, 5);

    // The byte length limits the walk, and so does a zero byte.
    auto block = unterminated("ab");
    out.reset(utf8ToUtf16(block.get(), 1, &read, &written));
    ASSERT_TRUE(out);
    EXPECT_EQ(out.get()[0], 0x61);
    EXPECT_EQ(out.get()[1], 0);
    EXPECT_EQ(read, 1);
    out.reset(utf8ToUtf16("ab\0cd", 5, &read, &written));
    ASSERT_TRUE(out);
    EXPECT_EQ(written, 2);
    EXPECT_EQ(read, 2);

    out.reset(utf8ToUtf16("abc", 0, &read, &written));
    ASSERT_TRUE(out);
    EXPECT_EQ(out.get()[0], 0);
    EXPECT_EQ(read, 0);
    EXPECT_EQ(written, 0);
}

TEST(UnicodeUtf16, Utf8ToUtf16RefusesInvalidInput)
{
    // Malformed bytes fail quietly; code points UTF-16 cannot carry are reported.
    struct Case {
        std::string bytes;
        int readAt;  // where the offending sequence starts
        bool reported;
    } cases[] = {
        {"a\x80", 1, false},                 // stray continuation byte
        {"a\xFE", 1, false},
        {"\xFF", 0, false},
        {"\xC3\x41", 0, false},              // continuation byte missing
        {"\xC0\x80", 0, false},              // overlong
        {"\xE0\x81\x81", 0, false},
        {"\xF0\x8F\xBF\xBF", 0, false},
        {"ab\xED\xA0\x80", 2, true},        // surrogate
        {"\xED\xBF\xBF", 0, true},
        {"\xF4\x90\x80\x80", 0, true},      // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", 0, true},  // five-byte form
    };
    for (const auto& c : cases) {
        LogCapture log;
        auto block = unterminated(c.bytes);
        int read = -1, written = -1;
        Owned<uint16_t> out(utf8ToUtf16(block.get(), c.bytes.size(), &read, &written));
        EXPECT_FALSE(out) << hex(c.bytes);
        EXPECT_EQ(written, 0) << hex(c.bytes);
        EXPECT_EQ(read, c.readAt) << hex(c.bytes);
        EXPECT_EQ(log.assertions().size(), c.reported ? 1u : 0u) << hex(c.bytes);
        EXPECT_EQ(reportsOf(log, kUtf8ToUtf16Report), c.reported ? 1u : 0u) << hex(c.bytes);
    }
}

TEST(UnicodeUtf16, Utf8ToUtf16CutOffSequence)
{
    // With a read count the characters before the cut-off sequence convert.
    LogCapture log;
    const std::string cut = "\xC3";
    auto block = unterminated(cut);
    int read = -1, written = -1;
    Owned<uint16_t> out(utf8ToUtf16(block.get(), 1, &read, &written));
    ASSERT_TRUE(out);
    EXPECT_EQ(out.get()[0], 0);
    EXPECT_EQ(read, 0);
    EXPECT_EQ(written, 0);

    out.reset(utf8ToUtf16("ab\xE2\x82", SIZE_MAX, &read, &written));
    ASSERT_TRUE(out);
    EXPECT_EQ(read, 2);
    EXPECT_EQ(written, 2);
    EXPECT_TRUE(log.assertions().empty());

    // Without one the conversion fails and is reported.
    written = -1;
    out.reset(utf8ToUtf16(block.get(), 1, nullptr, &written));
    EXPECT_FALSE(out);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(reportsOf(log, kUtf8ToUtf16Report), 1u);
}

TEST(UnicodeUtf16, Utf16ToUtf8ConvertsAndCounts)
{
    const uint16_t text[] = {0x61, 0xE9, 0x20AC, 0xD83D, 0xDE00, 0};
    int read = -1, written = -1;
    Owned<char> out(utf16ToUtf8(text, -1, &read, &written));
    ASSERT_TRUE(out);
    EXPECT_EQ(std::string(out.get()), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(read, 5);
    EXPECT_EQ(written, 10);

    out.reset(utf16ToUtf8(text, 2, &read, &written));
    ASSERT_TRUE(out);
    EXPECT_EQ(std::string(out.get()), "a\xC3\xA9");
    EXPECT_EQ(read, 2);

    out.reset(utf16ToUtf8(text, 0, &read, &written));
    ASSERT_TRUE(out);
    EXPECT_EQ(out.get()[0], 0);
    EXPECT_EQ(read, 0);
    EXPECT_EQ(written, 0);
}

TEST(UnicodeUtf16, Utf16ToUtf8RefusesUnpairedSurrogates)
{
    struct Case {
        std::vector<uint16_t> units;
        int readAt;
    } cases[] = {
        {{0xDC00, 0}, 0},              // low surrogate alone
        {{0x61, 0xDFFF, 0}, 1},
        {{0x61, 0xD83D, 0x62, 0}, 1},  // high surrogate followed by something else
        {{0xD83D, 0xD83D, 0xDE00, 0}, 0},
    };
    for (const auto& c : cases) {
        LogCapture log;
        int read = -1, written = -1;
        Owned<char> out(utf16ToUtf8(c.units.data(), -1, &read, &written));
        EXPECT_FALSE(out);
        EXPECT_EQ(read, c.readAt);
        EXPECT_EQ(written, 0);
        EXPECT_EQ(reportsOf(log, kUtf16ToUtf8Report), 1u);
    }

    // A high surrogate at the end stays unconverted when the caller counts what was read,
    // and fails the conversion otherwise.
    LogCapture log;
    const uint16_t trailing[] = {0x61, 0xD83D, 0};
    int read = -1, written = -1;
    Owned<char> out(utf16ToUtf8(trailing, -1, &read, &written));
    ASSERT_TRUE(out);
    EXPECT_EQ(std::string(out.get()), "a");
    EXPECT_EQ(read, 1);
    EXPECT_EQ(written, 1);
    EXPECT_TRUE(log.assertions().empty());
    out.reset(utf16ToUtf8(trailing, -1, nullptr, &written));
    EXPECT_FALSE(out);
    EXPECT_EQ(reportsOf(log, kUtf16ToUtf8Report), 1u);
}

TEST(UnicodeUtf16, EveryCodePointRoundTripsThroughUtf16)
{
    LogCapture log;
    int failures = 0;
    for (unsigned int c = 1; c <= kLastCodePoint && failures < 10; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        char utf8[5] = {};
        const int n = unicharToUtf8(c, utf8);
        int read = 0, written = 0;
        Owned<uint16_t> units(utf8ToUtf16(utf8, static_cast<size_t>(n), &read, &written));
        Owned<char> back(units ? utf16ToUtf8(units.get(), written, nullptr, nullptr) : nullptr);
        if (!back || std::strcmp(back.get(), utf8) != 0 || read != n || written != (c > 0xFFFF ? 2 : 1)) {
            ADD_FAILURE() << "round trip of " << std::hex << c;
            ++failures;
        }
    }
    EXPECT_TRUE(log.assertions().empty());
}

// ---------------------------------------------------------------------------------
// Tables against ICU (Unicode 15.0, like the character database the tables come from)

TEST(UnicodeTables, EveryCodePointMatchesIcu)
{
    int failures = 0;
    auto fail = [&](unsigned int c, const char* what, unsigned int got, unsigned int want) {
        ADD_FAILURE() << what << " of U+" << std::hex << c << ": " << got << ", ICU " << want;
        return ++failures > 20;
    };
    for (unsigned int c = 0; c <= kLastCodePoint; ++c) {
        const char* cat = unicode_internal::generalCategoryName(c);
        const char* want = inTables(c) ? icuCategoryName(c) : "Cn";
        if (std::strcmp(cat, want) != 0) {
            ADD_FAILURE() << "category of U+" << std::hex << c << ": " << cat << ", ICU " << want;
            if (++failures > 20)
                break;
        }
        const unsigned int ccc = inTables(c) ? u_getCombiningClass(static_cast<UChar32>(c)) : 0;
        if (static_cast<unsigned int>(unicharCombiningClass(c)) != ccc
            && fail(c, "combining class", static_cast<unsigned int>(unicharCombiningClass(c)), ccc))
            break;
        // The single-character maps apply to upper-case and title-case letters (lower)
        // and to lower-case and title-case letters (upper); everything else maps to itself.
        const bool lowerable = !std::strcmp(want, "Lu") || !std::strcmp(want, "Lt");
        const bool upperable = !std::strcmp(want, "Ll") || !std::strcmp(want, "Lt");
        const unsigned int lo = lowerable ? static_cast<unsigned int>(u_tolower(static_cast<UChar32>(c))) : c;
        const unsigned int up = upperable ? static_cast<unsigned int>(u_toupper(static_cast<UChar32>(c))) : c;
        if (unichar_tolower(c) != lo && fail(c, "lower case", unichar_tolower(c), lo))
            break;
        if (unicharToUpper(c) != up && fail(c, "upper case", unicharToUpper(c), up))
            break;
    }
    for (unsigned int c : {0x110000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        EXPECT_STREQ(unicode_internal::generalCategoryName(c), "Cn");
        EXPECT_EQ(unicharCombiningClass(c), 0);
        EXPECT_EQ(unichar_tolower(c), c);
        EXPECT_EQ(unicharToUpper(c), c);
    }
}

TEST(UnicodeTables, WholeTextCaseOfEveryLetterMatchesIcuFullMapping)
{
    // One character at a time, so ICU's context rules do not come in; the capital sigma
    // alone is final here by the simplified test and is checked with the context cases.
    int failures = 0;
    for (unsigned int c = 1; c <= kLastCodePoint && failures < 20; ++c) {
        if (c == 0x3A3 || c == 0x345 || (c >= 0xD800 && c <= 0xDFFF))
            continue;
        const std::string text = encode({c});
        const std::string cat = icuCategoryName(c);
        const std::string wantLower = (cat == "Lu" || cat == "Lt") ? icuFullCase(c, false) : text;
        const std::string wantUpper = (cat == "Ll" || cat == "Lt") ? icuFullCase(c, true) : text;
        const std::string gotLower = lower(text, LocaleTypeNone);
        const std::string gotUpper = upper(text);
        if (gotLower != wantLower) {
            ADD_FAILURE() << "lower-casing U+" << std::hex << c << ": " << hex(gotLower) << ", ICU " << hex(wantLower);
            ++failures;
        }
        if (gotUpper != wantUpper) {
            ADD_FAILURE() << "upper-casing U+" << std::hex << c << ": " << hex(gotUpper) << ", ICU " << hex(wantUpper);
            ++failures;
        }
    }
}

TEST(UnicodeTables, CanonicalDecompositionMatchesIcu)
{
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&err);
    ASSERT_TRUE(U_SUCCESS(err));
    int failures = 0;
    for (unsigned int c = 0; c <= kLastCodePoint && failures < 20; ++c) {
        UChar buf[32];
        err = U_ZERO_ERROR;
        const int32_t n = unorm2_getDecomposition(nfd, static_cast<UChar32>(c), buf, 32, &err);
        std::vector<unsigned int> want;
        if (n < 0) {
            want.push_back(c);
        } else {
            for (int32_t i = 0; i < n;) {
                UChar32 cp;
                U16_NEXT(buf, i, n, cp);
                want.push_back(static_cast<unsigned int>(cp));
            }
        }
        size_t len = 0;
        Owned<unsigned int> got(unicode_canonical_decomposition(c, &len));
        if (!got || std::vector<unsigned int>(got.get(), got.get() + len) != want) {
            ADD_FAILURE() << "decomposition of U+" << std::hex << c;
            ++failures;
        }
    }
}

TEST(UnicodeTables, DecompositionCases)
{
    struct Case {
        unsigned int c;
        std::vector<unsigned int> expected;
    } cases[] = {
        {0xAC00, {0x1100, 0x1161}},
        {0xAC01, {0x1100, 0x1161, 0x11A8}},
        {0xD7A3, {0x1112, 0x1175, 0x11C2}},
        {0x00C5, {0x0041, 0x030A}},
        {0x1E69, {0x0073, 0x0323, 0x0307}},  // expanded recursively
        {0x00A0, {0x00A0}},                  // compatibility only
        {0x0041, {0x0041}},
        {0xFFFFFFFF, {0xFFFFFFFF}},
    };
    for (const auto& c : cases) {
        size_t len = 99;
        Owned<unsigned int> got(unicode_canonical_decomposition(c.c, &len));
        ASSERT_TRUE(got);
        EXPECT_EQ(std::vector<unsigned int>(got.get(), got.get() + len), c.expected) << std::hex << c.c;
    }
}

// The committed tables must be what the generator makes from the installed database.
TEST(UnicodeTables, CommittedTablesMatchAFreshGeneration)
{
    if (!std::filesystem::exists("/usr/share/unicode/UnicodeData.txt"))
        GTEST_SKIP() << "/usr/share/unicode (Debian unicode-data) is not installed";
    const std::string cmd = "python3 '" + testpaths::sourceDir()
        + "/scripts/gen_unicode_tables.py' --check --ucd /usr/share/unicode";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "run scripts/gen_unicode_tables.py and commit the result";
}

// ---------------------------------------------------------------------------------
// Whole-text case conversion with the special-casing rules

TEST(UnicodeCase, LowerCasingRules)
{
    struct Case {
        LocaleType locale;
        std::vector<unsigned int> in;
        std::vector<unsigned int> out;
    } cases[] = {
        // Turkic
        {LocaleTypeTurkic, {0x49}, {0x131}},
        {LocaleTypeTurkic, {0x49, 0x307}, {0x69}},
        {LocaleTypeTurkic, {0x49, 0x307, 0x41}, {0x69, 0x61}},
        {LocaleTypeTurkic, {0x130}, {0x69, 0x307}},
        {LocaleTypeTurkic, {0x49, 0x301}, {0x131, 0x301}},
        {LocaleTypeNone, {0x49}, {0x69}},
        {LocaleTypeLithuanian, {0x49}, {0x69}},
        {LocaleTypeNone, {0x49, 0x307}, {0x69, 0x307}},
        {LocaleTypeNone, {0x130}, {0x69, 0x307}},
        // Lithuanian
        {LocaleTypeLithuanian, {0xCC}, {0x69, 0x307, 0x300}},
        {LocaleTypeLithuanian, {0xCD}, {0x69, 0x307, 0x301}},
        {LocaleTypeLithuanian, {0x128}, {0x69, 0x307, 0x303}},
        {LocaleTypeLithuanian, {0x49, 0x301}, {0x69, 0x307, 0x301}},
        {LocaleTypeLithuanian, {0x49, 0x328, 0x301}, {0x69, 0x307, 0x328, 0x301}},
        {LocaleTypeLithuanian, {0x4A, 0x300}, {0x6A, 0x307, 0x300}},
        {LocaleTypeLithuanian, {0x12E, 0x303}, {0x12F, 0x307, 0x303}},
        {LocaleTypeLithuanian, {0x49, 0x328}, {0x69, 0x328}},          // nothing above
        {LocaleTypeLithuanian, {0x49, 0x41, 0x301}, {0x69, 0x61, 0x301}},  // base in between
        {LocaleTypeNone, {0xCC}, {0xEC}},
        {LocaleTypeTurkic, {0x49, 0x301}, {0x131, 0x301}},
        // Sigma: final unless a letter follows
        {LocaleTypeNone, {0x3A3, 0x391}, {0x3C3, 0x3B1}},
        {LocaleTypeNone, {0x391, 0x3A3}, {0x3B1, 0x3C2}},
        {LocaleTypeNone, {0x3A3, 0x20}, {0x3C2, 0x20}},
        {LocaleTypeNone, {0x3A3, 0x31}, {0x3C2, 0x31}},
        {LocaleTypeNone, {0x3A3, 0x2B0}, {0x3C3, 0x2B0}},  // a modifier letter counts
        {LocaleTypeNone, {0x3A3, 0x301, 0x3B1}, {0x3C2, 0x301, 0x3B1}},
        // Title-case letters and letters without a lower case
        {LocaleTypeNone, {0x1C5}, {0x1C6}},
        {LocaleTypeNone, {0x1F88}, {0x1F80}},
        {LocaleTypeNone, {0x3D2}, {0x3D2}},
        // Everything else unchanged
        {LocaleTypeNone, {0x2160, 0x24B6, 0x31}, {0x2160, 0x24B6, 0x31}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(lower(encode(c.in), c.locale)), hex(encode(c.out)))
            << "locale " << c.locale << " input " << hex(encode(c.in));
}

TEST(UnicodeCase, UpperCasingRules)
{
    struct Case {
        std::vector<unsigned int> in;
        std::vector<unsigned int> out;
    } cases[] = {
        {{0x69}, {0x49}},  // no Turkic dotted capital, whatever the locale
        {{0xDF}, {0x53, 0x53}},
        {{0x149}, {0x2BC, 0x4E}},
        {{0x390}, {0x399, 0x308, 0x301}},
        {{0xFB03}, {0x46, 0x46, 0x49}},
        {{0x1C5}, {0x1C4}},
        {{0x1F80}, {0x1F08, 0x399}},
        {{0x345}, {0x399}},
        {{0x345, 0x301}, {0x301, 0x399}},
        {{0x3B1, 0x345, 0x301, 0x300, 0x62}, {0x391, 0x301, 0x300, 0x399, 0x42}},
        {{0x2170, 0x24D0}, {0x2170, 0x24D0}},
        {{0x69, 0x307}, {0x49, 0x307}},  // no Lithuanian dot removal
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(upper(encode(c.in))), hex(encode(c.out))) << "input " << hex(encode(c.in));
}

TEST(UnicodeCase, BytesThatDoNotDecodeAreCopied)
{
    struct Case {
        std::string in;
        std::string lower;
        std::string upper;
    } cases[] = {
        {"A\x80" "B", "a\x80" "b", "A\x80" "B"},
        {"\xFF\xFE" "a", "\xFF\xFE" "a", "\xFF\xFE" "A"},
        // A broken sequence is copied as far as its sequence length reaches, here
        // swallowing the letter that broke it.
        {"\xC3" "AB", "\xC3" "Ab", "\xC3" "AB"},
        {"\xC1\x81", "a", "\xC1\x81"},          // overlong capital A decodes and maps
        {"\xED\xA0\x80" "A", "\xED\xA0\x80" "a", "\xED\xA0\x80" "A"},
        {"a\xE2\x82", "a\xE2\x82", "A\xE2\x82"},  // cut off by the byte length
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(lower(c.in, LocaleTypeNone)), hex(c.lower)) << hex(c.in);
        EXPECT_EQ(hex(upper(c.in)), hex(c.upper)) << hex(c.in);
    }
}

TEST(UnicodeCase, LengthArgument)
{
    // The byte length bounds the text; the largest value reads up to the zero byte, and
    // a zero byte within the length ends the text too.
    Owned<char> out(utf8StrDown("ABC", 2));
    EXPECT_STREQ(out.get(), "ab");
    out.reset(utf8StrUp("abc", SIZE_MAX));
    EXPECT_STREQ(out.get(), "ABC");
    out.reset(utf8StrUp("ab\0cd", 5));
    EXPECT_STREQ(out.get(), "AB");
    out.reset(utf8StrUp("abc", 0));
    EXPECT_STREQ(out.get(), "");
    out.reset(utf8StrDown(nullptr, 0));
    EXPECT_STREQ(out.get(), "");
    // A sigma at the byte limit is final even though a letter lies behind the limit.
    out.reset(unicode_internal::strDown("\xCE\xA3\xCE\x91", 2, LocaleTypeNone));
    EXPECT_EQ(hex(out.get()), hex("\xCF\x82"));
    // A Turkic I at the limit does not see the dot behind it.
    out.reset(unicode_internal::strDown("I\xCC\x87", 1, LocaleTypeTurkic));
    EXPECT_EQ(hex(out.get()), hex("\xC4\xB1"));
}

// ---------------------------------------------------------------------------------
// Locale, concatenation

TEST(UnicodeLocale, LocaleTypeOfName)
{
    struct Case {
        const char* name;
        LocaleType expected;
    } cases[] = {
        {"tr_TR.UTF-8", LocaleTypeTurkic}, {"az", LocaleTypeTurkic}, {"az_AZ", LocaleTypeTurkic},
        {"lt_LT", LocaleTypeLithuanian}, {"lt", LocaleTypeLithuanian},
        {"C", LocaleTypeNone}, {"TR", LocaleTypeNone}, {"t", LocaleTypeNone}, {"", LocaleTypeNone},
        {"en_US.UTF-8", LocaleTypeNone}, {nullptr, LocaleTypeNone},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unicode_internal::localeTypeOfName(c.name), c.expected) << (c.name ? c.name : "(null)");
}

TEST(UnicodeLocale, ProcessLocaleIsReadWithoutChangingIt)
{
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
    EXPECT_EQ(localeType(), LocaleTypeNone);
    Owned<char> out(utf8StrDown("I", SIZE_MAX));
    EXPECT_STREQ(out.get(), "i");
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    std::setlocale(LC_CTYPE, before.c_str());
}

TEST(UnicodeConcat, JoinsUpToTheNullPointer)
{
    Owned<char> out(strconcat("ab", "c", static_cast<const char*>(nullptr)));
    EXPECT_STREQ(out.get(), "abc");
    out.reset(strconcat("", "x", "", "yz", static_cast<const char*>(nullptr)));
    EXPECT_STREQ(out.get(), "xyz");
    out.reset(strconcat("only", static_cast<const char*>(nullptr)));
    EXPECT_STREQ(out.get(), "only");
    EXPECT_EQ(strconcat(nullptr), nullptr);
}

} // namespace
