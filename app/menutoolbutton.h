#pragma once
// A tool button whose arrow opens a menu of actions; the action last chosen there becomes
// the one the button part triggers.

#include <QList>
#include <QPointer>
#include <QToolButton>

class QAction;
class QMenu;

class MenuToolButton : public QToolButton
{
public:
    explicit MenuToolButton(QWidget* parent);

    // Appends the action once; the first action added becomes the button's action.
    void addAction(QAction* action);
    void setCurrentAction(QAction* action);
    QList<QPointer<QAction>> actions() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QMenu* m_menu;
    QList<QPointer<QAction>> m_actions;
};
