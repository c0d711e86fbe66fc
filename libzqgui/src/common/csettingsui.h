#pragma once
// CSettingsUi: a small key/value store for the look of the toolkit's own widgets (fonts,
// sizes, colours asked for by name, with a default at each reader). Text keys are kept under
// their 32-bit hash only; colours are stored as text, "r;g;b;a" of numeric expressions.

#include "common/ccolor.h"
#include "core/zqvariant.h"
#include "text/cstring.h"

#include <cstdint>
#include <map>

class CSettingsUi
{
public:
    CSettingsUi() = default;

    // An empty key, or one whose hash is 0, is not stored.
    void setValue(const CString& key, const ZQVariant& value);
    void setValue(uint32_t key, const ZQVariant& value);
    void clear();
    bool existValue(const CString& key) const;
    bool existValue(uint32_t key) const;
    // An empty text key gives an invalid value, not the default.
    ZQVariant value(const CString& key, const ZQVariant& defaultValue) const;
    ZQVariant value(uint32_t key, const ZQVariant& defaultValue) const;

    // The colour of a "r;g;b;a" text; the null colour for anything but text of at least
    // four parts. A part that does not evaluate counts as 0.
    static CColorf value2Color(const ZQVariant& value);

private:
    std::map<uint32_t, ZQVariant> m_values;
};
