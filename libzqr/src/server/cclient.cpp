#include "server/cclient.h"

#include "core/logger.h"
#include "core/zqerrors.h"
#include "server/cbasenetobject.h"
#include "server/cclient_p.h"

#include <mutex>

namespace {
std::shared_ptr<CClientPrivate> makePrivate(CServer* server)
{
    return server ? std::make_shared<CClientPrivate>(server) : std::shared_ptr<CClientPrivate>();
}
} // namespace

CClient::CClient(CServer* server)
    : d(makePrivate(server))
{
}

CClient::~CClient() = default;

bool CClient::operator==(const CClient& other) const { return id() == other.id(); }
bool CClient::isEmpty() const { return id() == 0xFFFFFFFFu; }

void CClient::setId(uint32_t id)
{
    if (d)
        d->id = id;
}

uint32_t CClient::id() const { return d ? d->id.load() : 0xFFFFFFFFu; }

void CClient::setPassword(const CString& password)
{
    if (!d)
        return;
    std::lock_guard<CMutex> lock(d->dataMutex);
    d->password = password;
}

CString CClient::password() const
{
    if (!d)
        return CString();
    std::lock_guard<CMutex> lock(d->dataMutex);
    return d->password;
}

void CClient::setSocket(const std::shared_ptr<CSocket>& socket)
{
    if (d)
        d->setSocket(socket);
}

std::shared_ptr<CSocket> CClient::socket() const { return d ? d->socket() : std::shared_ptr<CSocket>(); }

void CClient::setVirtual(bool on)
{
    if (d)
        d->setVirtual(on);
}

bool CClient::isVirtualClient() const { return d && d->isVirtual; }

CString CClient::serverName() const
{
    if (!d)
        return CString();
    std::lock_guard<CMutex> lock(d->dataMutex);
    return d->serverName;
}

bool CClient::isAuthorised() const { return d && d->authorised; }

int CClient::start(bool wait) { return d ? d->start(wait) : ZQ_ERR_STATE; }
int CClient::stop(bool) { return d ? d->stop() : ZQ_ERR_STATE; }
bool CClient::started() const { return d && d->started; }

int CClient::connect(const CSocketName& name) { return d ? d->connect(name) : ZQ_ERR_STATE; }
int CClient::disconnect() { return d ? d->disconnect() : ZQ_ERR_STATE; }
bool CClient::connected() const { return d && d->connected; }

void CClient::sendNetMsg(CNetMsg& msg) const
{
    if (d)
        d->sendNetMsg(msg);
}

void CClient::refuseMessage(const CString& what) const
{
    if (d)
        d->fault(what, false);
    else
        Logger() << "Replication:" << what;
}

void CClient::enumerateBaseObjects()
{
    if (!d)
        return;
    CNetMsg msg;
    msg.createHeader(MsgEnumBaseObjects);
    d->sendNetMsg(msg);
}

CMutex& CClient::mutexBaseNetObjectInfo() const { return ensure().infoMutex; }

void CClient::addBaseNetObjectInfo(const tagBaseNetObjectInfo& info)
{
    if (d)
        d->addBaseNetObjectInfo(info);
}

void CClient::removeAllBaseNetObjectInfo()
{
    if (!d)
        return;
    std::lock_guard<CMutex> lock(d->infoMutex);
    d->infos.clear();
}

void CClient::removeBaseObjectInfoByOrd(int ord)
{
    if (d)
        d->removeBaseObjectInfoByOrd(ord);
}

void CClient::removeBaseObjectInfoById(uint32_t id)
{
    if (!d)
        return;
    std::lock_guard<CMutex> lock(d->infoMutex);
    for (size_t i = 0; i < d->infos.size(); ++i) {
        if (d->infos[i].id == id) {
            d->removeBaseObjectInfoByOrd(static_cast<int>(i));
            return;
        }
    }
}

uint32_t CClient::numBaseObjectInfo() const
{
    if (!d)
        return 0;
    std::lock_guard<CMutex> lock(d->infoMutex);
    return static_cast<uint32_t>(d->infos.size());
}

tagBaseNetObjectInfo CClient::baseNetObjectInfoByOrd(int ord) const
{
    if (!d)
        return {};
    std::lock_guard<CMutex> lock(d->infoMutex);
    if (ord < 0 || static_cast<size_t>(ord) >= d->infos.size())
        return {};
    return d->infos[static_cast<size_t>(ord)];
}

tagBaseNetObjectInfo CClient::baseNetObjectInfoById(uint32_t id) const
{
    if (!d)
        return {};
    std::lock_guard<CMutex> lock(d->infoMutex);
    for (const tagBaseNetObjectInfo& info : d->infos) {
        if (info.id == id)
            return info;
    }
    return {};
}

CMutex& CClient::mutexBaseNetObjects() const { return ensure().linkMutex; }

void CClient::linkToBaseNetObject(uint32_t id, const std::shared_ptr<CBaseNetObject>& obj)
{
    if (d)
        d->linkToBaseNetObject(id, obj);
}

void CClient::removeAllBaseNetObjects()
{
    if (d)
        d->removeAllBaseNetObjects();
}

std::shared_ptr<CBaseNetObject> CClient::baseNetObjectById(uint32_t id)
{
    if (!d)
        return {};
    std::lock_guard<CMutex> lock(d->linkMutex);
    const auto it = d->links.find(id);
    return it == d->links.end() ? std::shared_ptr<CBaseNetObject>() : it->second;
}

void CClient::onUpdate(float)
{
    if (d)
        d->onUpdate();
}

CSignal<>& CClient::signal_finishConnecting() { return ensure().signalFinishConnecting; }
CSignal<>& CClient::signal_autorizationFailed() { return ensure().signalAutorizationFailed; }
CSignal<unsigned int>& CClient::signal_clientDisconnected() { return ensure().signalClientDisconnected; }
CSignal<unsigned int, unsigned int>& CClient::signal_addedBaseNetObjectInfo() { return ensure().signalAddedInfo; }
CSignal<unsigned int, unsigned int>& CClient::signal_removedBaseNetObjectInfo()
{
    return ensure().signalRemovedInfo;
}

CClientPrivate& CClient::ensure() const
{
    // The empty connection gets a state of its own only when one of its mutexes or
    // signals is asked for; it stays unconnected and without an id.
    if (!d)
        d = std::make_shared<CClientPrivate>(nullptr);
    return *d;
}
