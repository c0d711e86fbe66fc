#include "program/cprogramrunner.h"

#include "ccamera.h"
#include "imagedata.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/tickpace.h"

#include <mutex>

CProgramRunner::CProgramRunner() = default;
CProgramRunner::~CProgramRunner() = default;

void CProgramRunner::setCamera(const std::shared_ptr<CCamera>& camera)
{
    if (!camera) {
        std::lock_guard<CMutex> guard(m_mutexProgramsToRun);
        std::vector<std::shared_ptr<CCameraProgram>> all = m_programsToRun;
        all.push_back(m_runningProgram);
        all.push_back(m_videoProgram);
        for (const std::shared_ptr<CCameraProgram>& program : all) {
            if (program) {
                program->setCamera(nullptr);
                program->terminateGracefully();
            }
        }
    }
    if (isRunningProgram()) {
        terminateProgram();
    }
    m_camera = camera;
    m_slotImageDownloaded.disconnect();
    if (camera) {
        m_slotImageDownloaded = camera->signalNewImageDownloaded().connect([this](ImageData&) { wake(); });
    }
}

std::shared_ptr<CCamera> CProgramRunner::camera()
{
    return m_camera.lock();
}

bool CProgramRunner::runProgram(const std::shared_ptr<CCameraProgram>& program)
{
    if (!program) {
        return false;
    }
    std::lock_guard<CMutex> guard(m_mutexProgramsToRun);
    const CCameraProgram::ProgramRole role = program->role();
    if (m_videoProgram && m_videoProgram->role() == CCameraProgram::prVideoRecording && !m_runningProgram &&
        role == CCameraProgram::prFocusDrive) {
        m_runningProgram = program;
        signalProgramStarted.invoke();
        return true;
    }
    if (!m_videoProgram && role == CCameraProgram::prVideoRecording) {
        m_videoProgram = program;
        signalProgramStarted.invoke();
        return true;
    }
    if (role == CCameraProgram::prVideoRecording) {
        triggerAssertion("false", QR_ASSERT_FUNCTION,
                         "src/program/cprogramrunner", __LINE__);
        return false;
    }
    // The program's first step goes out on a pass now, not on the next beat of a slow clock.
    coretickpace::wake();
    if (!m_runningProgram && !m_videoProgram) {
        m_runningProgram = program;
        signalProgramStarted.invoke();
        return true;
    }
    m_programsToRun.push_back(program);
    return true;
}

void CProgramRunner::startNextQueued()
{
    if (m_programsToRun.empty()) {
        return;
    }
    m_runningProgram = m_programsToRun.front();
    m_programsToRun.erase(m_programsToRun.begin());
    signalProgramStarted.invoke();
}

void CProgramRunner::wake()
{
    m_wake = true;
    coretickpace::workQueued();
}

void CProgramRunner::onUpdate(float ms)
{
    // A running program counts tick time (its pauses, its camera's and rail's steps).
    if (m_runningProgram || m_videoProgram || !m_programsToRun.empty()) {
        coretickpace::noteBusy();
    }
    m_elapsed += ms;
    if (m_elapsed < kQuantumMs && m_elapsed < m_dueMs && !m_wake) {
        return;
    }
    const float t = m_elapsed;
    m_elapsed = 0.0f;
    m_wake = false;

    std::lock_guard<CMutex> guard(m_mutexProgramsToRun);
    // Whatever the pass did, the main program then says when its next step is due.
    struct DueAfterPass
    {
        CProgramRunner& runner;
        ~DueAfterPass()
        {
            const std::shared_ptr<CCameraProgram>& main = runner.m_runningProgram;
            runner.m_dueMs = main && main->isExecuting() ? main->msUntilNextStep() : kQuantumMs;
        }
    } due{*this};
    if (m_videoProgram) {
        if (m_executing) {
            return;
        }
        std::shared_ptr<CCameraProgram> video = m_videoProgram;
        m_executing = true;
        video->exec(t);
        m_executing = false;
        if (video->isExecuted()) {
            if (m_videoProgram == video) {
                m_videoProgram.reset();
            }
            if (!m_runningProgram) {
                m_signalProgramFinished.invoke();
                startNextQueued();
            }
        }
    }
    if (m_runningProgram && !m_executing) {
        std::shared_ptr<CCameraProgram> main = m_runningProgram;
        m_executing = true;
        main->exec(t);
        m_executing = false;
        if (main->isExecuted()) {
            if (m_runningProgram == main) {
                m_runningProgram.reset();
            }
            if (!m_videoProgram) {
                m_signalProgramFinished.invoke();
                signalProgramExecutionCompleted.invoke(main);
            }
            if (!m_runningProgram) {
                startNextQueued();
            }
        }
    }
}

bool CProgramRunner::isRunningProgram() const
{
    std::lock_guard<CMutex> guard(m_mutexProgramsToRun);
    return m_runningProgram || m_videoProgram || !m_programsToRun.empty();
}

std::shared_ptr<CCameraProgram> CProgramRunner::runningProgram()
{
    std::lock_guard<CMutex> guard(m_mutexProgramsToRun);
    return m_videoProgram ? m_videoProgram : m_runningProgram;
}

CCameraProgram::ProgramRole CProgramRunner::runningProgramRole()
{
    std::lock_guard<CMutex> guard(m_mutexProgramsToRun);
    if (m_videoProgram) {
        return CCameraProgram::prVideoRecording;
    }
    return m_runningProgram ? m_runningProgram->role() : CCameraProgram::prNone;
}

void CProgramRunner::pauseProgram()
{
    std::lock_guard<CMutex> guard(m_mutexProgramsToRun);
    if (m_runningProgram) {
        m_runningProgram->pauseExecution();
    }
    if (m_videoProgram) {
        m_videoProgram->pauseExecution();
    }
}

void CProgramRunner::resumeProgramExecution()
{
    std::lock_guard<CMutex> guard(m_mutexProgramsToRun);
    if (m_runningProgram) {
        m_runningProgram->resumeExecution();
    }
    if (m_videoProgram) {
        m_videoProgram->resumeExecution();
    }
}

void CProgramRunner::terminateProgram()
{
    std::lock_guard<CMutex> guard(m_mutexProgramsToRun);
    if (m_runningProgram) {
        m_runningProgram->terminateGracefully();
    }
    if (m_videoProgram) {
        m_videoProgram->terminateGracefully();
    }
}

void CProgramRunner::removeAllProgramsWithRole(CCameraProgram::ProgramRole role)
{
    std::vector<std::shared_ptr<CCameraProgram>> kept;
    for (const std::shared_ptr<CCameraProgram>& program : m_programsToRun) {
        if (program->role() != role) {
            kept.push_back(program);
        }
    }
    m_programsToRun.swap(kept);
}

void CProgramRunner::onProgramTerminated(const std::shared_ptr<CCameraProgram>& program)
{
    std::lock_guard<CMutex> guard(m_mutexProgramsToRun);
    if (program && (program == m_runningProgram || program == m_videoProgram)) {
        signalProgramTerminated.invoke();
    }
}
