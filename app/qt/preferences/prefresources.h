#pragma once
// The preferences window's pictures and icons live in resource bundles of the static app
// library: the window registers them before anything loads them.

void initPreferencesResources();
