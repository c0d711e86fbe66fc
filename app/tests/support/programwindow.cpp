#include "support/programwindow.h"

#include <QElapsedTimer>
#include <QTemporaryFile>

bool xdotool(const QStringList& args, QByteArray* output, const QByteArray& display)
{
    QProcess tool;
    if (!display.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
        tool.setProcessEnvironment(env);
    }
    tool.start(QStringLiteral("xdotool"), args);
    if (!tool.waitForFinished(30000)) {
        tool.kill();
        tool.waitForFinished(30000);
        return false;
    }
    if (output)
        *output = tool.readAllStandardOutput();
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

namespace {

QStringList windowIds(const QStringList& searchArgs, const QByteArray& display)
{
    QByteArray out;
    // xdotool search finds nothing with exit code 1: no windows, not a failure to report.
    if (!xdotool(QStringList{QStringLiteral("search"), QStringLiteral("--onlyvisible")} + searchArgs, &out, display))
        return {};
    return QString::fromLatin1(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

QStringList xVisibleWindows(const QString& nameRegex, qint64 pid, const QByteArray& display)
{
    QStringList args;
    if (pid != 0)
        args << QStringLiteral("--all") << QStringLiteral("--pid") << QString::number(pid);
    args << QStringLiteral("--name") << nameRegex;
    return windowIds(args, display);
}

QStringList xProcessWindows(qint64 pid, const QByteArray& display)
{
    return windowIds({QStringLiteral("--maxdepth"), QStringLiteral("1"), QStringLiteral("--pid"), QString::number(pid)}, display);
}

QRect xWindowGeometry(const QString& id, const QByteArray& display)
{
    QByteArray out;
    if (!xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id}, &out, display))
        return {};
    QRect rect;
    for (const QString& line : QString::fromLatin1(out).split(QLatin1Char('\n'))) {
        const QString value = line.section(QLatin1Char('='), 1);
        if (line.startsWith(QLatin1String("X=")))
            rect.moveLeft(value.toInt());
        else if (line.startsWith(QLatin1String("Y=")))
            rect.moveTop(value.toInt());
        else if (line.startsWith(QLatin1String("WIDTH=")))
            rect.setWidth(value.toInt());
        else if (line.startsWith(QLatin1String("HEIGHT=")))
            rect.setHeight(value.toInt());
    }
    return rect;
}

QString xFocusedWindow(const QByteArray& display)
{
    QByteArray out;
    return xdotool({QStringLiteral("getwindowfocus")}, &out, display) ? QString::fromLatin1(out).trimmed() : QString();
}

bool waitWhileRunning(QProcess& process, const std::function<bool()>& done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms || process.state() != QProcess::Running)
            return false;
        // Waiting on the process's end lets the test see it end at once.
        process.waitForFinished(50);
    }
    return true;
}

QString waitForXWindow(QProcess& process, const QString& nameRegex, int ms, const QByteArray& display)
{
    QString id;
    waitWhileRunning(
        process,
        [&] {
            // Only the started process's own windows: another copy of the program on the
            // same display (the one a start may have handed over to) is not the one driven.
            const QStringList ids = xVisibleWindows(nameRegex, process.processId(), display);
            id = ids.isEmpty() ? QString() : ids.first();
            return !id.isEmpty();
        },
        ms);
    return id;
}

QByteArray startOwnXvfb(QProcess& xvfb, const QString& size, const QStringList& extra, std::string* why)
{
    // Xvfb writes the number of its display to the file once it accepts clients.
    QTemporaryFile number;
    if (!number.open()) {
        *why = "no file for the display number";
        return QByteArray();
    }
    xvfb.setStandardOutputFile(number.fileName());
    xvfb.start(QStringLiteral("Xvfb"), QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                   QStringLiteral("-screen"), QStringLiteral("0"),
                                                   size + QStringLiteral("x24"), QStringLiteral("-nolisten"),
                                                   QStringLiteral("tcp"), QStringLiteral("-noreset")}
                                           + extra);
    if (!xvfb.waitForStarted(30000)) {
        *why = "Xvfb does not start";
        return QByteArray();
    }
    QByteArray display;
    QElapsedTimer timer;
    timer.start();
    while (display.isEmpty() && timer.elapsed() < 30000 && xvfb.state() == QProcess::Running) {
        xvfb.waitForFinished(50);
        display = number.readAll().trimmed();
        number.seek(0);
    }
    if (display.isEmpty()) {
        *why = "Xvfb gave no display number";
        return QByteArray();
    }
    return display.prepend(':');
}
