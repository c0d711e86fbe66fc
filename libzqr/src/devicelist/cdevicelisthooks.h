#pragma once
// Plugs the device list's nodes into the camera classes that live below it: the vendor camera
// classes, the Nikon live view and lens drive, and the camera's way to its node.

#include <memory>

class CCameraPtpCanon;

// Safe to call more than once; the device list calls it when it starts.
void installDeviceListHooks();

// The Wi-Fi service a Canon camera was reached through, from the description kept on its
// node's server-list entry: 1 for the camera's smartphone service, 2 for its WFT service,
// 0 for another, -1 when the camera has no node or the node no entry.
int canonWifiServiceKind(const std::shared_ptr<CCameraPtpCanon>& camera);
