#pragma once
// Internal: the Wi-Fi network name as NetworkManager on a given message bus reports it.

#include "text/cstringlist.h"

class QDBusConnection;

// Empty when the bus has no NetworkManager or no Wi-Fi device is joined to a network.
CStringList wifiNetworkSsidOnBus(QDBusConnection& bus);
