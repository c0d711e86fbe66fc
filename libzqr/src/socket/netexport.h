#pragma once
// Marks the network classes that the executable calls through libsteer's hidden copy of
// the network library; everything else in that copy stays invisible outside libsteer.

#define QR_NET_EXPORT __attribute__((visibility("default")))
