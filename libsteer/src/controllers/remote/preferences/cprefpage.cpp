#include "controllers/remote/preferences/cprefpage.h"

#include "core/csettings.h"

#include <limits>

namespace prefsettings {

int32_t readInt(const CSettings& settings, const char* key, int32_t fallback)
{
    const ZQVariant value = settings.value(key, ZQVariant(fallback));
    int64_t number = 0;
    switch (value.type()) {
    case ZQVariant::Int:
    case ZQVariant::UInt:
        number = value.toInt64();
        if (value.type() == ZQVariant::UInt && value.toUInt64() > uint64_t(std::numeric_limits<int64_t>::max()))
            return fallback;
        break;
    case ZQVariant::String: {
        bool ok = false;
        number = value.toString().trimmed().toInt64(&ok);
        if (!ok)
            return fallback;
        break;
    }
    default:
        return fallback;
    }
    if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max())
        return fallback;
    return int32_t(number);
}

bool readBool(const CSettings& settings, const char* key, bool fallback)
{
    const ZQVariant value = settings.value(key, ZQVariant(fallback));
    switch (value.type()) {
    case ZQVariant::Bool:
        return value.toBool();
    // The pages store their yes-or-no lists as the items' numbers 0 and 1.
    case ZQVariant::Int:
        return value.toInt64() != 0;
    case ZQVariant::UInt:
        return value.toUInt64() != 0;
    case ZQVariant::String: {
        bool ok = false;
        const bool flag = value.toString().trimmed().toBool(&ok);
        return ok ? flag : fallback;
    }
    default:
        return fallback;
    }
}

CString readText(const CSettings& settings, const char* key, const CString& fallback)
{
    const ZQVariant value = settings.value(key, ZQVariant(fallback));
    if (value.type() != ZQVariant::String)
        return fallback;
    return value.toString();
}

std::vector<CController::ComboboxItem> numberItems(const std::vector<int32_t>& numbers, const CString& unit)
{
    std::vector<CController::ComboboxItem> items;
    for (int32_t number : numbers)
        items.emplace_back(number, CString("%1 %2").arg(CString::fromNumber(number)).arg(unit));
    return items;
}

std::vector<CController::ComboboxItem> translatedItems(std::initializer_list<const char*> keys)
{
    std::vector<CController::ComboboxItem> items;
    for (const char* key : keys)
        items.emplace_back(int32_t(items.size()), CApplication::translate(key));
    return items;
}

} // namespace prefsettings
