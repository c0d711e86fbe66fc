#include "devicelist/cserverlistentries.h"

#include "network/cserverlist.h"
#include "server/cclient.h"

namespace {

// One entry handle of the list; the handle shares the entry, its state and its signals.
class CServerListEntry : public IServerEntry
{
public:
    CServerListEntry(const CServerListInfo& info, const std::weak_ptr<CServerList>& list)
        : m_info(info)
        , m_list(list)
    {
    }

    unsigned int id() const override { return m_info.id(); }
    CString name() const override { return m_info.name(); }
    int type() const override { return static_cast<int>(m_info.type()); }
    bool connected() const override { return m_info.connected(); }
    bool connecting() const override { return m_info.connecting(); }
    int connectedTo() const override { return static_cast<int>(m_info.connectedTo()); }
    CClient client() const override { return m_info.client(); }
    void connect(bool wait) override
    {
        if (const std::shared_ptr<CServerList> list = m_list.lock())
            m_info.connect(list, wait);
    }
    void disconnect(bool wait) override { m_info.disconnect(wait); }

    CSignal<unsigned int>& signal_connectingStateChanged() override { return m_info.signal_connectingStateChanged(); }
    CSignal<unsigned int>& signal_connectStateChanged() override { return m_info.signal_connectStateChanged(); }
    CSignal<unsigned int>& signal_nameChanged() override { return m_info.signal_nameChanged(); }
    CSignal<unsigned int>& signal_typeChanged() override { return m_info.signal_typeChanged(); }

private:
    CServerListInfo m_info;
    std::weak_ptr<CServerList> m_list;
};

constexpr unsigned int kNoEntry = 0xFFFFFFFFu;

} // namespace

CServerListEntries::CServerListEntries(const std::shared_ptr<CServerList>& list)
    : m_list(list)
{
}

CMutex& CServerListEntries::mutexServerList() const
{
    return *m_list->mutexServerList();
}

int CServerListEntries::numServers() const
{
    return m_list->numServers();
}

std::shared_ptr<IServerEntry> CServerListEntries::entryByOrd(int ord) const
{
    if (ord < 0 || ord >= m_list->numServers())
        return nullptr;
    return std::make_shared<CServerListEntry>(m_list->infoByOrd(ord), m_list);
}

std::shared_ptr<IServerEntry> CServerListEntries::entryById(unsigned int id) const
{
    if (id == kNoEntry)
        return nullptr;
    // The list answers an id it does not hold with a new empty entry.
    const CServerListInfo info = m_list->serverInfoById(id);
    if (info.id() != id)
        return nullptr;
    return std::make_shared<CServerListEntry>(info, m_list);
}

CString CServerListEntries::address(unsigned int id) const
{
    const std::shared_ptr<IServerEntry> entry = entryById(id);
    return entry ? m_list->serverInfoById(id).address() : CString();
}

CSignal<unsigned int>& CServerListEntries::signal_addedNewServer()
{
    return m_list->signal_addedNewServer();
}

CSignal<unsigned int>& CServerListEntries::signal_serverRemoved()
{
    return m_list->signal_serverRemoved();
}
