#include "support/xinput.h"

#include "support/hostsupport.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <X11/Xlib.h>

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
    const QPoint global = widget->mapToGlobal(local);
    const int rc = runTool(QStringLiteral("xdotool"),
                           {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
                            QString::number(global.y()), QStringLiteral("click"), QStringLiteral("1")});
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
