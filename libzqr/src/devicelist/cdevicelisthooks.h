#pragma once
// Plugs the device list's nodes into the camera classes that live below it: the vendor camera
// classes, the Nikon live view and lens drive, and the camera's way to its node.

// Safe to call more than once; the device list calls it when it starts.
void installDeviceListHooks();
