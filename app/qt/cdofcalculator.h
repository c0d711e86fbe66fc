#pragma once
// The depth-of-field step calculator: a modal dialog in which the user sees and changes the
// aperture, the lens focal length and the correction factor, and reads the number of focus
// steps between two shots that the calculator controller computes from them.

#include "callback/callback.h"
#include "cdialog.h"

#include <memory>

class CCntDofCalculator;
class Ui_CDOFCalculator;

class CDOFCalculator : public CModalDialog
{
public:
    CDOFCalculator(QWidget* parent, const std::shared_ptr<CCntDofCalculator>& controller);
    ~CDOFCalculator() override;

    void setApertureDOFCalcEngine(double value);
    void setCorrFactorDOFCalcEngine(double value);
    void setFocalLenDOFCalcEngine(double value);
    void reReadFocalLenDOFCalcEngine();

    void setStepSize(double value);
    void setAperture(double value);
    void setFocalLen(double value);

    // The step size as the result row shows it: one decimal, rounded down by a twentieth,
    // never below 0.0; "[?]" for 0.
    static QString stepText(double value);
    // The online help's page on the correction factor, in the help language.
    static QString helpUrl();

    Ui_CDOFCalculator* form() const { return m_ui; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void showHelpLink();

    Ui_CDOFCalculator* m_ui;
    std::weak_ptr<CCntDofCalculator> m_controller;
    CSlot m_slotStepSize;
    CSlot m_slotFocalLen;
    CSlot m_slotAperture;
};
