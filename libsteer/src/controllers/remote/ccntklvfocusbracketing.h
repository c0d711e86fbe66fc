#pragma once
// The controller behind the Kolvane tube: its on/off switch (the setting "KLV/Enabled" and
// control 0 for the main window's action), whether the tube's bracketing is usable with the
// current camera, and the camera program that shoots a focus stack through it: the lens
// brought to the start of the stack, then the whole stack as one burst of the camera.

#include "controllers/ccontroller.h"

class CCntKlvFocusBracketing : public CController
{
public:
    // The setting that keeps the switch.
    static constexpr const char* kEnabledKey = "KLV/Enabled";

    CCntKlvFocusBracketing();
    ~CCntKlvFocusBracketing() override;

    // Announces control 0 at once, on this thread.
    void updateUi();
    // Stores the switch and hands it to the rail registry: a Nikon camera that connects from
    // now on gets the tube as its focus device (a camera connected now keeps its devices).
    void setKlvBracketingEnabled(bool on);
    // True when the current camera's focusing device is the tube.
    bool klvBracketingActive() const;
    void shootStack();
};
