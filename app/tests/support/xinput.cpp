#include "support/xinput.h"

#include "support/hostsupport.h"
#include "support/programwindow.h"

#include <QApplication>
#include <QCursor>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

bool focusWindowOf(QWidget* widget)
{
    QWidget* window = widget->window();
    window->raise();
    window->activateWindow();
    // Without a window manager the X focus follows an explicit request.
    runTool(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                                        QString::number(window->winId())});
    return QTest::qWaitForWindowActive(window, 20000);
}

} // namespace

bool xClick(QWidget* widget, const QPoint& local)
{
    return xClicks(widget, local, 1);
}

bool xClicks(QWidget* widget, const QPoint& local, int count)
{
    const QPoint global = widget->mapToGlobal(local);
    // A synchronous move waits for the pointer to move, which it does not when it is
    // already there (a second click at the same place): xdotool then waits many seconds.
    QStringList args{QStringLiteral("mousemove")};
    if (QCursor::pos() != global)
        args << QStringLiteral("--sync");
    args << QString::number(global.x()) << QString::number(global.y()) << QStringLiteral("click");
    // Well within the double-click interval.
    if (count > 1)
        args << QStringLiteral("--repeat") << QString::number(count) << QStringLiteral("--delay") << QStringLiteral("40");
    args << QStringLiteral("1");
    const int rc = runTool(QStringLiteral("xdotool"), args);
    // The click reaches this process through the X connection: let it arrive.
    QTest::qWait(0);
    QApplication::processEvents();
    return rc == 0;
}

bool xKeys(QWidget* widget, const QStringList& keys)
{
    if (!focusWindowOf(widget))
        return false;
    QStringList args{QStringLiteral("key"), QStringLiteral("--clearmodifiers")};
    args += keys;
    return runTool(QStringLiteral("xdotool"), args) == 0;
}

bool xType(QWidget* widget, const QString& text)
{
    if (!focusWindowOf(widget))
        return false;
    return runTool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("1"), text}) == 0;
}

bool xReleaseHeldKeys(const QByteArray& display)
{
    Display* dpy = XOpenDisplay(display.isEmpty() ? nullptr : display.constData());
    if (!dpy)
        return false;
    char pressed[32] = {};
    XQueryKeymap(dpy, pressed);
    QStringList held;
    for (int code = 8; code < 256; ++code) {
        if (!(pressed[code / 8] & (1 << (code % 8))))
            continue;
        const KeySym symbol = XkbKeycodeToKeysym(dpy, KeyCode(code), 0, 0);
        if (const char* name = symbol == NoSymbol ? nullptr : XKeysymToString(symbol))
            held << QString::fromLatin1(name);
    }
    XCloseDisplay(dpy);
    if (held.isEmpty())
        return true;
    return xdotool(QStringList{QStringLiteral("keyup")} + held, nullptr, display);
}

bool xCloseWindow(unsigned long id, const QByteArray& display)
{
    Display* dpy = XOpenDisplay(display.constData());
    if (!dpy)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(dpy, id, False, NoEventMask, &event);
    XFlush(dpy);
    XCloseDisplay(dpy);
    return sent != 0;
}

QImage xScreenPixels(const QRect& area, const QByteArray& display)
{
    Display* dpy = XOpenDisplay(display.isEmpty() ? nullptr : display.constData());
    if (!dpy)
        return {};
    const Window root = DefaultRootWindow(dpy);
    XWindowAttributes attributes{};
    QImage picture;
    const QRect screen = XGetWindowAttributes(dpy, root, &attributes) != 0
                             ? (area.isNull() ? QRect(0, 0, attributes.width, attributes.height)
                                              : QRect(0, 0, attributes.width, attributes.height).intersected(area))
                             : QRect();
    XImage* image = screen.isEmpty() ? nullptr
                                     : XGetImage(dpy, root, screen.x(), screen.y(), unsigned(screen.width()),
                                                 unsigned(screen.height()), AllPlanes, ZPixmap);
    if (image) {
        picture = QImage(screen.width(), screen.height(), QImage::Format_RGB32);
        const bool plain = image->bits_per_pixel == 32 && image->red_mask == 0xff0000 && image->green_mask == 0xff00
                           && image->blue_mask == 0xff && image->byte_order == LSBFirst;
        for (int y = 0; y < screen.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
            if (plain) {
                const auto* from = reinterpret_cast<const uint32_t*>(image->data + ptrdiff_t(y) * image->bytes_per_line);
                for (int x = 0; x < screen.width(); ++x)
                    row[x] = 0xff000000u | from[x];
                continue;
            }
            // Any other visual: pixel by pixel through its masks.
            const auto channel = [](unsigned long pixel, unsigned long mask) {
                if (mask == 0)
                    return 0;
                int shift = 0;
                while (((mask >> shift) & 1u) == 0)
                    ++shift;
                const unsigned long top = mask >> shift;
                return int(((pixel & mask) >> shift) * 255u / top);
            };
            for (int x = 0; x < screen.width(); ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                row[x] = qRgb(channel(pixel, image->red_mask), channel(pixel, image->green_mask),
                              channel(pixel, image->blue_mask));
            }
        }
        XDestroyImage(image);
    }
    XCloseDisplay(dpy);
    return picture;
}

QRect inkBox(const QImage& picture)
{
    const QRgb back = picture.pixel(0, 0);
    QRect box;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = picture.pixel(x, y);
            if (std::max({std::abs(qRed(p) - qRed(back)), std::abs(qGreen(p) - qGreen(back)),
                          std::abs(qBlue(p) - qBlue(back))})
                > 40)
                box |= QRect(x, y, 1, 1);
        }
    return box;
}

std::optional<QPoint> findPicture(const QImage& whole, const QImage& part, int levels)
{
    const QImage w = whole.convertToFormat(QImage::Format_RGB32);
    const QImage p = part.convertToFormat(QImage::Format_RGB32);
    if (p.isNull() || p.width() > w.width() || p.height() > w.height())
        return std::nullopt;
    const int allowed = p.width() * p.height() / 200;
    const auto differs = [&](QRgb a, QRgb b) {
        return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))}) > levels;
    };
    // A place is first tried at 64 points spread over `part`: where it shows, hardly any of
    // them differ (at most 0.5 % of all its pixels do); elsewhere most do. The full
    // comparison then runs at few places, so that a search over a large area under the
    // sanitizers and a loaded machine stays within the time a balloon shows.
    std::vector<QPoint> samples;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            samples.emplace_back((2 * j + 1) * p.width() / 16, (2 * i + 1) * p.height() / 16);
    for (int top = 0; top + p.height() <= w.height(); ++top)
        for (int left = 0; left + p.width() <= w.width(); ++left) {
            int sampledDiffering = 0;
            for (const QPoint& at : samples)
                if (differs(w.pixel(left + at.x(), top + at.y()), p.pixel(at)) && ++sampledDiffering > 8)
                    break;
            if (sampledDiffering > 8)
                continue;
            int differing = 0;
            for (int y = 0; y < p.height() && differing <= allowed; ++y) {
                const auto* a = reinterpret_cast<const QRgb*>(w.constScanLine(top + y)) + left;
                const auto* b = reinterpret_cast<const QRgb*>(p.constScanLine(y));
                for (int x = 0; x < p.width() && differing <= allowed; ++x)
                    differing += differs(a[x], b[x]);
            }
            if (differing <= allowed)
                return QPoint(left, top);
        }
    return std::nullopt;
}

bool showsPicture(const QImage& whole, const QImage& part, int levels)
{
    return findPicture(whole, part, levels).has_value();
}
