#include "ctoolbutton.h"

#include <QAbstractButton>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionToolButton>

CToolButton::CToolButton(QWidget* parent)
    : QToolButton(parent)
{
}

void CToolButton::paintEvent(QPaintEvent* event)
{
    QStyleOptionToolButton option;
    initStyleOption(&option);
    const bool enabled = option.state & QStyle::State_Enabled;
    if (enabled && ((option.state & QStyle::State_MouseOver) || isChecked())) {
        QToolButton::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QPixmap pixmap =
        option.icon.pixmap(option.iconSize, enabled ? QIcon::Normal : QIcon::Disabled, QIcon::Off);
    style()->drawItemPixmap(&painter, option.rect, Qt::AlignCenter, pixmap);
}

CRightClickEnabler::CRightClickEnabler(QAbstractButton* button)
    : QObject(button)
    , m_button(button)
{
    if (m_button)
        m_button->installEventFilter(this);
}

bool CRightClickEnabler::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_button && event->type() == QEvent::MouseButtonPress
        && static_cast<QMouseEvent*>(event)->button() == Qt::RightButton)
        m_button->click();
    return false;
}
