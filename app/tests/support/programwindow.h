#pragma once
// The program started by a test, seen from outside as a user meets it: its windows on the
// X server found with xdotool by name or by process, their place on the screen, the
// keyboard focus, and waits bounded by time and by the process still running.

#include <QByteArray>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>

// Runs xdotool with `args` on `display` (the test's own when empty); false when it failed.
// Its standard output lands in `output`.
bool xdotool(const QStringList& args, QByteArray* output = nullptr, const QByteArray& display = QByteArray());

// The visible windows whose name matches the regular expression, of process `pid` alone
// when it is not 0.
QStringList xVisibleWindows(const QString& nameRegex, qint64 pid = 0, const QByteArray& display = QByteArray());
// The visible top-level windows of process `pid` (the X root's children), popups too (they
// have no name). A native child window inside one of them (the live view's surface) carries
// the process's id as well, but is no window of its own to a user.
QStringList xProcessWindows(qint64 pid, const QByteArray& display = QByteArray());
// The window's place and size on the screen; null when xdotool does not know it.
QRect xWindowGeometry(const QString& id, const QByteArray& display = QByteArray());
// The id of the window that has the keyboard focus.
QString xFocusedWindow(const QByteArray& display = QByteArray());

// Waits until `done` holds, while `process` runs and for at most `ms`; false otherwise.
bool waitWhileRunning(QProcess& process, const std::function<bool()>& done, int ms);
// The first visible window of the running process whose name matches, once it shows one
// within `ms`; empty otherwise (also when only another process shows such a window).
QString waitForXWindow(QProcess& process, const QString& nameRegex, int ms, const QByteArray& display = QByteArray());

// An X server of its own for a test: Xvfb with one screen of `size` ("800x600") and the
// extra arguments, kept up while clients come and go (-noreset). `xvfb` runs it; the
// display's name (":N") once the server accepts clients, empty when it did not start (then
// `why` says why).
QByteArray startOwnXvfb(QProcess& xvfb, const QString& size, const QStringList& extra, std::string* why);
