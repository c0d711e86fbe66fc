#include "socket/cnetworksetup.h"

std::atomic<int> CNetworkSetup::m_refs { 0 };

namespace {
// Internal linkage: libzqr and libsteer each hold their own instance without a clash.
CNetworkSetup networkInitializer;
}

CNetworkSetup::CNetworkSetup() { ++m_refs; }
CNetworkSetup::~CNetworkSetup() { --m_refs; }
int CNetworkSetup::refs() { return m_refs; }
