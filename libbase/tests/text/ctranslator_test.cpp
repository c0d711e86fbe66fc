#include "text/ctranslator.h"

#include "io/cmemorydevice.h"

#include "support/logcapture.h"
#include "support/tempfolder.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

std::string str(const CString& s)
{
    return s.toStdString();
}

} // namespace

TEST(Translator, LoadsLinesTable)
{
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::pair<const char*, const char*>> expected; // alias, translation
    };
    const std::vector<Case> cases = {
        {"further equals belong to the text", "languageid=English\nA=x=y\n", {{"A", "x=y"}}},
        {"spaces are kept", "languageid=English\n A = b \n", {{" A ", " b "}, {"A", "A"}}},
        {"skipped lines", "languageid=English\n=lead\nnoequals\n\nB=1\n", {{"B", "1"}, {"noequals", "noequals"}}},
        {"escapes", "languageid=English\nA=First<br>\\n\nB=x\"*\"y\nC=<b<br>r>z\n",
         {{"A", "First\n"}, {"B", "x\ny"}, {"C", "z"}}},
        {"carriage returns and the last line without a line feed", "languageid=English\r\nA=a\r\nB=b",
         {{"A", "a"}, {"B", "b"}, {"languageid", "English"}}},
        {"a zero byte ends the line", std::string("languageid=English\nA=ab\0cd\nB=e\n", 31), {{"A", "ab"}, {"B", "e"}}},
        {"the last of several lines wins", "languageid=English\nA=1\nA=2\n", {{"A", "2"}}},
        {"company macro", "languageid=English\nALS_COMPANY_NAME_SHORT=Abc\nT=About %COMPANYSHORT\n",
         {{"T", "About Abc"}}},
        {"company macro without a name", "languageid=English\nT=About %COMPANYSHORT\n", {{"T", "About "}}},
        // A name that contains the macro is inserted once, also into itself, and loading ends.
        {"company name holding the macro",
         "languageid=English\nALS_COMPANY_NAME_SHORT=X%COMPANYSHORT\nT=%COMPANYSHORT!\n",
         {{"T", "X%COMPANYSHORT!"}, {"ALS_COMPANY_NAME_SHORT", "XX%COMPANYSHORT"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        const std::string path = tmp.write("t.lng", c.file);
        CTranslator translator;
        ASSERT_TRUE(translator.load(CString(path)));
        EXPECT_FALSE(translator.isEmpty());
        for (const auto& [alias, text] : c.expected)
            EXPECT_EQ(str(translator.translate(alias)), text) << alias;
    }
}

TEST(Translator, EmptyTextIsReportedAndSkipped)
{
    TempFolder tmp;
    const std::string path = tmp.write("t.lng", "languageid=English\nA=\nB=b\n");
    LogCapture log;
    CTranslator translator;
    ASSERT_TRUE(translator.load(CString(path)));
    EXPECT_EQ(str(translator.translate("A")), "A");
    EXPECT_TRUE(log.contains("CTranslator::load Empty text for alias  A"));
    ASSERT_EQ(log.assertions().size(), 1u);
    EXPECT_NE(log.assertions()[0].find("false"), std::string::npos);
    EXPECT_NE(log.assertions()[0].find("src/text/ctranslator"), std::string::npos);
}

TEST(Translator, FailedLoadsLeaveItEmpty)
{
    TempFolder tmp;
    CTranslator translator;
    ASSERT_TRUE(translator.load(CString(tmp.write("good.lng", "languageid=English\nA=a\n"))));

    LogCapture log;
    EXPECT_FALSE(translator.load(CString(tmp.file("missing.lng"))));
    EXPECT_TRUE(translator.isEmpty());
    EXPECT_EQ(str(translator.translate("A")), "A");
    EXPECT_TRUE(log.lines().empty());

    EXPECT_FALSE(translator.load(CString(tmp.write("skipped.lng", "=x\nnothing\n\n"))));
    EXPECT_TRUE(translator.isEmpty());
    EXPECT_EQ(str(translator.currentLanguage()), "");
}

TEST(Translator, LanguageIdTable)
{
    struct Case {
        const char* file;
        const char* fromFirstLine; // loadLanguageId
        const char* afterLoad;     // currentLanguage
    };
    const Case cases[] = {
        {"languageid=English\nA=a\n", "English", "English"},
        {"A=a\nlanguageid=English\n", "", "English"},
        {"languageid=Eng=lish\n", "Eng", "Eng=lish"},
        {"languageidx=English\n", "", ""},
        {"\xEF\xBB\xBFlanguageid=English\n", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TempFolder tmp;
        const std::string path = tmp.write("t.lng", c.file);
        EXPECT_EQ(str(CTranslator::loadLanguageId(CString(path))), c.fromFirstLine);
        CTranslator translator;
        translator.load(CString(path));
        EXPECT_EQ(str(translator.currentLanguage()), c.afterLoad);
    }
    EXPECT_EQ(str(CTranslator::loadLanguageId(CString())), "");
    EXPECT_EQ(str(CTranslator::loadLanguageId(CString("/nonexistent/x.lng"))), "");

    CByteArray bytes;
    bytes.append("languageid=German\nA=a", 21);
    CMemoryDevice device(&bytes);
    EXPECT_EQ(str(CTranslator::loadLanguageId(device)), "German");
}
