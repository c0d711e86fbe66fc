#include "qt/tools/cadvancedsettings.h"

#include "qt/tools/toolcombos.h"
#include "ui_cadvancedsettings.h"

#include "controllers/remote/ccontrollersremote.h"
#include "core/logger.h"
#include "core/assertfunction.h"

#include <QEvent>

namespace {
const char* const kSource = "qt/tools/cadvancedsettings";
}

CAdvancedSettings::CAdvancedSettings(QWidget* parent)
    : QWidget(parent)
    , m_ui(new Ui_CAdvancedSettings)
{
    m_ui->setupUi(this);
    QComboBox* const boxes[] = {m_ui->m_cbColorTemp, m_ui->m_cbFlashComp, m_ui->m_cbFlashMode, m_ui->m_cbWhiteBalance};
    for (QComboBox* box : boxes) {
        box->setEnabled(false);
        connect(box, qOverload<int>(&QComboBox::currentIndexChanged), this, &CAdvancedSettings::propertyChanged);
    }
}

CAdvancedSettings::~CAdvancedSettings()
{
    delete m_ui;
}

void CAdvancedSettings::setControllers(const std::shared_ptr<CControllersRemote>& controllers)
{
    if (!controllers)
        return;
    m_controller = controllers->advancedSettings();
    if (const std::shared_ptr<CCntAdvancedSettings> c = m_controller.lock()) {
        m_slotAddItem = c->signalAddCBItem().connect(this, &CAdvancedSettings::addCBItem);
        m_slotClear = c->signalClearCB().connect(this, &CAdvancedSettings::clearCB);
        m_slotSetCurrent = c->signalSetCurrentItem().connect(this, &CAdvancedSettings::setCurrentItem);
        m_slotControlState = c->signalControlStateChanged().connect(this, &CAdvancedSettings::controlStateChanged);
    }
    controlStateChanged();
}

QComboBox* CAdvancedSettings::controlByType(CCntAdvancedSettings::ControlType type) const
{
    switch (type) {
    case CCntAdvancedSettings::ctWbColorTemp:
        return m_ui->m_cbColorTemp;
    case CCntAdvancedSettings::ctFlashCompensation:
        return m_ui->m_cbFlashComp;
    case CCntAdvancedSettings::ctFlashMode:
        return m_ui->m_cbFlashMode;
    case CCntAdvancedSettings::ctWhiteBalance:
        return m_ui->m_cbWhiteBalance;
    case CCntAdvancedSettings::ctLvExposureSimulation:
        return nullptr;
    default:
        triggerAssertion("false", QR_ASSERT_FUNCTION,
                         kSource, __LINE__);
        return nullptr;
    }
}

int CAdvancedSettings::findItemById(QComboBox* combo, int id)
{
    return comboRowOfId(combo, id);
}

void CAdvancedSettings::addCBItem(CCntAdvancedSettings::ControlType type, CString text, int id)
{
    comboAppend(controlByType(type), text, id);
}

void CAdvancedSettings::clearCB(CCntAdvancedSettings::ControlType type)
{
    comboClear(controlByType(type));
}

void CAdvancedSettings::setCurrentItem(CCntAdvancedSettings::ControlType type, int id)
{
    comboSelectId(controlByType(type), id);
}

void CAdvancedSettings::controlStateChanged()
{
    const std::shared_ptr<CCntAdvancedSettings> c = m_controller.lock();
    if (!c)
        return;
    m_ui->m_cbColorTemp->setEnabled(c->controlState(CCntAdvancedSettings::ctWbColorTemp).enabled);
    m_ui->m_cbFlashComp->setEnabled(c->controlState(CCntAdvancedSettings::ctFlashCompensation).enabled);
    m_ui->m_cbFlashMode->setEnabled(c->controlState(CCntAdvancedSettings::ctFlashMode).enabled);
    m_ui->m_cbWhiteBalance->setEnabled(c->controlState(CCntAdvancedSettings::ctWhiteBalance).enabled);
}

void CAdvancedSettings::propertyChanged(int index)
{
    if (index == -1)
        return;
    auto* box = qobject_cast<QComboBox*>(sender());
    if (!box)
        return;
    CCntAdvancedSettings::ControlType control;
    if (box == m_ui->m_cbFlashMode)
        control = CCntAdvancedSettings::ctFlashMode;
    else if (box == m_ui->m_cbFlashComp)
        control = CCntAdvancedSettings::ctFlashCompensation;
    else if (box == m_ui->m_cbWhiteBalance)
        control = CCntAdvancedSettings::ctWhiteBalance;
    else if (box == m_ui->m_cbColorTemp)
        control = CCntAdvancedSettings::ctWbColorTemp;
    else {
        triggerAssertion_u("Unknown control type", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    if (const std::shared_ptr<CCntAdvancedSettings> c = m_controller.lock())
        c->setCameraProperty(control, comboIdAt(box, index));
}

void CAdvancedSettings::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    m_ui->retranslateUi(this);
    setWindowTitle(tr("CC_AdvancedSettings_Title"));
    if (const std::shared_ptr<CCntAdvancedSettings> c = m_controller.lock())
        c->updateUI();
}
