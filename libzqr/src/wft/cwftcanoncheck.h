#pragma once
// Reading a Canon camera's UPnP device description: its name and serial number, the GUID
// it expects from its host and the kind of service it offers.

#include <cstddef>

#include "core/cbytearray.h"
#include "text/cstring.h"
#include "wft/cwftdevice.h"

class TiXmlNode;

// The first direct child of node whose element name equals name, in document order; null
// for a null node, an empty name or no match.
TiXmlNode* findChildNode(TiXmlNode* node, const CString& name);

// Nesting deeper than this is never parsed: the XML parser recurses once per level.
constexpr size_t kMaxCanonDescriptionTags = 1024;

// Converts a target id ("uuid:" and five groups of hexadecimal digits) into the 16 bytes
// of the GUID: the first three groups byte-reversed, the others in text order. The
// wildcard id gives an empty GUID. False for a digit that is not hexadecimal.
bool canonGuidFromTargetId(const CString& targetId, CByteArray& guid);

// Reads a description answer into info. True when it is a camera description; otherwise
// false with why set.
bool readCanonDescription(const void* data, size_t size, CWftDevice::CanonCameraInfo& info, CString& why);
