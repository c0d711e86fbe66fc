#pragma once
// Fixed tables that give property values their user-facing labels (translation keys).

#include "text/cstring.h"

#include <cstddef>
#include <cstdint>

namespace ptplabels {

struct Label
{
    uint32_t id;
    const char* text;
};

// The label of an id in a table, or null.
template <size_t N>
const char* lookup(const Label (&table)[N], uint32_t id)
{
    for (const Label& l : table) {
        if (l.id == id) {
            return l.text;
        }
    }
    return nullptr;
}

// The label of an id in a table, or an empty text.
template <size_t N>
CString labelOrEmpty(const Label (&table)[N], uint32_t id)
{
    const char* text = lookup(table, id);
    return text ? CString(text) : CString();
}

} // namespace ptplabels
