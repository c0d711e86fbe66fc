#include "zqrheaderview.h"

#include "plusminusbutton.h"

#include <QFontMetrics>
#include <QSignalMapper>
#include <QTimer>

ZqrHeaderView::ZqrHeaderView(QWidget* parent)
    : QHeaderView(Qt::Horizontal, parent)
    , m_plusMapper(new QSignalMapper(this))
    , m_minusMapper(new QSignalMapper(this))
{
    connect(m_plusMapper, &QSignalMapper::mappedInt, this, &ZqrHeaderView::plusButtonClicked);
    connect(m_minusMapper, &QSignalMapper::mappedInt, this, &ZqrHeaderView::minusButtonClicked);
    // Repositioned once the header has finished resizing.
    connect(this, &QHeaderView::sectionResized, this, &ZqrHeaderView::updateHeaderWidgetsGeometry,
            Qt::QueuedConnection);
}

void ZqrHeaderView::createHeaderWidgets()
{
    QMap<int, QWidget*> widgets;
    for (int i = 1; i <= count() - 2; ++i)
        widgets.insert(i, new PlusMinusButton(nullptr));
    if (!setHeaderWidgets(widgets))
        qDeleteAll(widgets);
}

bool ZqrHeaderView::setHeaderWidgets(const QMap<int, QWidget*>& widgets)
{
    if (widgets.isEmpty() || widgets.size() > count())
        return false;
    deleteHeaderWidgets();
    for (auto it = widgets.begin(); it != widgets.end(); ++it) {
        QWidget* widget = it.value();
        if (!widget)
            continue;
        widget->setParent(this);
        widget->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        m_widgets.insert(it.key(), widget);
        widget->show();
    }
    for (auto it = m_widgets.begin(); it != m_widgets.end(); ++it) {
        QWidget* widget = it.value();
        m_plusMapper->setMapping(widget, it.key());
        m_minusMapper->setMapping(widget, it.key());
        // By name, so any widget with these two signals will do.
        if (widget->metaObject()->indexOfSignal("plusButtonClicked()") >= 0)
            connect(widget, SIGNAL(plusButtonClicked()), m_plusMapper, SLOT(map()));
        if (widget->metaObject()->indexOfSignal("minusButtonClicked()") >= 0)
            connect(widget, SIGNAL(minusButtonClicked()), m_minusMapper, SLOT(map()));
    }
    updateHeaderWidgetsGeometry();
    QTimer::singleShot(0, this, &ZqrHeaderView::displayHeaderWidgetsHack);
    return true;
}

void ZqrHeaderView::deleteHeaderWidgets()
{
    for (const QPointer<QWidget>& widget : qAsConst(m_widgets)) {
        if (!widget)
            continue;
        m_plusMapper->removeMappings(widget);
        m_minusMapper->removeMappings(widget);
        widget->deleteLater();
    }
    m_widgets.clear();
}

void ZqrHeaderView::updateHeaderWidgetsGeometry()
{
    for (int i = 0; i < count(); ++i) {
        QWidget* widget = m_widgets.value(i).data();
        if (!widget)
            continue;
        const int p = sectionViewportPosition(i);
        const int s = sectionSize(i);
        const int w = std::min(widget->sizeHint().width(), s - 2);
        widget->setGeometry(p + s - w, 0, w, height());
    }
    viewport()->update();
}

void ZqrHeaderView::displayHeaderWidgetsHack()
{
    // The header lays itself out again and reports every section, which brings the widgets
    // into place on the first display.
    for (int i = 0; i < count(); ++i)
        resizeSection(i, sectionSize(i) + 1);
    for (int i = 0; i < count(); ++i)
        resizeSection(i, sectionSize(i) - 1);
}

void ZqrHeaderView::setResizeMode(QHeaderView::ResizeMode mode)
{
    setSectionResizeMode(mode);
    updateHeaderWidgetsGeometry();
    displayHeaderWidgetsHack();
}

int ZqrHeaderView::sectionSizeHint(int logicalIndex) const
{
    return sectionSizeFromContents(logicalIndex).width();
}

QSize ZqrHeaderView::sizeHint() const
{
    QSize hint = QHeaderView::sizeHint();
    hint.setHeight(std::max(hint.height(), fontMetrics().lineSpacing() + 15));
    return hint;
}

void ZqrHeaderView::showEvent(QShowEvent* event)
{
    for (const QPointer<QWidget>& widget : qAsConst(m_widgets)) {
        if (widget)
            widget->show();
    }
    QHeaderView::showEvent(event);
}

void ZqrHeaderView::paintEvent(QPaintEvent* event)
{
    QHeaderView::paintEvent(event);
}

void ZqrHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    if (count() == 0)
        return;
    if (QWidget* widget = m_widgets.value(logicalIndex).data()) {
        QHeaderView::paintSection(painter, rect.adjusted(0, 0, -widget->width(), 0), logicalIndex);
        return;
    }
    QHeaderView::paintSection(painter, rect, logicalIndex);
}

QSize ZqrHeaderView::sectionSizeFromContents(int logicalIndex) const
{
    if (!model())
        return QHeaderView::sectionSizeFromContents(logicalIndex);
    QSize size;
    const QVariant hint = model()->headerData(logicalIndex, orientation(), Qt::SizeHintRole);
    if (hint.isValid() && hint.canConvert<QSize>()) {
        size = hint.toSize();
    } else {
        const QVariant fontData = model()->headerData(logicalIndex, orientation(), Qt::FontRole);
        const QFont font = fontData.isValid() && fontData.canConvert<QFont>() ? fontData.value<QFont>() : this->font();
        const QFontMetrics metrics(font);
        const QString text = model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString();
        const QRect bounds = metrics.boundingRect(text);
        size = QSize(std::max(metrics.horizontalAdvance(text) + 3 * metrics.maxWidth(), bounds.width()), bounds.height());
    }
    if (logicalIndex >= 0) {
        if (QWidget* widget = m_widgets.value(logicalIndex).data()) {
            const QSize widgetHint = widget->sizeHint();
            size.rwidth() += widgetHint.width() + 2;
            size.setHeight(std::max(size.height(), widgetHint.height()));
        }
    }
    return size;
}
