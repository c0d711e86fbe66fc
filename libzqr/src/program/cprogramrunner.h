#pragma once
// Runs the camera programs of one camera from the core tick: one main program, one video
// recording beside it, the others queued first in, first out.

#include "callback/callback.h"
#include "program/ccameraprogram.h"
#include "thread/cmutex.h"

#include <memory>
#include <vector>

class CCamera;

class CProgramRunner
{
public:
    // The runner acts once this much tick time has accumulated.
    static constexpr float kQuantumMs = 50.0f;

    CProgramRunner();
    ~CProgramRunner();
    CProgramRunner(const CProgramRunner&) = delete;
    CProgramRunner& operator=(const CProgramRunner&) = delete;

    void setCamera(const std::shared_ptr<CCamera>& camera);
    std::shared_ptr<CCamera> camera();

    // False only when a second video-recording program is refused.
    bool runProgram(const std::shared_ptr<CCameraProgram>& program);
    // Acts once a quantum of tick time has accumulated, or earlier: on the tick on which
    // something the main program waits for has happened (wake()), or on which the time of
    // its pause is up or its focus drive is polled (CCameraProgram::msUntilNextStep).
    void onUpdate(float ms);
    // Asks the runner to act on the current tick: a request of its program completed or
    // an image arrived, and the program can go on without waiting for the next quantum.
    // Within a beat of the core tick another pass runs at once, so the program's next step
    // goes out in it rather than on the clock's next beat.
    void wake();

    bool isRunningProgram() const;
    std::shared_ptr<CCameraProgram> runningProgram();
    CCameraProgram::ProgramRole runningProgramRole();
    void pauseProgram();
    void resumeProgramExecution();
    void terminateProgram();
    void removeAllProgramsWithRole(CCameraProgram::ProgramRole role);
    void onProgramTerminated(const std::shared_ptr<CCameraProgram>& program);
    CMutex& mutexProgramsToRun() const { return m_mutexProgramsToRun; }

    CSignal<>& signalProgramFinished() { return m_signalProgramFinished; }

    CSignal<> signalProgramStarted;
    CSignal<std::shared_ptr<CCameraProgram>> signalProgramExecutionCompleted;
    CSignal<> signalProgramTerminated;

private:
    void startNextQueued();

    std::weak_ptr<CCamera> m_camera;
    std::shared_ptr<CCameraProgram> m_runningProgram;
    std::shared_ptr<CCameraProgram> m_videoProgram;
    bool m_executing = false;
    std::vector<std::shared_ptr<CCameraProgram>> m_programsToRun;
    mutable CMutex m_mutexProgramsToRun;
    float m_elapsed = 0.0f;
    // Tick time after which the main program's next step is due, as it told after its
    // last pass; the quantum when nothing is due earlier.
    float m_dueMs = kQuantumMs;
    bool m_wake = false;
    // An image that arrives lets the program waiting for it go on at once.
    CSlot m_slotImageDownloaded;
    CSignal<> m_signalProgramFinished;
};
