#pragma once
// Where camera-model objects find the camera core's preferences-changed signal. The core
// publishes its signal here while it lives; without a core the lookup answers null.

#include "callback/callback.h"

namespace corepreferences {

// The signal the camera core emits after the preferences changed, or null.
CSignal<>* changedSignal();
// Called by the camera core with its own signal at start-up and with null at shutdown.
void setChangedSignal(CSignal<>* signal);

} // namespace corepreferences
