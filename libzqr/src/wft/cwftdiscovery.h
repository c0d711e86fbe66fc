#pragma once
// Which SSDP announcements may name a Wi-Fi camera: a Canon camera's announcement whose
// Location host is the datagram's own sender on a network this computer is attached to.

#include <cstdint>
#include <vector>

#include "ssdp/cssdpnotify.h"
#include "text/cstring.h"

// One IPv4 network of this computer, in host byte order.
struct WftLocalNetwork
{
    uint32_t address = 0;
    uint32_t mask = 0;
};

// The IPv4 networks of this computer's interfaces that are up.
std::vector<WftLocalNetwork> wftLocalNetworks();

// True for a dotted IPv4 address in 169.254.0.0/16 or inside one of the networks.
bool wftIsOnLocalNetwork(const CString& address, const std::vector<WftLocalNetwork>& networks);

// True when the announcement comes from a Canon camera ("Camera" and "Canon" in Server).
bool wftIsCanonCameraAnnouncement(const SSDP_PACKET& packet);

// The camera address an announcement names: its Location host, accepted only when that
// host is the sender of the datagram and lies on a local or link-local network. False
// with why set otherwise.
bool wftCameraAddress(const SSDP_PACKET& packet, const std::vector<WftLocalNetwork>& networks, CString& address,
                      CString& why);
