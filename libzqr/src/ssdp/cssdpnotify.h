#pragma once
// One SSDP announcement as the listener keeps it, and the parser that reads a NOTIFY
// datagram into it.
#include "text/cstring.h"

#include <cstddef>
#include <cstdint>

struct SSDP_PACKET
{
    CString ntValue;
    CString location;
    CString server;
    CString usn;
    CString host;
    uint16_t port = 0;
    CString path;
    bool removed = false;
    // The address the datagram came from (set by the listener, not by the parser).
    CString sender;
};

// What a datagram announces.
struct SsdpNotify
{
    SSDP_PACKET packet;
    CString nts;
    // Seconds the announcement stays valid (the CACHE-CONTROL max-age).
    int maxAge = 0;
};

// Seconds an announcement without a usable max-age stays valid, and the longest we accept.
constexpr int kSsdpDefaultMaxAge = 1800;
constexpr int kSsdpLongestMaxAge = 86400;

// Reads the NT, Location, Server, USN, NTS and CACHE-CONTROL lines of a datagram. Header
// names are matched without regard to letter case; values are kept as they follow the
// colon. Lines end in CR LF, CR or LF. False for an empty datagram.
bool parseSsdpNotify(const char* data, size_t len, SsdpNotify& out);

// Fills host, port and path from the packet's location.
void parseSsdpLocation(SSDP_PACKET& packet);
