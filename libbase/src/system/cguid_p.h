#pragma once
// The immutable text behind a CGuid, shared by its copies.

#include "text/cstring.h"

class CGuidPrivate
{
public:
    explicit CGuidPrivate(const CString& text) : m_text(text) {}
    const CString m_text;
};
