#include "support/cntcorefixture.h"

#include "cburststackinghelper.h"
#include "ccamera.h"
#include "core/csettings.h"
#include "cusb.h"
#include "devicelist/cdevicelist.h"
#include "devicelist/cdevicelistinfo.h"
#include "network/cnikonprofileslist.h"
#include "network/cserverlist.h"

#include "support/ptpipresponder.h"
#include "support/tickuntil.h"

namespace qrtest {

std::shared_ptr<ICamUsb> CoreRuntimeFactory::createUsb(CCamSkeleton&)
{
    return std::make_shared<CUsb>();
}

std::shared_ptr<ICamBurstStackingHelper> CoreRuntimeFactory::createBurstStackingHelper(CCamSkeleton& root)
{
    if (!m_burstHelper)
        return BenchCoreFactory::createBurstStackingHelper(root);
    return std::make_shared<CBurstStackingHelper>();
}

std::vector<std::string>& journal()
{
    static std::vector<std::string> lines;
    return lines;
}

void RecordingPrivate::note(const std::string& what)
{
    journal().push_back(std::to_string(m_id) + ":" + what);
}

void RecordingPrivate::onUpdate(float ms)
{
    if (noteUpdates) {
        note("update");
        updates.push_back(ms);
    }
    CControllerPrivate::onUpdate(ms);
}

void RecordingPrivate::currentDeviceListInfoChanged()
{
    note(deviceListInfo() ? "device" : "noDevice");
    CControllerPrivate::currentDeviceListInfoChanged();
}

void RecordingPrivate::queueNotice(const std::string& text)
{
    m_executionQueue.invokeQueued(notice, text);
}

RecordingMakers::RecordingMakers(
    std::initializer_list<std::pair<CControllersRemote::ControllerType, CControllersRemote::Maker>> rows)
{
    for (const auto& [id, maker] : rows)
        m_previous.emplace_back(id, CControllersRemote::setControllerMaker(id, maker));
}

RecordingMakers::~RecordingMakers()
{
    for (const auto& [id, maker] : m_previous)
        CControllersRemote::setControllerMaker(id, maker);
}

CoreRuntime::CoreRuntime(Rail rail, bool burstHelper)
    : factory(std::make_shared<CoreRuntimeFactory>(rail, burstHelper))
{
    parent = settings.home().makeFolder("Pictures");
    CSettings(false).setValue("Preferences/General/ParentFolder", ZQVariant(CString(parent)));
    // No Wi-Fi network: the server list's access-point probe stays off.
    CServerList::setWifiSsidSource([] { return CString(); });
    journal().clear();
    core = CCntCore::create();
    core->init(factory);
}

CoreRuntime::~CoreRuntime()
{
    cameraNode.reset();
    if (core)
        core->deinit();
    core.reset();
    factory.reset();
    CServerList::setWifiSsidSource(CServerList::SsidSource());
    journal().clear();
}

std::shared_ptr<CControllersRemote> CoreRuntime::createRootSet()
{
    return std::dynamic_pointer_cast<CControllersRemote>(core->createControllers(nullptr, CCntCore::ctRemote));
}

bool CoreRuntime::tickUntil(const std::function<bool()>& done, int seconds)
{
    return tickWhilePeersProgress([this] { core->onUpdate(); }, done, seconds);
}

bool CoreRuntime::connectCamera(const PtpIpResponder& camera, int seconds)
{
    const std::shared_ptr<CDeviceList> list = factory->deviceList;
    if (!list || factory->serverList->nikonProfilesList()->addGuid(CByteArray("QuorvanBench0001", 16)) != 0)
        return false;
    CServerListInfo entry;
    entry.setName(CString("Nikon on the bench"));
    entry.setAddress(CString(kCameraAddress));
    entry.setPort(camera.port());
    entry.setType(stNikonWifi);
    if (factory->serverList->addServer(entry) != ZQ_OK)
        return false;
    const std::shared_ptr<CDeviceListInfo> root = list->deviceListInfo();
    cameraNode = root ? root->infoByServerId(entry.id()) : nullptr;
    if (!cameraNode)
        return false;
    list->toggleConnectedState(cameraNode->infoId());
    // The handshake's many requests take long on a slow machine: the wait lasts while the
    // camera still receives them.
    return tickWhileProgressing(
        [this] { core->onUpdate(); },
        [&] {
            const std::shared_ptr<CCamera> current = list->currentCamera();
            return current && current->isSessionStarted();
        },
        [&] { return camera.activity(); }, seconds);
}

CServerListInfo serverEntry(const char* name, const char* address, unsigned short port, ServerType type, bool stored)
{
    CServerListInfo info;
    info.setName(CString(name));
    info.setAddress(CString(address));
    info.setPort(port);
    info.setType(type);
    info.setStored(stored);
    return info;
}

} // namespace qrtest
