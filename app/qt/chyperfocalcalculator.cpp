#include "qt/chyperfocalcalculator.h"

#include "ui_chyperfocalcalculator.h"

#include "controllers/remote/ccontrollersremote.h"
#include "qt/tools/toolcombos.h"
#include "qt/tools/toolresources.h"
#include "qt/tools/tooltext.h"

#include <QEvent>
#include <QSignalBlocker>

namespace {

// The controller's result texts in bold; the text itself is never read as markup.
QString boldText(const CString& text)
{
    return QStringLiteral("<b>%1</b>").arg(qtText(text).toHtmlEscaped());
}

} // namespace

CHyperFocalCalculator::CHyperFocalCalculator(QWidget* parent)
    : CDialog(parent)
    , m_ui(new Ui_CHyperFocalCalculator)
{
    initToolPanelResources();
    m_ui->setupUi(this);
    m_ui->retranslateUi(this);
    m_ui->m_lblDofResult->clear();
    m_ui->m_lblHFResult->clear();
    adjustSize();
}

CHyperFocalCalculator::~CHyperFocalCalculator()
{
    // A shown window hides in QDialog's destructor, after this one has run: an editable box
    // that loses the focus then reports its text, which must not reach this object any more.
    for (QComboBox* box : findChildren<QComboBox*>())
        disconnect(box, nullptr, this, nullptr);
    delete m_ui;
}

void CHyperFocalCalculator::setControllers(const std::shared_ptr<CControllersRemote>& controllers)
{
    if (!controllers)
        return;
    m_controller = controllers->hfCalc();
    if (const std::shared_ptr<CCntHyperFocalCalc> c = m_controller.lock()) {
        m_slotDistance = c->signal_distanceChanged().connect(this, &CHyperFocalCalculator::setDistanceToSubject);
        m_slotAperture = c->signal_apertureChanged().connect(this, &CHyperFocalCalculator::setAperture);
        m_slotFocalLen = c->signal_focalLenChanged().connect(this, &CHyperFocalCalculator::setFocalLen);
        m_slotDof = c->signal_DOFChanged().connect(this, &CHyperFocalCalculator::setDOF);
        m_slotDofForHf = c->signal_DofForHfDistanceChanged().connect(this, &CHyperFocalCalculator::setDofForHfDistance);
        m_slotHfDistance = c->signal_HFDistanceChanged().connect(this, &CHyperFocalCalculator::setHFDistance);
        m_slotEnable = c->signal_enableControls().connect(this, &CHyperFocalCalculator::enableControls);
        m_slotAddItem = c->signal_addCBItem().connect(this, &CHyperFocalCalculator::needAddInCB);
        m_slotClear = c->signal_clearCB().connect(this, &CHyperFocalCalculator::needClearCB);
        m_slotSetCurrent = c->signal_setCurrentItem().connect(this, &CHyperFocalCalculator::needSetCurrentItemInCB);
        c->beginWork();
        setFocalLen(c->focalLen());
        setAperture(c->aperture());
        setDistanceToSubject(c->convertToCurrentUnits(c->distance()));
    }
    connect(m_ui->m_sbFocalLen, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &CHyperFocalCalculator::focalLenChanged);
    connect(m_ui->m_sbDistanceToSubject, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &CHyperFocalCalculator::distanceToSubjectChanged);
    connect(m_ui->m_cbCoC, qOverload<int>(&QComboBox::activated), this, &CHyperFocalCalculator::comboBoxItemChanged);
    connect(m_ui->m_cbDistanceUnits, qOverload<int>(&QComboBox::activated), this,
            &CHyperFocalCalculator::comboBoxItemChanged);
    connect(m_ui->m_cbAperture, qOverload<int>(&QComboBox::activated), this,
            &CHyperFocalCalculator::comboBoxItemChanged);
    connect(m_ui->m_cbAperture, &QComboBox::editTextChanged, this, &CHyperFocalCalculator::apertureValueEdited);
    connect(m_ui->m_btnUpdateFl, &QToolButton::clicked, this, &CHyperFocalCalculator::updateFocalLen);
}

// Values from the controller are written with the widget's signals blocked: a box that
// rounds to its decimals would otherwise send back a value the controller never had, and
// a distance shown in feet would drift on every unit change (5 m shown as 16.4 ft coming
// back as 4.99872 m).
void CHyperFocalCalculator::setDistanceToSubject(double value)
{
    const QSignalBlocker blocker(m_ui->m_sbDistanceToSubject);
    m_ui->m_sbDistanceToSubject->setValue(value);
}

void CHyperFocalCalculator::setAperture(double value)
{
    const QSignalBlocker blocker(m_ui->m_cbAperture);
    m_ui->m_cbAperture->setEditText(QStringLiteral("%1").arg(value, 0, 'f', 1));
}

void CHyperFocalCalculator::setFocalLen(double value)
{
    const QSignalBlocker blocker(m_ui->m_sbFocalLen);
    m_ui->m_sbFocalLen->setValue(value);
}

void CHyperFocalCalculator::setDOF(CString text)
{
    m_ui->m_lblDofResult->setText(boldText(text));
}

void CHyperFocalCalculator::setDofForHfDistance(CString text)
{
    m_ui->m_lblHfDof->setText(boldText(text));
}

void CHyperFocalCalculator::setHFDistance(CString text)
{
    m_ui->m_lblHFResult->setText(boldText(text));
    m_ui->m_lblHfSubjectDistance->setText(boldText(text));
}

void CHyperFocalCalculator::enableControls(bool on)
{
    m_ui->m_btnUpdateFl->setEnabled(on);
}

QComboBox* CHyperFocalCalculator::controlPtrFromControlType(CCntHyperFocalCalc::ControlType type) const
{
    switch (type) {
    case CCntHyperFocalCalc::ctCoC:
        return m_ui->m_cbCoC;
    case CCntHyperFocalCalc::ctDistanceUnit:
        return m_ui->m_cbDistanceUnits;
    case CCntHyperFocalCalc::ctAperture:
        return m_ui->m_cbAperture;
    }
    return nullptr;
}

// Filling a combo sends nothing: the editable aperture box would otherwise take its first
// item's text as a typed aperture and hand it to the controller. It keeps showing the
// aperture it showed.
void CHyperFocalCalculator::needAddInCB(CCntHyperFocalCalc::ControlType type, CString text, int id)
{
    QComboBox* box = controlPtrFromControlType(type);
    if (!box)
        return;
    const QSignalBlocker blocker(box);
    const QString shown = box->currentText();
    comboAppend(box, text, id);
    if (box->isEditable())
        box->setEditText(shown);
}

void CHyperFocalCalculator::needClearCB(CCntHyperFocalCalc::ControlType type)
{
    QComboBox* box = controlPtrFromControlType(type);
    if (!box)
        return;
    const QSignalBlocker blocker(box);
    const QString shown = box->currentText();
    comboClear(box);
    if (box->isEditable())
        box->setEditText(shown);
}

void CHyperFocalCalculator::needSetCurrentItemInCB(CCntHyperFocalCalc::ControlType type, int id)
{
    QComboBox* box = controlPtrFromControlType(type);
    if (!box)
        return;
    const QSignalBlocker blocker(box);
    // With duplicate ids the last match stays current.
    for (int row = 0; row < box->count(); ++row)
        if (box->itemData(row, Qt::UserRole).toInt() == id)
            box->setCurrentIndex(row);
}

void CHyperFocalCalculator::focalLenChanged(double value)
{
    if (const std::shared_ptr<CCntHyperFocalCalc> c = m_controller.lock())
        c->setFocalLen(value);
}

void CHyperFocalCalculator::distanceToSubjectChanged(double value)
{
    if (const std::shared_ptr<CCntHyperFocalCalc> c = m_controller.lock())
        c->setDistance(value);
}

void CHyperFocalCalculator::comboBoxItemChanged(int index)
{
    const std::shared_ptr<CCntHyperFocalCalc> c = m_controller.lock();
    auto* box = qobject_cast<QComboBox*>(sender());
    if (!c || !box || index < 0)
        return;
    const int id = box->itemData(index, Qt::UserRole).toInt();
    if (box == m_ui->m_cbCoC)
        c->setCoC(id);
    else if (box == m_ui->m_cbDistanceUnits)
        c->setDistanceUnit(CCntHyperFocalCalc::DistanceUnit(id));
    else if (box == m_ui->m_cbAperture)
        c->setAperture(box->itemText(index).toDouble());
}

void CHyperFocalCalculator::apertureValueEdited(const QString& text)
{
    const std::shared_ptr<CCntHyperFocalCalc> c = m_controller.lock();
    if (!c || text.isEmpty())
        return;
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (ok)
        c->setAperture(value);
}

void CHyperFocalCalculator::updateFocalLen()
{
    if (const std::shared_ptr<CCntHyperFocalCalc> c = m_controller.lock())
        c->getCurrentFocalLen();
}

void CHyperFocalCalculator::showEvent(QShowEvent* event)
{
    CDialog::showEvent(event);
    if (const std::shared_ptr<CCntHyperFocalCalc> c = m_controller.lock()) {
        c->setCoreUpdatesEnabled(true);
        c->updateUi();
        c->getCurrentFocalLenIfNeeded();
    }
}

void CHyperFocalCalculator::changeEvent(QEvent* event)
{
    CDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        m_ui->retranslateUi(this);
}
