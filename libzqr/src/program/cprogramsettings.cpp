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
    Writer writer;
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

void setValue(const char* key, const ZQVariant& value)
{
    Writer writer;
    {
        std::lock_guard<CMutex> guard(holder().mutex);
        writer = holder().writer;
    }
    if (writer) {
        writer(key, value);
        return;
    }
    CSettings settings(false);
    settings.setValue(key, value);
}

void setWriter(const Writer& writer)
{
    std::lock_guard<CMutex> guard(holder().mutex);
    holder().writer = writer;
}

} // namespace programsettings
