#include "qt/preferences/cpreftabshooting.h"

#include "qt/preferences/prefcombos.h"
#include "qt/preferences/prefresources.h"
#include "ui_cpreftabshooting.h"

#include "controllers/remote/ccontrollersremote.h"
#include "core/logger.h"
#include "core/assertfunction.h"

#include <QEvent>

namespace {
const char* const kSource = "qt/preferences/cpreftabshooting";
}

CPrefTabShooting::CPrefTabShooting(const std::shared_ptr<CControllersRemote>& controllers, QWidget* parent)
    : CPrefTabBase(controllers, parent)
    , m_ui(new Ui_CPrefTabShooting)
{
    initPreferencesResources();
    m_ui->setupUi(this);
    // The small step is one step of the focus device: nothing to set.
    m_ui->m_lblSmallStep->hide();
    m_ui->m_sbSmallFocusStep->hide();
    m_ui->label_3->hide();
    for (QComboBox* box : std::initializer_list<QComboBox*>{m_ui->m_cbPreviewQuality, m_ui->m_cbDisableLV, m_ui->m_cbDisableLvAfterShooting})
        connect(box, qOverload<int>(&QComboBox::currentIndexChanged), this, &CPrefTabShooting::currentItemChanged);
    if (const std::shared_ptr<CCntPrefShooting> c = controller()) {
        m_slotSetNumber = c->signalSetNumber().connect(this, &CPrefTabShooting::setNumber);
        m_slotAddItem = c->signalAddCBItem().connect(this, &CPrefTabShooting::needAddInCB);
        m_slotClear = c->signalClearCB().connect(this, &CPrefTabShooting::needClearCB);
        m_slotSetCurrent = c->signalSetCurrentItem().connect(this, &CPrefTabShooting::needSetCurrentItemInCB);
        c->updateUI();
    }
}

CPrefTabShooting::~CPrefTabShooting()
{
    delete m_ui;
}

std::shared_ptr<CCntPrefShooting> CPrefTabShooting::controller() const
{
    const std::shared_ptr<CControllersRemote> set = m_controllers.lock();
    return set ? set->prefShooting() : nullptr;
}

QComboBox* CPrefTabShooting::controlPtrFromControlType(CCntPrefShooting::ControlType id) const
{
    switch (id) {
    case CCntPrefShooting::ctPreviewQuality:
        return m_ui->m_cbPreviewQuality;
    case CCntPrefShooting::ctUseLvForShooting:
        return m_ui->m_cbDisableLV;
    case CCntPrefShooting::ctDisableLvAfterShooting:
        return m_ui->m_cbDisableLvAfterShooting;
    default:
        return nullptr;
    }
}

void CPrefTabShooting::setNumber(CCntPrefShooting::ControlType id, int value)
{
    switch (id) {
    case CCntPrefShooting::ctFlashPause:
        m_ui->m_spFlashPause->setValue(value);
        break;
    case CCntPrefShooting::ctHugeStepSize:
        m_ui->m_sbHugeFocusStep->setValue(value);
        break;
    case CCntPrefShooting::ctBigStepSize:
        m_ui->m_sbBigFocusStep->setValue(value);
        break;
    case CCntPrefShooting::ctMediumStepSize:
        m_ui->m_sbMediumFocusStep->setValue(value);
        break;
    case CCntPrefShooting::ctCustomExposure:
        m_ui->m_spCustomExposure->setValue(value);
        break;
    default:
        triggerAssertion("false", QR_ASSERT_FUNCTION, kSource,
                         __LINE__);
        break;
    }
}

void CPrefTabShooting::needAddInCB(CCntPrefShooting::ControlType id, CString text, int itemId)
{
    prefcombos::append(controlPtrFromControlType(id), text, itemId);
}

void CPrefTabShooting::needClearCB(CCntPrefShooting::ControlType id)
{
    if (QComboBox* box = controlPtrFromControlType(id))
        box->clear();
}

void CPrefTabShooting::needSetCurrentItemInCB(CCntPrefShooting::ControlType id, int itemId)
{
    prefcombos::selectId(controlPtrFromControlType(id), itemId);
}

void CPrefTabShooting::currentItemChanged(int index)
{
    auto* box = qobject_cast<QComboBox*>(sender());
    if (!box)
        return;
    const int itemId = prefcombos::idAt(box, index);
    CCntPrefShooting::ControlType id;
    if (box == m_ui->m_cbPreviewQuality)
        id = CCntPrefShooting::ctPreviewQuality;
    else if (box == m_ui->m_cbDisableLV)
        id = CCntPrefShooting::ctUseLvForShooting;
    else if (box == m_ui->m_cbDisableLvAfterShooting)
        id = CCntPrefShooting::ctDisableLvAfterShooting;
    else
        return;
    if (const std::shared_ptr<CCntPrefShooting> c = controller())
        c->setCurrentItem(id, itemId);
}

void CPrefTabShooting::fillUI()
{
    if (const std::shared_ptr<CCntPrefShooting> c = controller())
        c->updateUI();
}

void CPrefTabShooting::onAccept()
{
    const std::shared_ptr<CCntPrefShooting> c = controller();
    if (!c)
        return;
    c->numberChanged(CCntPrefShooting::ctFlashPause, m_ui->m_spFlashPause->value());
    c->numberChanged(CCntPrefShooting::ctMediumStepSize, m_ui->m_sbMediumFocusStep->value());
    c->numberChanged(CCntPrefShooting::ctBigStepSize, m_ui->m_sbBigFocusStep->value());
    c->numberChanged(CCntPrefShooting::ctHugeStepSize, m_ui->m_sbHugeFocusStep->value());
    c->numberChanged(CCntPrefShooting::ctCustomExposure, m_ui->m_spCustomExposure->value());
    c->onAccept();
}

void CPrefTabShooting::resetSettings()
{
    if (const std::shared_ptr<CCntPrefShooting> c = controller())
        c->resetSettings();
}

void CPrefTabShooting::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    m_ui->retranslateUi(this);
    // The controller refills the boxes in the new language from the stored values; what the
    // user changed and did not accept yet is put back.
    const prefcombos::KeptEdits kept({m_ui->m_cbPreviewQuality, m_ui->m_cbDisableLV, m_ui->m_cbDisableLvAfterShooting},
                                     {m_ui->m_spFlashPause, m_ui->m_sbHugeFocusStep, m_ui->m_sbBigFocusStep,
                                      m_ui->m_sbMediumFocusStep, m_ui->m_spCustomExposure});
    if (const std::shared_ptr<CCntPrefShooting> c = controller())
        c->updateUI();
    kept.restore();
}
