#include "cfancylineedit.h"

#include "zqwidgets.h"

#include <QEvent>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPropertyAnimation>
#include <QStyle>

class CFancyLineEditPrivate : public QObject
{
public:
    explicit CFancyLineEditPrivate(CFancyLineEdit* parent)
        : QObject(parent)
        , m_lineEdit(parent)
    {
        for (int i = 0; i < 2; ++i) {
            m_iconButton[i] = new CIconButton(parent);
            m_iconButton[i]->installEventFilter(this);
            m_iconButton[i]->hide();
            m_iconButton[i]->setAutoHide(false);
        }
    }

    bool eventFilter(QObject* object, QEvent* event) override
    {
        int side = -1;
        for (int i = 0; i < 2; ++i) {
            if (object == m_iconButton[i])
                side = i;
        }
        if (side < 0 || event->type() != QEvent::FocusIn || !m_menuTabFocusTrigger[side] || !m_menu[side])
            return QObject::eventFilter(object, event);
        // Tabbing onto a menu button opens its menu and gives the focus back to the text.
        m_lineEdit->setFocus(Qt::OtherFocusReason);
        CIconButton* button = m_iconButton[side];
        m_menu[side]->exec(button->mapToGlobal(QPoint((button->width() - 1) / 2, (button->height() - 1) / 2)));
        return true;
    }

    CFancyLineEdit* m_lineEdit;
    QMenu* m_menu[2] = {nullptr, nullptr};
    bool m_menuTabFocusTrigger[2] = {false, false};
    CIconButton* m_iconButton[2] = {nullptr, nullptr};
    bool m_enabled[2] = {false, false};
};

CFancyLineEdit::CFancyLineEdit(QWidget* parent)
    : QLineEdit(parent)
    , d(new CFancyLineEditPrivate(this))
{
    ensurePolished();
    updateMargins();
    connect(this, &QLineEdit::textChanged, this, &CFancyLineEdit::checkButtons);
    for (CIconButton* button : d->m_iconButton)
        connect(button, &QAbstractButton::clicked, this, &CFancyLineEdit::iconClicked);
}

CFancyLineEdit::~CFancyLineEdit() = default;

CIconButton* CFancyLineEdit::button(Side side) const
{
    return d->m_iconButton[side];
}

void CFancyLineEdit::setButtonPixmap(Side side, const QPixmap& pixmap)
{
    d->m_iconButton[side]->setPixmap(pixmap);
    updateMargins();
    updateButtonPositions();
    update();
}

QPixmap CFancyLineEdit::buttonPixmap(Side side) const
{
    return d->m_iconButton[side]->pixmap();
}

void CFancyLineEdit::setButtonMenu(Side side, QMenu* menu)
{
    d->m_menu[side] = menu;
    d->m_iconButton[side]->setIconOpacity(1.0f);
}

QMenu* CFancyLineEdit::buttonMenu(Side side) const
{
    return d->m_menu[side];
}

void CFancyLineEdit::setButtonVisible(Side side, bool visible)
{
    d->m_iconButton[side]->setVisible(visible);
    d->m_enabled[side] = visible;
    updateMargins();
}

bool CFancyLineEdit::isButtonVisible(Side side) const
{
    return d->m_enabled[side];
}

void CFancyLineEdit::setButtonToolTip(Side side, const QString& tip)
{
    d->m_iconButton[side]->setToolTip(tip);
}

void CFancyLineEdit::setButtonFocusPolicy(Side side, Qt::FocusPolicy policy)
{
    d->m_iconButton[side]->setFocusPolicy(policy);
}

void CFancyLineEdit::setMenuTabFocusTrigger(Side side, bool on)
{
    if (d->m_menuTabFocusTrigger[side] == on)
        return;
    d->m_menuTabFocusTrigger[side] = on;
    d->m_iconButton[side]->setFocusPolicy(on ? Qt::TabFocus : Qt::NoFocus);
}

bool CFancyLineEdit::hasMenuTabFocusTrigger(Side side) const
{
    return d->m_menuTabFocusTrigger[side];
}

void CFancyLineEdit::setAutoHideButton(Side side, bool on)
{
    d->m_iconButton[side]->setAutoHide(on);
    if (on)
        d->m_iconButton[side]->setIconOpacity(text().isEmpty() ? 0.0f : 1.0f);
    else
        d->m_iconButton[side]->setIconOpacity(1.0f);
}

bool CFancyLineEdit::hasAutoHideButton(Side side) const
{
    return d->m_iconButton[side]->hasAutoHide();
}

void CFancyLineEdit::checkButtons(const QString& text)
{
    if (m_oldText.isEmpty() || text.isEmpty()) {
        for (CIconButton* button : d->m_iconButton) {
            if (button->hasAutoHide())
                button->animateShow(!text.isEmpty());
        }
    }
    m_oldText = text;
}

void CFancyLineEdit::iconClicked()
{
    auto* button = qobject_cast<CIconButton*>(sender());
    int side = -1;
    if (button == d->m_iconButton[Right])
        side = Right;
    else if (button == d->m_iconButton[Left])
        side = Left;
    if (!button || side < 0)
        return;
    if (d->m_menu[side]) {
        d->m_menu[side]->exec(QCursor::pos());
        return;
    }
    emit buttonClicked(static_cast<Side>(side));
    if (side == Right)
        emit rightButtonClicked();
    else
        emit leftButtonClicked();
}

void CFancyLineEdit::resizeEvent(QResizeEvent*)
{
    updateButtonPositions();
}

void CFancyLineEdit::updateMargins()
{
    const bool leftToRight = layoutDirection() == Qt::LeftToRight;
    const Side atLeft = leftToRight ? Left : Right;
    const Side atRight = leftToRight ? Right : Left;
    bool oxygen = false;
    for (const QMetaObject* meta = style() ? style()->metaObject() : nullptr; meta; meta = meta->superClass())
        oxygen = oxygen || qstrcmp(meta->className(), "OxygenStyle") == 0;
    auto margin = [&](Side side) {
        if (!d->m_enabled[side])
            return 0;
        int m = d->m_iconButton[side]->pixmap().width() + 8;
        if (oxygen && m <= 23)
            m = 24;
        return m;
    };
    setTextMargins(margin(atLeft), 0, margin(atRight), 0);
}

void CFancyLineEdit::updateButtonPositions()
{
    const QMargins margins = textMargins();
    const bool leftToRight = layoutDirection() == Qt::LeftToRight;
    CIconButton* atLeft = d->m_iconButton[leftToRight ? Left : Right];
    CIconButton* atRight = d->m_iconButton[leftToRight ? Right : Left];
    atLeft->setGeometry(0, 0, margins.left() + 4, height());
    atRight->setGeometry(width() - margins.right() - 4, 0, margins.right() + 4, height());
}

CFilterLineEdit::CFilterLineEdit(QWidget* parent)
    : CFancyLineEdit(parent)
    , m_lastFilterText(text())
{
    const QString themeName = layoutDirection() == Qt::LeftToRight ? QStringLiteral("edit-clear-locationbar-rtl")
                                                                      : QStringLiteral("edit-clear-locationbar-ltr");
    QIcon icon = QIcon::fromTheme(themeName, QIcon::fromTheme(QStringLiteral("edit-clear")));
    if (icon.isNull()) {
        Q_INIT_RESOURCE(widgets);
        icon = QIcon(QStringLiteral(":/images/editclear.png"));
    }
    setButtonPixmap(Right, icon.pixmap(16, 16, QIcon::Normal, QIcon::Off));
    setButtonVisible(Right, true);
    retranslate();
    setAutoHideButton(Right, true);
    connect(this, &CFancyLineEdit::rightButtonClicked, this, &QLineEdit::clear);
    connect(this, &QLineEdit::textChanged, this, &CFilterLineEdit::slotTextChanged);
}

void CFilterLineEdit::retranslate()
{
    setPlaceholderText(zqwidgets::tr("CFilterLineEdit", "Filter"));
    setButtonToolTip(Right, zqwidgets::tr("CFilterLineEdit", "Clear text"));
}

void CFilterLineEdit::changeEvent(QEvent* event)
{
    CFancyLineEdit::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

void CFilterLineEdit::slotTextChanged()
{
    const QString current = text();
    if (current == m_lastFilterText)
        return;
    m_lastFilterText = current;
    emit filterChanged(current);
}

CIconButton::CIconButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
}

void CIconButton::setPixmap(const QPixmap& pixmap)
{
    m_pixmap = pixmap;
    update();
}

void CIconButton::setIconOpacity(float opacity)
{
    m_iconOpacity = opacity;
    update();
}

void CIconButton::animateShow(bool visible)
{
    auto* animation = new QPropertyAnimation(this, "iconOpacity");
    animation->setDuration(160);
    animation->setEndValue(visible ? 1.0f : 0.0f);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void CIconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int pw = m_pixmap.width();
    const int ph = m_pixmap.height();
    const QRect target((width() - 1) / 2 - (pw - 1) / 2, (height() - 1) / 2 - (ph - 1) / 2, pw, ph);
    if (m_autoHide)
        painter.setOpacity(m_iconOpacity);
    painter.drawPixmap(target, m_pixmap);
}
