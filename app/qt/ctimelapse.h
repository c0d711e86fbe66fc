#pragma once
// The time-lapse window: the set-up page (interval, number of shots, delay, the two
// bracketing switches and the totals) and the running page (time to the next shot, shots
// taken, time left, progress, failed and stopped steps), bound to the time-lapse
// controller, which owns every value, all timing and every text shown.

#include "callback/callback.h"
#include "cdialog.h"
#include "text/cstring.h"

#include <cstdint>
#include <memory>

class CCntTimeLapse;
class CControllersRemote;
class Ui_CTimeLapse;

class CTimeLapse : public CModalDialog
{
public:
    explicit CTimeLapse(QWidget* parent);
    ~CTimeLapse() override;

    void setControllers(const std::shared_ptr<CControllersRemote>& controllers);

    // The form's handlers.
    void onStartShooting();
    void onStopShooting();
    void onPreview();
    void close();
    void delayChanged(int seconds);
    void intervalChanged(int seconds);
    void numberOfShotsChanged(int steps);
    void enableFocusBracketing(bool on);
    void enableExposureBracketing(bool on);

    // The controller's signals.
    void switchView(bool running);
    void updateTimeToNextShot(CString text);
    void updateTotalTime(CString text);
    void updateRemainingTime(const CString& text);
    void onControlsStateChanged();
    void updateProgress(int percent);
    void numShotsLeftChanged(CString text);
    void numEbShotsChanged(int n);
    void numFbShotsChanged(int n);
    void totalNumShotsChanged(int64_t n);
    void stepOutcomesChanged(int failed, int stopped);
    void shortestIntervalChanged(int seconds);

    // Controller units: milliseconds and steps; values that cannot be shown are ignored.
    void setInterval(int ms);
    void setDelay(int ms);
    void setNumberOfShots(int steps);

    Ui_CTimeLapse* form() const { return m_ui; }

    // Escape and the window's close control end the series too: the controller is told
    // before the dialog closes, so no series runs on behind a hidden window.
    void reject() override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void showOutcomes();
    // The shortest interval the steps allow, shown while it is longer than the chosen one.
    void showShortestInterval();

    std::weak_ptr<CCntTimeLapse> m_controller;
    Ui_CTimeLapse* m_ui;
    CSlotHolder m_slots;
    int m_failedSteps = 0;
    int m_stoppedSteps = 0;
    int m_shortestInterval = 0;
};
