#pragma once
// The base of the controller sets: follows the camera core's current camera, keeps the
// set's current device and announces each change to its controllers, owns what every set
// needs (the device-list and server-list controllers, the stack-folder service) and fans
// the update tick out to them. It is the host the set's image saver stores through.

#include "callback/callback.h"
#include "controllers/ccontroller.h"
#include "text/cstring.h"
#include "utilities/cimagesaverhost.h"

#include <memory>

class CCoreFiles;
class CDeviceListInfo;
class CDisplayWindow;
class CScriptEngine;

class CControllersBase : public CController, public CImageSaverHost
{
public:
    CControllersBase();
    ~CControllersBase() override;
    CControllersBase(const CControllersBase&) = delete;
    CControllersBase& operator=(const CControllersBase&) = delete;

    // Creates the owned controllers and services and starts following the current camera.
    // A derived set calls it first from its own init(). The set must be owned by a shared
    // pointer for its controllers to reach it.
    virtual void init();
    // Deinitialises and drops the owned controllers and services. The destructor calls it.
    virtual void deinit();
    // Makes `info` (possibly empty) the current device: its session downloads into the
    // current stack folder; then every controller of the set hears of it, on this thread.
    virtual void setDeviceListInfo(const std::shared_ptr<CDeviceListInfo>& info);
    virtual std::shared_ptr<CDeviceListInfo> deviceListInfo();
    virtual void onUpdate(float ms);
    virtual void onUpdateCore(float ms);

    // While false the set does not follow the camera core's current camera.
    void setEnableSelectDevice(bool enable) { m_enableSelectDevice = enable; }
    bool enableSelectDevice() const { return m_enableSelectDevice; }

    // The device-list (CCntDeviceList) and server-list (CCntServerList) controllers; empty
    // before init() and after deinit().
    std::shared_ptr<CController> deviceList() const { return m_deviceListController; }
    std::shared_ptr<CController> serverList() const { return m_serverListController; }
    std::shared_ptr<CCoreFiles> coreFiles() const override { return m_coreFiles; }

    // For derived sets; each does nothing for an empty pointer or a controller without a
    // private part.
    static void updateController(const std::shared_ptr<CController>& controller, float ms);
    static void updateCoreController(const std::shared_ptr<CController>& controller, float ms);
    static void callControllerInit(const std::shared_ptr<CController>& controller);
    static void callControllerDeinit(const std::shared_ptr<CController>& controller);

    // No script is made by a set: always empty.
    std::shared_ptr<CController> createNewScript(const CString& name);

    static void registerInScript(const std::shared_ptr<CScriptEngine>& engine);

    // CImageSaverHost
    CSignal<>& signalCurrentDeviceChanged() override { return m_signalDeviceListInfoChanged; }
    std::shared_ptr<CStoreImageSignal> currentStoreSignal() const override;

    // Emitted, directly, after every change of the current device; every controller of the
    // set is connected to it.
    CSignal<> m_signalDeviceListInfoChanged;

protected:
    // The set itself, as the shared pointer that owns it; empty when none does.
    std::shared_ptr<CControllersBase> selfPointer() const;

private:
    void cameraSelected(unsigned int id);
    void pathToStackChanged(const CString& path);

    std::weak_ptr<CDeviceListInfo> m_deviceListInfo;
    bool m_enableSelectDevice = true;
    std::shared_ptr<CController> m_deviceListController;
    std::shared_ptr<CController> m_serverListController;
    std::shared_ptr<CCoreFiles> m_coreFiles;
    CSlot m_slotCurrentCamera;
    CSlot m_slotPathToStack;
};

// A base for controllers that draw into a GL display window.
class CCntGlBase : public CController
{
public:
    CCntGlBase();
    ~CCntGlBase() override;

    virtual void setDisplayWindow(const std::shared_ptr<CDisplayWindow>& window) { m_displayWindow = window; }
    std::shared_ptr<CDisplayWindow> displayWindow() const { return m_displayWindow; }

private:
    std::shared_ptr<CDisplayWindow> m_displayWindow;
};
