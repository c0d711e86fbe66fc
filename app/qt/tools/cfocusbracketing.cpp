#include "qt/tools/cfocusbracketing.h"

#include "qt/cdofcalculator.h"
#include "qt/tools/tooltext.h"
#include "qt/tools/toolresources.h"
#include "ui_cfocusbracketing.h"

#include "controllers/remote/ccntburststackingsettings.h"
#include "controllers/remote/ccntdofcalculator.h"
#include "controllers/remote/ccontrollersremote.h"
#include "core/csettings.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "ctoolbutton.h"
#include "shortcuts/cshortcutcontrol.h"

#include <QEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QSignalBlocker>

namespace {

const char* const kSource = "qt/tools/cfocusbracketing";

// The direction combo's rows: forwards is toward infinity, backwards toward the camera.
int rowOfDirection(CCntFocusBracketing::Direction direction)
{
    return direction == CCntFocusBracketing::dirToCamera ? 1 : 0;
}

} // namespace

QSize CFSProgress::sizeHint() const
{
    return QSize(QProgressBar::sizeHint().width(), 5);
}

CFocusBracketing::CFocusBracketing(QWidget* parent)
    : QWidget(parent)
    , m_ui(new Ui_CFocusBracketing)
{
    initToolPanelResources();
    m_ui->setupUi(this);
    m_ui->retranslateUi(this);
    m_ui->m_lblDist->setMinimumWidth(QFontMetrics(m_ui->m_lblDist->font()).boundingRect(QStringLiteral("6666")).width());
    m_ui->m_lblRange->setProperty("invalidDistanceText", tr(" [?] "));

    connect(m_ui->setNearestPtAction, &QAction::triggered, this, &CFocusBracketing::setNearestPt);
    connect(m_ui->clearNearestPtAction, &QAction::triggered, this, &CFocusBracketing::clearNearestPt);
    connect(m_ui->setFarthestPtAction, &QAction::triggered, this, &CFocusBracketing::setFarthestPt);
    connect(m_ui->clearFarthestPtAction, &QAction::triggered, this, &CFocusBracketing::clearFarthestPt);
    connect(m_ui->m_btSaveNear, &QToolButton::clicked, this, &CFocusBracketing::setNearestPt);
    connect(m_ui->m_btSaveFar, &QToolButton::clicked, this, &CFocusBracketing::setFarthestPt);

    m_nearPointMenu = new QMenu(this);
    m_nearPointMenu->addAction(m_ui->setNearestPtAction);
    m_nearPointMenu->addAction(m_ui->clearNearestPtAction);
    m_farPointMenu = new QMenu(this);
    m_farPointMenu->addAction(m_ui->setFarthestPtAction);
    m_farPointMenu->addAction(m_ui->clearFarthestPtAction);

    struct Lens
    {
        QToolButton* button;
        CCntFocusBracketing::Direction direction;
        CCntFocusBracketing::StepSize step;
    };
    const Lens lenses[] = {
        {m_ui->bigStepToCamera, CCntFocusBracketing::dirToCamera, CCntFocusBracketing::ssBig},
        {m_ui->mediumStepToCamera, CCntFocusBracketing::dirToCamera, CCntFocusBracketing::ssMedium},
        {m_ui->smallStepToCamera, CCntFocusBracketing::dirToCamera, CCntFocusBracketing::ssSmall},
        {m_ui->bigStepToInfty, CCntFocusBracketing::dirToInfinity, CCntFocusBracketing::ssBig},
        {m_ui->mediumStepToInfty, CCntFocusBracketing::dirToInfinity, CCntFocusBracketing::ssMedium},
        {m_ui->smallStepToInfty, CCntFocusBracketing::dirToInfinity, CCntFocusBracketing::ssSmall},
    };
    for (const Lens& lens : lenses) {
        lens.button->setProperty("direction", int(lens.direction));
        lens.button->setProperty("stepSize", int(lens.step));
        new CRightClickEnabler(lens.button);
    }
    for (const Lens& lens : lenses)
        connect(lens.button, &QToolButton::clicked, this, &CFocusBracketing::focusMovementButtonPressed);
    connect(m_ui->highlightFocusedAreasBox, &QCheckBox::toggled, this, &CFocusBracketing::enableDetectFocus);
    connect(m_ui->m_tbDof, &QPushButton::pressed, this, &CFocusBracketing::showDOF);
    connect(m_ui->m_sbNumber, qOverload<int>(&QSpinBox::valueChanged), this, &CFocusBracketing::setShotCount);
    connect(m_ui->m_sbDist, qOverload<int>(&QSpinBox::valueChanged), this, &CFocusBracketing::setInterval);
    connect(m_ui->stackDirectionCombo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &CFocusBracketing::directionChanged);
    connect(m_ui->m_btGotoNear, &QToolButton::clicked, this, &CFocusBracketing::moveToNearest);
    connect(m_ui->m_btGotoFar, &QToolButton::clicked, this, &CFocusBracketing::moveToFar);
    connect(m_ui->autoDistanceBox, &QCheckBox::toggled, this, &CFocusBracketing::setAutoDistanceMode);
    connect(m_ui->dofPreviewBox, &QCheckBox::toggled, this, &CFocusBracketing::setDofPreviewMode);
    connect(m_ui->m_cbEnableBurstBracketing, &QCheckBox::toggled, this, &CFocusBracketing::enableBurstBracketing);
    connect(m_ui->m_btnBurstBracketingSettings, &QToolButton::clicked, this,
            &CFocusBracketing::openBurstBracketingSettings);
    connect(m_ui->m_btUseLens, &QPushButton::clicked, this, [this] {
        if (const std::shared_ptr<CCntFocusBracketing> c = m_controller.lock())
            c->useCameraLens();
    });

    m_ui->m_pbMove->setValue(0);
    registerShortcuts();
    updateTooltips();
}

CFocusBracketing::~CFocusBracketing()
{
    delete m_ui;
}

void CFocusBracketing::setControllers(const std::shared_ptr<CControllersRemote>& controllers)
{
    if (!controllers)
        return;
    m_controller = controllers->focusBracketing();
    m_dofCalculator = controllers->dofCalculator();
    m_burstSettings = controllers->burstStackingSettings();
    const std::shared_ptr<CCntFocusBracketing> c = m_controller.lock();
    if (!c)
        return;
    m_slotMoveStarted = c->signal_focusDeviceMovementStarted().connect(this, &CFocusBracketing::focusDeviceBeginMove);
    m_slotProgress =
        c->signal_focusDeviceMovementProgressChanged().connect(this, &CFocusBracketing::focusDeviceProgressChanged);
    m_slotControlState = c->signalControlStateChanged().connect(this, &CFocusBracketing::controlStateChanged);
    m_slotDeviceChanged = c->signal_focusDeviceChanged().connect(this, &CFocusBracketing::focusDeviceChanged);
    m_slotDistance = c->signal_distanceBetweenPointsChanged().connect(this, &CFocusBracketing::distanceChanged);
    m_slotInterval = c->signal_intervalChanged().connect(this, &CFocusBracketing::intervalUpdate);
    m_slotShots = c->signal_numShotsChnaged().connect(this, &CFocusBracketing::shotCountUpdate);
    m_slotDirection = c->signal_directionChanged().connect(this, &CFocusBracketing::showDirection);
    c->updateUI();
    showDirection();
}

void CFocusBracketing::setNearestPt()
{
    if (const std::shared_ptr<CCntFocusBracketing> c = m_controller.lock())
        c->storeNearPoint(true);
}

void CFocusBracketing::clearNearestPt()
{
    if (const std::shared_ptr<CCntFocusBracketing> c = m_controller.lock())
        c->storeNearPoint(false);
}

void CFocusBracketing::setFarthestPt()
{
    if (const std::shared_ptr<CCntFocusBracketing> c = m_controller.lock())
        c->storeFarPoint(true);
}

void CFocusBracketing::clearFarthestPt()
{
    if (const std::shared_ptr<CCntFocusBracketing> c = m_controller.lock())
        c->storeFarPoint(false);
}

void CFocusBracketing::moveToNearest()
{
    if (const std::shared_ptr<CCntFocusBracketing> c = m_controller.lock())
        c->moveToNearPoint();
}

void CFocusBracketing::moveToFar()
{
    if (const std::shared_ptr<CCntFocusBracketing> c = m_controller.lock())
        c->moveToFarPoint();
}

void CFocusBracketing::focusMovementButtonPressed()
{
    const QObject* button = sender();
    const QVariant direction = button ? button->property("direction") : QVariant();
    const QVariant stepSize = button ? button->property("stepSize") : QVariant();
    if (!direction.isValid())
        triggerAssertion("direction.isValid()", QR_ASSERT_FUNCTION, kSource, __LINE__);
    if (!stepSize.isValid())
        triggerAssertion("stepSize.isValid()", QR_ASSERT_FUNCTION, kSource, __LINE__);
    driveLens(CCntFocusBracketing::Direction(direction.toInt()), CCntFocusBracketing::StepSize(stepSize.toInt()));
}

void CFocusBracketing::driveLens(CCntFocusBracketing::Direction direction, CCntFocusBracketing::StepSize stepSize)
{
    if (const std::shared_ptr<CCntFocusBracketing> c = m_controller.lock())
        c->driveLens(direction, stepSize);
}

void CFocusBracketing::onDriveLensHugeToCamera()
{
    const std::shared_ptr<CCntFocusBracketing> c = m_controller.lock();
    if (c && c->controlState(CCntFocusBracketing::ctHugeStepToCamera).enabled)
        c->driveLens(CCntFocusBracketing::dirToCamera, CCntFocusBracketing::ssHuge);
}

void CFocusBracketing::onDriveLensHugeToInfty()
{
    const std::shared_ptr<CCntFocusBracketing> c = m_controller.lock();
    if (c && c->controlState(CCntFocusBracketing::ctHugeStepToInfty).enabled)
        c->driveLens(CCntFocusBracketing::dirToInfinity, CCntFocusBracketing::ssHuge);
}

void CFocusBracketing::enableDetectFocus(bool on)
{
    if (m_updatingUi)
        return;
    if (const std::shared_ptr<CCntFocusBracketing> c = m_controller.lock())
        c->setDetectFocus(on);
}

void CFocusBracketing::setShotCount(int n)
{
    if (m_updatingUi)
        return;
    if (const std::shared_ptr<CCntFocusBracketing> c = m_controller.lock())
        c->setNumShots(n);
}

void CFocusBracketing::setInterval(int n)
{
    if (m_updatingUi)
        return;
    if (const std::shared_ptr<CCntFocusBracketing> c = m_controller.lock())
        c->setInterval(n);
}

void CFocusBracketing::directionChanged(int index)
{
    if (index < 0 || m_updatingUi)
        return;
    if (const std::shared_ptr<CCntFocusBracketing> c = m_controller.lock())
        c->setStackShootingDirection(index == 1 ? CCntFocusBracketing::dirToCamera : CCntFocusBracketing::dirToInfinity);
}

void CFocusBracketing::showDirection()
{
    const std::shared_ptr<CCntFocusBracketing> c = m_controller.lock();
    if (!c)
        return;
    const QSignalBlocker blocker(m_ui->stackDirectionCombo);
    m_ui->stackDirectionCombo->setCurrentIndex(rowOfDirection(c->direction()));
}

void CFocusBracketing::setAutoDistanceMode(bool on)
{
    if (const std::shared_ptr<CCntFocusBracketing> c = m_controller.lock())
        c->setAutoMode(on);
}

void CFocusBracketing::setDofPreviewMode(bool on)
{
    if (const std::shared_ptr<CCntFocusBracketing> c = m_controller.lock())
        c->setEnableDofPreview(on);
}

void CFocusBracketing::enableBurstBracketing(bool on)
{
    if (const std::shared_ptr<CCntFocusBracketing> c = m_controller.lock())
        c->setBurstBracketingEnabled(on);
}

void CFocusBracketing::openBurstBracketingSettings()
{
    m_signalOpenBurstBracketingSettings.invoke();
}

void CFocusBracketing::showDOF()
{
    const std::shared_ptr<CCntFocusBracketing> c = m_controller.lock();
    const std::shared_ptr<CCntDofCalculator> dof = m_dofCalculator.lock();
    if (!c || !dof)
        return;
    if (const std::shared_ptr<CCntBurstStackingSettings> burst = m_burstSettings.lock();
        burst && burst->focusDeviceWithBurstStackingSupportExists()) {
        m_signalOpenHyperfocalCalculator.invoke();
        return;
    }
    if (!c->currentFocusDeviceIsCamera()) {
        QMessageBox::information(this, QStringLiteral("Quorvan Remote"), tr("CC_DOF_Calc_Not_Applicable_For_Steppers"),
                                 QMessageBox::Ok);
        return;
    }
    const double corrFactor = dof->corrFactor();
    const double aperture = dof->aperture();
    const double focalLen = dof->focalLen();
    CDOFCalculator dialog(this, dof);
    if (dialog.exec() == QDialog::Accepted) {
        CSettings(false).setValue(CCntDofCalculator::kCorrFactorKey, ZQVariant(dof->corrFactor()));
        const bool userSet = dof->userSetParameters();
        m_ui->autoDistanceBox->setChecked(!userSet);
        setAutoDistanceMode(!userSet);
        if (userSet)
            setInterval(c->numSteps());
    } else {
        dof->setCorrFactor(corrFactor);
        dof->setAperture(aperture);
        dof->setFocalLen(focalLen);
        // The calculator takes no aperture of 0 (none known): the camera's own is what was
        // there before the user typed one.
        if (aperture == 0)
            dof->updateAperture();
    }
}

void CFocusBracketing::focusDeviceBeginMove(bool towardCamera)
{
    m_ui->m_pbMove->setInvertedAppearance(towardCamera);
}

void CFocusBracketing::focusDeviceProgressChanged(int percent)
{
    m_ui->m_pbMove->setValue(percent);
}

void CFocusBracketing::controlStateChanged()
{
    const std::shared_ptr<CCntFocusBracketing> c = m_controller.lock();
    if (!c)
        return;
    using F = CCntFocusBracketing;
    const auto enabled = [&](int id) { return c->controlState(id).enabled; };
    const auto pushed = [&](int id) { return c->controlState(id).pushed; };
    m_ui->mediumStepToCameraAction->setEnabled(enabled(F::ctMediumStepToCamera));
    m_ui->mediumStepToInftyAction->setEnabled(enabled(F::ctMediumStepToInfty));
    m_ui->smallStepToCameraAction->setEnabled(enabled(F::ctSmallStepToCamera));
    m_ui->smallStepToInftyAction->setEnabled(enabled(F::ctSmallStepToInfty));
    m_ui->bigStepToCameraAction->setEnabled(enabled(F::ctBigStepToCamera));
    m_ui->bigStepToInftyAction->setEnabled(enabled(F::ctBigStepToInfty));
    m_ui->mediumStepToCamera->setEnabled(enabled(F::ctMediumStepToCamera));
    m_ui->mediumStepToInfty->setEnabled(enabled(F::ctMediumStepToInfty));
    m_ui->smallStepToCamera->setEnabled(enabled(F::ctSmallStepToCamera));
    m_ui->smallStepToInfty->setEnabled(enabled(F::ctSmallStepToInfty));
    m_ui->bigStepToCamera->setEnabled(enabled(F::ctBigStepToCamera));
    m_ui->bigStepToInfty->setEnabled(enabled(F::ctBigStepToInfty));
    indicateNearestPt(pushed(F::ctSaveNear));
    indicateFarthestPt(pushed(F::ctSaveFar));
    m_ui->m_btSaveNear->setEnabled(enabled(F::ctSaveNear));
    m_ui->setNearestPtAction->setEnabled(enabled(F::ctSaveNear));
    m_ui->m_btSaveFar->setEnabled(enabled(F::ctSaveFar));
    m_ui->setFarthestPtAction->setEnabled(enabled(F::ctSaveFar));
    m_ui->m_btGotoNear->setEnabled(enabled(F::ctGotoNear));
    m_ui->m_btGotoFar->setEnabled(enabled(F::ctGotoFar));
    m_ui->autoDistanceBox->setEnabled(enabled(F::ctAutoDistance));
    m_ui->autoDistanceBox->setChecked(pushed(F::ctAutoDistance));
    m_ui->m_sbDist->setEnabled(enabled(F::ctInterval));
    m_ui->m_sbNumber->setEnabled(enabled(F::ctNumShots));
    m_ui->m_tbDof->setEnabled(enabled(F::ctDof));
    m_ui->stackDirectionCombo->setEnabled(enabled(F::ctStackDirection));
    m_ui->dofPreviewBox->setEnabled(enabled(F::ctDofPreview));
    m_ui->dofPreviewBox->setChecked(pushed(F::ctDofPreview));
    m_ui->highlightFocusedAreasBox->setEnabled(enabled(F::ctDetectFocus));
    m_ui->highlightFocusedAreasBox->setChecked(pushed(F::ctDetectFocus));
    m_ui->m_cbEnableBurstBracketing->setEnabled(enabled(F::ctEnableBurstBracketing));
    m_ui->m_cbEnableBurstBracketing->setChecked(pushed(F::ctEnableBurstBracketing));
    m_ui->m_btnBurstBracketingSettings->setEnabled(enabled(F::ctBurstBracketingSettings));
    m_ui->m_btUseLens->setEnabled(enabled(F::ctUseCameraLens));
    showRailLost();
    // A new device brings its own plan, whose direction no change signal announces.
    showDirection();
}

void CFocusBracketing::indicateNearestPt(bool stored)
{
    m_ui->setNearestPtAction->setIcon(
        QIcon(stored ? QStringLiteral(":/images/tools/A2.png") : QStringLiteral(":/images/tools/A.png")));
    m_ui->m_btSaveNear->setChecked(stored);
    m_ui->m_btSaveNear->setMenu(stored ? m_nearPointMenu : nullptr);
}

void CFocusBracketing::indicateFarthestPt(bool stored)
{
    m_ui->setFarthestPtAction->setIcon(
        QIcon(stored ? QStringLiteral(":/images/tools/B2.png") : QStringLiteral(":/images/tools/B.png")));
    m_ui->m_btSaveFar->setChecked(stored);
    m_ui->m_btSaveFar->setMenu(stored ? m_farPointMenu : nullptr);
}

void CFocusBracketing::focusDeviceChanged()
{
    showFocusDeviceName();
    showRailLost();
}

void CFocusBracketing::showRailLost()
{
    const std::shared_ptr<CCntFocusBracketing> c = m_controller.lock();
    const CString lost = c ? c->lostFocusDeviceName() : CString();
    // A rail still attached but out of service is told with its own failure; the lens is
    // offered only for a rail that went away.
    const CString failure = c && lost.isEmpty() ? c->focusDeviceFailureKey() : CString();
    if (!lost.isEmpty())
        m_ui->m_lblRailLost->setText(tr("CC_Focus_Rail_Gone_Panel").arg(qtText(lost)));
    else if (!failure.isEmpty())
        m_ui->m_lblRailLost->setText(tr(failure.toStdString().c_str()).arg(qtText(c->focusDeviceName())));
    m_ui->m_btUseLens->setVisible(!lost.isEmpty());
    m_ui->m_frmRailLost->setVisible(!lost.isEmpty() || !failure.isEmpty());
}

void CFocusBracketing::showFocusDeviceName()
{
    QString title = tr("CC_SeriesFoto_Title");
    if (const std::shared_ptr<CCntFocusBracketing> c = m_controller.lock()) {
        const CString name = c->focusDeviceName();
        if (!name.isEmpty())
            title += QStringLiteral(" (") + qtText(name) + QStringLiteral(")");
    }
    setWindowTitle(title);
}

void CFocusBracketing::distanceChanged(CString text)
{
    m_updatingUi = true;
    m_ui->m_lblRange->setText(qtText(text));
    m_updatingUi = false;
}

void CFocusBracketing::intervalUpdate(int n)
{
    m_updatingUi = true;
    {
        const QSignalBlocker blocker(m_ui->m_sbDist);
        m_ui->m_sbDist->setValue(n);
    }
    m_updatingUi = false;
}

void CFocusBracketing::shotCountUpdate(int n)
{
    m_updatingUi = true;
    {
        const QSignalBlocker blocker(m_ui->m_sbNumber);
        m_ui->m_sbNumber->setValue(n);
    }
    m_updatingUi = false;
}

void CFocusBracketing::registerShortcuts()
{
    CShortcutControl* registry = CShortcutControl::instance();
    if (!registry) {
        triggerAssertion("CShortcutControl::instance()", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    // Ctrl+Alt+Left and Right switch workspaces on Linux desktops, which take them before
    // the program sees them: the huge steps default to Ctrl+Shift with the arrows.
    registry->addDefaultShortcut(20, QKeySequence(QStringLiteral("Ctrl+Shift+Left"), QKeySequence::NativeText));
    registry->addDefaultShortcut(21, QKeySequence(QStringLiteral("Ctrl+Shift+Right"), QKeySequence::NativeText));
    registry->registerControl(m_ui->m_btGotoNear, 16, QStringLiteral("Ctrl+Y"));
    registry->registerControl(m_ui->m_btSaveNear, 17, QStringLiteral("Ctrl+Alt+Y"));
    registry->registerControl(m_ui->m_btGotoFar, 18, QStringLiteral("Ctrl+R"));
    registry->registerControl(m_ui->m_btSaveFar, 19, QStringLiteral("Ctrl+Alt+R"));
    registry->registerControl(this, 20, [this] { onDriveLensHugeToCamera(); }, QStringLiteral("CC_HUGETOCAMERA"),
                              QIcon(QStringLiteral(":/images/tools/hugesteptocamera.png")));
    registry->registerControl(m_ui->bigStepToCamera, 8, QStringLiteral("Alt+Left"));
    registry->registerControl(m_ui->mediumStepToCamera, 9, QStringLiteral("Ctrl+Left"));
    registry->registerControl(m_ui->smallStepToCamera, 10, QStringLiteral("Shift+Left"));
    registry->registerControl(this, 21, [this] { onDriveLensHugeToInfty(); }, QStringLiteral("CC_HUGETOINFINITY"),
                              QIcon(QStringLiteral(":/images/tools/hugesteptoinfty.png")));
    registry->registerControl(m_ui->bigStepToInfty, 11, QStringLiteral("Alt+Right"));
    registry->registerControl(m_ui->mediumStepToInfty, 12, QStringLiteral("Ctrl+Right"));
    registry->registerControl(m_ui->smallStepToInfty, 13, QStringLiteral("Shift+Right"));
    registry->installControls();
}

void CFocusBracketing::updateTooltips()
{
    CShortcutControl* registry = CShortcutControl::instance();
    if (!registry) {
        triggerAssertion("CShortcutControl::instance()", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    for (QObject* control : std::initializer_list<QObject*>{
             m_ui->m_btGotoNear, m_ui->m_btSaveNear, m_ui->m_btGotoFar, m_ui->m_btSaveFar, m_ui->bigStepToCamera,
             m_ui->mediumStepToCamera, m_ui->smallStepToCamera, m_ui->bigStepToInfty, m_ui->mediumStepToInfty,
             m_ui->smallStepToInfty})
        registry->updateTooltip(control);
    registry->installControls();
}

void CFocusBracketing::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    {
        // The form refills the direction combo; the plan's direction is shown again below
        // rather than sent back from the refill's first row.
        const QSignalBlocker blocker(m_ui->stackDirectionCombo);
        m_ui->retranslateUi(this);
    }
    showDirection();
    updateTooltips();
    showFocusDeviceName();
    showRailLost();
}
