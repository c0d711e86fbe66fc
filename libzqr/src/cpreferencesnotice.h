#pragma once
// Where camera-model objects find the camera core's preferences-changed signal. The core
// publishes its signal here from its construction to its destruction; without a core the
// lookup answers null.

#include "callback/callback.h"

namespace corepreferences {

// The signal the camera core emits after the preferences changed, or null.
CSignal<>* changedSignal();
// Called by the camera core with its own signal when it is made and with null when it is
// destroyed.
void setChangedSignal(CSignal<>* signal);

} // namespace corepreferences
