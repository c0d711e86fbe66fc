#include "support/camerabench.h"

#include "ccamera.h"
#include "cfocusdevice.h"
#include "core/csettings.h"
#include "network/cnikonprofileslist.h"
#include "steppers/csteppers.h"

#include "support/ptpipresponder.h"
#include "support/tickuntil.h"

#include <mutex>

namespace qrtest {

namespace {

class NoServer : public ICamServer
{
public:
    int start(bool) override { return ZQ_OK; }
    void stopListening() override {}
    int stop() override { return ZQ_OK; }
};

class NoBurstHelper : public ICamBurstStackingHelper
{
};

} // namespace

namespace {

void enablePort(const char* portsKey, const std::string& path)
{
    const CString port(path.c_str());
    const std::string enabledKey(portsKey);
    CFocusDevice::setSettingsReader([port, enabledKey](const char* key, const ZQVariant& defaultValue) {
        if (key == enabledKey)
            return ZQVariant(CStringList{port});
        return CSettings(false).value(key, defaultValue);
    });
}

} // namespace

void enableTrinamicPort(const std::string& path)
{
    enablePort(CTrinamicTransportCom::kEnabledPortsKey, path);
}

void enableWeMacroPort(const std::string& path)
{
    enablePort(CWemacroTransport::kEnabledPortsKey, path);
}

std::shared_ptr<ICamDeviceList> BenchCoreFactory::createDeviceList(CCamSkeleton&)
{
    deviceList = std::make_shared<CDeviceList>();
    return deviceList;
}

std::shared_ptr<ICamSteppers> BenchCoreFactory::createSteppers(CCamSkeleton&)
{
    std::vector<CSteppers::TransportMaker> makers;
    if (m_rail == Rail::TrinamicOnPty) {
        makers.push_back([this] {
            trinamic = std::make_shared<CTrinamicTransportCom>();
            return std::static_pointer_cast<CStepperTransport>(trinamic);
        });
    } else if (m_rail == Rail::WeMacroOnPty) {
        makers.push_back([this] {
            wemacro = std::make_shared<CWemacroTransport>();
            return std::static_pointer_cast<CStepperTransport>(wemacro);
        });
    } else if (m_rail == Rail::StackShotOverFtdi) {
        makers.push_back([this] {
            stackShot = std::make_shared<CStackShotTransportFtdi>();
            return std::static_pointer_cast<CStepperTransport>(stackShot);
        });
    }
    return std::make_shared<CSteppers>(std::move(makers));
}

std::unique_ptr<ICamServer> BenchCoreFactory::createServer(CCamSkeleton&)
{
    return std::make_unique<NoServer>();
}

std::shared_ptr<ICamBurstStackingHelper> BenchCoreFactory::createBurstStackingHelper(CCamSkeleton&)
{
    return std::make_shared<NoBurstHelper>();
}

ZQVariant BenchCoreFactory::setting(const char* key, const ZQVariant& defaultValue)
{
    return CSettings(false).value(key, defaultValue);
}

BenchCore::BenchCore(Rail rail) : factory(std::make_shared<BenchCoreFactory>(rail))
{
    core = CCamSkeleton::create(factory);
    if (core && core->beginWork() == ZQ_OK) {
        list = factory->deviceList;
    }
}

BenchCore::~BenchCore()
{
    if (core) {
        tickWhilePeersProgress(
            [this] {
                core->endWork();
                tick();
            },
            [this] { return core->isFinished(); }, 30);
    }
    list.reset();
    factory.reset();
    core.reset();
    CCamSkeleton::destroy();
}

void BenchCore::tick()
{
    const auto now = std::chrono::steady_clock::now();
    const float ms = std::chrono::duration<float, std::milli>(now - m_lastTick).count();
    m_lastTick = now;
    if (core) {
        core->onUpdate(ms);
        core->onUpdateCore(ms);
    }
}

bool BenchCore::tickUntil(const std::function<bool()>& done, int seconds)
{
    return tickWhilePeersProgress([this] { tick(); }, done, seconds);
}

std::shared_ptr<CDeviceListInfo> BenchCore::nodeWhere(const std::function<bool(const CDeviceListInfo&)>& test) const
{
    const std::shared_ptr<CDeviceListInfo> root = list->deviceListInfo();
    std::lock_guard<CMutex> lock(root->mutexOfDevices());
    for (int i = 0; i < root->numOfInfo(); ++i) {
        if (std::shared_ptr<CDeviceListInfo> node = root->infoByOrd(i); node && test(*node)) {
            return node;
        }
    }
    return nullptr;
}

std::shared_ptr<CDeviceListInfo> BenchCore::addNikonEntry(const PtpIpResponder& camera, const CByteArray& guid,
                                                          CServerListInfo& entry)
{
    if (factory->serverList->nikonProfilesList()->addGuid(guid) != 0) {
        return nullptr;
    }
    entry.setName(CString("Nikon on the bench"));
    entry.setAddress(CString(kCameraAddress));
    entry.setPort(camera.port());
    entry.setType(stNikonWifi);
    if (factory->serverList->addServer(entry) != ZQ_OK) {
        return nullptr;
    }
    const unsigned int id = entry.id();
    return nodeWhere([id](const CDeviceListInfo& n) { return n.serverId() == id; });
}

bool BenchCore::connect(const CDeviceListInfo& node, int seconds)
{
    list->toggleConnectedState(node.infoId());
    return tickUntil(
        [this] {
            const std::shared_ptr<CCamera> current = list->currentCamera();
            return current && current->isSessionStarted();
        },
        seconds);
}

} // namespace qrtest
