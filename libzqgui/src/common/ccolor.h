#pragma once
// CColorf: the colour value of the GUI toolkit, four unclamped float channels, with the
// "r;g;b;a" text form that settings store.

#include "text/cstring.h"

class CColorf
{
public:
    CColorf() = default;
    CColorf(float r_, float g_, float b_, float a_) : r(r_), g(g_), b(b_), a(a_) {}

    CColorf toGrayScale() const;
    bool isNull() const;
    bool operator==(const CColorf& other) const;
    bool operator!=(const CColorf& other) const { return !(*this == other); }

    CString toString() const;
    // Four ";"-separated numbers; any other count reports an assertion and gives (0, 0, 0, 0).
    static CColorf fromString(const CString& text);

    static const CColorf& red();
    static const CColorf& green();
    static const CColorf& blue();
    static const CColorf& white();
    // The application's blue (116, 179, 224 over 255), opaque.
    static const CColorf& quorvanBlue();

    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;
};
