// The main script controller: what it answers without a device, and scripts run on the real
// script host (the core runtime's own engine, and a generic-convention engine given the same
// registrations) that reach it through the root set, cast it and call it, with the
// null-pointer exception for a call on an empty value.
#include "controllers/ccntcore.h"
#include "cshoot.h"
#include "devicelist/cdevicelistinfo.h"
#include "imagedata.h"
#include "controllers/ccontrollersbase.h"
#include "controllers/remote/ccntmain.h"
#include "controllers/remote/ccontrollersremote.h"
#include "script/cscriptcontext.h"
#include "script/cscriptengine.h"
#include "script/cscriptfunction.h"

#include <angelscript.h>
#include "script/cscriptmodule.h"
#include "script/cscriptproject.h"
#include "utilities/ccorefiles.h"
#include "utilities/cimagesaver.h"

#include "support/cntcorefixture.h"

#include <gtest/gtest.h>

using qrtest::CoreRuntime;

namespace {

const char* const kScript = R"(
int reachMain(CControllersRemote set)
{
    CCntMain main = set.mainController();
    CController controller = main;
    CCntMain back = controller;
    back.stopWaitingForImage(false);
    CImageSaver saver = set.imageSaver();
    CCustomActions actions = set.customActions();
    CControllersBase base = set;
    CControllersRemote again = base;
    CCntMain fromAgain = again.mainController();
    fromAgain.stopWaitingForImage(true);
    CCntFocusBracketing focus = set.focusBracketing();
    CController focusBase = focus;
    CCntFocusBracketing focusBack = focusBase;
    CCntDofCalculator calc = set.dofCalculator();
    CController calcBase = calc;
    CCntDofCalculator calcBack = calcBase;
    return 7;
}
void emptyMain()
{
    CCntMain main;
    main.stopWaitingForImage(true);
}
void setIsNoMain(CControllersRemote set)
{
    CController controller = set;
    CCntMain main = controller;
    main.stopWaitingForImage(true);
}
void emptySet()
{
    CControllersRemote set;
    CCntMain main = set.mainController();
}
)";

class MainScriptController : public ::testing::TestWithParam<CScriptEngine::Convention>
{
protected:
    void SetUp() override
    {
        root = runtime.createRootSet();
        ASSERT_TRUE(root);
        if (GetParam() == CScriptEngine::Convention::Library) {
            engine = runtime.core->scriptEngine();
        } else {
            // The same registrations the runtime makes, on an engine with generic calls.
            engine = std::make_shared<CScriptEngine>(CScriptEngine::Convention::Generic);
            CCoreFiles::registerInScriptEngine(engine);
            CImageSaver::registerInScriptEngine(engine);
            CController::registerInScriptEngine(engine);
            CControllersBase::registerInScript(engine);
            CControllersRemote::registerInScript(engine);
        }
        ASSERT_TRUE(engine && engine->nativeEngine());
        project = std::make_shared<CScriptProject>();
        project->init(engine);
        project->createScript(CString("main"), CString(kScript));
        module = project->makeModule();
        ASSERT_TRUE(module) << "the script did not build";
    }

    // Runs the script function `name`, given the root set when it takes one; whether it
    // finished.
    bool run(const char* name, int* result = nullptr)
    {
        const std::shared_ptr<CScriptFunction> function = module->functionByName(name, false);
        std::shared_ptr<CScriptContext> context = function ? module->makeContextForFunction(function) : nullptr;
        if (!context)
            return false;
        if (function->function()->GetParamCount() == 1)
            context->setArg(0, &root);
        const bool finished = context->execute();
        if (result)
            *result = finished ? int(context->returnValueDWord()) : 0;
        return finished;
    }

    CapturedLog log;
    CoreRuntime runtime;
    std::shared_ptr<CControllersRemote> root;
    std::shared_ptr<CScriptEngine> engine;
    std::shared_ptr<CScriptProject> project;
    std::shared_ptr<CScriptModule> module;
};

} // namespace

TEST_P(MainScriptController, ScriptsReachItThroughTheRootSet)
{
    int result = 0;
    EXPECT_TRUE(run("reachMain", &result));
    EXPECT_EQ(result, 7);
    EXPECT_FALSE(log.contains("Attempting to call member function of a null pointer"));
}

TEST_P(MainScriptController, CallsOnEmptyValuesRaiseTheNullPointerException)
{
    for (const char* declaration : {"emptyMain", "setIsNoMain", "emptySet"}) {
        const size_t before = log.count("Attempting to call member function of a null pointer");
        EXPECT_FALSE(run(declaration)) << declaration;
        EXPECT_EQ(log.count("Attempting to call member function of a null pointer"), before + 1) << declaration;
    }
}

INSTANTIATE_TEST_SUITE_P(Conventions, MainScriptController,
                         ::testing::Values(CScriptEngine::Convention::Library, CScriptEngine::Convention::Generic));

TEST(MainScriptControllerWithoutDevice, RunsNoProgramAndStopsNothing)
{
    CoreRuntime runtime;
    const std::shared_ptr<CControllersRemote> root = runtime.createRootSet();
    const std::shared_ptr<CCntMain> main = root->mainController();
    ASSERT_TRUE(main);
    EXPECT_FALSE(main->programRunning());
    main->stopWaitingForImage(true);
    main->stopWaitingForImage(false);
    EXPECT_FALSE(main->programRunning());
}

// Stored images reach the listeners on the controller's tick, with the listeners connected
// when they were stored, and only from the current device's shot object.
TEST(MainScriptControllerImages, ArriveOnItsTickFromTheCurrentDeviceOnly)
{
    CoreRuntime runtime;
    const std::shared_ptr<CControllersRemote> root = runtime.createRootSet();
    const std::shared_ptr<CCntMain> main = root->mainController();
    ASSERT_TRUE(main);
    auto node = std::make_shared<CDeviceListInfo>();
    node->init();
    auto other = std::make_shared<CDeviceListInfo>();
    other->init();
    // The test's downloads are empty: the set's saver is left out of it.
    root->imageSaver()->setSavingEnabled(false);
    root->setDeviceListInfo(node);

    std::vector<std::string> seen;
    CSlot slot = main->signalImageDownloaded().connect(std::function<void(CDownloadedData, CString)>(
        [&](CDownloadedData, CString extension) { seen.push_back(extension.toStdString()); }));
    auto store = [](const std::shared_ptr<CDeviceListInfo>& device, const char* extension) {
        ImageNamingParams params;
        params.extension = CString(extension);
        device->shoot()->signal_storeImage().invoke(ImageData(), params);
    };
    store(node, "jpg");
    store(node, "mov");
    EXPECT_TRUE(seen.empty());
    // A listener that connects after the images were stored does not get them.
    std::vector<std::string> late;
    CSlot lateSlot = main->signalImageDownloaded().connect(std::function<void(CDownloadedData, CString)>(
        [&](CDownloadedData, CString extension) { late.push_back(extension.toStdString()); }));
    root->onUpdate(10.f);
    EXPECT_EQ(seen, (std::vector<std::string>{"jpg", "mov"}));
    EXPECT_TRUE(late.empty());

    root->setDeviceListInfo(other);
    store(node, "nef");
    store(other, "tif");
    root->onUpdate(10.f);
    EXPECT_EQ(seen, (std::vector<std::string>{"jpg", "mov", "tif"}));
    EXPECT_EQ(late, (std::vector<std::string>{"tif"}));
    root->setDeviceListInfo(nullptr);
    store(other, "cr2");
    root->onUpdate(10.f);
    EXPECT_EQ(seen.size(), 3u);
}

// A registration without an engine reports which step failed and registers nothing.
TEST(ControllerScriptTypes, RegistrationsWithoutAnEngineReportAndStop)
{
    CapturedLog log;
    CController::registerInScriptEngine(nullptr);
    CCntMain::registerInScriptEngine(nullptr);
    CControllersRemote::registerInScript(nullptr);
    EXPECT_EQ(log.count("engine != nullptr"), 2u);
    EXPECT_EQ(log.count("engine.get() != nullptr"), 1u);
}
