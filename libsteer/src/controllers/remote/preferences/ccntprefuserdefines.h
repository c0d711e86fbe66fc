#pragma once
// The controller that edits which action each touch gesture triggers: a tap and a long tap
// on the main window, and a tap, a three-finger tap and a long tap on the live view.

#include "controllers/ccontroller.h"

class CCntPrefUserDefinesPrivate;

class CCntPrefUserDefines : public CController
{
public:
    enum ControlType
    {
        ctYtTap = 0,
        ctYtLongTap = 1,
        ctLiveViewTap = 2,
        ctLiveViewTap3Fingers = 3,
        ctLiveViewLongTap = 4,
    };

    CCntPrefUserDefines();

    void updateUI();
    void onAccept();
    void resetSettings();
    void setCurrentItem(ControlType type, int action);

    CSignal<ControlType, CString, int>& signalAddCBItem();
    CSignal<ControlType>& signalClearCB();
    CSignal<ControlType, int>& signalSetCurrentItem();

private:
    CCntPrefUserDefinesPrivate& p() const;
};
