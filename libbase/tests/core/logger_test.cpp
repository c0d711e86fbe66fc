#include <gtest/gtest.h>

#include <QString>

#include "core/cloggeros.h"
#include "core/logger.h"
#include "core/logvisible.h"
#include "core/zqerrors.h"
#include "support/logcapture.h"

namespace {
// Restores the filter mask a test changes.
struct FilterMaskGuard
{
    ~FilterMaskGuard() { Logger::setFilterMask(CString()); }
};

enum class Color { Red = 7 };
} // namespace

TEST(Logger, BuildingLines)
{
    LogCapture log;
    Logger() << "a" << 5 << lmHex << 255;
    Logger() << "a" << 5 << lmHexPrefixed << 255;
    Logger() << lmHexPrefixed << lmDec << 255;
    Logger() << lmNoSpace << "a" << "b" << 1;
    Logger() << true << false << 'c' << CString("s") << QString::fromUtf8("\xC3\xA9");
    Logger() << -1.5 << 0.1f << 1e20 << Color::Red;
    Logger() << lmHexPrefixed << lmHex << 16 << static_cast<unsigned char>('x');
    Logger() << lmHex << -1;
    const std::vector<std::string> expected = {
        "a 5 ff", "a 5 0xff", "255", "ab1", "true false c s \xC3\xA9", "-1.5 0.1 1e+20 7", "0x10 0xx", "ffffffff",
    };
    EXPECT_EQ(log.lines(), expected);
}

TEST(Logger, VisibleEscapesControlAndDirectionCharacters)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain name.jpg", "plain name.jpg"},
        {"a\nb\rc\x1B[2J\x7F", "a\\x0Ab\\x0Dc\\x1B[2J\\x7F"},
        {"evil\xE2\x80\xAEgpj.exe", "evil\\u202Egpj.exe"},
        {"\xE2\x80\x8F\xE2\x81\xA6\xD8\x9C\xC2\x85", "\\u200F\\u2066\\u061C\\u0085"},
        {"\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x93\xB7", "\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x93\xB7"},
        // A broken sequence does not hide the control character after its lead byte.
        {"\xE2\n\xE2\x80", "\xE2\\x0A\xE2\x80"},
    };
    for (const auto& [given, shown] : cases)
        EXPECT_EQ(logVisible(CString(given)).toStdString(), shown) << given;
}

TEST(Logger, EmptyLinesAndBackendlessLinesGoNowhere)
{
    LogCapture log;
    Logger();
    Logger() << "";
    EXPECT_TRUE(log.lines().empty());

    CLoggerOs* saved = Logger::m_loggerOs;
    Logger::m_loggerOs = nullptr;
    testing::internal::CaptureStdout();
    Logger() << "dropped";
    triggerAssertion("x", "f()", "src/a", 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    Logger::m_loggerOs = saved;
    EXPECT_TRUE(log.lines().empty());
}

TEST(Logger, FilterMask)
{
    LogCapture log;
    FilterMaskGuard guard;
    Logger::setFilterMask(CString("Camera"));
    Logger() << "Lens ready";
    Logger() << "Camera ready";
    Logger::writeToLog(CString("no match"), false);
    Logger::setFilterMask(CString());
    Logger() << "Lens ready";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Camera ready", "Lens ready"}));
}

TEST(Logger, NoRepeatSkipsTheSameLine)
{
    LogCapture log;
    Logger() << "tick";
    Logger() << lmNoRepeat << "tick";
    Logger() << "tick";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"tick", "tick"}));
}

TEST(Logger, AssertionReports)
{
    LogCapture log;
    triggerAssertion("x > 0", "int f(int)", "src/a", 12);
    triggerAssertion_x("p", "no memory", "void g()", "src/b.cpp", 3);
    triggerAssertion_x("p", CString("text"), "void g()", "src/b.cpp", 4);
    triggerAssertion_u("Index out of range", "h()", "src/c", 5);
    triggerAssertion_u(CString("Unreachable"), "h()", "src/c", 6);
    const std::vector<std::string> expected = {
        "Assertion failed: x > 0 at int f(int) (src/a:12)",
        "Assertion failed: p (no memory) at void g() (src/b.cpp:3)",
        "Assertion failed: p (text) at void g() (src/b.cpp:4)",
        "Assertion failed: Index out of range at h() (src/c:5)",
        "Assertion failed: Unreachable at h() (src/c:6)",
    };
    EXPECT_EQ(log.lines(), expected);
}

TEST(Logger, AssertionFromALambdaNamesTheFunctionItIsWrittenIn)
{
    struct Case {
        const char* function;
        const char* shown;
    };
    const Case cases[] = {
        // Not a lambda: the signature as it is.
        {"virtual int CPtp::numberOfMemoryCardsPresent() const", "virtual int CPtp::numberOfMemoryCardsPresent() const"},
        {"void {anonymous}::Helper::run(int)", "void {anonymous}::Helper::run(int)"},
        {"Type& CVector3<T>::operator[](int) [with T = float; Type = float]",
         "Type& CVector3<T>::operator[](int) [with T = float; Type = float]"},
        // g++: the lambda follows the enclosing function's signature, qualifiers included.
        {"CCntMainWindowPrivate::takePreview()::<lambda()>", "CCntMainWindowPrivate::takePreview()"},
        {"C::f(const CString&, int) const::<lambda(int)>::<lambda()>", "C::f(const CString&, int) const"},
        {"CVector3<float>::operator[](int)::<lambda()>", "CVector3<float>::operator[](int)"},
        {"{anonymous}::Helper::run(int)::<lambda()>", "{anonymous}::Helper::run(int)"},
        // clang: the lambda's return type in front, its call operator behind.
        {"auto CCntMainWindowPrivate::takePreview()::(anonymous class)::operator()() const",
         "CCntMainWindowPrivate::takePreview()"},
        {"int C::f(const CString &, int)::(anonymous class)::operator()(int)::(anonymous class)::operator()() const",
         "C::f(const CString &, int)"},
        {"auto (anonymous namespace)::Helper::run(int)::(anonymous class)::operator()() const [T = float]",
         "(anonymous namespace)::Helper::run(int)"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        triggerAssertion("x", c.function, "src/a", 1);
        EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("Assertion failed: x at ") + c.shown + " (src/a:1)"})
            << c.function;
    }
}

TEST(Logger, DefaultBackendWritesStandardOutput)
{
    CLoggerOs* saved = Logger::m_loggerOs;
    Logger::m_loggerOs = nullptr;
    ASSERT_EQ(Logger::init(), ZQ_OK);
    testing::internal::CaptureStdout();
    Logger() << "hello" << 1;
    Logger() << lmNoRepeat << "hello" << 1;
    Logger::writeToLog(CString("second"), true);
    const std::string out = testing::internal::GetCapturedStdout();
    Logger::deinit();
    Logger::m_loggerOs = saved;
    EXPECT_EQ(out, "hello 1\nsecond\n");
    EXPECT_EQ(CLoggerOs::createLoggerOs(nullptr), ZQ_ERR_ARGUMENT);
    EXPECT_TRUE(Logger::fileName().isEmpty() || saved != nullptr);
}
