#include "multitoolbox.h"

#include "ui_multitoolbox.h"

#include <QApplication>
#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSignalMapper>
#include <QStyleOptionToolButton>

#include <algorithm>

int qInitResources_multitoolbox();

TitleButton::TitleButton(QWidget* panel, QWidget* parent)
    : QToolButton(parent)
    , m_open(QStringLiteral(":/multitoolbox/images/branchopen.png"))
    , m_closed(QStringLiteral(":/multitoolbox/images/branchclose.png"))
    , m_panel(panel)
{
    setCheckable(true);
    setChecked(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

namespace {

// The title keeps clear of the triangle on the left, and as far from the right edge so
// that it stays centred.
int titleInset(const QPixmap& triangle)
{
    return 2 * triangle.width();
}

} // namespace

QSize TitleButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int inset = titleInset(m_open);
    const QRect bounds = metrics.boundingRect(QRect(0, 0, std::max(1, width() - 2 * inset), 10000000),
                                              int(Qt::TextWordWrap) | int(Qt::AlignHCenter), text());
    return QSize(0, bounds.height() + metrics.height() / 4);
}

void TitleButton::resizeEvent(QResizeEvent* event)
{
    QToolButton::resizeEvent(event);
    if (event->oldSize().width() != event->size().width())
        updateGeometry();
}

void TitleButton::paintEvent(QPaintEvent*)
{
    // A bar never shows the open state over a hidden panel.
    if (m_panel && !m_panel->isVisible())
        setChecked(false);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    QPainter painter(this);
    const int w = width();
    const int h = height();
    QLinearGradient gradient(w / 2, h, w / 2, 0);
    const QColor window = option.palette.color(QPalette::Current, QPalette::Window);
    gradient.setColorAt(0, window.lighter(50));
    gradient.setColorAt(1, window);
    painter.fillRect(rect(), gradient);

    painter.setFont(QApplication::font());
    const int inset = titleInset(m_open);
    painter.drawText(option.rect.adjusted(inset, 0, -inset, 0), Qt::AlignCenter | Qt::TextWordWrap, text());

    static const int side = m_open.width();
    const QRect square(option.rect.left() + side / 2, option.rect.top() + (option.rect.height() - side) / 2, side, side);
    style()->drawItemPixmap(&painter, square, Qt::AlignCenter, isChecked() ? m_open : m_closed);
}

MultiToolBox::MultiToolBox(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
    , m_mapper(nullptr)
    , ui(new Ui_MultiToolBox)
{
    qInitResources_multitoolbox();
    ui->setupUi(this);
    m_contents = ui->widget;
    m_layout = new QVBoxLayout(m_contents);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->setSizeConstraint(QLayout::SetMinimumSize);
    m_layout->addStretch();
    m_mapper = new QSignalMapper(this);
    connect(m_mapper, &QSignalMapper::mappedWidget, this, &MultiToolBox::showHide);
    // The column has no horizontal scroll bar: it keeps itself as wide as its widest panel
    // needs, so no panel is cut off on the right nor the column scrolled sideways.
    ui->scrollAreaWidgetContents->installEventFilter(this);
    m_contents->installEventFilter(this);
}

void MultiToolBox::fitColumnWidth()
{
    QScrollArea* area = ui->scrollArea;
    const int needed = ui->scrollAreaWidgetContents->minimumSizeHint().width()
                       + area->verticalScrollBar()->sizeHint().width() + 2 * area->frameWidth();
    if (area->minimumWidth() != needed)
        area->setMinimumWidth(needed);
}

MultiToolBox::~MultiToolBox()
{
    // The bundle stays registered: Qt keeps one registration however often it is asked,
    // and taking it away here would take the triangles from every other tool box.
    delete ui;
}

void MultiToolBox::addWidget(QWidget* panel, bool expanded)
{
    if (!panel || m_panels.contains(QPointer<QWidget>(panel)))
        return;
    QPointer<MultiToolBox> self(this);
    setUpdatesEnabled(false);

    auto* button = new TitleButton(panel, m_contents);
    button->setChecked(expanded);
    button->setText(panel->windowTitle());
    m_mapper->setMapping(button, panel);
    connect(button, &QAbstractButton::clicked, m_mapper, qOverload<>(&QSignalMapper::map));
    panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    panel->installEventFilter(this);

    const int n = m_layout->count();
    m_layout->insertWidget(n - 1, button, 0, Qt::AlignTop);
    m_layout->insertWidget(n, panel, 0, Qt::AlignTop);
    m_panels.append(panel);
    m_buttons.append(button);
    button->show();
    panel->setVisible(expanded);

    if (self)
        setUpdatesEnabled(true);
}

QList<QPointer<QWidget>> MultiToolBox::widgets() const
{
    return m_panels;
}

TitleButton* MultiToolBox::titleButton(QWidget* panel) const
{
    const int index = m_panels.indexOf(QPointer<QWidget>(panel));
    return index >= 0 && panel ? m_buttons.value(index).data() : nullptr;
}

void MultiToolBox::showHide(QWidget* panel)
{
    if (panel)
        panel->setVisible(!panel->isVisible());
}

bool MultiToolBox::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == ui->scrollAreaWidgetContents || watched == m_contents) && event->type() == QEvent::LayoutRequest) {
        fitColumnWidth();
        return false;
    }
    for (int i = 0; i < m_panels.size(); ++i) {
        if (m_panels[i].data() != watched || !watched)
            continue;
        TitleButton* button = m_buttons.value(i).data();
        if (!button)
            break;
        switch (event->type()) {
        case QEvent::Show:
            button->setChecked(true);
            break;
        case QEvent::Hide:
            button->setChecked(false);
            break;
        case QEvent::WindowTitleChange:
            button->setText(m_panels[i]->windowTitle());
            break;
        default:
            break;
        }
        break;
    }
    return false;
}
