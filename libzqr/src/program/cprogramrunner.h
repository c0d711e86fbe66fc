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
    void onUpdate(float ms);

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
    CSignal<> m_signalProgramFinished;
};
