#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "support/logcapture.h"
#include "text/cstring.h"

namespace {
std::string bytes(const CString& s)
{
    return s.toStdString();
}
} // namespace

TEST(CStringNumbers, PaddedAndHexadecimal)
{
    struct Case
    {
        unsigned long long value;
        int width;
        int base;
        char fill;
        const char* expected;
    };
    const Case cases[] = {
        {255, 4, 16, '0', "0x00ff"}, {255, -1, 16, ' ', "0xff"}, {7, 2, 10, '0', "07"},
        {12345, 2, 10, '0', "12345"}, {42, 5, 8, ' ', "   42"},   {0, 1, 16, '0', "0x0"},
        {18446744073709551615ull, 0, 10, ' ', "18446744073709551615"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bytes(CString(static_cast<uint64_t>(c.value), c.width, c.base, c.fill)), c.expected);

    LogCapture log;
    EXPECT_TRUE(CString(static_cast<uint64_t>(5), 3, 10, '\0').isEmpty());
    ASSERT_EQ(log.assertions().size(), 1u);
    EXPECT_EQ(log.assertions()[0].rfind("Assertion failed: fillChar != '\\0' at CString::CString(uint64_t, ", 0), 0u);
    EXPECT_NE(log.assertions()[0].find(") (src/text/cstring"), std::string::npos);
}

TEST(CStringNumbers, IntegerAndFloatingConstructors)
{
    EXPECT_EQ(bytes(CString(-42)), "-42");
    EXPECT_EQ(bytes(CString(42u)), "42");
    EXPECT_EQ(bytes(CString(static_cast<short>(-7))), "-7");
    EXPECT_EQ(bytes(CString(static_cast<unsigned short>(65535))), "65535");
    EXPECT_EQ(bytes(CString(-9000000000ll)), "-9000000000");
    EXPECT_EQ(bytes(CString(2.5)), "2.5");
    EXPECT_EQ(bytes(CString(3.0f)), "3");
    EXPECT_EQ(bytes(CString(-0.0000001)), "-0");
    EXPECT_EQ(bytes(CString(100.0)), "100");
    EXPECT_EQ(bytes(CString::fromNumber(0.126, 2, false)), "0.13");
    EXPECT_EQ(bytes(CString::fromNumber(1.0, 1, true)), "1.0");
    EXPECT_EQ(bytes(CString::fromNumber(1234567.0, -1, false)), "1.23457e+06");
    EXPECT_EQ(bytes(CString::fromNumber(1.50, 3, false)), "1.5");
    EXPECT_EQ(bytes(CString::fromNumber(12, 2, false)), "12");
}

TEST(CStringNumbers, ParsingIntegers)
{
    struct Case
    {
        const char* text;
        int value;
        bool ok;
    };
    const Case cases[] = {
        {" 42 ", 42, true}, {"42x", 0, false},   {"", 0, false},        {"4 2", 0, false},
        {"+7", 7, true},    {"-7", -7, true},    {"2147483648", 0, false}, {"-2147483648", -2147483647 - 1, true},
        {"TRUE", 1, true},  {"False", 0, true}, {"0x10", 0, false}, {"1.5", 0, false},
        {"\xC3", 0, false}, {"\t\n12\r", 12, true}, {"-", 0, false},
    };
    for (const Case& c : cases) {
        bool ok = !c.ok;
        EXPECT_EQ(CString(c.text).toInt(&ok), c.value) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
    }
    bool ok = false;
    EXPECT_EQ(CString("2147483648").toInt64(&ok), 2147483648ll);
    EXPECT_TRUE(ok);
    EXPECT_EQ(CString("9223372036854775808").toInt64(&ok), 0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(CString("12").toInt(nullptr), 12); // ok may be null
}

TEST(CStringNumbers, ParsingUnsigned)
{
    struct Case
    {
        const char* text;
        unsigned long long value;
        bool ok;
    };
    const Case cases[] = {
        {" 5", 0, false},
        {"+5", 0, false},
        {"-5", 0, false},
        {"18446744073709551615", 18446744073709551615ull, true},
        {"18446744073709551616", 0, false},
        {"true", 1, true},
        {"5 ", 5, true},
    };
    for (const Case& c : cases) {
        bool ok = !c.ok;
        EXPECT_EQ(CString(c.text).toUInt64(&ok), c.value) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
    }
    bool ok = true;
    EXPECT_EQ(CString("4294967296").toUInt(&ok), 0u);
    EXPECT_FALSE(ok);
    EXPECT_EQ(CString("4294967295").toUInt(&ok), 4294967295u);
    EXPECT_TRUE(ok);
}

TEST(CStringNumbers, ParsingDoubles)
{
    struct Case
    {
        const char* text;
        double value;
        bool ok;
    };
    const Case cases[] = {
        {"1e3", 1000, true}, {" 2.5 ", 2.5, true}, {"2,5", 0, false}, {"true", 0, false},
        {"-.5", -0.5, true}, {"1e999", 0, false},  {"", 0, false},    {"0x1p3", 0, false},
        {"inf", 0, false},   {"nan", 0, false},
    };
    for (const Case& c : cases) {
        bool ok = !c.ok;
        EXPECT_EQ(CString(c.text).toDouble(&ok), c.value) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
    }
}

TEST(CStringNumbers, ParsingBooleans)
{
    struct Case
    {
        const char* text;
        bool value;
        bool ok;
    };
    const Case cases[] = {
        {"Yes", false, false},  {"TRUE", true, true}, {"false", false, true}, {"0", false, true},
        {"-3", true, true},     {"4294967296", false, false}, {"", false, false},
    };
    for (const Case& c : cases) {
        bool ok = !c.ok;
        EXPECT_EQ(CString(c.text).toBool(&ok), c.value) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
    }
}

TEST(CStringNumbers, ArgFillsTheLowestMarker)
{
    struct Case
    {
        const char* text;
        const char* argument;
        const char* expected;
    };
    const Case cases[] = {
        {"Value %1%", "x", "Value x%"}, {"%10 %1", "x", "%10 x"}, {"%1 and %1", "x", "x and x"},
        {"no markers", "x", "no markers"}, {"%99", "x", "%99"},   {"%98", "x", "x"},
        {"%2 %1", "x", "%2 x"},          {"a%1b", "", "ab"},      {"%%1", "x", "%x"},
        {"%1", "%1", "%1"},              {"%3 %2", "x", "%3 x"},  {"%10", "x", "x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bytes(CString(c.text).arg(CString(c.argument))), c.expected) << c.text;
    EXPECT_EQ(bytes(CString("Copy %1 to %2").arg(CString("x")).arg(CString("y"))), "Copy x to y");
    EXPECT_EQ(bytes(CString("a%1b").arg(CString())), "ab");
    EXPECT_EQ(bytes(CString("%1").arg(CString(5))), "5");
}

TEST(CStringNumbers, Hash)
{
    EXPECT_EQ(CString("a").hash(), 0x050C5D7Eu);
    EXPECT_EQ(CString().hash(), 0u);
    CString removed("x");
    removed.remove(0, 1);
    EXPECT_EQ(removed.hash(), 0x811C9DC5u);
    EXPECT_EQ(CString("file.jpg").hash(), CString(std::string("file.jpg")).hash());
}

TEST(CStringNumbers, NaturalOrder)
{
    struct Case
    {
        const char* a;
        const char* b;
        bool aFirst;
        bool bFirst;
    };
    const Case cases[] = {
        {"img2", "img10", true, false},
        {"a", "a1", true, false},
        {"a_", "a1", true, false},
        {"B", "a", true, false},
        {"x01", "x1", false, false},
        {"img99999999999", "img5", true, false},
        {"a19", "a100", true, false},     // numbers are read from their first digit
        {"IMG_0009.JPG", "IMG_0010.JPG", true, false},
        {"a1b", "a1c", true, false},      // equal numbers: the text behind them decides
        {"a01b", "a1c", true, false},
        {"", "", false, false},
        {"", "a", true, false},
        {"same", "same", false, false},
        {"\xC3\xA9", "z", false, true},   // code-point order
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CString::naturalSortLessThanComparison(CString(c.a), CString(c.b)), c.aFirst) << c.a << " " << c.b;
        EXPECT_EQ(CString::naturalSortLessThanComparison(CString(c.b), CString(c.a)), c.bFirst) << c.b << " " << c.a;
    }
}

TEST(CStringNumbers, NaturalOrderSortsConsistently)
{
    // Names that tie on their numbers but differ behind them must still sort into one
    // consistent order: std::sort relies on a strict weak order.
    std::vector<CString> names;
    const char* stems[] = {"a1b", "a01c", "a1a", "a001", "a1", "b2", "a10", "x", "a01b"};
    for (int round = 0; round < 40; ++round)
        for (const char* stem : stems)
            names.emplace_back(stem);
    std::sort(names.begin(), names.end(), CString::naturalSortLessThanComparison);
    for (size_t i = 1; i < names.size(); ++i)
        EXPECT_FALSE(CString::naturalSortLessThanComparison(names[i], names[i - 1]))
            << names[i].toStdString() << " after " << names[i - 1].toStdString();
    EXPECT_TRUE(bytes(names.front()) == "a1" || bytes(names.front()) == "a001");
    EXPECT_EQ(bytes(names.back()), "x");
}

TEST(CStringNumbers, NaturalOrderIsAStrictWeakOrder)
{
    // Random short names over digits, letters and a two-byte character: the comparison
    // must be irreflexive and asymmetric, and both "less" and "equivalent" transitive.
    const char* pieces[] = {"0", "1", "9", "00", "a", "B", "_", "\xC3\xA9", "12"};
    std::mt19937 random(7);
    std::vector<CString> names;
    for (int i = 0; i < 60; ++i) {
        CString name;
        const int count = static_cast<int>(random() % 5);
        for (int j = 0; j < count; ++j)
            name += pieces[random() % (sizeof(pieces) / sizeof(pieces[0]))];
        names.push_back(name);
    }
    auto less = CString::naturalSortLessThanComparison;
    auto equivalent = [&](const CString& x, const CString& y) { return !less(x, y) && !less(y, x); };
    for (const CString& a : names) {
        EXPECT_FALSE(less(a, a));
        for (const CString& b : names) {
            if (less(a, b)) {
                EXPECT_FALSE(less(b, a)) << a.toStdString() << " " << b.toStdString();
            }
            for (const CString& c : names) {
                if (less(a, b) && less(b, c)) {
                    EXPECT_TRUE(less(a, c)) << a.toStdString() << " " << b.toStdString() << " " << c.toStdString();
                }
                if (equivalent(a, b) && equivalent(b, c)) {
                    EXPECT_TRUE(equivalent(a, c))
                        << a.toStdString() << " " << b.toStdString() << " " << c.toStdString();
                }
            }
        }
    }
}
