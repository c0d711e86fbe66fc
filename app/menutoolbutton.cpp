#include "menutoolbutton.h"

#include <QAction>
#include <QMenu>
#include <QStyleOptionToolButton>
#include <QStylePainter>

MenuToolButton::MenuToolButton(QWidget* parent)
    : QToolButton(parent)
    , m_menu(new QMenu(this))
{
    connect(m_menu, &QMenu::triggered, this, &QToolButton::setDefaultAction);
    setMenu(m_menu);
    setPopupMode(QToolButton::MenuButtonPopup);
}

void MenuToolButton::addAction(QAction* action)
{
    for (const QPointer<QAction>& known : m_actions) {
        if (known.data() == action)
            return;
    }
    m_actions.append(QPointer<QAction>(action));
    if (action)
        m_menu->addAction(action);
    if (m_actions.size() == 1 && action)
        setDefaultAction(action);
}

void MenuToolButton::setCurrentAction(QAction* action)
{
    addAction(action);
    if (action)
        setDefaultAction(action);
}

QList<QPointer<QAction>> MenuToolButton::actions() const
{
    return m_actions;
}

void MenuToolButton::paintEvent(QPaintEvent*)
{
    // The button never looks pressed: the menu, not the button, shows what was chosen.
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    option.state &= ~QStyle::State_Sunken;
    option.state |= QStyle::State_Raised;
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
}
