#include "common/ccolor.h"

#include "core/logger.h"
#include "core/assertfunction.h"
#include "text/cstringlist.h"

#include <cmath>

CColorf CColorf::toGrayScale() const
{
    const float y = (0.2126f * r + 0.7152f * g) + 0.0722f * b;
    return CColorf(y, y, y, a);
}

bool CColorf::isNull() const
{
    return r == 0.0f && g == 0.0f && b == 0.0f && a == 0.0f;
}

bool CColorf::operator==(const CColorf& other) const
{
    // Each difference is taken in float and compared in double; NaN never compares less.
    const auto close = [](float x, float y) { return std::fabs(static_cast<double>(x - y)) < 1e-5; };
    return close(a, other.a) && close(r, other.r) && close(g, other.g) && close(b, other.b);
}

CString CColorf::toString() const
{
    return CString::fromNumber(r) + ";" + CString::fromNumber(g) + ";" + CString::fromNumber(b) + ";"
           + CString::fromNumber(a);
}

CColorf CColorf::fromString(const CString& text)
{
    const CStringList parts = CStringList::splitString(text, ";", false, false);
    if (parts.size() != 4) {
        triggerAssertion("parts.size() == 4", QR_ASSERT_FUNCTION, "src/common/ccolor",
                         __LINE__);
        return CColorf(0.0f, 0.0f, 0.0f, 0.0f);
    }
    return CColorf(static_cast<float>(parts[0].toDouble()), static_cast<float>(parts[1].toDouble()),
                   static_cast<float>(parts[2].toDouble()), static_cast<float>(parts[3].toDouble()));
}

const CColorf& CColorf::red()
{
    static const CColorf c(1.0f, 0.0f, 0.0f, 1.0f);
    return c;
}

const CColorf& CColorf::green()
{
    static const CColorf c(0.0f, 1.0f, 0.0f, 1.0f);
    return c;
}

const CColorf& CColorf::blue()
{
    static const CColorf c(0.0f, 0.0f, 1.0f, 1.0f);
    return c;
}

const CColorf& CColorf::white()
{
    static const CColorf c(1.0f, 1.0f, 1.0f, 1.0f);
    return c;
}

const CColorf& CColorf::quorvanBlue()
{
    static const CColorf c(116.0f / 255.0f, 179.0f / 255.0f, 224.0f / 255.0f, 1.0f);
    return c;
}
