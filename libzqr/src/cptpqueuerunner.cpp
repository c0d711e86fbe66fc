#include "cptpqueuerunner.h"

#include "core/tickpace.h"
#include "command/cptpcommand_canon.h"
#include "command/cptpcommand_common.h"
#include "command/cptpcommand_nikon.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/zqerrors.h"
#include "core/logfunction.h"
#include "cptp.h"
#include "cptptransaction.h"
#include "cptptransport.h"

#include <algorithm>

// ---------------------------------------------------------------------------
// CPtpQueueCommand

CPtpQueueCommand::CPtpQueueCommand(const std::shared_ptr<CPtp>& ptp) : m_ptp(ptp)
{
}

CPtpQueueCommand::~CPtpQueueCommand() = default;

int CPtpQueueCommand::exec()
{
    return ZQ_ERR_NOT_IMPLEMENTED;
}

int CPtpQueueCommand::rollback()
{
    return ZQ_ERR_NOT_IMPLEMENTED;
}

void CPtpQueueCommand::reset()
{
    m_executed = false;
    m_rollbacked = false;
    m_started = false;
}

void CPtpQueueCommand::onUpdate(float ms)
{
    const uint32_t elapsed = ms > 0 ? uint32_t(ms) : 0;
    m_pauseBeforeNextTry = elapsed >= m_pauseBeforeNextTry ? 0 : m_pauseBeforeNextTry - elapsed;
}

void CPtpQueueCommand::setPauseBefoNextTry(int ms)
{
    m_pauseBeforeNextTry = ms > 0 ? uint32_t(ms) : 0;
    m_started = false;
}

void CPtpQueueCommand::finishExecution(int result)
{
    m_executed = result == 0;
    m_signalCommandExecuted.invoke(result);
}

void CPtpQueueCommand::finishRollback(int result)
{
    m_rollbacked = result == 0;
    m_signalCommandRollbacked.invoke(result);
}

float CPtpQueueCommand::timeLimitMs() const
{
    std::shared_ptr<CPtp> device = ptp();
    if (!device) {
        return 0;
    }
    std::shared_ptr<CPtpTransaction> transaction = m_inFlight.lock();
    return device->transactionTimeLimitMs(transaction ? transaction->m_code : 0);
}

bool CPtpQueueCommand::watchdogElapsed(float ms)
{
    const float limit = timeLimitMs();
    if (limit <= 0) {
        return false;
    }
    m_waitedMs += ms > 0 ? ms : 0;
    return m_waitedMs >= limit;
}

float CPtpQueueCommand::msUntilDue() const
{
    const float look = float(coretickpace::kIdleBeatMs);
    const float limit = timeLimitMs();
    if (limit <= 0) {
        return look;
    }
    return std::clamp(limit - m_waitedMs, 0.0f, look);
}

void CPtpQueueCommand::timedOut(bool rollback)
{
    std::shared_ptr<CPtpTransaction> transaction = m_inFlight.lock();
    m_inFlight.reset();
    Logger() << "CPtpQueueCommand: no answer within" << int(m_waitedMs) << "ms to" << description();
    if (transaction && !transaction->m_completed) {
        completeUnanswered(transaction, PTP_RC_TIMEOUT);
        return;
    }
    if (rollback) {
        finishRollback(ZQ_ERR_TIMEOUT);
    } else {
        finishExecution(ZQ_ERR_TIMEOUT);
    }
}

bool CPtpQueueCommand::answeredSessionNotOpen() const
{
    const std::shared_ptr<CPtpTransaction> transaction = m_inFlight.lock();
    return transaction && transaction->m_completed && transaction->m_retCode == PTP_RC_SESSION_NOT_OPEN;
}

int CPtpQueueCommand::sendRequest(const std::shared_ptr<CPtpTransaction>& transaction)
{
    std::shared_ptr<CPtp> device = ptp();
    if (!device || !transaction) {
        return ZQ_ERR_PRECONDITION;
    }
    m_inFlight = transaction;
    m_waitedMs = 0;
    std::shared_ptr<CPtpTransport> transport = device->transport();
    if (transport && transport->sendPtpRequest(device->device(), transaction) != 0) {
        return 0;
    }
    if (transaction->m_completed) {
        // The transport completed it with its own error before refusing.
        return 0;
    }
    Logger() << "CPtpQueueCommand:" << (transport ? "the transport refused" : "no transport for") << description();
    completeUnanswered(transaction, PTP_RC_IO_ERROR);
    return 0;
}

void CPtpQueueCommand::completeUnanswered(const std::shared_ptr<CPtpTransaction>& transaction, uint16_t retCode)
{
    std::shared_ptr<CPtpTransaction> standIn = transaction->makeUnanswered(retCode);
    if (std::shared_ptr<CPtp> device = ptp()) {
        device->transactionComplete(standIn);
        return;
    }
    standIn->m_completed = true;
    const CCallback<std::shared_ptr<CPtpTransaction>> callback = standIn->m_callback;
    callback.invoke(standIn);
}

// ---------------------------------------------------------------------------
// CPtpQueueRunner

CPtpQueueRunner::CPtpQueueRunner() = default;

CPtpQueueRunner::~CPtpQueueRunner() = default;

std::shared_ptr<CPtpQueueCommand> CPtpQueueRunner::createCommand(QueueCommandType type, const std::shared_ptr<CPtp>& ptp)
{
    std::shared_ptr<CPtpQueueCommand> command;
    switch (type) {
    case qctOpenDevice:
        command = std::make_shared<CPtpCommonOpenDevice>(ptp);
        break;
    case qctCloseDevice:
        command = std::make_shared<CPtpCommonCloseDevice>(ptp);
        break;
    case qctOpenSession:
        command = std::make_shared<CPtpCommonOpenSession>(ptp);
        break;
    case qctCloseSession:
        command = std::make_shared<CPtpCommonCloseSession>(ptp);
        break;
    case qctGenericPtpTransaction:
        command = std::make_shared<CPtpGenericPtpTransaction>(ptp);
        break;
    case qctRequestDeviceInfo:
        command = std::make_shared<CPtpCommonRequestDeviceInfo>(ptp);
        break;
    case qctReadProperty:
        command = std::make_shared<CPtpCommonReadProperty>(ptp);
        break;
    case qctSetProperty:
        command = std::make_shared<CPtpCommonSetProperty>(ptp);
        break;
    case qctPause:
        command = std::make_shared<CPtpCommonPause>();
        break;
    case qctCanonSetConnectionMode:
        command = std::make_shared<CPtpCommandCanonSetConnectionMode>(ptp);
        break;
    case qctCanonSetExtendedEventInfo:
        command = std::make_shared<CPtpCommandCanonSetExtendedEventInfo>(ptp);
        break;
    case qctCanonSetProperty:
        command = std::make_shared<CPtpCommandCanonSetProperty>(ptp);
        break;
    case qctCanonGetLiveViewImage:
        command = std::make_shared<CPtpCommandCanonGetLiveViewImage>(ptp);
        break;
    case qctCanonGetStorageInfo:
        command = std::make_shared<CPtpCommandCanonGetStorageInfo>(ptp);
        break;
    case qctNikonEventList:
        command = std::make_shared<CPtpCommandNikonEventList>(ptp);
        break;
    case qctNikonStartLiveView:
        command = std::make_shared<CPtpCommandNikonStartLiveView>(ptp);
        break;
    case qctNikonEndLiveView:
        command = std::make_shared<CPtpCommandNikonEndLiveView>(ptp);
        break;
    case qctNikonGetLiveViewImage:
        command = std::make_shared<CPtpCommandNikonGetLiveViewImage>(ptp);
        break;
    case qctNikonWaitDeviceReady:
        command = std::make_shared<CPtpCommandNikonWaitDeviceReady>(ptp);
        break;
    default:
        // A kind outside the table makes nothing.
        break;
    }
    if (command) {
        addCommand(command);
    }
    return command;
}

int CPtpQueueRunner::addCommand(const std::shared_ptr<CPtpQueueCommand>& command)
{
    if (!command) {
        return ZQ_ERR_ARGUMENT;
    }
    auto entry = std::make_unique<PtpQueueCommand>();
    entry->m_command = command;
    entry->m_slotExecuted = command->signalCommandExecuted().connect(this, &CPtpQueueRunner::commandExecuted);
    entry->m_slotRollbacked = command->signalCommandRollbacked().connect(this, &CPtpQueueRunner::commandRollbacked);
    m_commands.push_back(std::move(entry));
    return ZQ_OK;
}

std::shared_ptr<CPtpQueueCommand> CPtpQueueRunner::commandByOrd(size_t i) const
{
    if (i >= m_commands.size() || m_current == npos) {
        return {};
    }
    return m_commands[i]->m_command;
}

std::shared_ptr<CPtpQueueCommand> CPtpQueueRunner::currentCommand() const
{
    if (m_current >= m_commands.size()) {
        return {};
    }
    return m_commands[m_current]->m_command;
}

std::vector<std::shared_ptr<CPtpQueueCommand>> CPtpQueueRunner::allValidCommands() const
{
    std::vector<std::shared_ptr<CPtpQueueCommand>> out;
    if (m_finished) {
        return out;
    }
    out.reserve(m_commands.size());
    for (const auto& entry : m_commands) {
        out.push_back(entry->m_command);
    }
    return out;
}

bool CPtpQueueRunner::containsCommand(uint16_t code) const
{
    for (const auto& command : allValidCommands()) {
        auto* transaction = dynamic_cast<CPtpAbstractPtpTransaction*>(command.get());
        if (transaction && transaction->transactionCode() == code) {
            return true;
        }
    }
    return false;
}

bool CPtpQueueRunner::startsAtOnce() const
{
    return !m_commands.empty() && m_commands.front()->m_command && m_commands.front()->m_command->handsOnAtOnce();
}

void CPtpQueueRunner::clear()
{
    m_commands.clear();
}

int CPtpQueueRunner::start()
{
    m_current = 0;
    m_started = true;
    if (!m_name.isEmpty()) {
        Logger() << "CPtpQueueRunner: starting the queue" << CString("\"", -1) + m_name + CString("\"", -1);
    }
    return ZQ_OK;
}

int CPtpQueueRunner::terminate()
{
    if (!m_name.isEmpty()) {
        Logger() << "CPtpQueueRunner: requesting termination for the queue"
                 << CString("\"", -1) + m_name + CString("\"", -1);
    }
    if (m_current == npos || m_commands.empty()) {
        m_finished = true;
        return ZQ_ERR_PRECONDITION;
    }
    if (m_current >= m_commands.size()) {
        m_current = m_commands.size() - 1;
    }
    const auto& command = m_commands[m_current]->m_command;
    if (!command || !command->isExecuted()) {
        m_current = m_current == 0 ? npos : m_current - 1;
    }
    if (m_current >= m_commands.size()) {
        m_finished = true;
    } else {
        m_rollbackMode = true;
    }
    return ZQ_OK;
}

void CPtpQueueRunner::reset()
{
    if (!m_name.isEmpty()) {
        Logger() << "CPtpQueueRunner: resetting the queue" << CString("\"", -1) + m_name + CString("\"", -1);
    }
    for (const auto& entry : m_commands) {
        if (entry->m_command) {
            entry->m_command->reset();
        }
    }
    m_started = false;
    m_finished = false;
    m_rollbackMode = false;
    m_current = npos;
    m_lastError = 0;
}

void CPtpQueueRunner::onUpdate(float ms)
{
    m_turnPass = coretickpace::currentPass();
    if (!m_started) {
        return;
    }
    if (nextCommand() && !m_finished) {
        std::shared_ptr<CPtpQueueCommand> command = m_commands[m_current]->m_command;
        if (command->pauseBeforeNextTry() != 0) {
            command->onUpdate(ms);
            return;
        }
        if (command->isStarted()) {
            command->onUpdate(ms);
            if (command->isStarted() && command->watchdogElapsed(ms)) {
                const bool rollback = m_rollbackMode;
                command->timedOut(rollback);
                if (command->isStarted() && currentCommand() == command) {
                    // Nothing reported the step's end: it ends here with the time-out.
                    if (rollback) {
                        commandRollbacked(ZQ_ERR_TIMEOUT);
                    } else {
                        commandExecuted(ZQ_ERR_TIMEOUT);
                    }
                }
            }
            return;
        }
        if (startCommand(m_current) == 0) {
            return;
        }
    }
    reportFinished();
}

CPtpQueueRunner::NextPass CPtpQueueRunner::nextPass() const
{
    using When = NextPass::When;
    if (!m_started) {
        return {When::Never, 0};
    }
    const std::shared_ptr<CPtpQueueCommand> command = currentCommand();
    if (command && !m_finished) {
        float wait = 0;
        if (command->pauseBeforeNextTry() != 0) {
            wait = float(command->pauseBeforeNextTry());
        } else if (command->isStarted() && !(m_rollbackMode ? command->isRollbacked() : command->isExecuted())) {
            wait = command->msUntilDue();
        }
        if (wait > 0) {
            return {When::After, wait};
        }
    }
    return {When::AtOnce, 0};
}

void CPtpQueueRunner::reportFinished()
{
    // An update that reaches the runner from inside its own report (a completion that
    // drives the device on) reports nothing more: every list ends once per update.
    const std::shared_ptr<int> reporting = m_reporting;
    if (*reporting != 0) {
        return;
    }
    struct Raise
    {
        int& depth;
        explicit Raise(int& d) : depth(d) { ++depth; }
        ~Raise() { --depth; }
    } raise(*reporting);
    if (!m_name.isEmpty()) {
        Logger() << "CPtpQueueRunner: the queue" << CString("\"", -1) + m_name + CString("\"", -1) << "has finished";
    }
    const int result = m_lastError;
    // Copies: a callback or a subscriber may drop the runner's last owner.
    const std::vector<CCallback<int>> callbacks = m_finishedCallbacks;
    CSignal<int>& finished = m_signalFinished;
    for (const auto& callback : callbacks) {
        callback.invoke(result);
    }
    finished.invoke(result);
}

void CPtpQueueRunner::invokeFinishedCallbacks(int code)
{
    const std::vector<CCallback<int>> callbacks = m_finishedCallbacks;
    for (const auto& callback : callbacks) {
        callback.invoke(code);
    }
}

bool CPtpQueueRunner::nextCommand()
{
    if (m_current == npos || m_current >= m_commands.size()) {
        return false;
    }
    if (!m_rollbackMode) {
        while (m_current < m_commands.size()) {
            const auto& command = m_commands[m_current]->m_command;
            if (command && !command->isExecuted()) {
                return true;
            }
            ++m_current;
        }
        return false;
    }
    while (true) {
        const auto& command = m_commands[m_current]->m_command;
        if (command && !command->isRollbacked()) {
            return true;
        }
        if (m_current == 0) {
            m_current = npos;
            return false;
        }
        --m_current;
    }
}

int CPtpQueueRunner::startCommand(size_t i)
{
    if (i >= m_commands.size() || m_current == npos || !m_commands[i]->m_command) {
        return ZQ_ERR_PRECONDITION;
    }
    // Keep the command alive across exec(): it may complete synchronously and its
    // completion may change the list.
    std::shared_ptr<CPtpQueueCommand> command = m_commands[i]->m_command;
    if (!m_rollbackMode && !command->isStarted()) {
        command->invokeExecutionStartingCallback();
    }
    command->setStarted(true);
    command->resetWatchdog();
    const int result = m_rollbackMode ? command->rollback() : command->exec();
    if (result == 0) {
        return 0;
    }
    command->setStarted(false);
    // A step that could not even start is the reason the runner may give up, so it
    // becomes the runner's result like a failure reported through the signal. While
    // walking back, the forward failure that caused the walk stays the result.
    if (!m_rollbackMode || m_lastError == 0) {
        m_lastError = result;
    }
    const bool limit = m_failures >= kMaxFailures - 1;
    ++m_failures;
    if (!limit) {
        return 0;
    }
    if (m_rollbackMode) {
        return ZQ_ERR_FAILED;
    }
    m_failures = 0;
    terminate();
    return 0;
}

void CPtpQueueRunner::commandExecuted(int code)
{
    std::shared_ptr<CPtpQueueCommand> command = currentCommand();
    if (!command) {
        return;
    }
    command->setStarted(false);
    if (code != 0) {
        m_lastError = code;
        // A camera that did not answer in time, or has no session for the request, is not
        // asked again and again: the runner gives up at once and walks back.
        const bool limit = givesUpAtOnce(*command, code) || m_failures >= kMaxFailures - 1;
        ++m_failures;
        if (limit) {
            m_failures = 0;
            terminate();
        }
    } else {
        m_failures = 0;
        passAfterCompletion(*command, m_current + 1 >= m_commands.size());
    }
}

bool CPtpQueueRunner::givesUpAtOnce(const CPtpQueueCommand& command, int code)
{
    return code == ZQ_ERR_TIMEOUT || command.answeredSessionNotOpen();
}

void CPtpQueueRunner::passAfterCompletion(const CPtpQueueCommand& command, bool endsList)
{
    // The list's next step can go out in another pass at once; a step that asked to be
    // tried again later, or whose successor follows its own pace (live-view frames), waits
    // for the clock. The answer that ends the list is taken by the runner's next turn:
    // when the runner has had its turn in this pass already (the transports hand answers
    // over after the devices' turns), that turn is another pass of this beat, so the list
    // ends, and what the camera decides next starts, without waiting for the clock's next
    // beat, which may be a quarter of a second away while nothing is busy.
    if (command.pauseBeforeNextTry() != 0 || !command.handsOnAtOnce()) {
        return;
    }
    if (!endsList || (m_turnPass != 0 && m_turnPass == coretickpace::currentPass())) {
        coretickpace::requestPass();
    }
}

void CPtpQueueRunner::commandRollbacked(int code)
{
    std::shared_ptr<CPtpQueueCommand> command = currentCommand();
    if (!command) {
        triggerAssertion("command != nullptr", QR_ASSERT_FUNCTION, "src/cptpqueuerunner",
                         __LINE__);
        return;
    }
    command->setStarted(false);
    if (code != 0) {
        // The forward failure that caused the walk back stays the result; a failed undo
        // is reported when nothing failed before it.
        if (m_lastError == 0) {
            m_lastError = code;
        }
        const bool limit = givesUpAtOnce(*command, code) || m_failures >= kMaxFailures - 1;
        ++m_failures;
        if (limit) {
            Logger() << QR_LOG_FUNCTION << ": error rollback";
            m_failures = 0;
            m_finished = true;
        }
    } else {
        m_failures = 0;
        if (m_current > 0 && m_current != npos) {
            passAfterCompletion(*command, false);
        }
    }
}
