#include "ccursor.h"

#include "core/logger.h"
#include "core/logfunction.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QPixmap>

#include <algorithm>
#include <cstring>

namespace zqwidgets {

namespace {

// Icon directory (6 bytes) and the first entry (16 bytes); the bitmap header follows.
constexpr qint64 kDirectorySize = 22;
// Header size, width, height, planes, bits per pixel and compression.
constexpr qint64 kHeaderFields = 20;

qint64 bytesLeft(QDataStream& stream)
{
    QIODevice* device = stream.device();
    return device ? device->size() - device->pos() : 0;
}

} // namespace

CCursor::CCursor(const QString& fileName)
{
    if (!fileName.isEmpty())
        load(fileName);
}

int CCursor::load(const QString& fileName)
{
    if (loadCur(fileName) != 0) {
        QImage image;
        if (fileName.isEmpty() || !image.load(fileName))
            return -1;
        m_image = image;
    }
    makeCursor();
    return 0;
}

int CCursor::loadCur(const QString& fileName)
{
    if (fileName.isEmpty())
        return -1;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    if (file.size() > kMaxFileSize)
        return -1;
    return loadCurData(file.read(kMaxFileSize));
}

int CCursor::loadCurData(const QByteArray& bytes)
{
    if (bytes.size() < kDirectorySize || bytes.size() > kMaxFileSize)
        return -1;
    QByteArray data(bytes);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QDataStream stream(&buffer);
    stream.setByteOrder(QDataStream::LittleEndian);

    quint16 reserved = 0, type = 0, count = 0, hotX = 0, hotY = 0;
    stream >> reserved >> type >> count;
    stream.skipRawData(4);
    stream >> hotX >> hotY;
    stream.skipRawData(8);
    if (type != 2 || count == 0)
        return -1;

    for (int i = 0; i < count; ++i) {
        if (bytesLeft(stream) < kHeaderFields)
            return -1;
        qint32 headerSize = 0, width = 0, height = 0, compression = 0;
        quint16 planes = 0, bitsPerPixel = 0;
        stream >> headerSize >> width >> height >> planes >> bitsPerPixel >> compression;
        // The stored height counts the colour rows and the mask rows.
        const quint32 rows = static_cast<quint32>(height) / 2;
        if (headerSize < kHeaderFields || headerSize - kHeaderFields > bytesLeft(stream)) {
            Logger() << QR_LOG_FUNCTION << "header size" << headerSize << "does not fit the file";
            return -1;
        }
        stream.skipRawData(headerSize - static_cast<int>(kHeaderFields));
        if (bitsPerPixel != 32)
            continue;
        // Both sides are bounded before they are multiplied.
        const bool fits = width > 0 && rows > 0 && width <= kMaxFileSize && rows <= kMaxFileSize
                          && static_cast<qint64>(width) * 4 * static_cast<qint64>(rows) <= bytesLeft(stream);
        if (!fits) {
            Logger() << QR_LOG_FUNCTION << "image of" << width << "x" << rows << "does not fit the file";
            return -1;
        }
        QImage image = loadBitmap_ARGB(width, static_cast<int>(rows), stream);
        if (image.isNull())
            return -1;
        m_image = image;
        break;
    }
    // The hot spot lies on the image; a file that says otherwise gets the nearest edge.
    m_hotX = m_image.isNull() ? hotX : std::min<int>(hotX, m_image.width() - 1);
    m_hotY = m_image.isNull() ? hotY : std::min<int>(hotY, m_image.height() - 1);
    return 0;
}

QImage CCursor::loadBitmap_ARGB(int width, int height, QDataStream& stream)
{
    if (width <= 0 || height <= 0 || width > kMaxFileSize || height > kMaxFileSize)
        return QImage();
    const qint64 rowBytes = static_cast<qint64>(width) * 4;
    const qint64 total = rowBytes * height;
    if (total > bytesLeft(stream) || total > kMaxFileSize)
        return QImage();
    QByteArray buffer(static_cast<int>(total), '\0');
    stream.readRawData(buffer.data(), static_cast<int>(total));
    QImage image(width, height, QImage::Format_ARGB32);
    if (image.isNull())
        return QImage();
    // Rows are stored bottom-up; blue, green, red, alpha bytes are an ARGB32 pixel on this
    // little-endian machine.
    for (int i = 0; i < height; ++i)
        std::memcpy(image.scanLine(i), buffer.constData() + (height - 1 - i) * rowBytes, static_cast<size_t>(rowBytes));
    return image;
}

QBitArray CCursor::loadMask(int width, int height, QDataStream& stream)
{
    if (width <= 0 || height <= 0 || width > kMaxFileSize || height > kMaxFileSize)
        return QBitArray();
    const qint64 words = (static_cast<qint64>(width) + 31) / 32;
    if (words * 4 * height > bytesLeft(stream) || static_cast<qint64>(width) * height > kMaxFileSize * 8)
        return QBitArray();
    QBitArray mask(width * height);
    for (int r = 0; r < height; ++r) {
        const int base = (height - 1 - r) * width;
        for (qint64 w = 0; w < words; ++w) {
            quint8 b[4] = {0, 0, 0, 0};
            stream >> b[0] >> b[1] >> b[2] >> b[3];
            const quint32 word = (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | b[3];
            for (int bit = 0; bit < 32; ++bit) {
                const qint64 x = w * 32 + bit;
                if (x >= width)
                    break;
                mask.setBit(base + static_cast<int>(x), (word >> (31 - bit)) & 1u);
            }
        }
    }
    return mask;
}

void CCursor::makeCursor()
{
    m_cursor = QCursor(QPixmap::fromImage(m_image), m_hotX, m_hotY);
}

} // namespace zqwidgets
