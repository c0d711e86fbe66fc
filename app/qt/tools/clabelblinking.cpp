#include "qt/tools/clabelblinking.h"

#include "qt/tools/toolresources.h"

#include <QPainter>

CLabelBlinking::CLabelBlinking(QWidget* parent)
    : QLabel(parent)
{
    loadImages();
    connect(&m_timer, &QTimer::timeout, this, &CLabelBlinking::onTimeBlink);
}

void CLabelBlinking::loadImages()
{
    initToolPanelResources();
    for (int k = 0; k < 5; ++k)
        m_images[k] = QPixmap(QStringLiteral(":/images/battery/32_%1_BatteryIcon.png").arg(k + 1));
}

void CLabelBlinking::setLinkedWidget(QWidget* widget)
{
    m_linked = widget;
    resize(sizeHint());
}

QSize CLabelBlinking::sizeHint() const
{
    if (m_linked)
        return QSize(0, m_linked->sizeHint().height());
    return QLabel::sizeHint();
}

void CLabelBlinking::setValue(int level)
{
    if (level == m_value)
        return;
    m_value = level;
    m_hidden = false;
    m_timer.stop();
    setToolTip(QStringLiteral("%1%").arg(level));
    if (level == -1 || (level >= 90 && level <= 100))
        m_iconIndex = 4;
    else if (level >= 70 && level <= 89)
        m_iconIndex = 3;
    else if (level >= 50 && level <= 69)
        m_iconIndex = 2;
    else if (level >= 30 && level <= 49)
        m_iconIndex = 1;
    else if (level >= 0 && level <= 29) {
        m_iconIndex = 0;
        m_timer.setSingleShot(true);
        m_timer.setInterval(1000);
        m_timer.start();
    } else
        m_iconIndex = -1;
    update();
}

void CLabelBlinking::lbHide()
{
    m_hidden = true;
    update();
}

void CLabelBlinking::onTimeBlink()
{
    if (m_hidden) {
        m_hidden = false;
        m_timer.setInterval(1000);
    } else {
        m_hidden = true;
        m_timer.setInterval(500);
    }
    update();
    m_timer.start();
}

void CLabelBlinking::paintEvent(QPaintEvent*)
{
    if (m_iconIndex < 0 || m_hidden)
        return;
    const QPixmap& image = m_images[m_iconIndex];
    QPainter painter(this);
    painter.drawPixmap(0, height() / 2 - image.height() / 2, image);
}
