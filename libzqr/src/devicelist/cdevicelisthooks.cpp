#include "devicelist/cdevicelisthooks.h"

#include "ccamskeleton.h"
#include "csession.h"
#include "cshoot.h"
#include "cstackinfo.h"
#include "devicelist/cdevicelistinfo.h"
#include "devicelist/cserverlistentries.h"
#include "network/cserverlist.h"
#include "program/ccanonprograms.h"
#include "program/cprogramcreator.h"
#include "program/cprogramrunner.h"
#include "ptp/canon/ccameraptpcanon.h"
#include "ptp/ccameralvptp.h"
#include "ptp/ccameraptp.h"
#include "ptp/nikon/ccameraptpnikon.h"
#include "ptp/nikon/cfocusdeviceptpnikon.h"

void installDeviceListHooks()
{
    CCameraPtpCanon::registerClass();
    CCanonPrograms::install();
    CCameraPtpCanon::ProgramHooks canonHooks = CCameraPtpCanon::programHooks();
    canonHooks.wifiServiceKind = &canonWifiServiceKind;
    CCameraPtpCanon::setProgramHooks(canonHooks);
    CCameraPtpNikon::registerCameraClass();
    CCameraPtpNikon::setLiveViewFactory(
        [](const std::shared_ptr<CCameraPtp>& camera) -> std::shared_ptr<CCameraLV> {
            return std::make_shared<CCameraLVPtp>(camera);
        });
    CFocusDevicePTPNikon::setClearStoredFocusPoints([](const std::shared_ptr<CDeviceListInfo>& node) {
        const std::shared_ptr<CStackInfo> stack = node ? node->stackInfo() : nullptr;
        if (!stack || !stack->somePointSet())
            return false;
        stack->clearPointInfo();
        return true;
    });

    CCameraPtp::DeviceListHooks hooks;
    hooks.setName = [](const std::shared_ptr<CDeviceListInfo>& node, const CString& name) {
        if (node)
            node->setName(name);
    };
    hooks.stackPath = [](const std::shared_ptr<CDeviceListInfo>& node) {
        const std::shared_ptr<CSession> session = node ? node->session() : nullptr;
        return session ? session->pathToStack() : CString();
    };
    hooks.storeImages = [](const std::shared_ptr<CDeviceListInfo>& node) {
        if (const std::shared_ptr<CShoot> shoot = node ? node->shoot() : nullptr)
            shoot->storeImages();
    };
    hooks.connect = [](const std::shared_ptr<CDeviceListInfo>& node, const std::shared_ptr<CCameraPtp>& camera,
                       CSlotHolder& slots) {
        if (!node || !camera)
            return;
        CCameraPtp* target = camera.get();
        slots += node->signal_downloadPercent().connect(target, &CCameraPtp::downloadPercent);
        if (const std::shared_ptr<CProgramRunner> runner = node->runner()) {
            slots += runner->signalProgramStarted.connect(target, &CCameraPtp::programStarted);
            slots += runner->signalProgramFinished().connect(target, &CCameraPtp::programFinished);
            slots += runner->signalProgramTerminated.connect(target, &CCameraPtp::programTerminated);
        }
    };
    hooks.session = [](const std::shared_ptr<CDeviceListInfo>& node) {
        return node ? node->session() : nullptr;
    };
    hooks.takeShot = [](const std::shared_ptr<CDeviceListInfo>& node) {
        const std::shared_ptr<CProgramCreator> creator = node ? node->creator() : nullptr;
        const std::shared_ptr<CProgramRunner> runner = node ? node->runner() : nullptr;
        // One program at a time: a shot queued behind another would be answered by the
        // other's end.
        if (!creator || !runner || runner->isRunningProgram())
            return false;
        return creator->takeShot(nullptr);
    };
    CCameraPtp::setDeviceListHooks(hooks);
}

int canonWifiServiceKind(const std::shared_ptr<CCameraPtpCanon>& camera)
{
    const std::shared_ptr<CDeviceListInfo> node = camera ? camera->deviceListInfo() : nullptr;
    if (!node || node->serverId() == CDeviceListInfo::kNoId)
        return -1;
    // The core's server list, else the one the nodes follow.
    std::shared_ptr<CServerList> list = std::dynamic_pointer_cast<CServerList>(getServerList());
    if (!list) {
        if (const auto entries = std::dynamic_pointer_cast<CServerListEntries>(CDeviceListInfo::serverEntries()))
            list = entries->serverList();
    }
    if (!list)
        return -1;
    const CServerListInfo entry = list->serverInfoById(node->serverId());
    if (entry.id() != node->serverId())
        return -1;
    return entry.canonWftInfo().serviceKind;
}
