#include "qt/tools/ccontinuousshooting.h"

#include "qt/tools/toolcombos.h"
#include "ui_ccontinuousshooting.h"

#include "controllers/remote/ccontrollersremote.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "shortcuts/cshortcutcontrol.h"

#include <QEvent>
#include <QLineEdit>
#include <QSignalBlocker>

namespace {
const char* const kSource = "qt/tools/ccontinuousshooting";
constexpr quint32 kShootShortcut = 23;
constexpr quint32 kStopShortcut = 24;
} // namespace

CContinuousShooting::CContinuousShooting(QWidget* parent) : QWidget(parent), m_ui(new Ui_CContinuousShooting)
{
    m_ui->setupUi(this);
    m_ui->retranslateUi(this);
    connect(m_ui->m_cbShootingMode, qOverload<int>(&QComboBox::activated), this,
            &CContinuousShooting::shootingModeChanged);
    // Queued: the spin box finishes its own handling of the change first.
    connect(m_ui->m_sbNumShots, qOverload<int>(&QSpinBox::valueChanged), this, &CContinuousShooting::numShotsChanged,
            Qt::QueuedConnection);
    connect(m_ui->m_btnShoot, &QPushButton::clicked, this, &CContinuousShooting::shootButtonPressed);
    connect(m_ui->m_btnStopShooting, &QPushButton::clicked, this, &CContinuousShooting::stopShootingButtonPressed);
    if (CShortcutControl* registry = CShortcutControl::instance()) {
        registry->addDefaultShortcut(kShootShortcut, QKeySequence(QStringLiteral("Ctrl+Shift+C"), QKeySequence::NativeText));
        registry->registerControl(m_ui->m_btnShoot, kShootShortcut, QString());
        registry->addDefaultShortcut(kStopShortcut, QKeySequence(QStringLiteral("Ctrl+Shift+X"), QKeySequence::NativeText));
        registry->registerControl(m_ui->m_btnStopShooting, kStopShortcut, QString());
        registry->installControls();
        updateTooltips();
    }
}

CContinuousShooting::~CContinuousShooting()
{
    delete m_ui;
}

void CContinuousShooting::setControllers(const std::shared_ptr<CControllersRemote>& controllers)
{
    if (!controllers)
        return;
    m_controller = controllers->continuousShooting();
    const std::shared_ptr<CCntContinuousShooting> c = m_controller.lock();
    if (!c)
        return;
    m_slotControlState = c->signalControlStateChanged().connect(this, &CContinuousShooting::controlStateChanged);
    m_slotAddItem = c->signalAddCBItem().connect(this, &CContinuousShooting::addCBItem);
    m_slotClear = c->signalClearCB().connect(this, &CContinuousShooting::clearCB);
    m_slotSetCurrent = c->signalSetCurrentItem().connect(this, &CContinuousShooting::setCurrentItem);
    m_slotSetNumShots = c->signalSetNumShots().connect(this, &CContinuousShooting::setNumShots);
    m_slotMaxChanged = c->signalMaxNumShotsChanged().connect(this, &CContinuousShooting::maxNumShotsChanged);
    c->updateUI();
}

void CContinuousShooting::controlStateChanged()
{
    const std::shared_ptr<CCntContinuousShooting> c = m_controller.lock();
    if (!c)
        return;
    m_ui->m_btnShoot->setEnabled(c->controlState(CCntContinuousShooting::ctShoot).enabled);
    const bool numberEnabled = c->controlState(CCntContinuousShooting::ctNumShots).enabled;
    if (!numberEnabled)
        m_ui->m_sbNumShots->clear();
    m_ui->m_sbNumShots->setEnabled(numberEnabled);
    m_ui->m_cbShootingMode->setEnabled(c->controlState(CCntContinuousShooting::ctShootingMode).enabled);
    m_ui->m_btnStopShooting->setEnabled(c->controlState(CCntContinuousShooting::ctStopShooting).enabled);
}

QComboBox* CContinuousShooting::controlByType(CCntContinuousShooting::ControlType type) const
{
    if (type == CCntContinuousShooting::ctShootingMode)
        return m_ui->m_cbShootingMode;
    triggerAssertion("false", QR_ASSERT_FUNCTION,
                     kSource, __LINE__);
    return nullptr;
}

int CContinuousShooting::findItemById(QComboBox* combo, int id)
{
    return comboRowOfId(combo, id);
}

void CContinuousShooting::addCBItem(CCntContinuousShooting::ControlType type, CString text, int id)
{
    comboAppend(controlByType(type), text, id);
}

void CContinuousShooting::clearCB(CCntContinuousShooting::ControlType type)
{
    comboClear(controlByType(type));
}

void CContinuousShooting::setCurrentItem(CCntContinuousShooting::ControlType type, int id)
{
    comboSelectId(controlByType(type), id);
}

void CContinuousShooting::setNumShots(int n)
{
    // A queued number can be older than what the user has typed since: the controller's
    // present number is shown. It is not sent back either: a count the box cannot show
    // (below 2) must not return as the user's choice.
    const std::shared_ptr<CCntContinuousShooting> c = m_controller.lock();
    {
        const QSignalBlocker blocker(m_ui->m_sbNumShots);
        m_ui->m_sbNumShots->setValue(c ? c->numShots() : n);
    }
    updateNumShotsEditorColor();
}

void CContinuousShooting::maxNumShotsChanged(unsigned int)
{
    updateNumShotsEditorColor();
}

void CContinuousShooting::updateNumShotsEditorColor()
{
    const std::shared_ptr<CCntContinuousShooting> c = m_controller.lock();
    if (!c)
        return;
    const bool over = unsigned(m_ui->m_sbNumShots->value()) > c->maxNumShots();
    m_ui->m_sbNumShots->setStyleSheet(over ? QStringLiteral("color: red;") : QString());
}

void CContinuousShooting::shootingModeChanged(int index)
{
    if (sender() != m_ui->m_cbShootingMode)
        return;
    if (const std::shared_ptr<CCntContinuousShooting> c = m_controller.lock())
        c->setShootingMode(m_ui->m_cbShootingMode->itemData(index, Qt::UserRole).toInt());
}

void CContinuousShooting::numShotsChanged(int value)
{
    if (QLineEdit* edit = m_ui->m_sbNumShots->findChild<QLineEdit*>())
        edit->deselect();
    updateNumShotsEditorColor();
    if (const std::shared_ptr<CCntContinuousShooting> c = m_controller.lock())
        c->setNumShots(value);
}

void CContinuousShooting::shootButtonPressed()
{
    if (const std::shared_ptr<CCntContinuousShooting> c = m_controller.lock())
        c->shoot();
}

void CContinuousShooting::stopShootingButtonPressed()
{
    if (const std::shared_ptr<CCntContinuousShooting> c = m_controller.lock())
        c->stopShooting();
}

void CContinuousShooting::updateTooltips()
{
    if (CShortcutControl* registry = CShortcutControl::instance()) {
        registry->updateTooltip(m_ui->m_btnShoot);
        registry->updateTooltip(m_ui->m_btnStopShooting);
    }
}

void CContinuousShooting::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    m_ui->retranslateUi(this);
    setWindowTitle(tr("CC_Continuous_Shooting"));
    updateTooltips();
    // The speeds arrive translated: the controller sends them again in the new language.
    if (const std::shared_ptr<CCntContinuousShooting> c = m_controller.lock())
        c->updateUI();
}
