#pragma once
// The root controller set behind the application's windows: the controllers of the
// application under fixed ids, the gesture-action mapper and the image saver. Views fetch
// their controllers from it; it initialises them in ascending id and ticks them after the
// base set's own objects, so their notifications reach the views in ascending id.

#include "controllers/ccontrollersbase.h"
#include "controllers/ccontrollerscript.h"

#include <map>
#include <memory>
#include <vector>

class CCntAdvancedSettings;
class CCntBurstStackingSettings;
class CCntCameraSettings;
class CCntContinuousShooting;
class CCntDofCalculator;
class CCntEventTriggers;
class CCntExposureBracketing;
class CCntFocusBracketing;
class CCntHistogram;
class CCntHyperFocalCalc;
class CCntKlvFocusBracketing;
class CCntLiveView;
class CCntMain;
class CCntMainWindow;
class CCntManualEB;
class CCntNikonProfiles;
class CCntPrefCanon;
class CCntPrefGeneral;
class CCntPrefImageSaving;
class CCntPrefNikon;
class CCntPrefShooting;
class CCntPrefUserDefines;
class CCntTimeLapse;
class CCustomActions;
class CImageSaver;
class CScriptEngine;

class CControllersRemote : public CControllersBase
{
public:
    enum ControllerType
    {
        ctMainWindow = 0,
        ctCameraSettings = 1,
        ctAdvancedSettings = 2,
        ctExposureBracketing = 3,
        ctManualEB = 4,
        ctFocusBracketing = 5,
        ctDofCalculator = 6,
        ctLiveView = 7,
        ctHistogram = 8,
        ctTimeLapse = 9,
        ctNikonProfiles = 10,
        ctContinuousShooting = 11,
        ctHyperFocalCalc = 12,
        ctBurstStackingSettings = 13,
        ctKlvFocusBracketing = 14,
        // 15 is not used.
        ctMain = 16,
        ctEventTriggers = 17,
        ctPrefCanon = 18,
        ctPrefGeneral = 19,
        ctPrefImageSaving = 20,
        ctPrefNikon = 21,
        ctPrefShooting = 22,
        ctPrefUserDefines = 23,
    };

    using Maker = std::shared_ptr<CController> (*)();
    using ScriptRegistration = void (*)(const std::shared_ptr<CScriptEngine>&);
    using ScriptAccessor = controllerscript::Method (*)(bool generic);

    // One controller of the set. A controller's class joins the set by filling its row in
    // the table (ccontrollersremote.cpp): how it is made, how its script type registers,
    // and, where scripts reach it, its accessor (scriptAccessor<T, id>). A row without a
    // maker is a controller whose class is not part of the library yet: the set leaves
    // its id empty.
    struct ControllerFactory
    {
        ControllerType id;
        const char* className;
        Maker make;
        ScriptRegistration registerInScript;
        // "<class> <accessor>(void)[ const]" on "CControllersRemote"; null: none.
        const char* scriptDeclaration;
        ScriptAccessor scriptAccessor;
    };
    // The rows in the order init() creates the controllers.
    static const std::vector<ControllerFactory>& controllerFactories();
    // The ids whose controller class is not part of the library yet, ascending.
    static std::vector<ControllerType> missingControllers();
    // Replaces the maker of `id` (tests put recording controllers in); returns the old one.
    static Maker setControllerMaker(ControllerType id, Maker make);

    CControllersRemote();
    ~CControllersRemote() override;

    void init() override;
    void deinit() override;
    void onUpdate(float ms) override;
    void onUpdateCore(float ms) override;

    // The controller under `id`; empty when the set has none there.
    std::shared_ptr<CController> controller(ControllerType id) const;
    template <class T>
    std::shared_ptr<T> controllerAs(ControllerType id) const
    {
        return std::dynamic_pointer_cast<T>(controller(id));
    }

    std::shared_ptr<CCntMain> mainController() const;
    // The settings tools' controllers.
    std::shared_ptr<CCntCameraSettings> cameraSettings() const;
    std::shared_ptr<CCntAdvancedSettings> advancedSettings() const;
    std::shared_ptr<CCntHistogram> histogram() const;
    // The shooting tools' controllers.
    std::shared_ptr<CCntFocusBracketing> focusBracketing() const;
    std::shared_ptr<CCntDofCalculator> dofCalculator() const;
    std::shared_ptr<CCntExposureBracketing> exposureBracketing() const;
    std::shared_ptr<CCntManualEB> manualExposureBracketing() const;
    std::shared_ptr<CCntNikonProfiles> nikonProfiles() const;
    std::shared_ptr<CCntHyperFocalCalc> hfCalc() const;
    std::shared_ptr<CCntBurstStackingSettings> burstStackingSettings() const;
    std::shared_ptr<CCntKlvFocusBracketing> klv() const;
    std::shared_ptr<CCntTimeLapse> timeLapse() const;
    std::shared_ptr<CCntContinuousShooting> continuousShooting() const;
    // The live-view controller; empty before init().
    std::shared_ptr<CCntLiveView> liveView() const;
    // The event triggers' controller; empty before init().
    std::shared_ptr<CCntEventTriggers> eventTriggers() const;
    // The main-window controller; empty before init().
    std::shared_ptr<CCntMainWindow> mainWindow() const;
    // The preference-page controllers; the dialog is their only user, scripts do not reach them.
    std::shared_ptr<CCntPrefCanon> prefCanon() const;
    std::shared_ptr<CCntPrefGeneral> prefGeneral() const;
    std::shared_ptr<CCntPrefImageSaving> prefImageSaving() const;
    std::shared_ptr<CCntPrefNikon> prefNikon() const;
    std::shared_ptr<CCntPrefShooting> prefShooting() const;
    std::shared_ptr<CCntPrefUserDefines> prefUserDefines() const;

    std::shared_ptr<CCustomActions> customActions() const { return m_customActions; }
    std::shared_ptr<CImageSaver> imageSaver() const { return m_imageSaver; }

    static void registerInScript(const std::shared_ptr<CScriptEngine>& engine);

    // A script accessor row's function: the controller under `Id` as a `T`, empty when
    // absent; a call on an empty set raises the null-pointer script exception.
    template <class T, ControllerType Id>
    static controllerscript::Method scriptAccessor(bool generic)
    {
        return {nullptr, QRAS_OBJFIRST(generic, (fromScript<T, Id>))};
    }

private:
    template <class T, ControllerType Id>
    static std::shared_ptr<T> fromScript(std::shared_ptr<CControllersRemote>* self)
    {
        if (!self || !*self) {
            scriptbind::setScriptException(scriptbind::kNullPointerCall);
            return nullptr;
        }
        return (*self)->controllerAs<T>(Id);
    }

    std::map<ControllerType, std::shared_ptr<CController>> m_controllers;
    std::shared_ptr<CCustomActions> m_customActions;
    std::shared_ptr<CImageSaver> m_imageSaver;
};
