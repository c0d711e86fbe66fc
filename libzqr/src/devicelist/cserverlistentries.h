#pragma once
// The server list as the device nodes follow it: every entry handle of the list stands as one
// IServerEntry, so a node follows its entry's name, kind and connection.

#include "devicelist/cserverentry.h"

#include <memory>

class CServerList;

class CServerListEntries : public IServerEntries
{
public:
    explicit CServerListEntries(const std::shared_ptr<CServerList>& list);

    CMutex& mutexServerList() const override;
    int numServers() const override;
    std::shared_ptr<IServerEntry> entryByOrd(int ord) const override;
    std::shared_ptr<IServerEntry> entryById(unsigned int id) const override;
    CString address(unsigned int id) const override;
    CSignal<unsigned int>& signal_addedNewServer() override;
    CSignal<unsigned int>& signal_serverRemoved() override;

    std::shared_ptr<CServerList> serverList() const { return m_list; }

private:
    std::shared_ptr<CServerList> m_list;
};
