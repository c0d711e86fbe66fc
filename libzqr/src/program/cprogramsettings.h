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

} // namespace programsettings
