// The script engine with its string and maths types, run as real scripts on the real engine
// under both calling conventions: log messages, compiler messages, string texts and UTF-8
// walks, shared literals written through the index operator, exceptions with their line.
#include "script/cscriptstring.h"
#include "script/scripttestenv.h"
#include "support/guitestlog.h"

#include <gtest/gtest.h>

namespace {

class ScriptEngineTest : public ::testing::TestWithParam<CScriptEngine::Convention>
{
protected:
    GuiTestLog log;
    ScriptHost host{GetParam()};

    std::string allLog() const
    {
        std::string text;
        for (const std::string& line : log.lines())
            text += line + "\n";
        return text;
    }

    // The text of the last "angelScript:" line.
    std::string lastScriptLog() const
    {
        std::string last;
        for (const std::string& line : log.lines())
            if (line.rfind("angelScript:", 0) == 0)
                last = line.substr(std::string("angelScript: ").size());
        return last;
    }
};

TEST_P(ScriptEngineTest, StringOperationsGiveTheirTexts)
{
    struct Case
    {
        const char* body;
        const char* expected;
    };
    const Case cases[] = {
        // Assignment uses the number's own text, appending the six-decimal fixed form.
        {"CString s; s = 3.5; toLog(s);", "3.5"},
        {"CString s; s += 3.5; toLog(s);", "3.500000"},
        {"CString s = \"a\"; toLog(s + 3.5);", "a3.5"},
        {"CString s = \"a\"; toLog(3.5 + s);", "3.5a"},
        {"int i = -5; CString s = \"x\"; toLog(i + s);", "-5x"},
        {"CString s; s = -7; s += 8; toLog(s + 9);", "-789"},
        // Unsigned values of 2^31 and more keep their unsigned text.
        {"uint u = 2147483648; CString s; s = u; toLog(s);", "2147483648"},
        {"uint u = 4294967295; CString s = \"v\"; s += u; toLog(s);", "v4294967295"},
        {"uint u = 2147483649; CString s = \"w\"; toLog(s + u);", "w2147483649"},
        {"uint u = 3000000000; CString s = \"z\"; toLog(u + s);", "3000000000z"},
        {"CString s; s = true; s += false; toLog(s + true);", "truefalsetrue"},
        {"CString s = \"b\"; toLog(false + s);", "falseb"},
        {"CString a = \"ab\"; CString b = a; b += \"c\"; toLog(a + \"/\" + b);", "ab/abc"},
        {"CString s = \"h\\xc3\\xa9llo\"; toLog(\"\" + s.length() + \",\" + s.get_length());", "5,5"},
        // A null string and an empty one compare equal.
        {"CString a; CString b = \"\"; toLog(\"\" + (a == b) + (a < b) + (b < a) + a.isEmpty());", "truefalsefalsetrue"},
        {"CString a = \"abc\"; CString b = \"abd\"; toLog(\"\" + (a < b) + (b < a) + (a == b));", "truefalsefalse"},
        // Walking a UTF-8 text reads the first byte of each character.
        {"CString s = \"a\\xc3\\xa9\\xe2\\x82\\xac\\xf0\\x9f\\x98\\x80\"; CString walk;"
         " for (uint i = 0; i < s.length(); i++) { walk += int(s[i]); walk += \",\"; } toLog(walk);",
         "97,195,226,240,"},
    };
    std::string source;
    for (size_t i = 0; i < std::size(cases); ++i)
        source += "void case" + std::to_string(i) + "() { " + cases[i].body + " }\n";
    std::shared_ptr<CScriptModule> module = host.build(source);
    ASSERT_TRUE(module) << allLog();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string name = "case" + std::to_string(i);
        EXPECT_TRUE(module->callFunctionByName(name.c_str())) << cases[i].body;
        EXPECT_EQ(lastScriptLog(), cases[i].expected) << cases[i].body;
    }
}

TEST_P(ScriptEngineTest, MathsTypesCarryTheirValues)
{
    std::shared_ptr<CScriptModule> module = host.build(R"(
int sizes()
{
    CSize s(3, 4);
    CSize t;
    t = s;
    CSize u(t);
    CPoint p(5, 6);
    p.setX(7);
    CPoint q;
    q = p;
    CPoint r(q);
    r.setY(r.y() + 2);
    CAngle a(180.0f, os_degrees);
    CAngle b(a);
    CAngle c(1.0f, os_radians);
    return u.width() * 10000 + u.height() * 1000 + r.x() * 100 + r.y() * 10 + int(os_radians);
}
)");
    ASSERT_TRUE(module) << allLog();
    bool ok = false;
    EXPECT_EQ(host.callInt(module, "int sizes()", &ok), 34781);
    EXPECT_TRUE(ok);
}

TEST_P(ScriptEngineTest, WritesThroughTheIndexDetachSharedTextsAndKeepUtf8)
{
    std::shared_ptr<CScriptModule> module = host.build(R"(
void write()
{
    CString a = "h\xc3\xa9llo";
    CString b = a;
    a[0] = 72;
    toLog(a + "|" + b + "|" + "h\xc3\xa9llo");
}
void breakUtf8()
{
    CString a = "h\xc3\xa9llo";
    a[1] = 101;
}
)");
    ASSERT_TRUE(module) << allLog();
    EXPECT_TRUE(module->callFunctionByName("write"));
    // The copy and the cached literal keep their text.
    EXPECT_EQ(lastScriptLog(), "H\xc3\xa9llo|h\xc3\xa9llo|h\xc3\xa9llo");
    EXPECT_EQ(CStringFactory::instance().useCount(CString("h\xc3\xa9llo")), 3);

    log.clear();
    EXPECT_FALSE(module->callFunctionByName("breakUtf8"));
    EXPECT_EQ(log.count("desc:"), 1u);
    EXPECT_TRUE(log.contains("Invalid UTF-8"));
}

TEST_P(ScriptEngineTest, ScriptExceptionIsLoggedOnceWithSectionLineAndText)
{
    std::shared_ptr<CScriptModule> module = host.build("void f()\n{\n    CString s = \"abc\";\n    uint8 c = s[3];\n}\n",
                                                       "walker");
    ASSERT_TRUE(module) << allLog();
    log.clear();
    EXPECT_FALSE(module->callFunctionByName("f"));
    EXPECT_EQ(log.count("desc:"), 1u);
    EXPECT_EQ(log.count("func:"), 1u);
    EXPECT_TRUE(log.contains("Out of range"));
    EXPECT_EQ(log.count("sect:  walker"), 1u);
    EXPECT_EQ(log.count("line:  4"), 1u);
}

TEST_P(ScriptEngineTest, StringThatCannotGrowRaisesAnExceptionAndKeepsItsText)
{
    // Each way of growing a string doubles it until it is refused; the catch block sees the
    // last text that was made (16 MiB), never an emptied string.
    std::shared_ptr<CScriptModule> module = host.build(R"(
void grow(int how)
{
    CString s = "0123456789abcdef";
    try {
        for (int i = 0; i < 24; i++) {
            if (how == 0)
                s += s;
            else if (how == 1)
                s = s + s;
            else
                s = s + s.length() + s;
        }
        toLog("never refused");
    } catch {
        toLog("caught " + s.length());
    }
}
)");
    ASSERT_TRUE(module) << allLog();
    const char* const expected[] = {"caught 16777216", "caught 16777216", "caught 9511489"};
    for (int how = 0; how < 3; ++how) {
        std::shared_ptr<CScriptContext> context =
            module->makeContextForFunction(module->functionByDeclaration(CString("void grow(int)")));
        ASSERT_TRUE(context);
        // Doubling a text to 16 MiB takes seconds on a loaded machine under the sanitizers:
        // the refusal is what is tested, not the run-time limit.
        context->setTimeLimit(std::chrono::minutes(2));
        context->setArg(0, how);
        EXPECT_TRUE(context->execute());
        EXPECT_EQ(lastScriptLog(), expected[how]) << how;
    }
}

TEST_P(ScriptEngineTest, CompilerErrorIsLoggedWithSectionRowAndColumn)
{
    EXPECT_FALSE(host.build("void f()\n{\n    int x = missingName;\n}\n", "main"));
    bool found = false;
    for (const std::string& line : log.lines())
        if (line.find("CScriptEnginePrivate::messageCallback") == 0
            && line.find("Error in section 'main' (3, ") != std::string::npos
            && line.find("missingName") != std::string::npos)
            found = true;
    EXPECT_TRUE(found);
}

INSTANTIATE_TEST_SUITE_P(Conventions, ScriptEngineTest,
                         ::testing::Values(CScriptEngine::Convention::Library, CScriptEngine::Convention::Generic));

TEST(ScriptStringLiteralCache, LiteralsAreSharedAndReleasedWithTheirModule)
{
    ScriptHost host;
    const CString text("cached literal text");
    std::shared_ptr<CScriptModule> module =
        host.build("void a() { CString x = \"cached literal text\"; CString y = \"cached literal text\"; }");
    ASSERT_TRUE(module);
    EXPECT_EQ(CStringFactory::instance().useCount(text), 2);
    module.reset();
    host.project.reset();
    EXPECT_EQ(CStringFactory::instance().useCount(text), 0);
    EXPECT_EQ(CStringFactory::instance().ReleaseStringConstant(&text), -1);
}

TEST(ScriptStringWrite, WriteGivesTheStringItsOwnTextAndRefusesBrokenUtf8)
{
    struct Case
    {
        const char* before;
        unsigned int index;
        unsigned char byte;
        bool accepted;
        const char* after;
    };
    const Case cases[] = {
        {"h\xc3\xa9llo", 0, 'H', true, "H\xc3\xa9llo"},
        {"h\xc3\xa9llo", 2, 'L', true, "h\xc3\xa9Llo"},
        {"h\xc3\xa9llo", 1, 'e', false, "h\xc3\xa9llo"},   // would orphan a continuation byte
        {"abc", 1, 0xC3, false, "abc"},                     // a lead byte without its continuation
        {"abc", 1, 0, false, "abc"},                        // a zero byte would cut the text
        {"abc", 3, 'd', false, "abc"},                      // past the end
        {"\xc3\xa9x", 0, 0xC2, true, "\xc2\xa9x"},          // another two-byte lead stays valid
        {"\xc2\x80x", 0, 0xE0, false, "\xc2\x80x"},         // a three-byte lead over a two-byte character
    };
    for (const Case& c : cases) {
        CString text(c.before);
        const CString sharer = text;
        EXPECT_EQ(scriptStringSetByte(text, c.index, c.byte), c.accepted) << c.before << " @" << c.index;
        EXPECT_EQ(text.toStdString(), c.after);
        EXPECT_EQ(sharer.toStdString(), c.before);
    }
}

TEST(ScriptEngineLifetime, NativeEngineOutlivesItsHost)
{
    GuiTestLog log;
    auto engine = std::make_shared<CScriptEngine>();
    ASSERT_TRUE(engine->initialized());
    // Every registration of the engine's own types succeeded.
    EXPECT_EQ(log.count("triggerAssertion"), 0u) << (log.lines().empty() ? "" : log.lines().front());
    EXPECT_TRUE(log.lines().empty()) << (log.lines().empty() ? "" : log.lines().front());
    asIScriptEngine* native = engine->nativeEngine();
    engine.reset();
    EXPECT_NE(native->GetTypeInfoByName("CString"), nullptr);
}

} // namespace
