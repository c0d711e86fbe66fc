#pragma once
// The hyperfocal-distance calculator window: the user enters an aperture, a focal length, a
// circle of confusion and a subject distance with its unit, and reads the hyperfocal
// distance, the depth of field when focused there and the depth of field at the subject
// distance. The calculator controller does the optics and keeps the values; this window
// shows what it sends and forwards every input.

#include "callback/callback.h"
#include "cdialog.h"
#include "controllers/remote/ccnthyperfocalcalc.h"
#include "text/cstring.h"

#include <memory>

class CControllersRemote;
class QComboBox;
class Ui_CHyperFocalCalculator;

class CHyperFocalCalculator : public CDialog
{
public:
    explicit CHyperFocalCalculator(QWidget* parent);
    ~CHyperFocalCalculator() override;

    void setControllers(const std::shared_ptr<CControllersRemote>& controllers);

    // What the controller sends.
    void setDistanceToSubject(double value);
    void setAperture(double value);
    void setFocalLen(double value);
    void setDOF(CString text);
    void setDofForHfDistance(CString text);
    void setHFDistance(CString text);
    void enableControls(bool on);
    void needAddInCB(CCntHyperFocalCalc::ControlType type, CString text, int id);
    void needClearCB(CCntHyperFocalCalc::ControlType type);
    void needSetCurrentItemInCB(CCntHyperFocalCalc::ControlType type, int id);

    // What the user does.
    void focalLenChanged(double value);
    void distanceToSubjectChanged(double value);
    void comboBoxItemChanged(int index);
    void apertureValueEdited(const QString& text);
    void updateFocalLen();

    QComboBox* controlPtrFromControlType(CCntHyperFocalCalc::ControlType type) const;
    Ui_CHyperFocalCalculator* form() const { return m_ui; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    Ui_CHyperFocalCalculator* m_ui;
    std::weak_ptr<CCntHyperFocalCalc> m_controller;
    CSlot m_slotDistance;
    CSlot m_slotAperture;
    CSlot m_slotFocalLen;
    CSlot m_slotDof;
    CSlot m_slotDofForHf;
    CSlot m_slotHfDistance;
    CSlot m_slotEnable;
    CSlot m_slotAddItem;
    CSlot m_slotClear;
    CSlot m_slotSetCurrent;
};
