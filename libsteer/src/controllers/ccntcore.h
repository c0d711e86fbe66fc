#pragma once
// The process-wide core runtime of the controllers: logs the versions, creates the script
// engine and registers every scriptable type with it, starts and stops the camera core,
// creates and owns the controller sets and drives the update tick through the camera core
// and the sets.

#include "callback/callback.h"
#include "text/cstring.h"

#include <functional>
#include <memory>
#include <vector>

class CCntCorePrivate;
class CControllersBase;
class CDeviceListInfo;
class CLocationProviderImplementationBase;
class CScriptEngine;
class ICamCoreFactory;

class CCntCore : public enable_shared_from_this_nothrow<CCntCore>
{
public:
    // Of a fixed type, so that a number that names no value, which the functions taking it
    // refuse, is still a valid one: without a fixed type, a number past the values
    // is undefined behaviour before any check can see it.
    enum ControllersType : int
    {
        ctRemote = 0, // the root set behind the application's windows
        ctViewer = 1, // the viewer set
    };

    CCntCore();
    ~CCntCore();
    CCntCore(const CCntCore&) = delete;
    CCntCore& operator=(const CCntCore&) = delete;

    // Makes the runtime and makes it the one cntCore() returns.
    static std::shared_ptr<CCntCore> create();

    // Starts the runtime with the camera core's production services, or with `factory`'s
    // (tests keep the core on loopback this way).
    void init(std::shared_ptr<ICamCoreFactory> factory = nullptr);
    // Releases the sets and stops the camera core, pumping the application's events
    // meanwhile; gives up, with a log line, when the camera core has not finished within
    // the shutdown bound.
    void deinit();
    // Whether the (never started) core thread runs: false in this program.
    bool initialized() const;
    bool coreCreated() const;

    // Creates, announces `info` to, adds and initialises a set of `type`; empty for a type
    // that has no set.
    std::shared_ptr<CControllersBase> createControllers(const std::shared_ptr<CDeviceListInfo>& info, ControllersType type);
    void addControllers(const std::shared_ptr<CControllersBase>& controllers);
    void removeAllControllers();
    int numControllers() const;
    std::shared_ptr<CControllersBase> controllersByOrd(int index) const;

    std::shared_ptr<CScriptEngine> scriptEngine() const;
    std::shared_ptr<CLocationProviderImplementationBase> locationProvider() const;

    // One beat of the tick: a pass (the camera core, every set's update, every set's core
    // update, the camera core's core update, with the whole milliseconds since the previous
    // pass), run again at once while a pass completed a command whose successor needs no
    // wait (at most coretickpace::kMaxPassesPerBeat passes). Returns the passes run.
    int onUpdate();
    // How the tick's driver is woken from another thread when an answer or event is ready
    // for the tick (the waker must not block; empty: no waking).
    static void setTickWaker(std::function<void()> waker);
    // Whether a pass since the last call had work that counts tick time (a command in
    // flight, a pause, a running program, an animation); clears the note.
    static bool takeTickBusy();
    // The driver's beat while anything is busy, and while nothing is.
    static const int kBeatMs;
    static const int kIdleBeatMs;
    // Called, while deinit() waits for the camera core, to keep the application responsive.
    void setCallbackProcessEvents(const CCallback<>& callback);
    void preferencesChanged();

    static void sendPreferencesChangedNotification();
    static void moveToBackground();
    static void moveToForeground();
    static std::vector<int> version();
    static CString versionString();

    // How long deinit() waits for the camera core to finish (30 s unless changed).
    static void setShutdownLimitMs(int ms);
    static int shutdownLimitMs();

private:
    std::shared_ptr<CCntCorePrivate> d;
};

// The process's core runtime; empty when none exists or it has been destroyed.
std::shared_ptr<CCntCore> cntCore();
