#pragma once
// Where the shooting programs read their settings: the application's settings, or a reader
// that a test installs.

#include "core/zqvariant.h"

#include <functional>

namespace programsettings {

using Reader = std::function<ZQVariant(const char* key, const ZQVariant& defaultValue)>;

ZQVariant value(const char* key, const ZQVariant& defaultValue);
// An empty reader restores the application's settings.
void setReader(const Reader& reader);

using Writer = std::function<void(const char* key, const ZQVariant& value)>;
// Writes a setting: to the application's ini-file settings, or to a writer a test installs.
void setValue(const char* key, const ZQVariant& value);
// An empty writer restores the application's settings.
void setWriter(const Writer& writer);

} // namespace programsettings
