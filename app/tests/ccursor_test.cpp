// The cursor file loader, on cursor files made by icotool and compared with the source
// pictures and with Qt's own reader, and on cut and lying files.
#include "ccursor.h"

#include "support/apptest.h"
#include "support/hostsupport.h"
#include "support/steerfixture.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QImageReader>
#include <QStandardPaths>

using zqwidgets::CCursor;

namespace {

class CursorFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        APP_TEST_NEEDS_DISPLAY();
        if (QStandardPaths::findExecutable(QStringLiteral("icotool")).isEmpty())
            GTEST_SKIP() << "icotool (icoutils) is not installed";
        if (QStandardPaths::findExecutable(QStringLiteral("convert")).isEmpty())
            GTEST_SKIP() << "convert (imagemagick) is not installed";
    }

    // A picture with a colour and an alpha of its own in every pixel, as ImageMagick draws it.
    QString picture(const QString& name, int w, int h)
    {
        const QString path = QString::fromStdString(dir.file(name.toStdString() + ".png"));
        const QString size = QStringLiteral("%1x%2").arg(w).arg(h);
        EXPECT_EQ(runTool(QStringLiteral("convert"),
                          {QStringLiteral("-size"), size, QStringLiteral("gradient:#ff2000-#0040ff"), QStringLiteral("("),
                           QStringLiteral("-size"), size, QStringLiteral("gradient:white-gray20"), QStringLiteral("-rotate"),
                           QStringLiteral("90"), QStringLiteral(")"), QStringLiteral("-alpha"), QStringLiteral("off"),
                           QStringLiteral("-compose"), QStringLiteral("CopyOpacity"), QStringLiteral("-composite"),
                           QStringLiteral("PNG32:") + path}),
                  0);
        return path;
    }

    QString cursorFile(const QString& png, int hotX, int hotY, int bits)
    {
        const QString path = png + QStringLiteral(".cur");
        EXPECT_EQ(runTool(QStringLiteral("icotool"),
                          {QStringLiteral("-c"), QStringLiteral("--cursor"), QStringLiteral("-b"), QString::number(bits),
                           QStringLiteral("-X"), QString::number(hotX), QStringLiteral("-Y"), QString::number(hotY),
                           QStringLiteral("-o"), path, png}),
                  0);
        return path;
    }

    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = QString::fromStdString(dir.file(name.toStdString()));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static void expectSamePixels(const QImage& got, const QImage& want,
                                 QImage::Format format = QImage::Format_ARGB32)
    {
        ASSERT_EQ(got.size(), want.size());
        const QImage a = got.convertToFormat(format);
        const QImage b = want.convertToFormat(format);
        int differing = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                differing += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
        EXPECT_EQ(differing, 0);
    }

    TempDir dir;
};

} // namespace

TEST_F(CursorFiles, ThirtyTwoBitCursorsMatchTheirPictureAndQtsReader)
{
    struct Case
    {
        int size;
        int hotX;
        int hotY;
    };
    for (const Case& c : {Case{32, 16, 16}, Case{24, 6, 0}}) {
        SCOPED_TRACE(c.size);
        const QString png = picture(QStringLiteral("c%1").arg(c.size), c.size, c.size);
        const QString cur = cursorFile(png, c.hotX, c.hotY, 32);
        CCursor cursor(cur);
        ASSERT_FALSE(cursor.image().isNull());
        EXPECT_EQ(cursor.image().format(), QImage::Format_ARGB32);
        EXPECT_EQ(cursor.hotSpotX(), c.hotX);
        EXPECT_EQ(cursor.hotSpotY(), c.hotY);
        EXPECT_EQ(cursor.cursor().hotSpot(), QPoint(c.hotX, c.hotY));
        EXPECT_EQ(cursor.cursor().pixmap().size(), QSize(c.size, c.size));
        // The picture icotool was given: the stored rows are bottom-up, shown top-down.
        expectSamePixels(cursor.image(), QImage(png));
        // Qt's reader gives premultiplied pixels: compared as such, they are the same.
        QImageReader qt(cur);
        if (qt.canRead())
            expectSamePixels(cursor.image(), qt.read(), QImage::Format_ARGB32_Premultiplied);
    }
}

TEST_F(CursorFiles, CutAndLyingFilesAreRefusedAndLeaveTheArrow)
{
    const QByteArray good = read(cursorFile(picture(QStringLiteral("base"), 16, 16), 2, 3, 32));
    ASSERT_GT(good.size(), 62 + 16 * 16 * 4);
    // The file with a field of the picture's header (after the 22 bytes of the directory)
    // set to `value`, as the file stores it (little-endian).
    const auto withHeaderField = [&good](int offset, quint32 value) {
        QByteArray bytes = good;
        for (int i = 0; i < 4; ++i)
            bytes[22 + offset + i] = char((value >> (8 * i)) & 0xffu);
        return bytes;
    };
    const QByteArray tallHeight = withHeaderField(8, 0x7ffffffe);
    const QByteArray wideWidth = withHeaderField(4, 0x40000000);
    const QByteArray hugeHeader = withHeaderField(0, 0x7fffffff);
    const QByteArray tinyHeader = withHeaderField(0, 4);
    struct Case
    {
        const char* name;
        QByteArray bytes;
    };
    for (const Case& c : {Case{"cut in the pixels", good.left(22 + 40 + 100)}, Case{"cut in the header", good.left(30)},
                          Case{"directory only", good.left(22)}, Case{"height beyond the file", tallHeight},
                          Case{"width beyond the file", wideWidth}, Case{"header beyond the file", hugeHeader},
                          Case{"header shorter than its fields", tinyHeader}}) {
        SCOPED_TRACE(c.name);
        CCursor cursor;
        EXPECT_EQ(cursor.loadCurData(c.bytes), -1);
        EXPECT_TRUE(cursor.image().isNull());
        const QString path = write(QString::fromLatin1(c.name).replace(' ', '_') + ".cur", c.bytes);
        EXPECT_EQ(cursor.loadCur(path), -1);
        cursor.load(path);
        if (cursor.image().isNull()) {
            EXPECT_EQ(cursor.cursor().shape(), Qt::ArrowCursor);
        }
    }
}

TEST_F(CursorFiles, OtherFilesAndNames)
{
    // A picture goes through Qt's readers.
    const QString png = picture(QStringLiteral("plain"), 20, 10);
    CCursor fromPng;
    EXPECT_EQ(fromPng.load(png), 0);
    expectSamePixels(fromPng.image(), QImage(png));
    EXPECT_EQ(fromPng.cursor().shape(), Qt::BitmapCursor);

    // No name: nothing is opened, the arrow stays.
    CCursor none{QString()};
    EXPECT_TRUE(none.image().isNull());
    EXPECT_EQ(none.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(none.load(QString()), -1);
    EXPECT_EQ(none.load(QString::fromStdString(dir.file("missing.cur"))), -1);
    EXPECT_EQ(none.cursor().shape(), Qt::ArrowCursor);

    // An 8-bit cursor is a cursor file without a 32-bit image: read, but no picture.
    const QString eightBit = cursorFile(picture(QStringLiteral("few"), 16, 16), 1, 2, 8);
    CCursor cursor;
    EXPECT_EQ(cursor.loadCur(eightBit), 0);
    EXPECT_TRUE(cursor.image().isNull());

    // Qt's resources are read like files.
    CCursor resource;
    EXPECT_EQ(resource.loadCur(QStringLiteral(":/multitoolbox/images/branchopen.png")), -1);
}

TEST(CursorMask, BitsFromTheMostSignificantDownRowsBottomUp)
{
    // Width 3, height 2, rows padded to 32 bits; the first stored row is the bottom row.
    QByteArray bytes;
    bytes.append(char(0xA0)).append(3, '\0');  // bottom row: 1 0 1
    bytes.append(char(0x40)).append(3, '\0');  // top row: 0 1 0
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream stream(&buffer);
    const QBitArray mask = CCursor::loadMask(3, 2, stream);
    ASSERT_EQ(mask.size(), 6);
    const bool want[6] = {false, true, false, true, false, true};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(mask.testBit(i), want[i]) << i;
    QBuffer shortBuffer(&bytes);
    shortBuffer.open(QIODevice::ReadOnly);
    QDataStream shortStream(&shortBuffer);
    EXPECT_TRUE(CCursor::loadMask(3, 3, shortStream).isEmpty());
}
