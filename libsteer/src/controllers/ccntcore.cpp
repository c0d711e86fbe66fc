#include "controllers/ccntcore.h"

#include "ccamcorefactory.h"
#include "core/tickpace.h"
#include "ccamskeleton.h"
#include "controllers/ccontrollersbase.h"
#include "controllers/ccontrollerscript.h"
#include "controllers/remote/ccontrollersremote.h"
#include "controllers/viewer/ccontrollersviewer.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/tickclock.h"
#include "core/logfunction.h"
#include "image/zqworkingthreadprovider.h"
#include "script/bind/scriptbindings.h"
#include "script/cscriptengine.h"
#include "socket/cnetworksetup.h"
#include "system/csystemversion.h"
#include "animate/canimate.h"
#include "thread/cmutex.h"
#include "utilities/ccorefiles.h"
#include "utilities/cimagesaver.h"
#include "utilities/clocationprovider.h"
#include "utilities/clocationprovider_qt.h"
#include "windowmanager/cwindowmanager.h"
#include "zqi.h"

#include "qr_version.h"

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

constexpr const char* kSource = "src/controllers/ccntcore";
constexpr int kVersionMajor = QR_VERSION_MAJOR;
constexpr int kVersionMinor = QR_VERSION_MINOR;
constexpr int kVersionPatch = QR_VERSION_PATCH;
// How long one shutdown pass waits before the next: the camera core closes its devices
// over several passes, and a pass that finds nothing to do should not spin.
constexpr auto kShutdownPause = std::chrono::milliseconds(5);

std::weak_ptr<CCntCore> g_cntCore;
std::mutex g_cntCoreMutex;
std::atomic<int> g_shutdownLimitMs{30000};

} // namespace

class CCntCorePrivate
{
public:
    ~CCntCorePrivate();

    void init(std::shared_ptr<ICamCoreFactory> factory);
    void deinit();
    void deinitCore();
    void initScripts();
    void registerInScriptEngine();
    void startCore(std::shared_ptr<ICamCoreFactory> factory);
    void camSkeletonInited(int error);
    int onUpdate();
    void runPass();

    std::thread m_coreThread; // never started: the GUI thread ticks the core
    base::CTickClock m_tickClock;
    std::atomic<bool> m_stopRequest{false};
    std::atomic<bool> m_bThreadRunning{false};
    std::vector<std::shared_ptr<CControllersBase>> m_controllers;
    mutable CMutex m_controllersMutex;
    CNetworkSetup m_networkSetup;
    std::shared_ptr<CScriptEngine> m_scriptEngine;
    std::shared_ptr<CLocationProviderImplementationBase> m_locationProvider;
    CCallback<> m_processEvents;
    CSlot m_slotInited;
};

CCntCorePrivate::~CCntCorePrivate()
{
    deinit();
    ZQWorkingThreadProvider::DeleteAllThreads();
    zqi::deinitDynamicLibrary();
    zqgui::deinitDynamicLibrary();
}

void CCntCorePrivate::init(std::shared_ptr<ICamCoreFactory> factory)
{
    if (m_bThreadRunning.load())
        triggerAssertion("!m_bThreadRunning", QR_ASSERT_FUNCTION, kSource, __LINE__);
    m_stopRequest.store(false);
    Logger() << "Quorvan Remote version" << CCntCore::versionString();
    Logger() << "Built on" << __DATE__ << __TIME__;
    Logger() << "Running on" << CSystemVersion::version().name();
    initScripts();
    // The position for geotags comes from Qt Positioning; the image saver finds it installed.
    m_locationProvider = std::make_shared<CLocationProvider_Qt>();
    installLocationProvider(m_locationProvider);
    // The Qt this program runs on must be the one it was built with: a different one may
    // not keep the binary interface the program was compiled against.
    Logger() << "Built with Qt" << QT_VERSION_STR;
    Logger() << "Using Qt" << qVersion();
    if (!(CString(QT_VERSION_STR) == CString(qVersion())))
        triggerAssertion("CString(QT_VERSION_STR) == qVersion()", QR_ASSERT_FUNCTION, kSource, __LINE__);
    startCore(std::move(factory));
}

void CCntCorePrivate::initScripts()
{
    m_scriptEngine = std::make_shared<CScriptEngine>();
    m_scriptEngine->init();
    if (m_scriptEngine->initialized())
        registerInScriptEngine();
}

void CCntCorePrivate::registerInScriptEngine()
{
    const std::shared_ptr<CScriptEngine>& engine = m_scriptEngine;
    if (!engine)
        return;
    renderer_registerInScriptEngine(engine);
    CWindowManager::registerInScriptEngine(engine);
    // The photo browser's entry object registers here, third, once it is part of the
    // library it belongs to.

    asIScriptEngine* native = engine->nativeEngine();
    if (!(native != nullptr)) {
        triggerAssertion("native_engine != nullptr", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    const bool gen = engine->isUseGeneric();
    if (scriptbind::registerSharedPointerType<CCntCore>(native, gen, "CCntCore") < asSUCCESS) {
        triggerAssertion("result >= asSUCCESS", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    CCoreFiles::registerInScriptEngine(engine);
    CImageSaver::registerInScriptEngine(engine);
    CController::registerInScriptEngine(engine);
    CControllersBase::registerInScript(engine);
    CControllersRemote::registerInScript(engine);
    const controllerscript::Method methods[] = {
        {"int numControllers(void) const", QRAS_SPCALL(gen, &CCntCore::numControllers)},
        {"CControllersBase controllersByOrd(int)", QRAS_SPCALL(gen, &CCntCore::controllersByOrd)},
    };
    for (const controllerscript::Method& method : methods) {
        if (native->RegisterObjectMethod("CCntCore", method.declaration, method.function, method.convention) < asSUCCESS) {
            triggerAssertion("ret >= asSUCCESS", QR_ASSERT_FUNCTION, kSource, __LINE__);
            return;
        }
    }
}

void CCntCorePrivate::startCore(std::shared_ptr<ICamCoreFactory> factory)
{
    if (camSkeleton())
        triggerAssertion("!camSkeleton()", QR_ASSERT_FUNCTION, kSource, __LINE__);
    if (!factory)
        factory = std::make_shared<CCamCoreFactory>();
    const std::shared_ptr<CCamSkeleton> core = CCamSkeleton::create(std::move(factory));
    if (!core)
        return;
    m_slotInited = core->signalInitedWithError().connect(std::function<void(int)>([this](int error) { camSkeletonInited(error); }));
    core->beginWork();
}

void CCntCorePrivate::camSkeletonInited(int error)
{
    if (error == 0 && m_locationProvider)
        m_locationProvider->preferencesChanged();
}

int CCntCorePrivate::onUpdate()
{
    return coretickpace::runBeat([this] { runPass(); });
}

void CCntCorePrivate::runPass()
{
    const float ms = m_tickClock.tick(std::chrono::steady_clock::now());
    const std::shared_ptr<CCamSkeleton> core = camSkeleton();
    if (core)
        core->onUpdate(ms);
    {
        std::lock_guard<CMutex> lock(m_controllersMutex);
        // Indexed afresh on each step: a set may add another from within its tick.
        for (size_t i = 0; i < m_controllers.size(); ++i) {
            const std::shared_ptr<CControllersBase> set = m_controllers[i];
            if (set)
                set->onUpdate(ms);
        }
        for (size_t i = 0; i < m_controllers.size(); ++i) {
            const std::shared_ptr<CControllersBase> set = m_controllers[i];
            if (set)
                set->onUpdateCore(ms);
        }
    }
    if (core)
        core->onUpdateCore(ms);
}

void CCntCorePrivate::deinit()
{
    {
        std::lock_guard<CMutex> lock(m_controllersMutex);
        while (!m_controllers.empty())
            m_controllers.pop_back();
    }
    deinitCore();
    if (m_locationProvider && installedLocationProvider() == m_locationProvider)
        installLocationProvider(nullptr);
    m_locationProvider.reset();
    m_slotInited.disconnect();
}

void CCntCorePrivate::deinitCore()
{
    const std::shared_ptr<CCamSkeleton> core = camSkeleton();
    if (!core)
        return;
    const auto started = std::chrono::steady_clock::now();
    const auto limit = std::chrono::milliseconds(g_shutdownLimitMs.load());
    while (!core->isFinished()) {
        core->endWork();
        core->onUpdateCore(30.0f);
        core->onUpdate(30.0f);
        m_processEvents.invoke();
        if (core->isFinished())
            break;
        if (std::chrono::steady_clock::now() - started > limit) {
            Logger() << QR_LOG_FUNCTION << "the camera core has not finished after"
                     << int(limit.count()) << "ms; giving up waiting for it";
            break;
        }
        std::this_thread::sleep_for(kShutdownPause);
    }
    CCamSkeleton::destroy();
}

// ---------------------------------------------------------------------------------------

CCntCore::CCntCore() : d(std::make_shared<CCntCorePrivate>())
{
    std::lock_guard<std::mutex> lock(g_cntCoreMutex);
    if (!g_cntCore.expired())
        triggerAssertion("g_cntCore.expired()", QR_ASSERT_FUNCTION, kSource, __LINE__);
}

CCntCore::~CCntCore() = default;

std::shared_ptr<CCntCore> CCntCore::create()
{
    auto core = std::make_shared<CCntCore>();
    std::lock_guard<std::mutex> lock(g_cntCoreMutex);
    g_cntCore = core;
    return core;
}

std::shared_ptr<CCntCore> cntCore()
{
    std::lock_guard<std::mutex> lock(g_cntCoreMutex);
    return g_cntCore.lock();
}

void CCntCore::init(std::shared_ptr<ICamCoreFactory> factory)
{
    d->init(std::move(factory));
}

void CCntCore::deinit()
{
    d->deinit();
}

bool CCntCore::initialized() const
{
    return d->m_bThreadRunning.load();
}

bool CCntCore::coreCreated() const
{
    return camSkeleton() != nullptr;
}

std::shared_ptr<CControllersBase> CCntCore::createControllers(const std::shared_ptr<CDeviceListInfo>& info,
                                                              ControllersType type)
{
    std::shared_ptr<CControllersBase> set;
    switch (type) {
    case ctRemote:
        set = std::make_shared<CControllersRemote>();
        break;
    case ctViewer:
        set = std::make_shared<CControllersViewer>();
        break;
    default:
        return nullptr;
    }
    set->setDeviceListInfo(info);
    addControllers(set);
    set->init();
    return set;
}

void CCntCore::addControllers(const std::shared_ptr<CControllersBase>& controllers)
{
    if (!controllers)
        return;
    std::lock_guard<CMutex> lock(d->m_controllersMutex);
    d->m_controllers.push_back(controllers);
}

void CCntCore::removeAllControllers()
{
    std::lock_guard<CMutex> lock(d->m_controllersMutex);
    d->m_controllers.clear();
}

int CCntCore::numControllers() const
{
    std::lock_guard<CMutex> lock(d->m_controllersMutex);
    return int(d->m_controllers.size());
}

std::shared_ptr<CControllersBase> CCntCore::controllersByOrd(int index) const
{
    std::lock_guard<CMutex> lock(d->m_controllersMutex);
    if (index < 0 || size_t(index) >= d->m_controllers.size())
        return nullptr;
    return d->m_controllers[size_t(index)];
}

std::shared_ptr<CScriptEngine> CCntCore::scriptEngine() const
{
    return d->m_scriptEngine;
}

std::shared_ptr<CLocationProviderImplementationBase> CCntCore::locationProvider() const
{
    return d->m_locationProvider;
}

int CCntCore::onUpdate()
{
    return d->onUpdate();
}

void CCntCore::setTickWaker(std::function<void()> waker)
{
    coretickpace::setWaker(std::move(waker));
}

bool CCntCore::takeTickBusy()
{
    return coretickpace::takeBusy();
}

const int CCntCore::kBeatMs = coretickpace::kBeatMs;
const int CCntCore::kIdleBeatMs = coretickpace::kIdleBeatMs;

void CCntCore::setCallbackProcessEvents(const CCallback<>& callback)
{
    d->m_processEvents = callback;
}

void CCntCore::preferencesChanged()
{
    if (const std::shared_ptr<CCamSkeleton> core = camSkeleton())
        core->preferencesChanged();
    if (d->m_locationProvider)
        d->m_locationProvider->preferencesChanged();
}

void CCntCore::sendPreferencesChangedNotification()
{
    if (const std::shared_ptr<CCntCore> core = cntCore())
        core->preferencesChanged();
}

void CCntCore::moveToBackground()
{
    if (const std::shared_ptr<CCamSkeleton> core = camSkeleton())
        core->moveBackground();
}

void CCntCore::moveToForeground()
{
    if (const std::shared_ptr<CCamSkeleton> core = camSkeleton())
        core->moveForeground();
}

std::vector<int> CCntCore::version()
{
    return {kVersionMajor, kVersionMinor, kVersionPatch};
}

CString CCntCore::versionString()
{
    static const CString platform("M");
    return CString("%1.%2.%3 %4")
        .arg(CString(kVersionMajor))
        .arg(CString(kVersionMinor))
        .arg(CString(kVersionPatch))
        .arg(platform);
}

void CCntCore::setShutdownLimitMs(int ms)
{
    g_shutdownLimitMs.store(ms);
}

int CCntCore::shutdownLimitMs()
{
    return g_shutdownLimitMs.load();
}
