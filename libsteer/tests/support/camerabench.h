#pragma once
// The camera core as the program starts it, for end-to-end tests: the real device list,
// server list and rail registry, with discovery, USB and the serial-port watcher left out
// (the tests talk to loopback only and report their rail themselves). A Wi-Fi camera is
// reached through the user's server-list entry, as the program reaches it.

#include "ccamskeleton.h"
#include "core/zqerrors.h"
#include "devicelist/cdevicelist.h"
#include "devicelist/cdevicelistinfo.h"
#include "network/cserverlist.h"
#include "steppers/ftdi/cstackshottransport.h"
#include "steppers/transport/ctrinamictransportcom.h"
#include "steppers/transport/cwemacrotransport.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class PtpIpResponder;

namespace qrtest {

// The camera's address: loopback, but not 127.0.0.1, which is one of this computer's own
// addresses and so refused for a camera entry (only another instance may sit there).
constexpr const char* kCameraAddress = "127.0.0.2";

// The real server list with its discovery left off: the finder and the PTP/IP transport's
// announcement listeners would go out on the computer's networks. Its entries connect as
// the program's do.
class LoopbackServerList : public CServerList
{
public:
    int start() override { return ZQ_OK; }
};

enum class Rail { None, TrinamicOnPty, StackShotOverFtdi, WeMacroOnPty };

// The pseudo-terminal at `path` becomes a port the user enabled for Trinamic modules; the
// other settings of the focus devices are read from the settings file.
void enableTrinamicPort(const std::string& path);
// The same for a port the user enabled for WeMacro rails.
void enableWeMacroPort(const std::string& path);

// The core's factory: the rail registry knows the one kind of rail under test (or none).
class BenchCoreFactory : public ICamCoreFactory
{
public:
    explicit BenchCoreFactory(Rail rail) : m_rail(rail) {}
    std::shared_ptr<ICamUsb> createUsb(CCamSkeleton&) override { return nullptr; }
    std::shared_ptr<ICamFtdi> createFtdi(CCamSkeleton&) override { return nullptr; }
    std::shared_ptr<ICamSerialPortsWatcher> createSerialPortsWatcher(CCamSkeleton&) override { return nullptr; }
    std::shared_ptr<ICamDeviceList> createDeviceList(CCamSkeleton&) override;
    std::shared_ptr<ICamSteppers> createSteppers(CCamSkeleton&) override;
    std::unique_ptr<ICamServer> createServer(CCamSkeleton&) override;
    std::shared_ptr<ICamServerList> createServerList(CCamSkeleton&) override { return serverList; }
    std::shared_ptr<ICamBurstStackingHelper> createBurstStackingHelper(CCamSkeleton&) override;
    ZQVariant setting(const char* key, const ZQVariant& defaultValue) override;

    std::shared_ptr<CDeviceList> deviceList;
    std::shared_ptr<CStackShotTransportFtdi> stackShot;
    std::shared_ptr<CTrinamicTransportCom> trinamic;
    std::shared_ptr<CWemacroTransport> wemacro;
    std::shared_ptr<LoopbackServerList> serverList = std::make_shared<LoopbackServerList>();

private:
    Rail m_rail;
};

// A started core with its device list, ticked as the program's timer ticks it.
class BenchCore
{
public:
    // Starts the core; ok() tells whether it came up with its device list.
    explicit BenchCore(Rail rail);
    // Ends the core's work within a bound and destroys it.
    ~BenchCore();
    BenchCore(const BenchCore&) = delete;
    BenchCore& operator=(const BenchCore&) = delete;

    bool ok() const { return list != nullptr; }

    // One tick with the time that really passed since the previous one, as the program's
    // timer gives it: the PTP layer's command time-outs count tick time, so ticks that
    // claimed more time than passed could give up on a camera that is still answering.
    void tick();
    bool tickUntil(const std::function<bool()>& done, int seconds = 60);

    std::shared_ptr<CDeviceListInfo> nodeWhere(const std::function<bool(const CDeviceListInfo&)>& test) const;

    // The user's entry for a Nikon body on Wi-Fi at the camera's address and port, paired
    // under `guid`, filled into `entry` and added to the server list; the node the device
    // list made for it, or null. The user still has to select it.
    std::shared_ptr<CDeviceListInfo> addNikonEntry(const PtpIpResponder& camera, const CByteArray& guid,
                                                   CServerListInfo& entry);
    // The user selects the node's entry: true once its camera is the current one with its
    // session started, false when that did not happen within the bound.
    bool connect(const CDeviceListInfo& node, int seconds = 60);

    std::shared_ptr<BenchCoreFactory> factory;
    std::shared_ptr<CCamSkeleton> core;
    std::shared_ptr<CDeviceList> list;

private:
    std::chrono::steady_clock::time_point m_lastTick = std::chrono::steady_clock::now();
};

} // namespace qrtest
