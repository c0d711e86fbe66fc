#pragma once
// The controller behind the Canon page of the preferences dialog: the lens-drive step size,
// the pauses after a focus step, after autofocus and for mirror lock-up, and whether the
// camera's screen stays on during live view.

#include "controllers/ccontroller.h"

class CCntPrefCanonPrivate;

class CCntPrefCanon : public CController
{
public:
    enum ControlType
    {
        ctStepSize = 0,
        ctFocusStepPause = 1,
        ctAutoFocusPause = 2,
        ctMirrorLockUpPause = 3,
        ctLvKeepLCDOn = 4,
    };

    CCntPrefCanon();

    void updateUI();
    void onAccept();
    void resetSettings();
    void setCurrentItem(ControlType type, int id);

    CSignal<ControlType, CString, int>& signalAddCBItem();
    CSignal<ControlType>& signalClearCB();
    CSignal<ControlType, int>& signalSetCurrentItem();

private:
    CCntPrefCanonPrivate& p() const;
};
