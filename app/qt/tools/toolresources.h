#pragma once
// The tool panels' icons live in a resource bundle of the static app library: the panels
// register it before they load an icon, since nothing else references it.

void initToolPanelResources();
