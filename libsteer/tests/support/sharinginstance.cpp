#include "support/sharinginstance.h"

#include "core/zqerrors.h"
#include "devicelist/cdevicelist.h"
#include "devicelist/cdevicelistinfo.h"
#include "network/cserverlist.h"
#include "steppers/ftdi/cstackshot.h"

#include "support/loopback.h"

namespace qrtest {

unsigned short listenOnFreePort(CServer& server)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        const unsigned short candidate = unusedPort();
        if (candidate != 0 && server.setPort(candidate) == ZQ_OK && server.startListening() == ZQ_OK)
            return candidate;
    }
    return 0;
}

SharingInstance::SharingInstance(const CString& password) : list(std::make_shared<CDeviceList>(false))
{
    server.setName(CString("Sharing instance"));
    list->beginWorkWithoutTransports();
    if (list->startSharing(&server, password) == ZQ_OK)
        port = listenOnFreePort(server);
}

SharingInstance::~SharingInstance()
{
    list->stopSharing();
    server.stopListening();
    server.stop();
    if (const std::shared_ptr<CDeviceListInfo> root = list->deviceListInfo())
        root->removeAllInfos();
}

size_t SharingInstance::plugRail(const CString& name)
{
    auto rail = std::make_shared<CStackShot>(nullptr, name);
    m_rails.push_back(rail);
    list->focusDeviceAdded(rail);
    return m_rails.size();
}

size_t SharingInstance::unplugRail()
{
    if (m_rails.empty())
        return 0;
    const std::shared_ptr<CFocusDevice> rail = m_rails.back();
    m_rails.pop_back();
    list->focusDeviceRemoved(rail);
    return m_rails.size();
}

size_t SharingInstance::connections() const
{
    return server.numClients();
}

LocalServer::LocalServer()
{
    server.setName(CString("Local instance"));
    server.setPassword(CString("local password"));
    port = listenOnFreePort(server);
    CServerList::setResolver([](const CString& address, unsigned short) { return address; });
    CServerList::setLocalServerProvider([this] { return &server; });
}

LocalServer::~LocalServer()
{
    CServerList::setLocalServerProvider(CServerList::LocalServerProvider());
    CServerList::setResolver(CServerList::Resolver());
    server.removeAllClients();
    server.stopListening();
    server.stop();
}

} // namespace qrtest
