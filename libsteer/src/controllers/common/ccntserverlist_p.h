#pragma once
// The private part of CCntServerList.

#include "controllers/common/ccntserverlist.h"

class CCntServerListPrivate : public CControllerPrivate
{
public:
    CCntServerListPrivate();
    ~CCntServerListPrivate() override;

    void init() override;
    void deinit() override;

    std::shared_ptr<CServerList> serverList() const { return m_serverList.lock(); }

    void addServer(unsigned int id, const CString& name, const CString& address, unsigned int port, ServerType type,
                   bool stored, const CString& password);
    void setServerParameters(unsigned int id, const CString& name, const CString& address, unsigned int port,
                             ServerType type, bool stored, const CString* password);
    void removeServerWithId(unsigned int id);
    void toggleStored(int id);
    void sendServerList() const;

    CSignal<unsigned int> m_signalServerAdded;
    CSignal<unsigned int> m_signalServerChanged;
    CSignal<unsigned int> m_signalServerRemoved;

private:
    void addedNewServer(unsigned int id);
    void removedSerer(unsigned int id);

    std::weak_ptr<CServerList> m_serverList;
    CSlot m_slotAddedNewServer;
    CSlot m_slotServerChanged;
    CSlot m_slotServerRemoved;
};
