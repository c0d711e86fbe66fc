#include "qt/preferences/railstepsize.h"

#include "core/csettings.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QDoubleSpinBox>
#include <QImage>
#include <QPainter>
#include <QUrl>

#include <cmath>

RailStepSize::RailStepSize(std::vector<Unit> units)
    : m_units(std::move(units))
{
}

void RailStepSize::attach(QDoubleSpinBox* box)
{
    m_box = box;
    QObject::connect(m_box, qOverload<double>(&QDoubleSpinBox::valueChanged), m_box,
                     [this](double value) { edited(value); });
}

void RailStepSize::load(double value, int unit)
{
    if (unit >= 0 && unit < int(m_units.size()))
        m_shownUnit = unit;
    m_value = value;
    m_valueUnit = m_shownUnit;
    show();
}

void RailStepSize::showIn(int unit)
{
    if (unit < 0 || unit >= int(m_units.size()) || unit == m_shownUnit)
        return;
    m_shownUnit = unit;
    show();
}

double RailStepSize::valueInShownUnit() const
{
    if (m_valueUnit == m_shownUnit)
        return m_value;
    const double converted = m_value * m_units[size_t(m_valueUnit)].perUnit / m_units[size_t(m_shownUnit)].perUnit;
    return QString::number(converted, 'g', 9).toDouble();
}

void RailStepSize::show()
{
    if (!m_box)
        return;
    m_showing = true;
    m_box->setDecimals(m_units[size_t(m_shownUnit)].decimals);
    m_box->setValue(valueInShownUnit());
    m_showing = false;
}

void RailStepSize::edited(double value)
{
    if (m_showing)
        return;
    m_value = value;
    m_valueUnit = m_shownUnit;
}

namespace railpage {

void loadStep(const CSettings& settings, const char* sizeKey, double sizeDefault, const char* typeKey,
              QComboBox* typeBox, RailStepSize& step)
{
    const double size = settings.value(sizeKey, ZQVariant(sizeDefault)).toDouble(true);
    int type = settings.value(typeKey, ZQVariant(0)).toInt32(true);
    if (type < 0 || type >= typeBox->count())
        type = 0;
    // Selecting the unit may convert what the box showed; the stored length replaces it.
    typeBox->setCurrentIndex(type);
    step.load(size, type);
}

void selectPause(QComboBox* box, int seconds)
{
    for (int row = 0; row < box->count(); ++row) {
        if (box->itemData(row).toInt() == seconds) {
            box->setCurrentIndex(row);
            return;
        }
    }
}

void fillPauseItems(QComboBox* box)
{
    const QString unit = QWidget::tr("CC_second_s");
    const bool refill = box->count() == 11;
    for (int seconds = 0; seconds <= 10; ++seconds) {
        const QString text = QStringLiteral("%1 %2").arg(seconds).arg(unit);
        if (refill)
            box->setItemText(seconds, text);
        else
            box->addItem(text, seconds);
    }
}

void fillTextItems(QComboBox* box, std::initializer_list<const char*> keys)
{
    const bool refill = box->count() == int(keys.size());
    int row = 0;
    for (const char* key : keys) {
        if (refill)
            box->setItemText(row, QWidget::tr(key));
        else
            box->addItem(QWidget::tr(key));
        ++row;
    }
}

void paintPicture(QPainter& painter, const QImage& picture, const QWidget& page)
{
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0)
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const int w = picture.width();
    const int h = picture.height();
    if (h <= w) {
        const int height = h * 300 / w;
        painter.drawImage(QRect(page.width() / 2 - 150, page.height() - 10 - height, 300, height), picture);
    } else {
        const int width = w * 300 / h;
        painter.drawImage(QRect((300 - width) / 2, page.height() - h, width, 300), picture);
    }
}

QString helpUrl()
{
    return QStringLiteral("https://www.quorvanremote.com/steppers.html");
}

void openHelp()
{
    QDesktopServices::openUrl(QUrl(helpUrl()));
}

} // namespace railpage
