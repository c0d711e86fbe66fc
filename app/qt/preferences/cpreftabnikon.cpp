#include "qt/preferences/cpreftabnikon.h"

#include "qt/preferences/prefcombos.h"
#include "ui_cpreftabnikon.h"

#include "controllers/remote/ccontrollersremote.h"
#include "core/capplication.h"

#include <QEvent>

CPrefTabNikon::CPrefTabNikon(const std::shared_ptr<CControllersRemote>& controllers, QWidget* parent)
    : CPrefTabBase(controllers, parent)
    , m_ui(new Ui_CPrefTabNikon)
{
    m_ui->setupUi(this);
    m_ui->retranslateUi(this);
    if (const std::shared_ptr<CCntPrefNikon> c = controller()) {
        m_slotSetNumber = c->signalSetNumber().connect(this, &CPrefTabNikon::setNumber);
        m_slotAddItem = c->signalAddCBItem().connect(this, &CPrefTabNikon::needAddInCB);
        m_slotClear = c->signalClearCB().connect(this, &CPrefTabNikon::needClearCB);
        m_slotSetCurrent = c->signalSetCurrentItem().connect(this, &CPrefTabNikon::needSetCurrentItemInCB);
    }
    connect(m_ui->m_sbStepSize, qOverload<int>(&QSpinBox::valueChanged), this, &CPrefTabNikon::stepSizeChanged);
    connect(m_ui->m_sbMaxNumberOfSteps, qOverload<int>(&QSpinBox::valueChanged), this, &CPrefTabNikon::maxStepChanged);
    connect(m_ui->m_cbEnableMAxStepLimitation, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &CPrefTabNikon::currentItemChanged);
}

CPrefTabNikon::~CPrefTabNikon()
{
    delete m_ui;
}

std::shared_ptr<CCntPrefNikon> CPrefTabNikon::controller() const
{
    const std::shared_ptr<CControllersRemote> set = m_controllers.lock();
    return set ? set->prefNikon() : nullptr;
}

QComboBox* CPrefTabNikon::controlPtrFromControlType(CCntPrefNikon::ControlType id) const
{
    return id == CCntPrefNikon::ctEnSafeStepSizeNikon ? m_ui->m_cbEnableMAxStepLimitation : nullptr;
}

void CPrefTabNikon::fillUI()
{
    if (const std::shared_ptr<CCntPrefNikon> c = controller())
        c->updateUI();
}

void CPrefTabNikon::onAccept()
{
    if (const std::shared_ptr<CCntPrefNikon> c = controller())
        c->onAccept();
}

void CPrefTabNikon::resetSettings()
{
    if (const std::shared_ptr<CCntPrefNikon> c = controller())
        c->resetSettings();
}

void CPrefTabNikon::setNumber(CCntPrefNikon::ControlType id, int value)
{
    if (id == CCntPrefNikon::ctStepSizeNikon)
        m_ui->m_sbStepSize->setValue(value);
    else if (id == CCntPrefNikon::ctSafeStepSizeNikon)
        m_ui->m_sbMaxNumberOfSteps->setValue(value);
}

void CPrefTabNikon::needAddInCB(CCntPrefNikon::ControlType id, CString text, int itemId)
{
    prefcombos::append(controlPtrFromControlType(id), text, itemId);
}

void CPrefTabNikon::needClearCB(CCntPrefNikon::ControlType id)
{
    if (QComboBox* box = controlPtrFromControlType(id))
        box->clear();
}

void CPrefTabNikon::needSetCurrentItemInCB(CCntPrefNikon::ControlType id, int itemId)
{
    if (prefcombos::selectId(controlPtrFromControlType(id), itemId))
        m_ui->m_sbMaxNumberOfSteps->setEnabled(itemId != 0);
}

void CPrefTabNikon::stepSizeChanged(int value)
{
    if (const std::shared_ptr<CCntPrefNikon> c = controller())
        c->setStepSize(value);
}

void CPrefTabNikon::maxStepChanged(int value)
{
    if (const std::shared_ptr<CCntPrefNikon> c = controller())
        c->setMaxStep(value);
}

void CPrefTabNikon::currentItemChanged(int index)
{
    auto* box = qobject_cast<QComboBox*>(sender());
    if (!box || box != m_ui->m_cbEnableMAxStepLimitation)
        return;
    const int itemId = prefcombos::idAt(box, index);
    m_ui->m_sbMaxNumberOfSteps->setEnabled(itemId != 0);
    if (const std::shared_ptr<CCntPrefNikon> c = controller())
        c->setCurrentItem(CCntPrefNikon::ctEnSafeStepSizeNikon, itemId);
}

void CPrefTabNikon::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    m_ui->retranslateUi(this);
    // The yes/no texts follow the new language; the choice and the numbers stay.
    QComboBox* box = m_ui->m_cbEnableMAxStepLimitation;
    const char* const keys[] = {"text_no", "text_yes"};
    for (int row = 0; row < box->count(); ++row) {
        const int id = prefcombos::idAt(box, row);
        if (id == 0 || id == 1)
            box->setItemText(row, prefcombos::fromUtf8(CApplication::translate(keys[id])));
    }
}
