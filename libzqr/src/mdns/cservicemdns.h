#pragma once
// Interface of a multicast-DNS service browser. This build has no working browser: it
// never counts as started and never reports a service, so SSDP is used instead.
#include "callback/callback.h"
#include "socket/csocketname.h"
#include "text/cstring.h"

#include <memory>

class CServiceMdnsPrivate;

class CServiceMdns
{
public:
    CServiceMdns();
    ~CServiceMdns();
    CServiceMdns(const CServiceMdns&) = delete;
    CServiceMdns& operator=(const CServiceMdns&) = delete;

    void start();
    void stop();
    bool started() const;
    bool isCanonByAddress(const CString& address) const;
    void onUpdate(float);

    void serviceDiscovered(const CString& name, const CSocketName& address);
    void serviceRemoved(const CSocketName& address);

    CSignal<const CString&, const CSocketName&>& signal_serviceDiscovered() { return m_signalServiceDiscovered; }
    CSignal<const CSocketName&>& signal_serviceRemoved() { return m_signalServiceRemoved; }

private:
    std::shared_ptr<CServiceMdnsPrivate> m_private;
    CSignal<const CString&, const CSocketName&> m_signalServiceDiscovered;
    CSignal<const CSocketName&> m_signalServiceRemoved;
    CSlot m_discoveredSlot;
    CSlot m_removedSlot;
};
