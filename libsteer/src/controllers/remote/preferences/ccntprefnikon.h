#pragma once
// The controller behind the Nikon page of the preferences dialog: the lens-drive step size,
// the safe step size and the switch that turns the safe step size on.

#include "controllers/ccontroller.h"

class CCntPrefNikonPrivate;

class CCntPrefNikon : public CController
{
public:
    enum ControlType
    {
        ctStepSizeNikon = 0,
        ctEnSafeStepSizeNikon = 1,
        ctSafeStepSizeNikon = 2,
    };

    CCntPrefNikon();

    void updateUI();
    void onAccept();
    void resetSettings();
    void setCurrentItem(ControlType type, int id);
    void setStepSize(int steps);
    void setMaxStep(int steps);

    CSignal<ControlType, int>& signalSetNumber();
    CSignal<ControlType, CString, int>& signalAddCBItem();
    CSignal<ControlType>& signalClearCB();
    CSignal<ControlType, int>& signalSetCurrentItem();

private:
    CCntPrefNikonPrivate& p() const;
};
