// The interpreter's live-view steps: starting and stopping live view, keeping and putting
// back its state, zoom and zoom position.
#include "program/ccameraprogram.h"

#include "ccameralv.h"
#include "core/logger.h"
#include "core/logfunction.h"

CCameraProgram::StepResult CCameraProgram::stepLiveView(CCameraProgramCommand& cmd, StepContext& c)
{
    const bool start = cmd.command == cmdStartLV;
    Logger() << (start ? "CCameraProgram: cmdStartLV" : "CCameraProgram: cmdStopLV");
    if (!checkRunnedInstruction(cmd)) {
        return StepResult::Fail;
    }
    if (cmd.started) {
        return completionTest(cmd);
    }
    if (!c.lv) {
        return StepResult::Next;
    }
    return request(cmd, c, [&] { start ? runCmdStartLiveView() : runCmdStopLiveView(); });
}

CCameraProgram::StepResult CCameraProgram::stepStoreLVState(CCameraProgramCommand&, StepContext& c)
{
    Logger() << "CCameraProgram: cmdStoreLVState";
    m_lvWasStarted = c.lv && c.lv->isStarted();
    m_lvStateStored = true;
    return StepResult::Next;
}

CCameraProgram::StepResult CCameraProgram::stepRestoreLVState(CCameraProgramCommand& cmd, StepContext& c)
{
    Logger() << "CCameraProgram: cmdRestoreLVState";
    if (!checkRunnedInstruction(cmd)) {
        return StepResult::Fail;
    }
    if (!cmd.started) {
        if (!c.lv) {
            m_lvStateStored = false;
            return StepResult::Next;
        }
        return request(cmd, c, [&] { m_lvWasStarted ? runCmdStartLiveView() : runCmdStopLiveView(); });
    }
    if (cmd.waitEndRequest) {
        return waitHere(c);
    }
    m_lvStateStored = false;
    return cmd.err != ZQ_OK ? StepResult::Fail : StepResult::Next;
}

CCameraProgram::StepResult CCameraProgram::stepZoom(CCameraProgramCommand& cmd, StepContext& c)
{
    Logger() << (cmd.command == cmdSetZoom           ? "CCameraProgram: cmdSetZoom"
                 : cmd.command == cmdSetZoomPosition ? "CCameraProgram: cmdSetZoomPosition"
                                                     : "CCameraProgram: cmdZoomPosMove");
    if (!checkRunnedInstruction(cmd)) {
        return StepResult::Fail;
    }
    if (cmd.started) {
        return completionTest(cmd);
    }
    if (!c.lv) {
        cmd.started = true;
        return StepResult::Next;
    }
    return request(cmd, c, [&] {
        if (cmd.command == cmdSetZoom) {
            c.lv->setZoom(cmd.iParam);
        } else if (cmd.command == cmdSetZoomPosition) {
            c.lv->setPosition(cmd.zoomPosition, cmd.frameSize);
        } else {
            c.lv->setPosition(cmd.zoomMove);
        }
    });
}

void CCameraProgram::runCmdStartLiveView()
{
    Logger() << QR_LOG_FUNCTION;
    std::shared_ptr<CCamera> cam = camera();
    if (std::shared_ptr<CCameraLV> lv = cam ? cam->liveView() : nullptr) {
        lv->startLiveView();
    }
}

void CCameraProgram::runCmdStopLiveView()
{
    Logger() << QR_LOG_FUNCTION;
    std::shared_ptr<CCamera> cam = camera();
    if (std::shared_ptr<CCameraLV> lv = cam ? cam->liveView() : nullptr) {
        lv->stopLiveView();
    }
}
