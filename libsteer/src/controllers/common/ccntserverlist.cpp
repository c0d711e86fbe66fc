#include "controllers/common/ccntserverlist.h"

#include "ccamskeleton.h"
#include "controllers/ccontrollerscript.h"
#include "controllers/common/ccntserverlist_p.h"
#include "core/assertfunction.h"

#include <mutex>

namespace {

constexpr const char* kSource = "src/controllers/common/ccntserverlist";

// The answer of `read` for the entry `id`, or `otherwise` once the list is gone.
template <class R, class Read>
R entryValue(const CCntServerListPrivate* d, unsigned int id, Read read, R otherwise)
{
    const std::shared_ptr<CServerList> list = d ? d->serverList() : nullptr;
    return list ? read(list->serverInfoById(id)) : otherwise;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Facade

CCntServerList::CCntServerList() : CController(std::make_shared<CCntServerListPrivate>()) {}

CCntServerList::~CCntServerList() = default;

int CCntServerList::numServers() const
{
    const CCntServerListPrivate* d = privateAs<CCntServerListPrivate>();
    const std::shared_ptr<CServerList> list = d ? d->serverList() : nullptr;
    return list ? list->numServers() : 0;
}

unsigned int CCntServerList::serverIdByOrd(int ord) const
{
    const CCntServerListPrivate* d = privateAs<CCntServerListPrivate>();
    const std::shared_ptr<CServerList> list = d ? d->serverList() : nullptr;
    return list ? list->infoByOrd(ord).id() : kNoId;
}

CString CCntServerList::serverName(unsigned int id) const
{
    return entryValue(privateAs<CCntServerListPrivate>(), id, [](const CServerListInfo& e) { return e.name(); },
                      CString());
}

CString CCntServerList::serverAddress(unsigned int id) const
{
    return entryValue(privateAs<CCntServerListPrivate>(), id, [](const CServerListInfo& e) { return e.address(); },
                      CString());
}

unsigned short CCntServerList::serverPort(unsigned int id) const
{
    return entryValue(privateAs<CCntServerListPrivate>(), id, [](const CServerListInfo& e) { return e.port(); },
                      static_cast<unsigned short>(0));
}

ServerType CCntServerList::serverType(unsigned int id) const
{
    return entryValue(privateAs<CCntServerListPrivate>(), id, [](const CServerListInfo& e) { return e.type(); },
                      stAuto);
}

bool CCntServerList::isPersistentServer(unsigned int id) const
{
    return entryValue(privateAs<CCntServerListPrivate>(), id, [](const CServerListInfo& e) { return e.stored(); },
                      false);
}

bool CCntServerList::serverHasPassword(unsigned int id) const
{
    return entryValue(privateAs<CCntServerListPrivate>(), id,
                      [](const CServerListInfo& e) { return !e.password().isEmpty(); }, false);
}

CMutex* CCntServerList::mutexServerList() const
{
    const CCntServerListPrivate* d = privateAs<CCntServerListPrivate>();
    const std::shared_ptr<CServerList> list = d ? d->serverList() : nullptr;
    return list ? list->mutexServerList() : nullptr;
}

void CCntServerList::addServer(unsigned int id, const CString& name, const CString& address, unsigned int port,
                               ServerType type, bool stored, const CString& password)
{
    if (CCntServerListPrivate* d = privateAs<CCntServerListPrivate>())
        d->addServer(id, name, address, port, type, stored, password);
}

void CCntServerList::setServerParameters(unsigned int id, const CString& name, const CString& address,
                                         unsigned int port, ServerType type, bool stored)
{
    if (CCntServerListPrivate* d = privateAs<CCntServerListPrivate>())
        d->setServerParameters(id, name, address, port, type, stored, nullptr);
}

void CCntServerList::setServerParameters(unsigned int id, const CString& name, const CString& address,
                                         unsigned int port, ServerType type, bool stored, const CString& password)
{
    if (CCntServerListPrivate* d = privateAs<CCntServerListPrivate>())
        d->setServerParameters(id, name, address, port, type, stored, &password);
}

void CCntServerList::removeServerWithId(unsigned int id)
{
    if (CCntServerListPrivate* d = privateAs<CCntServerListPrivate>())
        d->removeServerWithId(id);
}

void CCntServerList::toggleStored(int id)
{
    if (CCntServerListPrivate* d = privateAs<CCntServerListPrivate>())
        d->toggleStored(id);
}

void CCntServerList::sendServerList() const
{
    if (const CCntServerListPrivate* d = privateAs<CCntServerListPrivate>())
        d->sendServerList();
}

CSignal<unsigned int>& CCntServerList::signal_serverAdded() { return privateAs<CCntServerListPrivate>()->m_signalServerAdded; }
CSignal<unsigned int>& CCntServerList::signal_serverChanged()
{
    return privateAs<CCntServerListPrivate>()->m_signalServerChanged;
}
CSignal<unsigned int>& CCntServerList::signal_serverRemoved()
{
    return privateAs<CCntServerListPrivate>()->m_signalServerRemoved;
}

void CCntServerList::registeredInScript(const std::shared_ptr<CScriptEngine>& engine)
{
    controllerscript::registerType<CCntServerList, CController>(
        engine, "CCntServerList", "CController",
        QR_ASSERT_FUNCTION, kSource);
}

// ---------------------------------------------------------------------------------------
// Private part

CCntServerListPrivate::CCntServerListPrivate() = default;

CCntServerListPrivate::~CCntServerListPrivate()
{
    deinit();
}

void CCntServerListPrivate::init()
{
    const std::shared_ptr<CCamSkeleton> core = camSkeleton();
    if (!core)
        return;
    const auto list = std::dynamic_pointer_cast<CServerList>(core->serverList());
    m_serverList = list;
    if (!list)
        return;
    // The list announces on the thread that changed it (the GUI thread, a Wi-Fi probe or
    // discovery): the handlers only look the entry up and queue.
    const std::weak_ptr<CCntServerListPrivate> self =
        std::static_pointer_cast<CCntServerListPrivate>(shared_from_this_nothrow());
    m_slotAddedNewServer = list->signal_addedNewServer().connect([self](unsigned int id) {
        if (const auto d = self.lock())
            d->addedNewServer(id);
    });
    m_slotServerChanged = list->signal_serverChanged().connect([self](unsigned int id) {
        if (const auto d = self.lock())
            d->m_executionQueue.invokeQueued(d->m_signalServerChanged, id);
    });
    m_slotServerRemoved = list->signal_serverRemoved().connect([self](unsigned int id) {
        if (const auto d = self.lock())
            d->removedSerer(id);
    });
    std::lock_guard<CMutex> lock(*list->mutexServerList());
    for (int ord = 0; ord < list->numServers(); ++ord)
        addedNewServer(list->infoByOrd(ord).id());
}

void CCntServerListPrivate::deinit()
{
    m_slotAddedNewServer.disconnect();
    m_slotServerChanged.disconnect();
    m_slotServerRemoved.disconnect();
}

void CCntServerListPrivate::addedNewServer(unsigned int id)
{
    const std::shared_ptr<CServerList> list = m_serverList.lock();
    // Entries the core adds by itself (detected Wi-Fi cameras) are not stored: not announced.
    if (list && list->serverInfoById(id).stored())
        m_executionQueue.invokeQueued(m_signalServerAdded, id);
}

void CCntServerListPrivate::removedSerer(unsigned int id)
{
    m_executionQueue.invokeQueued(m_signalServerRemoved, id);
}

void CCntServerListPrivate::sendServerList() const
{
    const std::shared_ptr<CServerList> list = m_serverList.lock();
    if (!list)
        return;
    std::lock_guard<CMutex> lock(*list->mutexServerList());
    for (int ord = 0; ord < list->numServers(); ++ord) {
        const CServerListInfo entry = list->infoByOrd(ord);
        if (entry.stored())
            m_signalServerAdded.invoke(entry.id());
    }
}

void CCntServerListPrivate::addServer(unsigned int id, const CString& name, const CString& address,
                                      unsigned int port, ServerType type, bool stored, const CString& password)
{
    const std::shared_ptr<CServerList> list = m_serverList.lock();
    if (!list)
        return;
    CServerListInfo entry;
    entry.setId(id);
    entry.setName(name);
    entry.setAddress(address);
    entry.setPort(static_cast<unsigned short>(port & 0xFFFFu));
    entry.setType(type);
    entry.setStored(stored);
    entry.setPassword(password);
    list->addServer(entry);
    list->save();
}

void CCntServerListPrivate::setServerParameters(unsigned int id, const CString& name, const CString& address,
                                                unsigned int port, ServerType type, bool stored,
                                                const CString* password)
{
    const std::shared_ptr<CServerList> list = m_serverList.lock();
    if (!list)
        return;
    CServerListInfo entry = list->serverInfoById(id);
    entry.setName(name);
    entry.setAddress(address);
    entry.setPort(static_cast<unsigned short>(port & 0xFFFFu));
    entry.setType(type);
    entry.setStored(stored);
    if (password)
        entry.setPassword(*password);
    list->setServerInfoById(id, entry);
    list->save();
}

void CCntServerListPrivate::removeServerWithId(unsigned int id)
{
    const std::shared_ptr<CServerList> list = m_serverList.lock();
    if (!list)
        return;
    list->removeServerById(id);
    list->save();
}

void CCntServerListPrivate::toggleStored(int id)
{
    const std::shared_ptr<CServerList> list = m_serverList.lock();
    if (!list)
        return;
    std::lock_guard<CMutex> lock(*list->mutexServerList());
    CServerListInfo entry = list->serverInfoById(static_cast<unsigned int>(id));
    entry.setStored(!entry.stored());
    list->setServerInfoById(static_cast<unsigned int>(id), entry);
    list->save();
}
