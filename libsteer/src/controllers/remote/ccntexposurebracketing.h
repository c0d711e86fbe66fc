#pragma once
// The controller behind the exposure-bracketing tool: the number of shots, the EV step and
// the bracketing mode as three selectors, the manual-table and information buttons, and a
// warning when two shots of the plan would get the same exposure. The plan itself is the
// current device's bracketing data; this controller passes the user's choices to it and
// refreshes its views whenever the data reports a change.

#include "controllers/ccontroller.h"

class CCntExposureBracketingPrivate;

class CCntExposureBracketing : public CController
{
public:
    enum ControlType
    {
        ctNumShots = 0,
        ctStepSize = 1,
        ctManualMode = 2,
        ctInfo = 3,
        ctBracketingMode = 4,
    };

    CCntExposureBracketing();
    ~CCntExposureBracketing() override;

    // By item id of the number-of-shots selector (0 to 19: no bracketing, 2, 3, ... 20 shots).
    void setNumShots(int itemId);
    // By item id (ordinal) of the step selector.
    void setStepSize(int ordinal);
    // 0 smart, 1 time first, 2 ISO first.
    void setBracketingMode(int mode);
    // Whether the camera's present settings allow bracketing; false without bracketing data.
    bool isEbAvailable() const;
    // The plan as HTML; empty without bracketing data.
    CString bracketingInfo() const;
    void sendCurrentState();
    // Rebuilds every control state and refills the selectors (on binding and after a
    // language change).
    void updateUI();

    CSignal<ControlType, CString, int>& signalAddCBItem();
    CSignal<ControlType>& signalClearCB();
    CSignal<ControlType, int>& signalSetCurrentItem();
    // True while the plan cannot give every shot an exposure of its own.
    CSignal<bool>& signalRequestedDynamicRangeCannotBeCovered();

    static void registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);

    // The shot count of each item id of the number-of-shots selector.
    static const int kNumberOfShots[20];

private:
    CCntExposureBracketingPrivate& p() const;
};
