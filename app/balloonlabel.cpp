#include "balloonlabel.h"

#include "system/csystemmetrics.h"

#include <QFontMetrics>

#include <algorithm>

namespace {

QString colorArgs(QString text, const QColor& color)
{
    return text.arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alpha());
}

} // namespace

BalloonLabel::BalloonLabel(const QString& text)
    : QLabel(nullptr)
{
    setAutoFillBackground(true);
    static const QString kStyle = QStringLiteral(
        "padding: 10px;border-style: solid;border-width: 3px;border-radius: 7px;"
        "border-color: rgba(160, 160, 160, 255);color: rgba(%1, %2, %3, %4);background-color: rgba(%5, %6, %7, %8);");
    const QColor fore = palette().brush(QPalette::Current, QPalette::WindowText).color();
    const QColor back = palette().brush(QPalette::Current, backgroundRole()).color();
    // The numbers fill the lowest markers first: foreground into %1-%4, background into the rest.
    const QString style = colorArgs(colorArgs(kStyle, fore), back);
    setWordWrap(true);
    setAlignment(Qt::AlignJustify);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setStyleSheet(style);
    setText(text);
    adjustSize();
}

QSize BalloonLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int natural = metrics.horizontalAdvance(text()) + margin() + 4 * metrics.horizontalAdvance(QLatin1Char('M')) + 6;
    float scale = CSystemMetrics::logicalMonitorDpiForWindow(reinterpret_cast<void*>(winId()))
                  / CSystemMetrics::baseMonitorDpi();
    // Without a known screen the balloon is laid out at the base density.
    if (!(scale > 0.0f))
        scale = 1.0f;
    int width = natural < 350.0f * scale ? natural : static_cast<int>(250.0f * scale);
    width = std::max(width, minimumSizeHint().width());
    // A wrapped text takes the height its lines need at that width: the label's own hint is
    // the height at a width of its choosing, which cut off the last line of a long message.
    return QSize(width, std::max(QLabel::sizeHint().height(), heightForWidth(width)));
}
