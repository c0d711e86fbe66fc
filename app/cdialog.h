#pragma once
// The two dialog bases: a tool window that comes to the front whenever it is shown, and
// the base of dialogs run modally with exec(). Both expect a parent, and both open inside
// the screen they show on, no larger than it.

#include <QDialog>

class CDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CDialog(QWidget* parent);

protected:
    void showEvent(QShowEvent* event) override;
};

class CModalDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CModalDialog(QWidget* parent);

protected:
    void showEvent(QShowEvent* event) override;
};

namespace dialogs {

// A window no larger than the free area of its screen (nor smaller than it must be): a
// form's own size may have been drawn for a larger screen. Called before the window shows.
void fitSizeToScreen(QWidget* window);
// The window moved inside the free area of its screen, once it has been placed.
void moveInsideScreen(QWidget* window);

} // namespace dialogs
