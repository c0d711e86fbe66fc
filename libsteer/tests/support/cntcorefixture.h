#pragma once
// Test helpers of the controllers: the core runtime started over a real camera core (real
// libusb with no devices, the real device list, rail registry and server list with discovery
// left off), a controller that records its hooks in one shared journal, and the user's
// entry for the PTP/IP test camera on loopback.

#include "controllers/ccntcore.h"
#include "controllers/ccontroller.h"
#include "controllers/remote/ccontrollersremote.h"

#include "support/camerabench.h"
#include "support/steerfixture.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class PtpIpResponder;

namespace qrtest {

// The bench factory with the program's own USB service: libusb, which finds no devices here.
class CoreRuntimeFactory : public BenchCoreFactory
{
public:
    explicit CoreRuntimeFactory(Rail rail = Rail::None, bool burstHelper = false)
        : BenchCoreFactory(rail), m_burstHelper(burstHelper)
    {
    }
    std::shared_ptr<ICamUsb> createUsb(CCamSkeleton& root) override;
    // The program's own burst-stacking helper when asked for, else the bench's empty one.
    std::shared_ptr<ICamBurstStackingHelper> createBurstStackingHelper(CCamSkeleton& root) override;

private:
    bool m_burstHelper;
};

// One journal for every recording controller, so that the order across controllers shows.
std::vector<std::string>& journal();

class RecordingPrivate : public CControllerPrivate
{
public:
    explicit RecordingPrivate(int id) : m_id(id) {}

    void init() override { note("init"); }
    void deinit() override { note("deinit"); }
    void onUpdate(float ms) override;
    void onUpdateCore(float) override { note("updateCore"); }
    void currentDeviceListInfoChanged() override;
    void sessionStarted() override { note("sessionStarted"); }
    void sessionClosing() override { note("sessionClosing"); }
    void programStarted() override { note("programStarted"); }
    void programFinished() override { note("programFinished"); }
    void programExecutionCompleted(std::shared_ptr<CCameraProgram>) override { note("programCompleted"); }
    void programTerminated() override { note("programTerminated"); }
    void cameraPropertyChanged(enPropType) override { note("property"); }

    // Whether the update tick is noted (off unless asked: it runs on every tick).
    bool noteUpdates = false;
    std::vector<float> updates;
    // Queues one notice of the given text on the execution queue.
    void queueNotice(const std::string& text);
    CSignal<std::string> notice;
    using CControllerPrivate::m_controlState;
    using CControllerPrivate::refillCombobox;

private:
    void note(const std::string& what);
    int m_id;
};

class RecordingController : public CController
{
public:
    explicit RecordingController(int id) : CController(std::make_shared<RecordingPrivate>(id)) {}
    RecordingPrivate& rec() const { return *privateAs<RecordingPrivate>(); }
};

template <int Id>
std::shared_ptr<CController> makeRecording()
{
    return std::make_shared<RecordingController>(Id);
}

// Puts recording controllers under the given ids of the root set while it lives.
class RecordingMakers
{
public:
    RecordingMakers(std::initializer_list<std::pair<CControllersRemote::ControllerType, CControllersRemote::Maker>> rows);
    ~RecordingMakers();

private:
    std::vector<std::pair<CControllersRemote::ControllerType, CControllersRemote::Maker>> m_previous;
};

// The core runtime over a real camera core; stack folders go under a private parent folder.
class CoreRuntime
{
public:
    // With `rail`, the rail registry knows that kind of rail (reported by the test); with
    // `burstHelper`, the camera core keeps the program's burst-stacking helper.
    explicit CoreRuntime(Rail rail = Rail::None, bool burstHelper = false);
    explicit CoreRuntime(bool burstHelper) : CoreRuntime(Rail::None, burstHelper) {}
    ~CoreRuntime();

    std::shared_ptr<CControllersRemote> createRootSet();
    // Ticks the runtime as the main window's timer does until `done`, within a bound.
    bool tickUntil(const std::function<bool()>& done, int seconds = 60);
    // The user's entry for `camera` (a Nikon body on Wi-Fi), selected: true once the
    // camera is current with its session started; false once the camera has received
    // nothing new for `seconds`.
    bool connectCamera(const PtpIpResponder& camera, int seconds = 60);

    PrivateSettings settings;
    std::string parent;
    std::shared_ptr<CoreRuntimeFactory> factory;
    std::shared_ptr<CCntCore> core;
    std::shared_ptr<CDeviceListInfo> cameraNode;
};

// A server-list entry with these values (not yet in any list).
CServerListInfo serverEntry(const char* name, const char* address, unsigned short port, ServerType type, bool stored);

} // namespace qrtest
