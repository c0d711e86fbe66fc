// Modules, contexts, script objects and callbacks on real scripts: calls by name and by
// factory, refusals without a prepared function, delegates and plain-function callbacks.
#include "script/cscriptcallback.h"
#include "script/scripttestenv.h"
#include "support/guitestlog.h"

#include <gtest/gtest.h>

namespace {

constexpr const char* kCounterScript = R"(
class Counter
{
    int count = 0;
    Counter() {}
    Counter(int start) { count = start; }
    void add(int n) { count += n; }
    int get() { return count; }
    void report(float v) { toLog("report " + (count + v)); }
}
int g_total = 0;
void bump(int n) { g_total += n; }
int total() { return g_total; }
Counter@ make() { return Counter(5); }
void progress(float v) { toLog("progress " + v); }
Callback_float@ delegateOf(Counter@ c) { return Callback_float(c.report); }
)";

class ScriptModuleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        module = host.build(kCounterScript);
        ASSERT_TRUE(module);
    }

    std::shared_ptr<CScriptContext> prepared(const char* declaration)
    {
        return module->makeContextForFunction(module->functionByDeclaration(CString(declaration)));
    }

    GuiTestLog log;
    ScriptHost host;
    std::shared_ptr<CScriptModule> module;
};

TEST_F(ScriptModuleTest, CallsByNameRunTheFunctionOrNothing)
{
    EXPECT_TRUE(module->callFunctionByName("bump", 3));
    EXPECT_TRUE(module->callFunctionByName("bump", 4));
    EXPECT_EQ(host.callInt(module, "int total()"), 7);
    EXPECT_FALSE(module->callFunctionByName("missing"));
    EXPECT_EQ(module->functionByName("bump", true)->function(), module->functionByName("bump", false)->function());
    EXPECT_TRUE(module->existFunctionWithName(CString("total")));
    EXPECT_FALSE(module->existFunctionWithDeclaration(CString("void total()")));
    EXPECT_EQ(module->functionByName("bump", false)->declaration().toStdString(), "void bump(int)");
}

TEST_F(ScriptModuleTest, ContextRunsOnlyAPreparedFunctionAndOnlyOnce)
{
    CScriptContext bare;
    EXPECT_FALSE(bare.execute());

    CScriptContext unprepared;
    EXPECT_TRUE(unprepared.setModule(module));
    EXPECT_TRUE(unprepared.setFunction(nullptr));
    EXPECT_FALSE(unprepared.prepared());
    EXPECT_FALSE(unprepared.execute());

    std::shared_ptr<CScriptContext> context = prepared("int total()");
    ASSERT_TRUE(context);
    EXPECT_TRUE(context->execute());
    EXPECT_FALSE(context->execute());
    EXPECT_TRUE(context->setFunction(module->functionByName("total", false)));
    EXPECT_TRUE(context->execute());
}

TEST_F(ScriptModuleTest, ObjectMadeByFactoryRunsItsMethods)
{
    CScriptObject object;
    object.setModule(module);
    object.setObjectType(module->nativeModule()->GetTypeInfoByName("Counter"));
    std::shared_ptr<CScriptFunction> factory;
    for (const auto& function : object.enumAllFactoryFunctions())
        if (function->declaration() == CString("Counter@ Counter(int)"))
            factory = function;
    ASSERT_TRUE(factory);
    std::shared_ptr<CScriptContext> context = object.makeFactoryContext(factory);
    ASSERT_TRUE(context);
    context->setArg(0, 7);
    EXPECT_TRUE(object.runFactoryContext(context));
    ASSERT_NE(object.nativeObject(), nullptr);

    EXPECT_TRUE(object.callFunctionByName("add", 2));
    EXPECT_FALSE(object.callFunctionByName("subtract", 2));
    std::shared_ptr<CScriptContext> get = object.makeContextForFunction(object.functionByName("get", false));
    ASSERT_TRUE(get && get->execute());
    EXPECT_EQ(get->returnValueDWord(), 9u);

    // A second factory run is refused and changes nothing.
    std::shared_ptr<CScriptContext> again = object.makeFactoryContext(factory);
    again->setArg(0, 100);
    EXPECT_FALSE(object.runFactoryContext(again));
    get = object.makeContextForFunction(object.functionByName("get", false));
    ASSERT_TRUE(get && get->execute());
    EXPECT_EQ(get->returnValueDWord(), 9u);
}

TEST_F(ScriptModuleTest, ReturnedHandleBecomesAScriptObject)
{
    std::shared_ptr<CScriptContext> context = prepared("Counter@ make()");
    ASSERT_TRUE(context && context->execute());
    std::shared_ptr<CScriptObject> made = context->returnObject();
    ASSERT_TRUE(made);
    std::shared_ptr<CScriptContext> get = made->makeContextForFunction(made->functionByName("get", false));
    ASSERT_TRUE(get && get->execute());
    EXPECT_EQ(get->returnValueDWord(), 5u);
    EXPECT_FALSE(prepared("int total()")->returnObject());
}

TEST_F(ScriptModuleTest, CallbacksCallPlainFunctionsAndBoundMethods)
{
    asIScriptFunction* plain = module->functionByName("progress", false)->function();
    plain->AddRef();
    const CScriptCallback progress(plain);
    EXPECT_TRUE(progress.call(0.5f));
    EXPECT_TRUE(log.contains("angelScript: progress 0.5"));

    std::shared_ptr<CScriptContext> maker = prepared("Counter@ make()");
    ASSERT_TRUE(maker && maker->execute());
    std::shared_ptr<CScriptObject> counter = maker->returnObject();
    ASSERT_TRUE(counter);
    std::shared_ptr<CScriptContext> delegateOf = prepared("Callback_float@ delegateOf(Counter@)");
    delegateOf->setArg(0, static_cast<void*>(counter->nativeObject()));
    ASSERT_TRUE(delegateOf->execute());
    auto* handle = *static_cast<asIScriptFunction**>(delegateOf->addressOfReturnValue());
    ASSERT_NE(handle, nullptr);
    handle->AddRef();
    delegateOf.reset();
    const CScriptCallback bound(handle);
    const CScriptCallback copy = bound;
    EXPECT_TRUE(copy.call(2.5f));
    EXPECT_TRUE(log.contains("angelScript: report 7.5"));

    EXPECT_FALSE(CScriptCallback(nullptr).call(1.0f));
}

TEST_F(ScriptModuleTest, ModuleNameTakenInTheEngineIsRefused)
{
    auto second = std::make_shared<CScriptProject>();
    second->init(host.engine);
    second->createScript(CString("other"), CString("int other() { return 1; }"));
    EXPECT_FALSE(second->makeModule());
    EXPECT_EQ(log.count("script engine: native module with name already exist"), 1u);
    EXPECT_TRUE(module->callFunctionByName("bump", 1));
}

} // namespace
