#pragma once
// The private part of CCntKlvFocusBracketing: its whole state is control 0 (enabled always,
// pushed = the switch).

#include "controllers/ccontroller.h"

class CCntKlvFocusBracketingPrivate : public CControllerPrivate
{
public:
    CCntKlvFocusBracketingPrivate();
    ~CCntKlvFocusBracketingPrivate() override;

    // The stored switch reaches the rail registry when the controller starts and whenever
    // the camera core reports its start, not only when a view changes it.
    void init() override;
    void camSkeletonInited(int error) override;

    void updateUi();
    void setKlvBracketingEnabled(bool on);
    bool klvBracketingActive() const;
    void shootStack();

private:
    bool switchedOn() const;
    void applySwitchToRegistry(bool on) const;
};
