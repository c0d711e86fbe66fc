#include "program/cprogramsettings.h"

#include "core/csettings.h"
#include "thread/cmutex.h"

#include <mutex>

namespace programsettings {
namespace {
struct Holder
{
    CMutex mutex;
    Reader reader;
};

Holder& holder()
{
    static Holder h;
    return h;
}
} // namespace

ZQVariant value(const char* key, const ZQVariant& defaultValue)
{
    Reader reader;
    {
        std::lock_guard<CMutex> guard(holder().mutex);
        reader = holder().reader;
    }
    if (reader) {
        return reader(key, defaultValue);
    }
    CSettings settings(false);
    return settings.value(key, defaultValue);
}

void setReader(const Reader& reader)
{
    std::lock_guard<CMutex> guard(holder().mutex);
    holder().reader = reader;
}

} // namespace programsettings
