#include "cdialog.h"

#include "core/logger.h"
#include "core/assertfunction.h"

#include <QScreen>
#include <QShowEvent>

#include <functional>

CDialog::CDialog(QWidget* parent)
    : QDialog(parent, Qt::Tool)
{
    if (!parent)
        triggerAssertion("parent", QR_ASSERT_FUNCTION, "cdialog", __LINE__);
}

namespace {

// QDialog's own handling of a show centres the window on its parent: the window is fitted
// to the screen before it and moved inside the screen after it. A show the window system
// reports (a window brought back) keeps the place the user gave it.
void showInsideScreen(QWidget* window, QShowEvent* event, const std::function<void()>& dialogShowEvent)
{
    if (!event->spontaneous())
        dialogs::fitSizeToScreen(window);
    dialogShowEvent();
    if (!event->spontaneous())
        dialogs::moveInsideScreen(window);
}

} // namespace

void CDialog::showEvent(QShowEvent* event)
{
    showInsideScreen(this, event, [&] { QDialog::showEvent(event); });
    raise();
    activateWindow();
}

CModalDialog::CModalDialog(QWidget* parent)
    : QDialog(parent)
{
    if (!parent)
        triggerAssertion("parent", QR_ASSERT_FUNCTION, "cdialog", __LINE__);
}

void CModalDialog::showEvent(QShowEvent* event)
{
    showInsideScreen(this, event, [&] { QDialog::showEvent(event); });
}

namespace dialogs {

void fitSizeToScreen(QWidget* window)
{
    const QScreen* screen = window->screen();
    if (!screen)
        return;
    const QSize size = window->size().boundedTo(screen->availableGeometry().size()).expandedTo(window->minimumSize());
    if (size != window->size())
        window->resize(size);
}

void moveInsideScreen(QWidget* window)
{
    const QScreen* screen = window->screen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    QRect frame = window->frameGeometry();
    const QPoint before = frame.topLeft();
    if (frame.right() > available.right())
        frame.moveRight(available.right());
    if (frame.bottom() > available.bottom())
        frame.moveBottom(available.bottom());
    if (frame.left() < available.left())
        frame.moveLeft(available.left());
    if (frame.top() < available.top())
        frame.moveTop(available.top());
    if (frame.topLeft() != before)
        window->move(frame.topLeft());
}

} // namespace dialogs
