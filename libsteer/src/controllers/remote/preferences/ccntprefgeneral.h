#pragma once
// The controller behind the general page of the preferences dialog: the interface language,
// the live-view display (pauses, mode, rotation, flips, background, grid, averaging,
// brightness boost), focus detection with its highlight colour, live view at start-up, the
// image orientation and the histogram overlay's transparency.

#include "controllers/ccontroller.h"

class CCntPrefGeneralPrivate;

class CCntPrefGeneral : public CController
{
public:
    enum ControlType
    {
        ctHistoTransparency = 0,
        ctLanguage = 1,
        ctPreviewPause = 2,
        ctReviewTime = 3,
        ctLiveViewDisplay = 4,
        ctLiveViewRotation = 5,
        ctFlipHorizontally = 6,
        ctFlipVertically = 7,
        ctBackColor = 8,
        ctDFSensitivity = 9,
        ctDFColor = 10,
        ctGrid = 11,
        ctLiveViewAveraging = 12,
        ctStartLvOnStartup = 13,
        ctOrientation = 14,
        ctLvBrightnessBoost = 15,
    };

    CCntPrefGeneral();

    void updateUI();
    void onAccept();
    void resetSettings();
    void setCurrentItem(ControlType type, int id);
    // False, with the nearest allowed value shown, for a transparency outside 0..100.
    bool setCurrentNumericValue(ControlType type, int value);
    // Switches the suppressible questions of the application back on, at once.
    void showAllPrompts();

    CSignal<ControlType>& signalClearCB();
    CSignal<ControlType, CString, int>& signalAddCBItem();
    CSignal<ControlType, int>& signalSetCurrentItem();
    CSignal<ControlType, int>& signalNumericValueChanged();

private:
    CCntPrefGeneralPrivate& p() const;
};
