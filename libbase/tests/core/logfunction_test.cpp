#include <gtest/gtest.h>

#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "core/logger.h"
#include "support/logcapture.h"

#include <functional>

namespace logfunctiontest {

// A class whose members log their own names, as the program's classes do.
template <typename T>
class Named
{
public:
    CString member(int, const CString&) const { return QR_LOG_FUNCTION; }
    CString inLambda()
    {
        return [] { return QR_LOG_FUNCTION; }();
    }
    // Reports a broken invariant from a lambda inside a const member, as callbacks do.
    void reportFromLambda(int) const
    {
        [] { triggerAssertion("false", QR_ASSERT_FUNCTION, "src/logfunctiontest", 7); }();
    }
    ~Named() = default;
};

class Plain
{
public:
    Plain() : made(QR_LOG_FUNCTION) {}
    static CString staticMember() { return QR_LOG_FUNCTION; }
    CString made;
};

} // namespace logfunctiontest

using logfunctiontest::Named;
using logfunctiontest::Plain;

TEST(LogFunction, NameOutOfEitherCompilersSignature)
{
    struct Case {
        const char* signature;
        const char* name;
    };
    const Case cases[] = {
        {"virtual int CPtp::numberOfMemoryCardsPresent() const", "CPtp::numberOfMemoryCardsPresent"},
        {"bool CTranslator::load(const CString &)", "CTranslator::load"},
        {"bool CTranslator::load(const CString&)", "CTranslator::load"},
        {"CFile::CFile(const CString &, CIODevice::FileOpenMode)", "CFile::CFile"},
        {"CMutex::~CMutex()", "CMutex::~CMutex"},
        {"QComboBox *CContinuousShooting::controlByType(int)", "CContinuousShooting::controlByType"},
        {"QComboBox* CContinuousShooting::controlByType(int)", "CContinuousShooting::controlByType"},
        {"const DEVICEDESCR &CUsbDevOsLib::deviceDescription() const", "CUsbDevOsLib::deviceDescription"},
        {"static std::shared_ptr<CWidget> CGuiCreator::create(CIODevice&, const std::function<void(int)>&)",
         "CGuiCreator::create"},
        {"std::map<int, std::pair<int, int> > CBox<int, char>::table(int)", "CBox<int, char>::table"},
        {"auto CCntMainWindowPrivate::takePreview()::(anonymous class)::operator()() const",
         "CCntMainWindowPrivate::takePreview"},
        {"CCntMainWindowPrivate::takePreview()::<lambda()>", "CCntMainWindowPrivate::takePreview"},
        {"void free()", "free"},
        {"void (anonymous namespace)::Helper::run(int)", "(anonymous namespace)::Helper::run"},
        {"void {anonymous}::Helper::run(int)", "{anonymous}::Helper::run"},
        {"CString (anonymous namespace)::Named<int>::member(int, const CString &) const [T = int]",
         "(anonymous namespace)::Named<int>::member"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(logfunction::qualifiedName(c.signature), CString(c.name)) << c.signature;
}

TEST(LogFunction, NamesTheCallingFunction)
{
    const Named<int> named;
    // The template's arguments show as the compiler spells them (T or int).
    const CString member = named.member(1, CString());
    EXPECT_TRUE(member.startsWith(CString("logfunctiontest::Named<")) && member.endsWith(CString(">::member")))
        << member.toStdString();
    Named<int> other;
    const CString inLambda = other.inLambda();
    EXPECT_TRUE(inLambda.startsWith(CString("logfunctiontest::Named<")) && inLambda.endsWith(CString(">::inLambda")))
        << inLambda.toStdString();
    EXPECT_EQ(Plain().made, CString("logfunctiontest::Plain::Plain"));
    EXPECT_EQ(Plain::staticMember(), CString("logfunctiontest::Plain::staticMember"));

    LogCapture log;
    Logger() << QR_LOG_FUNCTION << "said";
    EXPECT_TRUE(log.contains("LogFunction_NamesTheCallingFunction_Test::TestBody said"));
}

TEST(LogFunction, AssertionReportNamesTheFunctionALambdaIsWrittenIn)
{
    LogCapture log;
    Named<int>().reportFromLambda(1);
    const std::vector<std::string> reports = log.assertions();
    ASSERT_EQ(reports.size(), 1u);
    // The member's own name and parameters, from whichever compiler built this; nothing of the lambda.
    const std::string& report = reports[0];
    EXPECT_EQ(report.rfind("Assertion failed: false at logfunctiontest::Named<", 0), 0u) << report;
    EXPECT_NE(report.find(">::reportFromLambda(int)"), std::string::npos) << report;
    EXPECT_EQ(report.find("lambda"), std::string::npos) << report;
    EXPECT_EQ(report.find("anonymous class"), std::string::npos) << report;
    EXPECT_NE(report.find(" (src/logfunctiontest:7)"), std::string::npos) << report;
}
