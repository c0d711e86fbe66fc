#pragma once
// Texts between the tool panels and their controllers cross as UTF-8.

#include "text/cstring.h"

#include <QString>

inline QString qtText(const CString& text)
{
    return QString::fromUtf8(text.data() ? text.data() : "", static_cast<int>(text.dataSize()));
}
