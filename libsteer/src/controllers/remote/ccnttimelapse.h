#pragma once
// The controller behind the time-lapse window: a series of steps at a fixed interval after a
// start delay, each step one camera program that takes a shot, an exposure bracket, a focus
// stack or a stack with a bracket at every position. It keeps the series' timing on a steady
// clock, counts the steps that finished, failed or were stopped, and publishes the estimates
// and the progress the window shows.

#include "controllers/ccontroller.h"

#include <cstdint>

class CCntTimeLapsePrivate;

class CCntTimeLapse : public CController
{
public:
    enum ControlType
    {
        ctEnableFocusBracketing = 0,
        ctEnableExposureBracketing = 1,
    };

    CCntTimeLapse();
    ~CCntTimeLapse() override;

    static void registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);

    void onShow();
    void close();
    // Seconds in; the getters answer in milliseconds.
    void setInterval(int seconds);
    int interval() const;
    void setDelay(int seconds);
    int delay() const;
    void setNumberOfShots(int steps);
    int numberOfShots() const;
    void setEnableFocusBracketing(bool on);
    void setEnableExposureBracketing(bool on);
    bool working() const;
    void startShooting();
    void stopShooting();
    void preview();
    void updateUI();
    // Steps of this series that failed and that were stopped before their end.
    int numFailedSteps() const;
    int numStoppedSteps() const;

    CSignal<>& signalCloseWindow();
    CSignal<int>& signalNumFBShotsChanged();
    CSignal<int>& signalNumEBShotsChanged();
    CSignal<int64_t>& signalTotalShotsChanged();
    CSignal<CString>& signalTotalTimeChanged();
    CSignal<CString>& signalTimeLeftChanged();
    CSignal<CString>& signalNumShotsLeftChanged();
    CSignal<bool>& signalSwitchView();
    CSignal<int>& signalProgressChanged();
    CSignal<CString>& signalTimeToNextShotChanged();
    // The failed and the stopped steps of the running series, whenever either changes.
    CSignal<int, int>& signalStepOutcomesChanged();
    // With the total time: the shortest interval in whole seconds when a step needs longer
    // than the chosen interval, 0 when the chosen interval holds.
    CSignal<int>& signalShortestIntervalChanged();

private:
    CCntTimeLapsePrivate& p() const;
};
