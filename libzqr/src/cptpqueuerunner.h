#pragma once
// Undoable commands for a PTP device and the runner that executes a list of them one
// per tick pass, retrying failed steps and rolling executed ones back in reverse order.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "callback/callback.h"
#include "text/cstring.h"

class CPtp;
class CPtpTransaction;

enum QueueCommandType : int {
    qctOpenDevice = 0,
    qctCloseDevice = 1,
    qctOpenSession = 2,
    qctCloseSession = 3,
    qctGenericPtpTransaction = 4,
    qctRequestDeviceInfo = 5,
    qctReadProperty = 6,
    qctSetProperty = 7,
    qctPause = 8,
    qctNikonEventList = 9,
    qctNikonStartLiveView = 10,
    qctNikonEndLiveView = 11,
    qctNikonGetLiveViewImage = 12,
    qctNikonWaitDeviceReady = 13,
    qctCanonSetConnectionMode = 14,
    qctCanonSetExtendedEventInfo = 15,
    qctCanonSetProperty = 16,
    qctCanonGetLiveViewImage = 17,
    qctCanonGetStorageInfo = 18,
};

// One step of work on a device that can also undo itself. exec() and rollback() start
// the work; its end is reported through the executed or rollbacked signal.
class CPtpQueueCommand : public CCallableObject<CDummy>
{
public:
    explicit CPtpQueueCommand(const std::shared_ptr<CPtp>& ptp);
    virtual ~CPtpQueueCommand();

    virtual int exec();
    virtual int rollback();
    virtual bool isExecuted() const { return m_executed; }
    virtual bool isRollbacked() const { return m_rollbacked; }
    virtual void reset();
    virtual CString description() const = 0;
    virtual void onUpdate(float ms);
    // Whether the step after this one may go out in another pass at once once this one
    // ended well (a chain of commands); false for work paced by its own clock.
    virtual bool handsOnAtOnce() const { return true; }

    CSignal<int>& signalCommandExecuted() { return m_signalCommandExecuted; }
    CSignal<int>& signalCommandRollbacked() { return m_signalCommandRollbacked; }

    void setStarted(bool started) { m_started = started; }
    bool isStarted() const { return m_started; }
    void setPauseBefoNextTry(int ms);
    uint32_t pauseBeforeNextTry() const { return m_pauseBeforeNextTry; }

    void setExecutionStartingCallback(const CCallback<>& callback) { m_executionStartingCallback = callback; }
    void invokeExecutionStartingCallback() { m_executionStartingCallback.invoke(); }

    // The watchdog of a started step: how long it may wait for its report, in tick
    // milliseconds (0: no limit), taken from the device's time limits for the transaction
    // in flight. The runner counts tick time while the step is started.
    virtual float timeLimitMs() const;
    void resetWatchdog() { m_waitedMs = 0; }
    // Adds tick time; true once the step has waited past its limit.
    bool watchdogElapsed(float ms);
    // A started step: the tick milliseconds until it needs a pass of its own. One awaiting
    // its report needs none before its time limit runs out (the report wakes the tick when
    // it comes), and is looked at within a quarter second all the same; a step that counts
    // its own time says when that ends.
    virtual float msUntilDue() const;
    // Ends the step that waited past its limit: a transaction in flight is completed with
    // PTP_RC_TIMEOUT through the device's normal completion path; a step without one
    // reports ZQ_ERR_TIMEOUT.
    virtual void timedOut(bool rollback);
    // Whether the camera answered the transaction this step sent last with "Session Not
    // Open": asking again cannot succeed before a session is opened.
    bool answeredSessionNotOpen() const;

protected:
    std::shared_ptr<CPtp> ptp() const { return m_ptp.lock(); }
    void finishExecution(int result);
    void finishRollback(int result);
    // Hands a transaction to the device's transport and watches it. A refusal (no
    // transport, or sendPtpRequest returning 0 without completing it) completes the
    // transaction with PTP_RC_IO_ERROR through the normal completion path. 0, or
    // ZQ_ERR_PRECONDITION without a device.
    int sendRequest(const std::shared_ptr<CPtpTransaction>& transaction);
    // Completes a transaction that its transport will not complete, with `retCode`.
    void completeUnanswered(const std::shared_ptr<CPtpTransaction>& transaction, uint16_t retCode);

    std::weak_ptr<CPtpTransaction> m_inFlight;
    float m_waitedMs = 0;

    std::weak_ptr<CPtp> m_ptp;
    CCallback<> m_executionStartingCallback;
    CSignal<int> m_signalCommandExecuted;
    CSignal<int> m_signalCommandRollbacked;
    bool m_executed = false;
    bool m_rollbacked = false;
    bool m_started = false;
    uint32_t m_pauseBeforeNextTry = 0;
};

class CPtpQueueRunner
{
public:
    struct PtpQueueCommand
    {
        std::shared_ptr<CPtpQueueCommand> m_command;
        CSlot m_slotExecuted;
        CSlot m_slotRollbacked;
    };

    static constexpr size_t npos = static_cast<size_t>(-1);
    // Consecutive failures of one step after which the runner gives up on it.
    static constexpr int kMaxFailures = 20;

    CPtpQueueRunner();
    ~CPtpQueueRunner();
    CPtpQueueRunner(const CPtpQueueRunner&) = delete;
    CPtpQueueRunner& operator=(const CPtpQueueRunner&) = delete;

    // Makes the command of the given kind, appends it and returns it; empty for a kind
    // this build does not provide.
    std::shared_ptr<CPtpQueueCommand> createCommand(QueueCommandType type, const std::shared_ptr<CPtp>& ptp);
    int addCommand(const std::shared_ptr<CPtpQueueCommand>& command);

    void setName(const CString& name) { m_name = name; }
    const CString& name() const { return m_name; }
    size_t numCommands() const { return m_commands.size(); }
    std::shared_ptr<CPtpQueueCommand> commandByOrd(size_t i) const;
    std::shared_ptr<CPtpQueueCommand> currentCommand() const;
    std::vector<std::shared_ptr<CPtpQueueCommand>> allValidCommands() const;
    bool containsCommand(uint16_t code) const;
    // Whether the list's first step may go out in another pass at once when the list is
    // queued within a beat; false for an empty list and one that starts with work paced by
    // its own clock (a live-view frame).
    bool startsAtOnce() const;
    void clear();

    int start();
    int terminate();
    void reset();
    void onUpdate(float ms);
    // When the list needs the tick again, after its turn in a pass: at once (a step to
    // send, or one that ended and hands on), after `ms` (a step awaiting its answer or a
    // pause before it is tried again), or not at all (not started).
    struct NextPass
    {
        enum class When { AtOnce, After, Never };
        When when = When::AtOnce;
        float ms = 0;
    };
    NextPass nextPass() const;
    void resetLastError() { m_lastError = 0; }
    int lastError() const { return m_lastError; }
    bool finishedExecuting() const { return m_finished; }
    bool isStarted() const { return m_started; }
    bool isRollbackMode() const { return m_rollbackMode; }

    CSignal<int>& signalFinished() { return m_signalFinished; }
    void addFinishedCallback(const CCallback<int>& callback) { m_finishedCallbacks.push_back(callback); }
    void invokeFinishedCallbacks(int code);

    void commandExecuted(int code);
    void commandRollbacked(int code);
    bool nextCommand();
    int startCommand(size_t i);

private:
    void reportFinished();
    // Whether a step that failed with `code` is given up without the retries: one the
    // camera did not answer in time, or answered without a session.
    static bool givesUpAtOnce(const CPtpQueueCommand& command, int code);
    // After a step ended well: asks the core tick for another pass at once when the next
    // step, or the list's end after the runner's turn in this pass, needs no wait.
    void passAfterCompletion(const CPtpQueueCommand& command, bool endsList);

    CString m_name;
    CSignal<int> m_signalFinished;
    std::vector<CCallback<int>> m_finishedCallbacks;
    std::vector<std::unique_ptr<PtpQueueCommand>> m_commands;
    size_t m_current = npos;
    bool m_started = false;
    bool m_finished = false;
    bool m_rollbackMode = false;
    int32_t m_lastError = 0;
    int32_t m_failures = 0;
    // The tick's pass in which the runner last had its turn (coretickpace::currentPass()).
    uint64_t m_turnPass = 0;
    // Non-zero while the end is being reported. Shared so that a report whose callback drops
    // the runner's last owner can still lower it.
    std::shared_ptr<int> m_reporting = std::make_shared<int>(0);
};
