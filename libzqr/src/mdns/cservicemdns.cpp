#include "mdns/cservicemdns.h"

#include "mdns/cservicemdns_p.h"

CServiceMdns::CServiceMdns() : m_private(std::make_shared<CServiceMdnsPrivate>())
{
    m_discoveredSlot = m_private->signal_serviceDiscovered().connect(this, &CServiceMdns::serviceDiscovered);
    m_removedSlot = m_private->signal_serviceRemoved().connect(this, &CServiceMdns::serviceRemoved);
}

CServiceMdns::~CServiceMdns() = default;

void CServiceMdns::start()
{
    m_private->start();
}

void CServiceMdns::stop()
{
    m_private->stop();
}

bool CServiceMdns::started() const
{
    return m_private->started();
}

bool CServiceMdns::isCanonByAddress(const CString& address) const
{
    return m_private->isCanonByAddress(address);
}

void CServiceMdns::onUpdate(float) {}

void CServiceMdns::serviceDiscovered(const CString& name, const CSocketName& address)
{
    m_signalServiceDiscovered.invoke(name, address);
}

void CServiceMdns::serviceRemoved(const CSocketName& address)
{
    m_signalServiceRemoved.invoke(address);
}
