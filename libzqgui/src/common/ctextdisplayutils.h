#pragma once
// CTextDisplayUtils: fitting a text into a pixel width with a font, by shortening it with
// an ellipsis or by breaking it into lines at spaces and punctuation.

#include "font/cfont.h"
#include "text/cstring.h"

#include <cstdint>

class CTextDisplayUtils
{
public:
    enum TruncationMode : int32_t {
        tmEnd = 0,
        tmMiddle = 1,
    };

    static CString truncatedTextForWidth(const CString& text, const uint32_t width, const CFont& font,
                                         const TruncationMode mode);
    static CString wrappedText(const CString& text, const int width, const CFont& font);
};
