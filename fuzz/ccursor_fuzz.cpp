// Cursor files: the directory, the bitmap headers, the 32-bit pixels and the 1-bit mask.
#include "ccursor.h"

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    zqwidgets::CCursor cursor;
    if (cursor.loadCurData(bytes) == 0 && !cursor.image().isNull())
        (void)cursor.image().pixel(cursor.hotSpotX(), cursor.hotSpotY());

    // The mask reader on the same bytes, with a size taken from their first two bytes.
    QByteArray copy(bytes);
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QDataStream stream(&buffer);
    const int width = size > 0 ? data[0] : 1;
    const int height = size > 1 ? data[1] : 1;
    (void)zqwidgets::CCursor::loadMask(width, height, stream);
    return 0;
}
