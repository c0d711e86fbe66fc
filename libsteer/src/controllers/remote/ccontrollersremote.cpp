#include "controllers/remote/ccontrollersremote.h"

#include "controllers/ccntcore.h"
#include "controllers/remote/ccntadvancedsettings.h"
#include "controllers/remote/ccntburststackingsettings.h"
#include "controllers/remote/ccntcamerasettings.h"
#include "controllers/remote/ccntcontinuousshooting.h"
#include "controllers/remote/ccntdofcalculator.h"
#include "controllers/remote/ccntexposurebracketing.h"
#include "controllers/remote/ccntfocusbracketing.h"
#include "controllers/remote/ccnthistogram.h"
#include "controllers/remote/ccnthyperfocalcalc.h"
#include "controllers/remote/ccntklvfocusbracketing.h"
#include "controllers/remote/ccntmanualeb.h"
#include "controllers/remote/ccntnikonprofiles.h"
#include "controllers/remote/ccnttimelapse.h"
#include "controllers/remote/ccntmain.h"
#include "controllers/remote/ccntmainwindow.h"
#include "controllers/remote/eventtriggers/ccnteventtriggers.h"
#include "controllers/remote/ccustomactions.h"
#include "controllers/remote/liveview/ccntliveview.h"
#include "controllers/remote/preferences/ccntprefcanon.h"
#include "controllers/remote/preferences/ccntprefgeneral.h"
#include "controllers/remote/preferences/ccntprefimagesaving.h"
#include "controllers/remote/preferences/ccntprefnikon.h"
#include "controllers/remote/preferences/ccntprefshooting.h"
#include "controllers/remote/preferences/ccntprefuserdefines.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "utilities/cimagesaver.h"

#include <algorithm>

namespace {

constexpr const char* kSource = "src/controllers/remote/ccontrollersremote";

template <class T>
std::shared_ptr<CController> make()
{
    return std::make_shared<T>();
}

using Set = CControllersRemote;

// The controllers of the set, in the order init() creates them. A controller class joins by
// filling in its row: maker, script registration and, where scripts reach it, accessor.
std::vector<Set::ControllerFactory>& table()
{
    static std::vector<Set::ControllerFactory> rows = {
        {Set::ctMain, "CCntMain", &make<CCntMain>, &CCntMain::registerInScriptEngine,
         "CCntMain mainController(void) const", &Set::scriptAccessor<CCntMain, Set::ctMain>},
        {Set::ctMainWindow, "CCntMainWindow", &make<CCntMainWindow>, &CCntMainWindow::registerInScript,
         "CCntMainWindow mainWindow(void) const", &Set::scriptAccessor<CCntMainWindow, Set::ctMainWindow>},
        {Set::ctCameraSettings, "CCntCameraSettings", &make<CCntCameraSettings>,
         &CCntCameraSettings::registerInScriptEngine, nullptr, nullptr},
        {Set::ctExposureBracketing, "CCntExposureBracketing", &make<CCntExposureBracketing>,
         &CCntExposureBracketing::registerInScriptEngine, "CCntExposureBracketing exposureBracketing(void) const",
         &Set::scriptAccessor<CCntExposureBracketing, Set::ctExposureBracketing>},
        {Set::ctManualEB, "CCntManualEB", &make<CCntManualEB>, &CCntManualEB::registerInScriptEngine,
         "CCntManualEB manualExposureBracketing(void)", &Set::scriptAccessor<CCntManualEB, Set::ctManualEB>},
        {Set::ctFocusBracketing, "CCntFocusBracketing", &make<CCntFocusBracketing>,
         &CCntFocusBracketing::registerInScriptEngine, "CCntFocusBracketing focusBracketing(void)",
         &Set::scriptAccessor<CCntFocusBracketing, Set::ctFocusBracketing>},
        {Set::ctDofCalculator, "CCntDofCalculator", &make<CCntDofCalculator>, &CCntDofCalculator::registerInScriptEngine,
         "CCntDofCalculator dofCalculator(void)", &Set::scriptAccessor<CCntDofCalculator, Set::ctDofCalculator>},
        {Set::ctAdvancedSettings, "CCntAdvancedSettings", &make<CCntAdvancedSettings>,
         &CCntAdvancedSettings::registerInScriptEngine, nullptr, nullptr},
        {Set::ctLiveView, "CCntLiveView", &make<CCntLiveView>, &CCntLiveView::registerInScriptEngine, nullptr, nullptr},
        {Set::ctHistogram, "CCntHistogram", &make<CCntHistogram>,
         &CCntHistogram::registerInScriptEngine, nullptr, nullptr},
        {Set::ctTimeLapse, "CCntTimeLapse", &make<CCntTimeLapse>, &CCntTimeLapse::registerInScriptEngine,
         "CCntTimeLapse timeLapse(void)", &Set::scriptAccessor<CCntTimeLapse, Set::ctTimeLapse>},
        {Set::ctNikonProfiles, "CCntNikonProfiles", &make<CCntNikonProfiles>,
         &CCntNikonProfiles::registerInScriptEngine, nullptr, nullptr},
        {Set::ctContinuousShooting, "CCntContinuousShooting", &make<CCntContinuousShooting>,
         &CCntContinuousShooting::registerInScriptEngine, "CCntContinuousShooting continuousShooting(void)",
         &Set::scriptAccessor<CCntContinuousShooting, Set::ctContinuousShooting>},
        {Set::ctHyperFocalCalc, "CCntHyperFocalCalc", &make<CCntHyperFocalCalc>,
         &CCntHyperFocalCalc::registerInScriptEngine, nullptr, nullptr},
        {Set::ctBurstStackingSettings, "CCntBurstStackingSettings", &make<CCntBurstStackingSettings>,
         &CCntBurstStackingSettings::registerInScriptEngine, nullptr, nullptr},
        {Set::ctKlvFocusBracketing, "CCntKlvFocusBracketing", &make<CCntKlvFocusBracketing>, nullptr, nullptr, nullptr},
        {Set::ctEventTriggers, "CCntEventTriggers", &make<CCntEventTriggers>, &CCntEventTriggers::registerInScriptEngine,
         nullptr, nullptr},
        {Set::ctPrefCanon, "CCntPrefCanon", &make<CCntPrefCanon>, nullptr, nullptr, nullptr},
        {Set::ctPrefGeneral, "CCntPrefGeneral", &make<CCntPrefGeneral>, nullptr, nullptr, nullptr},
        {Set::ctPrefImageSaving, "CCntPrefImageSaving", &make<CCntPrefImageSaving>, nullptr, nullptr, nullptr},
        {Set::ctPrefNikon, "CCntPrefNikon", &make<CCntPrefNikon>, nullptr, nullptr, nullptr},
        {Set::ctPrefShooting, "CCntPrefShooting", &make<CCntPrefShooting>, nullptr, nullptr, nullptr},
        {Set::ctPrefUserDefines, "CCntPrefUserDefines", &make<CCntPrefUserDefines>, nullptr, nullptr, nullptr},
    };
    return rows;
}

std::shared_ptr<CImageSaver> imageSaverFromScript(std::shared_ptr<CControllersRemote>* self)
{
    if (!self || !*self) {
        scriptbind::setScriptException(scriptbind::kNullPointerCall);
        return nullptr;
    }
    return (*self)->imageSaver();
}

std::shared_ptr<CCustomActions> customActionsFromScript(std::shared_ptr<CControllersRemote>* self)
{
    if (!self || !*self) {
        scriptbind::setScriptException(scriptbind::kNullPointerCall);
        return nullptr;
    }
    return (*self)->customActions();
}

} // namespace

const std::vector<CControllersRemote::ControllerFactory>& CControllersRemote::controllerFactories()
{
    return table();
}

std::vector<CControllersRemote::ControllerType> CControllersRemote::missingControllers()
{
    std::vector<ControllerType> missing;
    for (const ControllerFactory& row : table()) {
        if (!row.make)
            missing.push_back(row.id);
    }
    std::sort(missing.begin(), missing.end());
    return missing;
}

CControllersRemote::Maker CControllersRemote::setControllerMaker(ControllerType id, Maker maker)
{
    for (ControllerFactory& row : table()) {
        if (row.id == id) {
            const Maker previous = row.make;
            row.make = maker;
            return previous;
        }
    }
    return nullptr;
}

CControllersRemote::CControllersRemote() = default;

CControllersRemote::~CControllersRemote()
{
    CControllersRemote::deinit();
}

void CControllersRemote::init()
{
    CControllersBase::init();
    for (const ControllerFactory& row : table()) {
        if (row.make)
            m_controllers[row.id] = row.make();
    }
    if (!cntCore())
        triggerAssertion("core.get()", QR_ASSERT_FUNCTION, kSource, __LINE__);
    const std::shared_ptr<CControllersRemote> self = std::static_pointer_cast<CControllersRemote>(selfPointer());

    m_customActions = std::make_shared<CCustomActions>();
    m_customActions->setControllers(self);
    // The saver subscribes to the device announcements ahead of the controllers.
    m_imageSaver = std::make_shared<CImageSaver>();
    m_imageSaver->setControllers(self);

    const std::weak_ptr<CControllersBase> weakSelf = self;
    for (auto& [id, controller] : m_controllers) {
        if (!controller)
            continue;
        controller->setControllers(weakSelf);
        callControllerInit(controller);
    }
}

void CControllersRemote::deinit()
{
    m_customActions.reset();
    m_imageSaver.reset();
    for (auto& [id, controller] : m_controllers)
        callControllerDeinit(controller);
    // Each controller is deinitialised once, however often the set is.
    m_controllers.clear();
}

void CControllersRemote::onUpdate(float ms)
{
    CControllersBase::onUpdate(ms);
    // A finished save's answer lets the camera release its copy and the program go on.
    if (m_imageSaver)
        m_imageSaver->processAnswers();
    for (auto& [id, controller] : m_controllers)
        updateController(controller, ms);
}

void CControllersRemote::onUpdateCore(float ms)
{
    CControllersBase::onUpdateCore(ms);
    for (auto& [id, controller] : m_controllers)
        updateCoreController(controller, ms);
}

std::shared_ptr<CController> CControllersRemote::controller(ControllerType id) const
{
    const auto it = m_controllers.find(id);
    return it != m_controllers.end() ? it->second : nullptr;
}

std::shared_ptr<CCntMain> CControllersRemote::mainController() const
{
    return controllerAs<CCntMain>(ctMain);
}

std::shared_ptr<CCntCameraSettings> CControllersRemote::cameraSettings() const
{
    return controllerAs<CCntCameraSettings>(ctCameraSettings);
}

std::shared_ptr<CCntAdvancedSettings> CControllersRemote::advancedSettings() const
{
    return controllerAs<CCntAdvancedSettings>(ctAdvancedSettings);
}

std::shared_ptr<CCntHistogram> CControllersRemote::histogram() const
{
    return controllerAs<CCntHistogram>(ctHistogram);
}

std::shared_ptr<CCntFocusBracketing> CControllersRemote::focusBracketing() const
{
    return controllerAs<CCntFocusBracketing>(ctFocusBracketing);
}

std::shared_ptr<CCntExposureBracketing> CControllersRemote::exposureBracketing() const
{
    return controllerAs<CCntExposureBracketing>(ctExposureBracketing);
}

std::shared_ptr<CCntManualEB> CControllersRemote::manualExposureBracketing() const
{
    return controllerAs<CCntManualEB>(ctManualEB);
}

std::shared_ptr<CCntDofCalculator> CControllersRemote::dofCalculator() const
{
    return controllerAs<CCntDofCalculator>(ctDofCalculator);
}

std::shared_ptr<CCntNikonProfiles> CControllersRemote::nikonProfiles() const
{
    return controllerAs<CCntNikonProfiles>(ctNikonProfiles);
}

std::shared_ptr<CCntLiveView> CControllersRemote::liveView() const
{
    return controllerAs<CCntLiveView>(ctLiveView);
}

std::shared_ptr<CCntHyperFocalCalc> CControllersRemote::hfCalc() const
{
    return controllerAs<CCntHyperFocalCalc>(ctHyperFocalCalc);
}

std::shared_ptr<CCntBurstStackingSettings> CControllersRemote::burstStackingSettings() const
{
    return controllerAs<CCntBurstStackingSettings>(ctBurstStackingSettings);
}

std::shared_ptr<CCntKlvFocusBracketing> CControllersRemote::klv() const
{
    return controllerAs<CCntKlvFocusBracketing>(ctKlvFocusBracketing);
}

std::shared_ptr<CCntEventTriggers> CControllersRemote::eventTriggers() const
{
    return controllerAs<CCntEventTriggers>(ctEventTriggers);
}

std::shared_ptr<CCntTimeLapse> CControllersRemote::timeLapse() const
{
    return controllerAs<CCntTimeLapse>(ctTimeLapse);
}

std::shared_ptr<CCntContinuousShooting> CControllersRemote::continuousShooting() const
{
    return controllerAs<CCntContinuousShooting>(ctContinuousShooting);
}

std::shared_ptr<CCntMainWindow> CControllersRemote::mainWindow() const
{
    return controllerAs<CCntMainWindow>(ctMainWindow);
}

std::shared_ptr<CCntPrefCanon> CControllersRemote::prefCanon() const
{
    return controllerAs<CCntPrefCanon>(ctPrefCanon);
}

std::shared_ptr<CCntPrefGeneral> CControllersRemote::prefGeneral() const
{
    return controllerAs<CCntPrefGeneral>(ctPrefGeneral);
}

std::shared_ptr<CCntPrefImageSaving> CControllersRemote::prefImageSaving() const
{
    return controllerAs<CCntPrefImageSaving>(ctPrefImageSaving);
}

std::shared_ptr<CCntPrefNikon> CControllersRemote::prefNikon() const
{
    return controllerAs<CCntPrefNikon>(ctPrefNikon);
}

std::shared_ptr<CCntPrefShooting> CControllersRemote::prefShooting() const
{
    return controllerAs<CCntPrefShooting>(ctPrefShooting);
}

std::shared_ptr<CCntPrefUserDefines> CControllersRemote::prefUserDefines() const
{
    return controllerAs<CCntPrefUserDefines>(ctPrefUserDefines);
}

void CControllersRemote::registerInScript(const std::shared_ptr<CScriptEngine>& engine)
{
    if (!(engine.get() != nullptr)) {
        triggerAssertion("engine.get() != nullptr", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    if (!controllerscript::registerType<CControllersRemote, CController>(engine, "CControllersRemote", "CController",
                                                                         QR_ASSERT_FUNCTION, kSource))
        return;
    asIScriptEngine* native = engine->nativeEngine();
    const bool gen = engine->isUseGeneric();
    if (controllerscript::registerCasts<CControllersRemote, CControllersBase>(native, gen, "CControllersRemote",
                                                                              "CControllersBase")
        < asSUCCESS) {
        triggerAssertion("result >= asSUCCESS", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    CCustomActions::registerInScriptEngine(engine);
    for (const ControllerFactory& row : table()) {
        if (row.registerInScript)
            row.registerInScript(engine);
    }
    for (const ControllerFactory& row : table()) {
        if (!row.scriptDeclaration || !row.scriptAccessor)
            continue;
        const controllerscript::Method method = row.scriptAccessor(gen);
        if (native->RegisterObjectMethod("CControllersRemote", row.scriptDeclaration, method.function, method.convention)
            < asSUCCESS) {
            triggerAssertion("ret >= asSUCCESS", QR_ASSERT_FUNCTION, kSource, __LINE__);
            return;
        }
    }
    const controllerscript::Method methods[] = {
        {"CImageSaver imageSaver(void)", QRAS_OBJFIRST(gen, imageSaverFromScript)},
        {"CCustomActions customActions(void)", QRAS_OBJFIRST(gen, customActionsFromScript)},
    };
    for (const controllerscript::Method& method : methods) {
        if (native->RegisterObjectMethod("CControllersRemote", method.declaration, method.function, method.convention)
            < asSUCCESS) {
            triggerAssertion("ret >= asSUCCESS", QR_ASSERT_FUNCTION, kSource, __LINE__);
            return;
        }
    }
}
