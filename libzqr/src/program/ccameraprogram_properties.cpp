// The interpreter's property steps: setting a camera property, keeping it on the program's
// stack and putting it back, and the image-quality choices.
#include "program/ccameraprogram.h"

#include "ccameraproperties.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"

namespace {
const char* const kProgramFile = "src/program/ccameraprogram";
} // namespace

CCameraProgram::StepResult CCameraProgram::stepSetProperty(CCameraProgramCommand& cmd, StepContext& c)
{
    if (!checkRunnedInstruction(cmd)) {
        return StepResult::Fail;
    }
    if (!cmd.started) {
        cmd.started = true;
        Logger() << "CCameraProgram: cmdSetProperty, propType = " << uint32_t(cmd.propType) << ", value ="
                 << cmd.uParam1;
        std::shared_ptr<CCameraPropBase> prop = c.cam->property(cmd.propType);
        if (prop && prop->currentItemId() != cmd.uParam1) {
            cmd.err = ZQ_OK;
            cmd.waitEndRequest = true;
            resumeAt(c);
            if (prop->setValue(cmd.uParam1) != ZQ_OK) {
                cmd.waitEndRequest = false;
                Logger() << "Property not allowed for setting";
                return StepResult::Next;
            }
            return issued(cmd);
        }
        return StepResult::Next;
    }
    if (cmd.waitEndRequest) {
        return waitHere(c);
    }
    if (cmd.err != ZQ_OK) {
        triggerAssertion_u(CString("failed to set camera property %1 to %2")
                               .arg(CString(uint32_t(cmd.propType)))
                               .arg(CString(cmd.uParam1)),
                           QR_ASSERT_FUNCTION, kProgramFile, __LINE__);
        m_curInstruction = c.i;
        fail();
        return StepResult::returning(cmd.err);
    }
    return StepResult::Next;
}

CCameraProgram::StepResult CCameraProgram::stepPushProperty(CCameraProgramCommand& cmd, StepContext&)
{
    runCmdPushProperty(cmd);
    return StepResult::Next;
}

CCameraProgram::StepResult CCameraProgram::stepPopProperty(CCameraProgramCommand& cmd, StepContext& c)
{
    Logger() << "CCameraProgram: cmdPopProperty";
    resumeAt(c);
    if (!runCmdPopProperty(cmd)) {
        return cmd.waitEndRequest ? StepResult::Wait : StepResult::Fail;
    }
    return completionTest(cmd);
}

CCameraProgram::StepResult CCameraProgram::stepImageQuality(CCameraProgramCommand& cmd, StepContext& c)
{
    if (cmd.started) {
        return StepResult::Next;
    }
    cmd.started = true;
    const bool best = cmd.command == cmdSetBestImageQuality;
    const uint32_t id = best ? c.cam->bestJpegImageQualityId() : c.cam->freeImageQualityId();
    if (id == 0xFFFFFFFFu) {
        Logger() << QR_LOG_FUNCTION << (best ? "Best quality not found" : "Free quality not found");
        return StepResult::Next;
    }
    Logger() << QR_LOG_FUNCTION << (best ? " best quality found, id =  " : " free quality found, id =  ") << id;
    CCameraProgramCommand set;
    set.command = cmdSetProperty;
    set.propType = ptImageQuality;
    set.uParam1 = id;
    // The insertion moves the steps: `cmd` is not used after it.
    insertAfter(c.i, set);
    return waitHere(c);
}

void CCameraProgram::runCmdPushProperty(const CCameraProgramCommand& cmd)
{
    Logger() << QR_LOG_FUNCTION
             << ", propType = " << uint32_t(cmd.propType);
    std::shared_ptr<CCamera> cam = camera();
    const uint32_t value = cam ? cam->currentPropertyValueId(cmd.propType) : 0;
    m_propStack.push_back({cmd.propType, value});
}

bool CCameraProgram::runCmdPopProperty(CCameraProgramCommand& cmd)
{
    std::shared_ptr<CCamera> cam = camera();
    if (!cam || !cam->properties() || (cmd.propType != ptNumProperties && !cam->hasProperty(cmd.propType))) {
        cmd.started = true;
        cmd.waitEndRequest = false;
        if (!m_propStack.empty()) {
            m_propStack.pop_back();
        }
        return true;
    }
    if (m_propStack.empty()) {
        triggerAssertion("!m_propStack.empty()", QR_ASSERT_FUNCTION, kProgramFile, __LINE__);
        return false;
    }
    const PROPVAL top = m_propStack.back();
    if (top.prop == ptShootingMode) {
        // A failure to restore the shooting mode does not fail the step.
        cmd.err = ZQ_OK;
    }
    if (!checkRunnedInstruction(cmd)) {
        return true;
    }
    if (cmd.started) {
        cmd.started = false;
        if (cmd.waitEndRequest) {
            return false;
        }
        if (cmd.err == ZQ_OK) {
            m_propStack.pop_back();
        }
        return true;
    }
    Logger() << QR_LOG_FUNCTION << ", propId = " << uint32_t(top.prop);
    if (cmd.propType != ptNumProperties && cmd.propType != top.prop) {
        triggerAssertion("cmd.propType == ptNumProperties || propVal.prop == cmd.propType", QR_ASSERT_FUNCTION, kProgramFile,
                         __LINE__);
    }
    const enPropType kind = cmd.propType != ptNumProperties ? cmd.propType : top.prop;
    std::shared_ptr<CCameraPropBase> prop = cam->property(kind);
    if (prop && prop->currentItemId() != top.value) {
        cmd.started = true;
        cmd.waitEndRequest = true;
        cmd.err = ZQ_OK;
        if (prop->setValue(top.value) != ZQ_OK) {
            cmd.waitEndRequest = false;
            cmd.err = top.prop == ptShootingMode ? ZQ_OK : ZQ_ERR_FAILED;
        }
        return true;
    }
    cmd.waitEndRequest = false;
    m_propStack.pop_back();
    cmd.started = true;
    return true;
}
