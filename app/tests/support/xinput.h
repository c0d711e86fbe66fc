#pragma once
// Real X input for the app's tests: xdotool moves the pointer and clicks or types, so the
// events come from the X server as a user's would.

#include <optional>

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QByteArray>
#include <QString>

class QWidget;

// Clicks the left button at a point of the widget; false when xdotool failed.
bool xClick(QWidget* widget, const QPoint& local);
// Clicks `count` times in a row at that point (2: a double-click).
bool xClicks(QWidget* widget, const QPoint& local, int count);
// Gives the widget's window the keyboard focus and sends the keys, such as "ctrl+s" or
// "BackSpace", one xdotool key argument each.
bool xKeys(QWidget* widget, const QStringList& keys);
// Types the text into the window that has the focus.
bool xType(QWidget* widget, const QString& text);

// Lets go of every key the X server holds pressed on `display` (the test's own when empty),
// through the same test keyboard as xdotool's keys. The server keeps its keyboard between
// clients: a key whose release never came (a press that ended a program whose window the
// release was then meant for) would turn the next press of that key into a repeat, which
// the server drops. False when the display cannot be opened or xdotool failed.
bool xReleaseHeldKeys(const QByteArray& display = QByteArray());

// Asks the X window `id` on `display` to close, as a window manager's close button does
// (WM_DELETE_WINDOW); false when the display cannot be opened.
bool xCloseWindow(unsigned long id, const QByteArray& display);

// The pixels of an area of the screen of `display` (the test's own when empty), as the X
// server has them (the whole screen for a null area); null when the display cannot be
// opened or the area is off the screen.
QImage xScreenPixels(const QRect& area = QRect(), const QByteArray& display = QByteArray());

// The box of a picture's pixels that differ from its corner's colour: a text's ink.
QRect inkBox(const QImage& picture);
// Whether `part` shows somewhere in `whole`: all but 0.5 % of its pixels within `levels` in
// every channel (a text drawn by one font renderer matches to the pixel; one digit more or
// less differs in several per cent).
bool showsPicture(const QImage& whole, const QImage& part, int levels = 40);
// Where `part` shows in `whole` as showsPicture tells it (the top-left corner of the first
// place, row by row), if it shows.
std::optional<QPoint> findPicture(const QImage& whole, const QImage& part, int levels = 40);
