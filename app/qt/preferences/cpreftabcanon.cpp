#include "qt/preferences/cpreftabcanon.h"

#include "qt/preferences/prefcombos.h"
#include "ui_cpreftabcanon.h"

#include "controllers/remote/ccontrollersremote.h"

#include <QEvent>

CPrefTabCanon::CPrefTabCanon(const std::shared_ptr<CControllersRemote>& controllers, QWidget* parent)
    : CPrefTabBase(controllers, parent)
    , m_ui(new Ui_CPrefTabCanon)
{
    m_ui->setupUi(this);
    m_ui->m_cbMLU->hide();
    m_ui->label_4->hide();
    if (const std::shared_ptr<CCntPrefCanon> c = controller()) {
        m_slotAddItem = c->signalAddCBItem().connect(this, &CPrefTabCanon::needAddInCB);
        m_slotClear = c->signalClearCB().connect(this, &CPrefTabCanon::needClearCB);
        m_slotSetCurrent = c->signalSetCurrentItem().connect(this, &CPrefTabCanon::needSetCurrentItemInCB);
        c->updateUI();
    }
    // Connected after the first fill, which therefore sends nothing back.
    for (QComboBox* box : std::initializer_list<QComboBox*>{m_ui->m_cbFocusStep, m_ui->m_cbPauseFocusStep, m_ui->m_cbPauseAF, m_ui->m_cbMLUDelay,
                           m_ui->m_cbKeepLcdOnDuringLv})
        connect(box, qOverload<int>(&QComboBox::currentIndexChanged), this, &CPrefTabCanon::currentItemChanged);
}

CPrefTabCanon::~CPrefTabCanon()
{
    delete m_ui;
}

std::shared_ptr<CCntPrefCanon> CPrefTabCanon::controller() const
{
    const std::shared_ptr<CControllersRemote> set = m_controllers.lock();
    return set ? set->prefCanon() : nullptr;
}

QComboBox* CPrefTabCanon::controlPtrFromControlType(CCntPrefCanon::ControlType id) const
{
    switch (id) {
    case CCntPrefCanon::ctStepSize:
        return m_ui->m_cbFocusStep;
    case CCntPrefCanon::ctFocusStepPause:
        return m_ui->m_cbPauseFocusStep;
    case CCntPrefCanon::ctAutoFocusPause:
        return m_ui->m_cbPauseAF;
    case CCntPrefCanon::ctMirrorLockUpPause:
        return m_ui->m_cbMLUDelay;
    case CCntPrefCanon::ctLvKeepLCDOn:
        return m_ui->m_cbKeepLcdOnDuringLv;
    default:
        return nullptr;
    }
}

void CPrefTabCanon::fillUI()
{
    if (const std::shared_ptr<CCntPrefCanon> c = controller())
        c->updateUI();
}

void CPrefTabCanon::onAccept()
{
    if (const std::shared_ptr<CCntPrefCanon> c = controller())
        c->onAccept();
}

void CPrefTabCanon::resetSettings()
{
    if (const std::shared_ptr<CCntPrefCanon> c = controller())
        c->resetSettings();
}

void CPrefTabCanon::needAddInCB(CCntPrefCanon::ControlType id, CString text, int itemId)
{
    prefcombos::append(controlPtrFromControlType(id), text, itemId);
}

void CPrefTabCanon::needClearCB(CCntPrefCanon::ControlType id)
{
    if (QComboBox* box = controlPtrFromControlType(id))
        box->clear();
}

void CPrefTabCanon::needSetCurrentItemInCB(CCntPrefCanon::ControlType id, int itemId)
{
    prefcombos::selectId(controlPtrFromControlType(id), itemId);
}

void CPrefTabCanon::currentItemChanged(int index)
{
    const std::shared_ptr<CCntPrefCanon> c = controller();
    auto* box = qobject_cast<QComboBox*>(sender());
    if (!c || !box)
        return;
    for (int id = CCntPrefCanon::ctStepSize; id <= CCntPrefCanon::ctLvKeepLCDOn; ++id) {
        if (controlPtrFromControlType(CCntPrefCanon::ControlType(id)) == box) {
            c->setCurrentItem(CCntPrefCanon::ControlType(id), prefcombos::idAt(box, index));
            return;
        }
    }
}

void CPrefTabCanon::retranslateUI()
{
    if (const std::shared_ptr<CCntPrefCanon> c = controller())
        c->updateUI();
}

void CPrefTabCanon::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    m_ui->retranslateUi(this);
    // The controller refills the boxes from the stored values; the choices not yet
    // accepted are put back.
    const prefcombos::KeptEdits kept({m_ui->m_cbFocusStep, m_ui->m_cbPauseFocusStep, m_ui->m_cbPauseAF,
                                      m_ui->m_cbMLUDelay, m_ui->m_cbKeepLcdOnDuringLv});
    retranslateUI();
    kept.restore();
}
