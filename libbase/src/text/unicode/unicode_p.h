#pragma once
// Internal entry points of the Unicode routines that tests reach directly: the locale
// rule by name and the case routines with an explicit locale type.

#include <cstddef>

#include "text/unicode/unicode.h"

namespace unicode_internal {

// The locale type for a locale name: "tr" or "az" first gives Turkic, "lt" Lithuanian;
// only the first two bytes count, case-sensitively. A null name gives none.
LocaleType localeTypeOfName(const char* name);

// The two-letter general category of `c` ("Lu", "Mn", ...; "Cn" when unassigned).
const char* generalCategoryName(unsigned int c);

// utf8StrDown with the locale type given instead of read from the process.
char* strDown(const char* text, size_t length, LocaleType locale);

} // namespace unicode_internal
