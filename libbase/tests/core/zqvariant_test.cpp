#include "core/zqvariant.h"

#include "support/capturinglog.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace {

std::vector<ZQVariant> sources()
{
    CStringList list;
    list.push_back(CString("a"));
    list.push_back(CString("b"));
    return {
        ZQVariant(),
        ZQVariant(42),
        ZQVariant(7u),
        ZQVariant(2.5),
        ZQVariant(true),
        ZQVariant("12"),
        ZQVariant(list),
        ZQVariant(CByteArray("ab", 2)),
        ZQVariant(CSizex<float>(1.5f, 2.0f)),
        ZQVariant(CPointx<int>(3, 4)),
    };
}

std::string num(double d)
{
    std::ostringstream s;
    s << d;
    return s.str();
}

std::string joined(const CStringList& l)
{
    std::string out = "[";
    for (size_t i = 0; i < l.size(); ++i)
        out += (i ? "," : "") + l[i].toStdString();
    return out + "]";
}

std::string hex(const CByteArray& a)
{
    return a.generateDump(false).toStdString();
}

struct Expect {
    std::string value;
    bool reported;
};

} // namespace

TEST(Variant, TypesOfConstruction)
{
    const auto s = sources();
    const ZQVariant::Type types[] = {ZQVariant::Invalid, ZQVariant::Int,        ZQVariant::UInt,      ZQVariant::Double,
                                     ZQVariant::Bool,    ZQVariant::String,     ZQVariant::StringList, ZQVariant::ByteArray,
                                     ZQVariant::Size,    ZQVariant::Point};
    for (size_t i = 0; i < s.size(); ++i) {
        EXPECT_EQ(s[i].type(), types[i]) << i;
        EXPECT_EQ(s[i].isValid(), i != 0);
    }
    EXPECT_EQ(ZQVariant(5ll).type(), ZQVariant::Int);
    EXPECT_EQ(ZQVariant(5ull).type(), ZQVariant::UInt);
    EXPECT_EQ(ZQVariant(1.5f).type(), ZQVariant::Double);
    EXPECT_EQ(ZQVariant(CString("x")).type(), ZQVariant::String);
    EXPECT_EQ(ZQVariant(CSizex<int>(2, 3)).type(), ZQVariant::Size);
    EXPECT_EQ(ZQVariant(CPointx<float>(1, 2)).type(), ZQVariant::Point);
    ZQVariant typed(ZQVariant::Double);
    EXPECT_EQ(typed.type(), ZQVariant::Double);
    EXPECT_EQ(typed.toDouble(), 0.0);

    ZQVariant v("text");
    v = 3;
    EXPECT_EQ(v.type(), ZQVariant::Int);
    EXPECT_TRUE(v.toStringList().size() == 1);
    // Self-assignment keeps the value (through a reference, as it comes in real code).
    const ZQVariant& same = v;
    v = same;
    EXPECT_EQ(v.toInt64(), 3);
    v.clear();
    EXPECT_FALSE(v.isValid());
    EXPECT_EQ(v.toString().toStdString(), "");
}

TEST(Variant, EachConversionOfEachType)
{
    using F = std::function<std::string(const ZQVariant&)>;
    struct Row {
        const char* conversion;
        F convert;
        std::vector<Expect> perSource; // in the order of sources()
    };
    const bool t = true, f = false;
    const Row rows[] = {
        {"toInt64(false)", [](const ZQVariant& v) { return std::to_string(v.toInt64(false)); },
         {{"0", f}, {"42", f}, {"7", f}, {"3", f}, {"1", f}, {"12", f}, {"0", t}, {"0", t}, {"0", t}, {"0", t}}},
        {"toInt64(true)", [](const ZQVariant& v) { return std::to_string(v.toInt64(true)); },
         {{"0", f}, {"42", f}, {"7", f}, {"3", t}, {"1", t}, {"12", f}, {"0", t}, {"0", t}, {"0", t}, {"0", t}}},
        {"toUInt64(false)", [](const ZQVariant& v) { return std::to_string(v.toUInt64(false)); },
         {{"0", f}, {"42", f}, {"7", f}, {"3", f}, {"1", f}, {"12", f}, {"0", t}, {"0", t}, {"0", t}, {"0", t}}},
        {"toInt32(true)", [](const ZQVariant& v) { return std::to_string(v.toInt32(true)); },
         {{"0", f}, {"42", f}, {"7", f}, {"3", t}, {"1", t}, {"12", f}, {"0", t}, {"0", t}, {"0", t}, {"0", t}}},
        {"toDouble(false)", [](const ZQVariant& v) { return num(v.toDouble(false)); },
         {{"0", f}, {"42", f}, {"7", f}, {"2.5", f}, {"1", f}, {"12", f}, {"0", t}, {"0", t}, {"0", t}, {"0", t}}},
        {"toDouble(true)", [](const ZQVariant& v) { return num(v.toDouble(true)); },
         {{"0", f}, {"42", f}, {"7", f}, {"2.5", f}, {"1", t}, {"12", f}, {"0", t}, {"0", t}, {"0", t}, {"0", t}}},
        {"toFloat(false)", [](const ZQVariant& v) { return num(v.toFloat(false)); },
         {{"0", f}, {"42", f}, {"7", f}, {"2.5", f}, {"1", f}, {"12", f}, {"0", t}, {"0", t}, {"0", t}, {"0", t}}},
        {"toBool(false)", [](const ZQVariant& v) { return std::to_string(v.toBool(false)); },
         {{"0", f}, {"1", f}, {"1", f}, {"1", f}, {"1", f}, {"1", f}, {"0", t}, {"0", t}, {"0", t}, {"0", t}}},
        {"toBool(true)", [](const ZQVariant& v) { return std::to_string(v.toBool(true)); },
         {{"0", f}, {"1", t}, {"1", t}, {"1", t}, {"1", f}, {"1", f}, {"0", t}, {"0", t}, {"0", t}, {"0", t}}},
        {"toString", [](const ZQVariant& v) { return v.toString().toStdString(); },
         {{"", f}, {"42", f}, {"7", f}, {"2.5", f}, {"1", f}, {"12", f}, {"a\r\nb", f}, {"6162", f}, {"1.5;2", f}, {"3;4", f}}},
        {"toStringList", [](const ZQVariant& v) { return joined(v.toStringList()); },
         {{"[]", f}, {"[42]", f}, {"[7]", f}, {"[2.5]", f}, {"[1]", f}, {"[12]", f}, {"[a,b]", f}, {"[ab]", f}, {"[]", t}, {"[]", t}}},
        {"toByteArray", [](const ZQVariant& v) { return hex(v.toByteArray()); },
         {{"", f}, {"", t}, {"", t}, {"", t}, {"", t}, {"313200", f}, {"", t}, {"6162", f}, {"", t}, {"", t}}},
        {"toSizef", [](const ZQVariant& v) { auto s = v.toSizef(); return num(s.width()) + "x" + num(s.height()); },
         {{"0x0", f}, {"0x0", t}, {"0x0", t}, {"0x0", t}, {"0x0", t}, {"0x0", t}, {"0x0", t}, {"0x0", t}, {"1.5x2", f}, {"0x0", t}}},
        {"toSize", [](const ZQVariant& v) { auto s = v.toSize(); return std::to_string(s.width()) + "x" + std::to_string(s.height()); },
         {{"0x0", f}, {"0x0", t}, {"0x0", t}, {"0x0", t}, {"0x0", t}, {"0x0", t}, {"0x0", t}, {"0x0", t}, {"1x2", f}, {"0x0", t}}},
        {"toPointf", [](const ZQVariant& v) { auto p = v.toPointf(); return num(p.x_sc()) + "," + num(p.y_sc()); },
         {{"0,0", f}, {"0,0", t}, {"0,0", t}, {"0,0", t}, {"0,0", t}, {"0,0", t}, {"0,0", t}, {"0,0", t}, {"0,0", t}, {"3,4", f}}},
        {"toPoint", [](const ZQVariant& v) { auto p = v.toPoint(); return std::to_string(p.x_sc()) + "," + std::to_string(p.y_sc()); },
         {{"0,0", f}, {"0,0", t}, {"0,0", t}, {"0,0", t}, {"0,0", t}, {"0,0", t}, {"0,0", t}, {"0,0", t}, {"0,0", t}, {"3,4", f}}},
    };
    const auto s = sources();
    for (const Row& row : rows) {
        ASSERT_EQ(row.perSource.size(), s.size()) << row.conversion;
        for (size_t i = 0; i < s.size(); ++i) {
            CapturingLog log;
            EXPECT_EQ(row.convert(s[i]), row.perSource[i].value) << row.conversion << " of source " << i;
            EXPECT_EQ(!log.lines().empty(), row.perSource[i].reported) << row.conversion << " of source " << i;
        }
    }
}

TEST(Variant, IntegerRangeAndRounding)
{
    CapturingLog log;
    const ZQVariant minusOne(-1);
    EXPECT_EQ(minusOne.toUInt64(), 18446744073709551615ull);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(minusOne.toUInt32(), 4294967295u);
    EXPECT_TRUE(log.contains("ZQVariant::toUInt32 Value 18446744073709551615 is out of bounds for uint32_t"));
    EXPECT_TRUE(log.contains("Assertion failed: Value out of bounds at uint32_t ZQVariant::toUInt32(bool) const (src/core/zqvariant:"));

    log.clear();
    EXPECT_EQ(ZQVariant(4294967296ll + 5).toInt32(), 5);
    EXPECT_TRUE(log.contains("is out of bounds for int32_t"));

    log.clear();
    EXPECT_EQ(ZQVariant(2.5).toInt64(true), 3);
    EXPECT_EQ(log.count("Assertion failed: !losslessConvert"), 1u);
    EXPECT_EQ(ZQVariant(-2.5).toInt64(false), -2);
    EXPECT_EQ(ZQVariant(1e300).toInt64(false), INT64_MAX) << "saturates instead of overflowing";
    EXPECT_EQ(ZQVariant(-5).toInt32(), -5);
}

TEST(Variant, TextConversionsReportFailures)
{
    CapturingLog log;
    EXPECT_EQ(ZQVariant("abc").toInt64(), 0);
    EXPECT_EQ(log.count("Assertion failed: ok (String abc cannot be converted to int) at int64_t ZQVariant::toInt64(bool) const"), 1u);
    log.clear();
    ZQVariant("abc").toUInt64();
    EXPECT_EQ(log.count("(String abc cannot be converted to uint)"), 1u);
    EXPECT_EQ(log.count("Assertion failed: ok at uint64_t ZQVariant::toUInt64(bool) const"), 1u);
    log.clear();
    ZQVariant("x1").toDouble();
    EXPECT_EQ(log.count("ZQVariant::toDouble String x1 cannot be converted to double"), 1u);
    log.clear();
    EXPECT_TRUE(ZQVariant("true").toBool());
    EXPECT_TRUE(log.lines().empty());
    ZQVariant("maybe").toBool();
    EXPECT_EQ(log.count("ZQVariant::toBool String  maybe  cannot be converted to bool"), 1u);
    EXPECT_EQ(log.count("Assertion failed: ok at bool ZQVariant::toBool(bool) const"), 1u);
}

TEST(Variant, FloatNarrowingAndTextPairs)
{
    CapturingLog log;
    EXPECT_EQ(ZQVariant(16777217.0).toFloat(false), 16777216.0f);
    EXPECT_EQ(log.count("fabs(val - (double)f) < 0.000001"), 1u);
    log.clear();
    EXPECT_FLOAT_EQ(ZQVariant(0.1).toFloat(true), 0.1f);
    EXPECT_TRUE(log.lines().empty());

    const auto s = ZQVariant("1.5;2").toSizef();
    EXPECT_FLOAT_EQ(s.width(), 1.5f);
    EXPECT_FLOAT_EQ(s.height(), 2.0f);
    const auto p = ZQVariant("-3;7").toPoint();
    EXPECT_EQ(p.x_sc(), -3);
    EXPECT_EQ(p.y_sc(), 7);
    EXPECT_EQ(ZQVariant("1;2;3").toSizef().width(), 0.0f);
    EXPECT_EQ(ZQVariant(CPointx<float>(-3.7f, 2.9f)).toPoint().x_sc(), -3) << "negative components truncate toward zero";
    EXPECT_EQ(ZQVariant(CSizex<float>(640.0f, 480.0f)).toString().toStdString(), "640;480");
}

TEST(Variant, EqualityTable)
{
    CStringList ab;
    ab.push_back(CString("a"));
    ab.push_back(CString("b"));
    struct Case {
        ZQVariant a, b;
        bool equal;
    };
    const Case cases[] = {
        {ZQVariant(1), ZQVariant(1u), true},
        {ZQVariant(1), ZQVariant(1.0), false},
        {ZQVariant(1), ZQVariant(true), true},
        {ZQVariant(0), ZQVariant(), true},
        {ZQVariant(), ZQVariant(0), false},
        {ZQVariant(), ZQVariant(), true},
        {ZQVariant(CString()), ZQVariant(), true},
        {ZQVariant("5"), ZQVariant(5), true},
        {ZQVariant(5), ZQVariant("5"), true},
        {ZQVariant("a\r\nb"), ZQVariant(ab), true},
        {ZQVariant(ab), ZQVariant(ab), true},
        {ZQVariant(CByteArray("ab", 2)), ZQVariant(CByteArray("ab", 2)), true},
        {ZQVariant(CByteArray("ab\0", 3)), ZQVariant("ab"), true},
        {ZQVariant(CByteArray("ab", 2)), ZQVariant("ab"), false},
        {ZQVariant(CSizex<int>(2, 3)), ZQVariant(CSizex<float>(2.0f, 3.0f)), true},
        {ZQVariant(CPointx<int>(2, 3)), ZQVariant(CPointx<int>(2, 4)), false},
        {ZQVariant(2.5), ZQVariant(2.5), true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal) << i;
        EXPECT_EQ(cases[i].a != cases[i].b, !cases[i].equal) << i;
    }
}

TEST(Variant, OrderingTable)
{
    CapturingLog log;
    struct Case {
        ZQVariant a, b;
        bool less;
        const char* report; // a text the comparison must log, or null for none
    };
    const Case cases[] = {
        {ZQVariant(), ZQVariant(1), true, nullptr},
        {ZQVariant(), ZQVariant(), false, nullptr},
        {ZQVariant(1), ZQVariant(), false, "m_type == other.m_type"},
        {ZQVariant(1), ZQVariant(2), true, nullptr},
        {ZQVariant(-1), ZQVariant(2), true, nullptr},
        {ZQVariant(1), ZQVariant(2u), true, "Assertion failed: m_type == other.m_type"},
        {ZQVariant(3u), ZQVariant(-1), true, "m_type == other.m_type"},
        {ZQVariant(1.5), ZQVariant(2.5), true, nullptr},
        {ZQVariant("B"), ZQVariant("a"), true, nullptr},
        {ZQVariant("b"), ZQVariant("a"), false, nullptr},
        {ZQVariant(true), ZQVariant(false), false, "Assertion failed: operator< not defined for type 4"},
        {ZQVariant(CByteArray("ab", 2)), ZQVariant(CByteArray("ac", 2)), true, nullptr},
        {ZQVariant(CByteArray("a", 1)), ZQVariant(CByteArray("ab", 2)), false, nullptr},
        {ZQVariant(CByteArray("ab", 2)), ZQVariant(CByteArray("a", 1)), true, nullptr},
        {ZQVariant(CSizex<int>(2, 2)), ZQVariant(CSizex<int>(1, 5)), true, "Suspicious operation"},
        {ZQVariant(CPointx<int>(1, 1)), ZQVariant(CPointx<int>(2, 2)), true, nullptr},
        {ZQVariant(CPointx<int>(1, 3)), ZQVariant(CPointx<int>(2, 2)), false, nullptr},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        log.clear();
        EXPECT_EQ(cases[i].a < cases[i].b, cases[i].less) << i;
        EXPECT_EQ(cases[i].a >= cases[i].b, !cases[i].less) << i;
        if (cases[i].report)
            EXPECT_TRUE(log.contains(cases[i].report)) << i;
        else
            EXPECT_TRUE(log.lines().empty()) << i;
    }
}
