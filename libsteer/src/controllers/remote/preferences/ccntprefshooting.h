#pragma once
// The controller behind the shooting page of the preferences dialog: flash pause, the three
// focus step sizes, the custom exposure time, the quality of fast previews, shooting
// through live view and switching live view off after shooting.

#include "controllers/ccontroller.h"

class CCntPrefShootingPrivate;

class CCntPrefShooting : public CController
{
public:
    // Of a fixed type, so that a number that names no value, which the functions taking it
    // refuse, is still a valid one: without a fixed type, a number past the values
    // is undefined behaviour before any check can see it.
    enum ControlType : int
    {
        ctFlashPause = 0,
        ctHugeStepSize = 1,
        ctBigStepSize = 2,
        ctMediumStepSize = 3,
        ctCustomExposure = 4,
        ctPreviewQuality = 5,
        ctUseLvForShooting = 6,
        ctDisableLvAfterShooting = 7,
    };

    CCntPrefShooting();

    // Whether live view goes off once a stack or a time-lapse has shot, as stored by this page.
    static bool liveViewOffAfterShooting();

    void updateUI();
    void onAccept();
    void resetSettings();
    void setCurrentItem(ControlType type, int id);
    void numberChanged(ControlType type, int value);

    CSignal<ControlType, CString, int>& signalAddCBItem();
    CSignal<ControlType>& signalClearCB();
    CSignal<ControlType, int>& signalSetCurrentItem();
    CSignal<ControlType, int>& signalSetNumber();

private:
    CCntPrefShootingPrivate& p() const;
};
