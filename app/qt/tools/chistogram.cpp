#include "qt/tools/chistogram.h"

#include "qt/tools/toolresources.h"
#include "qt/tools/tooltext.h"

#include "controllers/remote/ccnthistogram.h"
#include "controllers/remote/ccontrollersremote.h"
#include "core/capplication.h"
#include "core/csettings.h"

#include <QEvent>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QThread>

#include <mutex>

namespace {

QPixmap resourcePixmap(const char* path)
{
    return QPixmap::fromImage(QImage(QString::fromLatin1(path)));
}

QString translated(const char* key)
{
    return qtText(CApplication::translate(key));
}

// The buffer lines are 4-byte aligned, as a QImage's are.
int64_t alignedLine(int width)
{
    return (int64_t(width) * 3 + 3) & ~int64_t(3);
}

} // namespace

// ---------------------------------------------------------------------------------------
// The toggle

CHistogramLabel::CHistogramLabel(QWidget* parent, const QPixmap& inactive, const QPixmap& active, bool state)
    : QLabel(parent)
    , m_active(state)
    , m_activePixmap(active)
    , m_inactivePixmap(inactive)
{
    changeIcon();
}

void CHistogramLabel::setTooltips(const QString& active, const QString& inactive)
{
    m_activeTooltip = active;
    m_inactiveTooltip = inactive.isEmpty() ? active : inactive;
    setToolTip(m_active ? m_activeTooltip : m_inactiveTooltip);
}

void CHistogramLabel::setActive(bool state)
{
    m_active = state;
    changeIcon();
}

void CHistogramLabel::changeIcon()
{
    setToolTip(m_active ? m_activeTooltip : m_inactiveTooltip);
    setPixmap(m_active ? m_activePixmap : m_inactivePixmap);
}

void CHistogramLabel::mousePressEvent(QMouseEvent*)
{
    m_active = !m_active;
    changeIcon();
    emit clicked(m_active);
}

void CHistogramLabel::paintEvent(QPaintEvent* event)
{
    if (isEnabled()) {
        QLabel::paintEvent(event);
        return;
    }
    // What the label draws for a disabled pixmap, with the greyed icon made once.
    QPixmap& grey = m_disabledPixmaps[m_active ? 1 : 0];
    if (grey.isNull()) {
        QStyleOption option;
        option.initFrom(this);
        grey = style()->generatedIconPixmap(QIcon::Disabled, m_active ? m_activePixmap : m_inactivePixmap, &option);
    }
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemPixmap(&painter, area, QStyle::visualAlignment(layoutDirection(), alignment()), grey);
}

void CHistogramLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // The greyed icon follows the style and the palette.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) {
        for (QPixmap& grey : m_disabledPixmaps)
            grey = QPixmap();
    }
}

// ---------------------------------------------------------------------------------------
// The panel

CHistogram::CHistogram(QWidget* parent) : QWidget(parent)
{
    initToolPanelResources();
    const bool mono = CSettings(false).value("MonoHistogram", ZQVariant(false)).toBool(false);
    m_mono = new CHistogramLabel(this, resourcePixmap(":/images/tools/pic_histo_1.bmp"),
                                 resourcePixmap(":/images/tools/pic_histo_2.bmp"), mono);
    m_mono->setObjectName(QStringLiteral("monoToggle"));
    connect(m_mono, &CHistogramLabel::clicked, this, [this](bool on) { monoChanged(on); });
    m_mono->setEnabled(false);

    m_overexposure = new CHistogramLabel(this, resourcePixmap(":/images/tools/warning.png"),
                                         resourcePixmap(":/images/tools/warning_red.png"), false);
    m_overexposure->setObjectName(QStringLiteral("overexposureToggle"));
    connect(m_overexposure, &CHistogramLabel::clicked, this, [this](bool on) { higlightOverexposedAreas(on); });
    m_overexposure->setEnabled(false);
    applyTexts();
}

CHistogram::~CHistogram()
{
    // The controller must not draw into this panel's buffer once the panel is gone.
    m_slotRedraw.disconnect();
    m_slotControlState.disconnect();
    if (const std::shared_ptr<CCntHistogram> c = m_controller.lock()) {
        std::lock_guard<CMutex> lock(c->mutexTargetImage());
        if (c->targetImage().zqImage() == m_target.zqImage())
            c->setTargetImage(ZQImageFile());
    }
}

void CHistogram::applyTexts()
{
    m_mono->setTooltips(translated("ALS_SHOW_BW_HISTOGRAM"), translated("ALS_SHOW_COLOR_HISTOGRAM"));
    m_overexposure->setTooltips(translated("CC_Highlight_Overexposure_Off"), translated("CC_Highlight_Overexposure"));
    setWindowTitle(tr("ALS_BR_EQUALIZER"));
}

void CHistogram::setControllers(const std::shared_ptr<CControllersRemote>& controllers)
{
    if (!controllers)
        return;
    m_controller = controllers->histogram();
    if (const std::shared_ptr<CCntHistogram> c = m_controller.lock()) {
        m_slotRedraw = c->signal_redraw().connect(this, &CHistogram::needRedraw);
        m_slotControlState = c->signalControlStateChanged().connect(this, &CHistogram::controlStateChanged);
    }
}

void CHistogram::needRedraw()
{
    // On the panel's own thread the repaint is asked for at once, so that it joins the
    // window's next composition; from any other thread it is passed over.
    if (QThread::currentThread() == thread())
        update();
    else
        QMetaObject::invokeMethod(this, "update", Qt::QueuedConnection);
}

void CHistogram::controlStateChanged()
{
    const std::shared_ptr<CCntHistogram> c = m_controller.lock();
    if (!c)
        return;
    const std::pair<CHistogramLabel*, int> toggles[] = {{m_mono, 0}, {m_overexposure, 1}};
    for (const auto& [label, id] : toggles) {
        const CController::ControlState& state = c->controlState(id);
        label->setEnabled(state.enabled);
        label->setActive(state.pushed);
    }
}

void CHistogram::monoChanged(bool on)
{
    if (const std::shared_ptr<CCntHistogram> c = m_controller.lock())
        c->setMonochrome(on);
}

void CHistogram::higlightOverexposedAreas(bool on)
{
    if (const std::shared_ptr<CCntHistogram> c = m_controller.lock())
        c->setDetectOverexposure(on);
}

QSize CHistogram::sizeHint() const
{
    return QSize(0, 105);
}

void CHistogram::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_mono->move(width() - 21, 5);
    m_overexposure->move(5, 5);
    const std::shared_ptr<CCntHistogram> c = m_controller.lock();
    if (!c || width() <= 0 || height() <= 0)
        return;
    IMAGEPARAM param;
    param.width = width();
    param.height = height();
    param.bytesPerLine = alignedLine(width());
    param.channels = 3;
    param.bytesPerSample = 1;
    param.planes = 1;
    ZQImageFile target;
    if (target.create(param) != 0 || !target.scanline(0))
        return;   // the controller keeps drawing into the buffer it has
    std::lock_guard<CMutex> lock(c->mutexTargetImage());
    // The controller draws into the new buffer at once; the old one is let go only after.
    c->setTargetImage(target);
    m_picture = QImage(target.scanline(0), target.width(), target.height(), target.bytesPerLine(),
                       QImage::Format_RGB888);
    m_target = target;
}

void CHistogram::paintEvent(QPaintEvent*)
{
    const std::shared_ptr<CCntHistogram> c = m_controller.lock();
    if (!c)
        return;
    QPainter painter(this);
    std::lock_guard<CMutex> lock(c->mutexTargetImage());
    if (!m_picture.isNull())
        painter.drawImage(QPointF(0, 0), m_picture);
}

void CHistogram::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        applyTexts();
}
