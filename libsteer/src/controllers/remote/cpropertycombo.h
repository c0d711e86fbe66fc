#pragma once
// What the two controllers that fill combo boxes from camera properties share: the text a
// property's value is shown with, and the one-command program that sets a property.

#include "callback/callback.h"
#include "ccamerapropbase.h"
#include "text/cstring.h"

#include <memory>

class CProgramCreator;

namespace propertycombo {

// The ordinal of the value with id `valueId`, -1 when the property does not list it.
int32_t ordinalOfId(const CCameraPropBase& prop, uint32_t valueId);

// The text of a value's raw name: the name itself unless it is a translation alias ("CC_"
// or "ALS_" inside), then its translation, or that of "CC_" + name, or the name.
CString displayText(const CString& name);

// The text of a value's raw name: the translation of "CC_" + name, or of the name itself.
CString prefixedText(const CString& name);

// The name a program comment gives the value: its raw name, or "Unknown value - ID n".
CString valueName(const CCameraPropBase& prop, uint32_t valueId);

// Starts "Set property <name> to <value>" on the creator's runner. `ended` runs once the
// program has ended however it ended (done, refused by the camera, stopped), on the core
// tick, unless the callback's object is gone by then. False when no program could be made or started.
bool setPropertyProgram(const std::shared_ptr<CProgramCreator>& creator, const CCameraPropBase& prop,
                        enPropType kind, uint32_t valueId, const CCallback<>& ended);

} // namespace propertycombo
