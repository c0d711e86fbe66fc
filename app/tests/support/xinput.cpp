#include "support/xinput.h"

#include "support/hostsupport.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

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
