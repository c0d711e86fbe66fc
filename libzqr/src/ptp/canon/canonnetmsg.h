#pragma once
// Helpers shared by the Canon camera classes: the checks every incoming object message of
// theirs passes, and the number texts of their labels and logs.

#include "server/cnetobject.h"
#include "text/cstring.h"

#include <cstdint>

class CClient;
class CNetMsg;

namespace canonnet {

// True when a message that only the publishing side sends may be handled here: it arrived
// on a mirror from an authorised connection. Anything else is logged and dropped.
bool acceptFromPublisher(const CNetObject& obj, uint32_t msgId, const CClient& from, const CString& where);
// The same for a message that only mirrors send to the publishing side.
bool acceptFromMirror(const CNetObject& obj, uint32_t msgId, const CClient& from, const CString& where);
// True when at least n bytes are left; otherwise the short message is logged.
bool hasBytes(CNetMsg& msg, uint32_t n, const CString& where);

// Lowercase hexadecimal without prefix or leading zeros.
CString hexText(uint32_t v);
// Decimal, right-aligned in the given width.
CString rightAligned(uint32_t v, int width);

} // namespace canonnet
