#include "qt/tools/cexposurebracketing.h"

#include "qt/tools/cdlgebmanual.h"
#include "qt/tools/toolcombos.h"
#include "ui_cexposurebracketing.h"

#include "controllers/remote/ccontrollersremote.h"
#include "core/logger.h"
#include "core/assertfunction.h"

#include <QEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QSignalBlocker>

namespace {

const char* const kSource = "qt/tools/cexposurebracketing";

} // namespace

// The information icons live in a bundle of their own, which nothing else references.
static void registerExposureBracketingIcons()
{
    Q_INIT_RESOURCE(exposurebracketing);
}

CExposureBracketing::CExposureBracketing(QWidget* parent)
    : QWidget(parent)
    , m_ui(new Ui_CExposureBracketing)
    , m_animation(std::make_shared<QPropertyAnimation>())
{
    static const bool iconsRegistered = (registerExposureBracketingIcons(), true);
    (void)iconsRegistered;
    // A tool window needs a parent; a panel made on its own lends itself.
    m_manual = new CDlgEBManual(parent ? parent : this);
    m_ui->setupUi(this);
    m_ui->retranslateUi(this);

    m_animation->setTargetObject(this);
    m_animation->setPropertyName("infoButtonOpacity");
    m_animation->setDuration(1000);
    m_animation->setStartValue(QVariant(1.0f));
    m_animation->setKeyValueAt(0.05, QVariant(0.0f));
    m_animation->setEndValue(QVariant(1.0f));
    m_animation->setLoopCount(-1);
    m_animation->setEasingCurve(QEasingCurve::Linear);

    // Only the user's own choices are sent: items the controller adds or selects send nothing.
    connect(m_ui->m_cbNumber, qOverload<int>(&QComboBox::activated), this, &CExposureBracketing::onNumPhotosChanged);
    connect(m_ui->m_cbStep, qOverload<int>(&QComboBox::activated), this, &CExposureBracketing::onStepSizeChanged);
    connect(m_ui->m_cbMode, qOverload<int>(&QComboBox::activated), this, &CExposureBracketing::onModeChanged);
    connect(m_ui->m_btManual, &QPushButton::clicked, this, &CExposureBracketing::onEditManualMode);
    connect(m_ui->m_btnInfo, &QToolButton::clicked, this, &CExposureBracketing::onBracketingInfo);

    m_iconPlain = QIcon(QStringLiteral(":/images/tools/information.png"));
    m_iconDarkRed = QIcon(QStringLiteral(":/images/tools/information_dark_red.png"));
    m_iconLightRed = QIcon(QStringLiteral(":/images/tools/information_light_red.png"));
    m_ui->m_btnInfo->setIcon(m_iconPlain);
    m_ui->m_btnInfo->setIconSize(QSize(16, 16));
    m_ui->m_btnInfo->setStyleSheet(
        QStringLiteral("* { border: none; background-color: palette(window); }:hover, :pressed { border: solid 3px;}"));
}

CExposureBracketing::~CExposureBracketing()
{
    m_animation->stop();
    delete m_manual.data();
    delete m_ui;
}

void CExposureBracketing::setControllers(const std::shared_ptr<CControllersRemote>& controllers)
{
    if (!controllers)
        return;
    m_controller = controllers->exposureBracketing();
    const std::shared_ptr<CCntExposureBracketing> c = m_controller.lock();
    if (!c)
        return;
    using T = CCntExposureBracketing::ControlType;
    m_slotControlState = c->signalControlStateChanged().connect([this] { controlStateChanged(); });
    m_slotAddItem = c->signalAddCBItem().connect([this](T type, CString text, int id) { addCBItem(type, text, id); });
    m_slotClear = c->signalClearCB().connect([this](T type) { clearCB(type); });
    m_slotSetCurrent = c->signalSetCurrentItem().connect([this](T type, int id) { setCurrentItem(type, id); });
    m_slotWarning =
        c->signalRequestedDynamicRangeCannotBeCovered().connect([this](bool on) { setInfoButtonBlinking(on); });
    if (m_manual)
        m_manual->setControllers(controllers);
    c->updateUI();
}

void CExposureBracketing::controlStateChanged()
{
    const std::shared_ptr<CCntExposureBracketing> c = m_controller.lock();
    if (!c)
        return;
    using C = CCntExposureBracketing;
    m_ui->m_btManual->setEnabled(c->controlState(C::ctManualMode).enabled);
    m_ui->m_btnInfo->setEnabled(c->controlState(C::ctInfo).enabled);
    const bool number = c->controlState(C::ctNumShots).enabled;
    m_ui->m_lblNumber->setEnabled(number);
    m_ui->m_cbNumber->setEnabled(number);
    const bool step = c->controlState(C::ctStepSize).enabled;
    m_ui->m_lblStep->setEnabled(step);
    m_ui->m_cbStep->setEnabled(step);
    const bool mode = c->controlState(C::ctBracketingMode).enabled;
    m_ui->m_lblMode->setEnabled(mode);
    m_ui->m_cbMode->setEnabled(mode);
}

QComboBox* CExposureBracketing::controlByType(CCntExposureBracketing::ControlType type) const
{
    switch (type) {
    case CCntExposureBracketing::ctNumShots: return m_ui->m_cbNumber;
    case CCntExposureBracketing::ctStepSize: return m_ui->m_cbStep;
    case CCntExposureBracketing::ctBracketingMode: return m_ui->m_cbMode;
    default:
        triggerAssertion("false", QR_ASSERT_FUNCTION,
                         kSource, __LINE__);
        return nullptr;
    }
}

int CExposureBracketing::findItemById(const QComboBox* combo, int id)
{
    return comboRowOfId(combo, id);
}

void CExposureBracketing::addCBItem(CCntExposureBracketing::ControlType type, CString text, int id)
{
    QComboBox* combo = controlByType(type);
    const QSignalBlocker quiet(combo);
    comboAppend(combo, text, id);
}

void CExposureBracketing::clearCB(CCntExposureBracketing::ControlType type)
{
    QComboBox* combo = controlByType(type);
    const QSignalBlocker quiet(combo);
    comboClear(combo);
}

void CExposureBracketing::setCurrentItem(CCntExposureBracketing::ControlType type, int id)
{
    QComboBox* combo = controlByType(type);
    const QSignalBlocker quiet(combo);
    comboSelectId(combo, id);
}

void CExposureBracketing::setInfoButtonBlinking(bool blinking)
{
    if (blinking) {
        // Starting a running animation does nothing: repeated requests keep one cycle.
        if (m_animation->state() != QAbstractAnimation::Running)
            m_animation->start();
        m_ui->m_btnInfo->setIcon(m_iconLightRed);
    } else {
        m_animation->stop();
        m_ui->m_btnInfo->setIcon(m_iconPlain);
    }
}

CDlgEBManual* CExposureBracketing::manualDialog() const
{
    return m_manual.data();
}

bool CExposureBracketing::infoButtonBlinking() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

void CExposureBracketing::setInfoButtonOpacity(const QVariant& opacity)
{
    const double v = opacity.toDouble();
    const QPixmap dark = m_iconDarkRed.pixmap(QSize(16, 16), QIcon::Normal, QIcon::Off);
    const QPixmap light = m_iconLightRed.pixmap(QSize(16, 16), QIcon::Normal, QIcon::Off);
    QPixmap blend(dark.size());
    blend.fill(Qt::transparent);
    {
        QPainter painter(&blend);
        painter.setOpacity(v);
        painter.drawPixmap(0, 0, light);
        painter.setOpacity(1.0 - v);
        painter.drawPixmap(0, 0, dark);
    }
    m_ui->m_btnInfo->setIcon(QIcon(blend));
}

void CExposureBracketing::resetInfoButtonOpacity()
{
    m_ui->m_btnInfo->setIcon(m_iconPlain);
}

void CExposureBracketing::onEditManualMode()
{
    if (m_manual)
        m_manual->show();
}

void CExposureBracketing::onBracketingInfo()
{
    const std::shared_ptr<CCntExposureBracketing> c = m_controller.lock();
    if (!c)
        return;
    QMessageBox box(QMessageBox::Information, tr("CC_ExpBrInformation_ToolTip"), qtText(c->bracketingInfo()),
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::RichText);
    box.exec();
}

void CExposureBracketing::onNumPhotosChanged()
{
    if (const std::shared_ptr<CCntExposureBracketing> c = m_controller.lock())
        c->setNumShots(m_ui->m_cbNumber->currentIndex());
}

void CExposureBracketing::onStepSizeChanged()
{
    const int index = m_ui->m_cbStep->currentIndex();
    const std::shared_ptr<CCntExposureBracketing> c = m_controller.lock();
    if (c && index >= 0)
        c->setStepSize(index);
}

void CExposureBracketing::onModeChanged()
{
    const int index = m_ui->m_cbMode->currentIndex();
    const std::shared_ptr<CCntExposureBracketing> c = m_controller.lock();
    if (c && index >= 0)
        c->setBracketingMode(index);
}

void CExposureBracketing::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    m_ui->retranslateUi(this);
    setWindowTitle(tr("CC_ExBr_Title"));
    if (const std::shared_ptr<CCntExposureBracketing> c = m_controller.lock())
        c->updateUI();
}
