#pragma once
// Turns a cursor file (.cur) into a QCursor with its colours, alpha channel and hot spot;
// any other file is read as an ordinary image.

#include <QBitArray>
#include <QByteArray>
#include <QCursor>
#include <QImage>
#include <QString>

class QDataStream;

namespace zqwidgets {

class CCursor
{
public:
    explicit CCursor(const QString& fileName = QString());

    // 0 when the file was read as a cursor file or as an image, -1 otherwise (the image
    // and the cursor then stay as they were).
    int load(const QString& fileName);
    // 0 when the bytes are a cursor file whose first 32-bit image (if any) fits in them;
    // -1 for anything else.
    int loadCur(const QString& fileName);
    int loadCurData(const QByteArray& bytes);

    // A bottom-up 32-bit image of width x height pixels; null when the stream does not
    // hold that many bytes.
    static QImage loadBitmap_ARGB(int width, int height, QDataStream& stream);
    // A bottom-up 1-bit mask with rows padded to 32 bits; empty when the stream does not
    // hold it.
    static QBitArray loadMask(int width, int height, QDataStream& stream);

    void makeCursor();
    QCursor cursor() const { return m_cursor; }
    QImage image() const { return m_image; }
    int hotSpotX() const { return m_hotX; }
    int hotSpotY() const { return m_hotY; }

    // Cursor files larger than this are not read as cursors.
    static constexpr qint64 kMaxFileSize = 4 * 1024 * 1024;

private:
    QImage m_image;
    int m_hotX = 0;
    int m_hotY = 0;
    QCursor m_cursor;
};

} // namespace zqwidgets
