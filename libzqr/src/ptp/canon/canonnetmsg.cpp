#include "ptp/canon/canonnetmsg.h"

#include "core/logger.h"
#include "io/cnetmsg.h"
#include "server/cclient.h"

#include <cstdio>

namespace canonnet {
namespace {
bool accept(const CNetObject& obj, uint32_t msgId, const CClient& from, const CString& where, bool toMirror)
{
    if (!from.isAuthorised()) {
        Logger() << where << "message" << msgId << "from a connection that is not authorised dropped";
        return false;
    }
    if (toMirror != obj.isVirtualObject()) {
        Logger() << where << "message" << msgId << "arrived in the wrong direction and is dropped";
        return false;
    }
    return true;
}
} // namespace

bool acceptFromPublisher(const CNetObject& obj, uint32_t msgId, const CClient& from, const CString& where)
{
    return accept(obj, msgId, from, where, true);
}

bool acceptFromMirror(const CNetObject& obj, uint32_t msgId, const CClient& from, const CString& where)
{
    return accept(obj, msgId, from, where, false);
}

bool hasBytes(CNetMsg& msg, uint32_t n, const CString& where)
{
    if (msg.dataLeft() < n) {
        Logger() << where << "short message dropped";
        return false;
    }
    return true;
}

CString hexText(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return CString(buf);
}

CString rightAligned(uint32_t v, int width)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "%*u", width, v);
    return CString(buf);
}

} // namespace canonnet
