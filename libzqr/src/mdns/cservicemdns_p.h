#pragma once
// The browser's private part: starts nothing and reports nothing.
#include "callback/callback.h"
#include "socket/csocketname.h"
#include "text/cstring.h"

class CServiceMdnsPrivate
{
public:
    void start() {}
    void stop() {}
    bool started() const { return false; }
    bool isCanonByAddress(const CString&) const { return false; }

    CSignal<const CString&, const CSocketName&>& signal_serviceDiscovered() { return m_signalServiceDiscovered; }
    CSignal<const CSocketName&>& signal_serviceRemoved() { return m_signalServiceRemoved; }

private:
    CSignal<const CString&, const CSocketName&> m_signalServiceDiscovered;
    CSignal<const CSocketName&> m_signalServiceRemoved;
};
