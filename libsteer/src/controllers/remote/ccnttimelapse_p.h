#pragma once
// The private part of CCntTimeLapse. Every entry point runs on the GUI thread: the window's
// calls, the core tick, the runner's hooks and the camera's, plan's and bracketing data's
// signals. The clock can be replaced, so that a series can be run on known times.

#include "controllers/ccontroller.h"
#include "controllers/remote/ccnttimelapse.h"

#include <chrono>
#include <functional>

class CCntTimeLapsePrivate : public CControllerPrivate
{
public:
    using C = CCntTimeLapse;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    CCntTimeLapsePrivate();
    ~CCntTimeLapsePrivate() override;

    void onUpdateCore(float ms) override;
    void sessionStarted() override;
    void sessionClosing() override;
    void programStarted() override;
    void programExecutionCompleted(std::shared_ptr<CCameraProgram> program) override;

    void setClock(Clock clock);

    void onShow();
    void close();
    void setInterval(int seconds);
    void setDelay(int seconds);
    void setNumberOfShots(int steps);
    void setEnableBracketing(C::ControlType control, bool on);
    void startShooting();
    void stopShooting();
    void preview();
    void updateUI();

    static CString formatTime(float ms);

    CSignal<> m_signalCloseWindow;
    CSignal<int> m_signalNumFBShotsChanged;
    CSignal<int> m_signalNumEBShotsChanged;
    CSignal<int64_t> m_signalTotalShotsChanged;
    CSignal<CString> m_signalTotalTimeChanged;
    CSignal<CString> m_signalTimeLeftChanged;
    CSignal<CString> m_signalNumShotsLeftChanged;
    CSignal<bool> m_signalSwitchView;
    CSignal<int> m_signalProgressChanged;
    CSignal<CString> m_signalTimeToNextShotChanged;
    CSignal<int, int> m_signalStepOutcomesChanged;
    CSignal<int> m_signalShortestIntervalChanged;

    bool m_shown = false;
    int m_interval = 1000;
    int m_numShots = 7;
    int m_delay = 0;
    int m_numFbShots = 1;
    int m_numEbShots = 1;
    float m_stepDuration = 0;
    bool m_working = false;
    bool m_stepRunning = false;
    std::chrono::steady_clock::time_point m_lastTick;
    // m_elapsed is read off the clock since m_waitFrom, never summed from ticks, so the
    // parts of milliseconds of every tick are not lost.
    float m_elapsed = 0;
    float m_waitTime = 0;
    std::chrono::steady_clock::time_point m_waitFrom;
    // The shorter of the last two ticks, the next tick's expected distance (one stalled tick
    // does not count): a step starts on the tick nearest its due time.
    float m_tickMs = 0;
    float m_previousTickMs = 0;
    int m_numStepsDone = 0;
    int m_numStepsFailed = 0;
    int m_numStepsStopped = 0;
    std::chrono::steady_clock::time_point m_stepStart;
    int m_numDownloaded = 0;

private:
    void checkFocusBracketing();
    void checkExposureBracketing();
    // n: the exposures of one step.
    int64_t exposuresPerStep() const;
    float stepDurationEstimate() const;
    float idleGap(float step) const;
    void queueTotalShots();
    void recomputeTotalTime();
    void recomputeTimeLeft();
    void recomputeExposuresDone();
    void runStep();
    // Runs the step when it is due at `now` (or nearer now than the next tick); false when
    // it is not due yet.
    bool runStepIfDue(std::chrono::steady_clock::time_point now);
    bool liveViewRunning() const;
    // Before the first step: live view on for shots taken through it, so that the first
    // step's shot comes as soon after its start as every later one (the first step waits
    // behind the start in the runner, and the steps after it keep their interval from it).
    void startLiveViewForTheSeries();
    // After the series: live view off again when it was off before the series or the user
    // wants it off after shooting.
    void restoreLiveViewAfterSeries();
    // Queues a program that starts or stops live view; false when none could be made.
    bool switchLiveView(bool on);
    bool pushed(C::ControlType control) const;

    Clock m_clock;
    // The step handed to the runner, and whether the series' stop ended it.
    std::weak_ptr<CCameraProgram> m_stepProgram;
    bool m_stepStopped = false;
    // Whether live view ran when the series started: the steps leave it running between
    // their shots, and the series' end puts it back.
    bool m_liveViewBeforeSeries = false;
    // The series queued a live-view start of its own, which its end undoes.
    bool m_liveViewStartQueued = false;
    // Pictures the running step has handed to the image saver.
    int m_stepImagesStored = 0;
    CSlot m_slotStoreImage;
    CSlot m_slotNumPhotos;
    CSlot m_slotPlanShots;
    CSlot m_slotPlanAutoDistance;
    CSlot m_slotDownloadComplete;
};
