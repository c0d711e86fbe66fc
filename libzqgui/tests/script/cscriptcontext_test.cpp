// Script calls that would hang or abort the program end with a script exception instead: an
// endless loop past the call's time limit (also inside a try block), runaway recursion at the
// call-stack bound, and more live objects of one script class than the script library can
// count. The engine runs the next call normally afterwards.
#include "script/scripttestenv.h"
#include "support/guitestlog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct Outcome
{
    bool finished = false;
    int value = 0;
};

Outcome run(const std::shared_ptr<CScriptModule>& module, const char* declaration, std::chrono::milliseconds limit)
{
    std::shared_ptr<CScriptContext> context =
        module->makeContextForFunction(module->functionByDeclaration(CString(declaration)));
    if (!context)
        return {};
    context->setTimeLimit(limit);
    Outcome outcome;
    outcome.finished = context->execute();
    if (outcome.finished)
        outcome.value = int(context->returnValueDWord());
    return outcome;
}

// A class of one integer, and a recursion whose every level holds `perLevel` live objects of
// it: the script language has no containers here, and a chain of handles would make the
// garbage collector, not the count, the cost of the test.
std::string objectsSource(int perLevel)
{
    std::string source = "final class Leaf { int v; }\n"
                         "int hold(int levels)\n{\n    if (levels == 0)\n        return 0;\n";
    for (int i = 0; i < perLevel; ++i)
        source += "    Leaf l" + std::to_string(i) + ";\n";
    source += "    return hold(levels - 1) + 1;\n}\n"
              "int hold350() { return hold(350); }\n"
              "int hold550() { return hold(550); }\n";
    return source;
}

TEST(ScriptContextLimits, RunawayCallsEndWithAScriptException)
{
    GuiTestLog log;
    ScriptHost host;
    std::shared_ptr<CScriptModule> module = host.build(R"(
int spin() { int i = 0; while (true) { i++; } return i; }
int spinCaught() { while (true) { try { while (true) {} } catch {} } return 0; }
int down(int n) { return down(n + 1) + 1; }
int fine() { return 42; }
)");
    ASSERT_TRUE(module);
    struct Case
    {
        const char* declaration;
        std::chrono::milliseconds limit;
        const char* text;
    };
    // The recursion gets a limit far above what it needs to reach the stack bound.
    const Case cases[] = {
        {"int spin()", 100ms, CScriptContext::kTimeLimitText},
        {"int spinCaught()", 100ms, CScriptContext::kTimeLimitText},
        {"int down(int)", 600000ms, "Stack overflow"},
    };
    for (const Case& c : cases) {
        log.clear();
        EXPECT_FALSE(run(module, c.declaration, c.limit).finished) << c.declaration;
        EXPECT_EQ(log.count("desc:"), 1u) << c.declaration;
        EXPECT_TRUE(log.contains(c.text)) << c.declaration << ": " << (log.lines().empty() ? "" : log.lines().back());
        const Outcome after = run(module, "int fine()", CScriptContext::kDefaultTimeLimit);
        EXPECT_TRUE(after.finished);
        EXPECT_EQ(after.value, 42);
    }
}

TEST(ScriptContextLimits, LiveObjectsOfOneClassAreBoundedBeforeTheLibraryAborts)
{
    GuiTestLog log;
    ScriptHost host;
    std::shared_ptr<CScriptModule> module = host.build(objectsSource(2000));
    ASSERT_TRUE(module);
    // 700,000 live objects are allowed; 1,100,000 would trip the library's assertion.
    const Outcome below = run(module, "int hold350()", 600000ms);
    EXPECT_TRUE(below.finished);
    EXPECT_EQ(below.value, 350);
    log.clear();
    EXPECT_FALSE(run(module, "int hold550()", 600000ms).finished);
    EXPECT_TRUE(log.contains(CScriptContext::kObjectLimitText));
    // The objects were released with the stack: the same call fits again.
    EXPECT_TRUE(run(module, "int hold350()", 600000ms).finished);
}

enum class Release { Ended, Hung };

// Builds `source`, calls `setUp` (when given) and releases the module and its host, all on a
// thread of its own that owns everything it made; `built` tells whether the build and the
// call went well. The wait only catches a release that never ends (the thread is then left
// behind).
Release buildAndRelease(const std::string& source, const char* setUp, bool* built)
{
    auto ok = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    std::thread worker([source, setUp, ok, done] {
        {
            auto host = std::make_unique<ScriptHost>();
            std::shared_ptr<CScriptModule> module = host->build(source.c_str());
            *ok = module && (!setUp || host->callVoid(module, setUp));
            module.reset();
            host.reset();
        }
        // The script library's own data for this thread goes with it.
        asThreadCleanup();
        done->set_value();
    });
    if (ended.wait_for(300s) != std::future_status::ready) {
        worker.detach();
        return Release::Hung;
    }
    worker.join();
    *built = ok->load();
    return Release::Ended;
}

// Script code the library runs outside any call of ours, on contexts it asks the engine
// for, is held to the same time limit: the destructor of a global released with its module,
// and destructors of a reference cycle collected when the engine goes. Each case runs on a
// thread of its own that owns everything it made; the wait only catches a hang.
TEST(ScriptContextLimits, DestructorsRunOutsideACallAreStoppedAtTheTimeLimit)
{
    struct Case
    {
        const char* name;
        const char* source;
        // Makes what the release below meets: a global, or a cycle of two objects.
        const char* setUp;
        size_t stopped;
    };
    const Case cases[] = {
        {"a global released with its module", "class Spin { ~Spin() { while (true) {} } }\nSpin g;\n", nullptr, 1},
        {"a cycle collected at the engine's end",
         "class Node { Node@ other; ~Node() { int i = 0; while (true) { i++; } } }\n"
         "void link() { Node a; Node b; @a.other = b; @b.other = a; }\n",
         "link", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuiTestLog log;
        bool built = false;
        ASSERT_EQ(buildAndRelease(c.source, c.setUp, &built), Release::Ended) << "the release did not end";
        EXPECT_TRUE(built);
        EXPECT_EQ(log.count(CScriptContext::kTimeLimitText), c.stopped);
    }

    // An engine whose own context was stopped runs the next module normally.
    GuiTestLog log;
    ScriptHost host;
    {
        std::shared_ptr<CScriptModule> module = host.build("class Spin { ~Spin() { while (true) {} } }\nSpin g;\n");
        ASSERT_TRUE(module);
    }
    std::shared_ptr<CScriptModule> next = host.build("int fine() { return 42; }\n");
    ASSERT_TRUE(next);
    const Outcome after = run(next, "int fine()", CScriptContext::kDefaultTimeLimit);
    EXPECT_TRUE(after.finished);
    EXPECT_EQ(after.value, 42);
    EXPECT_EQ(log.count(CScriptContext::kTimeLimitText), 1u);
}

// A module's whole teardown has one time limit, not one per destructor: ten globals whose
// destructors loop end together within it (each had its own, twenty seconds in all), and
// so does a destructor that makes another object of its class before it loops (each new
// object's destructor had a fresh limit, so the teardown never ended). A destructor that
// begins after the limit has passed stops before its first statement. Each case runs on a
// thread of its own; the wait only catches a teardown that does not end.
TEST(ScriptContextLimits, AModulesWholeTeardownHasOneTimeLimit)
{
    std::string tenGlobals = "class Spin { ~Spin() { toLog(\"destructor began\"); while (true) {} } }\n";
    for (int i = 0; i < 10; ++i)
        tenGlobals += "Spin g" + std::to_string(i) + ";\n";
    struct Case
    {
        const char* name;
        std::string source;
    };
    const Case cases[] = {
        {"ten globals whose destructors loop", tenGlobals},
        {"a destructor that makes another object before it loops",
         "class Spin { ~Spin() { toLog(\"destructor began\"); Spin another; while (true) {} } }\nSpin g;\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuiTestLog log;
        bool built = false;
        ASSERT_EQ(buildAndRelease(c.source, nullptr, &built), Release::Ended) << "the teardown did not end";
        EXPECT_TRUE(built);
        EXPECT_EQ(log.count("destructor began"), 1u);
        EXPECT_GE(log.count(CScriptContext::kTimeLimitText), 1u);
    }
}

} // namespace

namespace {

// Runs `declaration` of `source` with a time limit of `limitMs`, then releases the context,
// the module and its host, all on a thread of its own that owns everything it made. The
// wait only catches a call or a release that never ends (the thread is then left behind).
struct CallAndRelease
{
    Release release = Release::Hung;
    bool built = false;
    bool finished = false;
};

CallAndRelease callAndRelease(const std::string& source, const char* declaration, std::chrono::milliseconds limit)
{
    struct Shared
    {
        std::atomic<bool> built{false};
        std::atomic<bool> finished{false};
        std::promise<void> done;
    };
    auto shared = std::make_shared<Shared>();
    std::future<void> ended = shared->done.get_future();
    std::thread worker([source, declaration, limit, shared] {
        {
            auto host = std::make_unique<ScriptHost>();
            std::shared_ptr<CScriptModule> module = host->build(source.c_str());
            shared->built = module != nullptr;
            if (module)
                shared->finished = run(module, declaration, limit).finished;
            module.reset();
            host.reset();
        }
        asThreadCleanup();
        shared->done.set_value();
    });
    CallAndRelease outcome;
    if (ended.wait_for(300s) != std::future_status::ready) {
        worker.detach();
        return outcome;
    }
    worker.join();
    outcome.release = Release::Ended;
    outcome.built = shared->built;
    outcome.finished = shared->finished;
    return outcome;
}

} // namespace

// The destructors that end a call (of its locals, as it returns or as it is stopped) are held
// to the call's own limit, and so is whatever they make and release in turn: a destructor
// that makes another object of its class and then loops ends the call with the time-limit
// exception instead of running for ever, one destructor after the other.
TEST(ScriptContextLimits, DestructorsThatEndACallShareTheCallsTimeLimit)
{
    struct Case
    {
        const char* name;
        const char* source;
        const char* declaration;
    };
    const Case cases[] = {
        {"a local whose destructor makes another and loops",
         "class Nest { ~Nest() { Nest m; while (true) {} } }\nint f() { Nest n; return 1; }\n", "int f()"},
        {"a local of a call stopped in its own loop",
         "class Nest { ~Nest() { Nest m; while (true) {} } }\nint f() { Nest n; while (true) {} return 1; }\n",
         "int f()"},
        {"a local whose destructor loops in a try block",
         "class Nest { ~Nest() { Nest m; while (true) { try { while (true) {} } catch {} } } }\n"
         "int f() { Nest n; return 1; }\n",
         "int f()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuiTestLog log;
        const CallAndRelease outcome = callAndRelease(c.source, c.declaration, 200ms);
        ASSERT_EQ(outcome.release, Release::Ended) << "the call or its release did not end";
        EXPECT_TRUE(outcome.built);
        EXPECT_FALSE(outcome.finished) << "a call stopped in its locals' destructors reported success";
        EXPECT_GE(log.count(CScriptContext::kTimeLimitText), 1u);
    }
}
