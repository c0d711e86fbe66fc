#include "qt/ctimelapse.h"

#include "qt/tools/tooltext.h"
#include "ui_ctimelapse.h"

#include "controllers/remote/ccnttimelapse.h"
#include "controllers/remote/ccontrollersremote.h"
#include "core/logger.h"
#include "core/assertfunction.h"

#include <QEvent>

namespace {
const char* const kSource = "qt/ctimelapse";
}

CTimeLapse::CTimeLapse(QWidget* parent) : CModalDialog(parent), m_ui(new Ui_CTimeLapse)
{
    m_ui->setupUi(this);
    m_ui->retranslateUi(this);
    connect(m_ui->m_btStart, &QPushButton::clicked, this, &CTimeLapse::onStartShooting);
    connect(m_ui->m_btStop, &QPushButton::clicked, this, &CTimeLapse::onStopShooting);
    connect(m_ui->m_sbDelay, qOverload<int>(&QSpinBox::valueChanged), this, &CTimeLapse::delayChanged);
    connect(m_ui->m_sbInterval, qOverload<int>(&QSpinBox::valueChanged), this, &CTimeLapse::intervalChanged);
    connect(m_ui->m_sbNumShots, qOverload<int>(&QSpinBox::valueChanged), this, &CTimeLapse::numberOfShotsChanged);
    connect(m_ui->m_btPreview, &QPushButton::clicked, this, &CTimeLapse::onPreview);
    connect(m_ui->m_cbEnableFocusBracketing, &QCheckBox::toggled, this, &CTimeLapse::enableFocusBracketing);
    connect(m_ui->m_cbEnableExposureBracketing, &QCheckBox::toggled, this, &CTimeLapse::enableExposureBracketing);
    connect(m_ui->m_btClose, &QPushButton::clicked, this, &CTimeLapse::close);
    adjustSize();
    showOutcomes();
    showShortestInterval();
    switchView(false);
}

CTimeLapse::~CTimeLapse()
{
    m_slots = CSlotHolder();
    delete m_ui;
}

void CTimeLapse::setControllers(const std::shared_ptr<CControllersRemote>& controllers)
{
    if (!controllers)
        return;
    const std::shared_ptr<CCntTimeLapse> c = controllers->timeLapse();
    m_controller = c;
    if (!c) {
        triggerAssertion("controller", QR_ASSERT_FUNCTION,
                         kSource, __LINE__);
        return;
    }
    m_slots += c->signalCloseWindow().connect(std::function<void()>([this] { accept(); }));
    m_slots += c->signalSwitchView().connect(this, &CTimeLapse::switchView);
    m_slots += c->signalTimeToNextShotChanged().connect(this, &CTimeLapse::updateTimeToNextShot);
    m_slots += c->signalTotalTimeChanged().connect(this, &CTimeLapse::updateTotalTime);
    m_slots += c->signalTimeLeftChanged().connect(
        std::function<void(CString)>([this](CString text) { updateRemainingTime(text); }));
    m_slots += c->signalControlStateChanged().connect(this, &CTimeLapse::onControlsStateChanged);
    m_slots += c->signalProgressChanged().connect(this, &CTimeLapse::updateProgress);
    m_slots += c->signalNumShotsLeftChanged().connect(this, &CTimeLapse::numShotsLeftChanged);
    m_slots += c->signalNumEBShotsChanged().connect(this, &CTimeLapse::numEbShotsChanged);
    m_slots += c->signalNumFBShotsChanged().connect(this, &CTimeLapse::numFbShotsChanged);
    m_slots += c->signalTotalShotsChanged().connect(this, &CTimeLapse::totalNumShotsChanged);
    m_slots += c->signalStepOutcomesChanged().connect(this, &CTimeLapse::stepOutcomesChanged);
    m_slots += c->signalShortestIntervalChanged().connect(this, &CTimeLapse::shortestIntervalChanged);
}

void CTimeLapse::onStartShooting()
{
    if (const std::shared_ptr<CCntTimeLapse> c = m_controller.lock())
        c->startShooting();
}

void CTimeLapse::onStopShooting()
{
    if (const std::shared_ptr<CCntTimeLapse> c = m_controller.lock())
        c->stopShooting();
}

void CTimeLapse::onPreview()
{
    if (const std::shared_ptr<CCntTimeLapse> c = m_controller.lock())
        c->preview();
}

void CTimeLapse::close()
{
    // The controller stops a running series and then asks the window to close.
    if (const std::shared_ptr<CCntTimeLapse> c = m_controller.lock())
        c->close();
}

void CTimeLapse::reject()
{
    if (const std::shared_ptr<CCntTimeLapse> c = m_controller.lock())
        c->close();
    CModalDialog::reject();
}

void CTimeLapse::delayChanged(int seconds)
{
    if (const std::shared_ptr<CCntTimeLapse> c = m_controller.lock())
        c->setDelay(seconds);
}

void CTimeLapse::intervalChanged(int seconds)
{
    if (const std::shared_ptr<CCntTimeLapse> c = m_controller.lock())
        c->setInterval(seconds);
}

void CTimeLapse::numberOfShotsChanged(int steps)
{
    if (const std::shared_ptr<CCntTimeLapse> c = m_controller.lock())
        c->setNumberOfShots(steps);
}

void CTimeLapse::enableFocusBracketing(bool on)
{
    if (const std::shared_ptr<CCntTimeLapse> c = m_controller.lock())
        c->setEnableFocusBracketing(on);
}

void CTimeLapse::enableExposureBracketing(bool on)
{
    if (const std::shared_ptr<CCntTimeLapse> c = m_controller.lock())
        c->setEnableExposureBracketing(on);
}

void CTimeLapse::switchView(bool running)
{
    m_ui->m_btStop->setVisible(running);
    m_ui->m_btPreview->setVisible(!running);
    m_ui->m_btClose->setVisible(!running);
    m_ui->m_btStart->setVisible(!running);
    m_ui->stackedWidget->setCurrentIndex(running ? 1 : 0);
}

void CTimeLapse::updateTimeToNextShot(CString text)
{
    m_ui->m_lblTimeToNextShot->setText(qtText(text));
}

void CTimeLapse::updateTotalTime(CString text)
{
    m_ui->m_lblTotalTime->setText(qtText(text));
}

void CTimeLapse::updateRemainingTime(const CString& text)
{
    m_ui->m_lblRemainingTime->setText(qtText(text));
}

void CTimeLapse::onControlsStateChanged()
{
    const std::shared_ptr<CCntTimeLapse> c = m_controller.lock();
    if (!c)
        return;
    setDelay(c->delay());
    setNumberOfShots(c->numberOfShots());
    setInterval(c->interval());
    const CController::ControlState& focus = c->controlState(CCntTimeLapse::ctEnableFocusBracketing);
    m_ui->m_cbEnableFocusBracketing->setEnabled(focus.enabled);
    m_ui->m_cbEnableFocusBracketing->setChecked(focus.pushed);
    const CController::ControlState& exposure = c->controlState(CCntTimeLapse::ctEnableExposureBracketing);
    m_ui->m_cbEnableExposureBracketing->setEnabled(exposure.enabled);
    m_ui->m_cbEnableExposureBracketing->setChecked(exposure.pushed);
}

void CTimeLapse::setInterval(int ms)
{
    if (ms >= 0)
        m_ui->m_sbInterval->setValue(int(unsigned(ms) / 1000u));
}

void CTimeLapse::setDelay(int ms)
{
    if (ms >= 0)
        m_ui->m_sbDelay->setValue(int(unsigned(ms) / 1000u));
}

void CTimeLapse::setNumberOfShots(int steps)
{
    if (steps > 0)
        m_ui->m_sbNumShots->setValue(steps);
}

void CTimeLapse::updateProgress(int percent)
{
    if (percent < 0 || percent > 100)
        triggerAssertion("percent >= 0 && percent <= 100", QR_ASSERT_FUNCTION, kSource, __LINE__);
    m_ui->m_progress->setValue(percent);
}

void CTimeLapse::numShotsLeftChanged(CString text)
{
    m_ui->m_lblNumberShots->setText(qtText(text));
}

void CTimeLapse::numEbShotsChanged(int n)
{
    m_ui->m_lblEbNumShots->setVisible(n >= 2);
    if (n >= 2)
        m_ui->m_lblEbNumShots->setText(QStringLiteral("%1").arg(n));
}

void CTimeLapse::numFbShotsChanged(int n)
{
    m_ui->m_lblFbNumShots->setVisible(n >= 2);
    if (n >= 2)
        m_ui->m_lblFbNumShots->setText(QStringLiteral("%1").arg(n));
}

void CTimeLapse::totalNumShotsChanged(int64_t n)
{
    m_ui->m_lblTotalNumShots->setText(QStringLiteral("%1").arg(qlonglong(n)));
}

void CTimeLapse::stepOutcomesChanged(int failed, int stopped)
{
    m_failedSteps = failed;
    m_stoppedSteps = stopped;
    showOutcomes();
}

void CTimeLapse::showOutcomes()
{
    m_ui->m_lblStepOutcomes->setVisible(m_failedSteps > 0 || m_stoppedSteps > 0);
    m_ui->m_lblStepOutcomes->setText(tr("CC_TLS_Step_Outcomes").arg(m_failedSteps).arg(m_stoppedSteps));
}

void CTimeLapse::shortestIntervalChanged(int seconds)
{
    m_shortestInterval = seconds;
    showShortestInterval();
}

void CTimeLapse::showShortestInterval()
{
    m_ui->m_lblShortestInterval->setVisible(m_shortestInterval > 0);
    m_ui->m_lblShortestInterval->setText(tr("CC_TLS_Shortest_Interval").arg(m_shortestInterval));
}

void CTimeLapse::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    m_ui->retranslateUi(this);
    showOutcomes();
    showShortestInterval();
    // The page and buttons follow the series: a running series keeps its running page.
    const std::shared_ptr<CCntTimeLapse> c = m_controller.lock();
    switchView(c && c->working());
    // The form's texts replaced the controller's numbers and times: it sends them again.
    if (c)
        c->updateUI();
    setFixedSize(minimumSize());
    resize(0, 0);
}
