#pragma once
// Queue commands of the Nikon vendor extension: the event list, live view on and off,
// live-view frames and the wait until the camera reports itself ready.

#include <cstdint>
#include <memory>

#include "callback/callback.h"
#include "command/cptpcommand_common.h"
#include "core/cbytearray.h"

class CPtpTransaction;

// Fetches the camera's pending events; the device reads the records from the answer.
class CPtpCommandNikonEventList : public CPtpAbstractPtpTransaction
{
public:
    using CPtpAbstractPtpTransaction::CPtpAbstractPtpTransaction;
    int exec() override;
    int rollback() override;
    void transactionComplete(std::shared_ptr<CPtpTransaction> transaction) override;
    CString description() const override;
};

// Switches live view on or off with a transaction of its own; the rollback sends the
// opposite switch. The two public commands differ only in which switch goes first.
class CPtpCommandNikonLiveViewSwitch : public CPtpQueueCommand
{
public:
    int exec() override;
    int rollback() override;
    void receivedTransaction(std::shared_ptr<CPtpTransaction> transaction);
    void receivedTransactionRb(std::shared_ptr<CPtpTransaction> transaction);

protected:
    CPtpCommandNikonLiveViewSwitch(const std::shared_ptr<CPtp>& ptp, uint16_t execCode, uint16_t rollbackCode)
        : CPtpQueueCommand(ptp), m_execCode(execCode), m_rollbackCode(rollbackCode)
    {
    }

private:
    int send(uint16_t code, bool forward);
    uint16_t m_execCode;
    uint16_t m_rollbackCode;
};

class CPtpCommandNikonStartLiveView : public CPtpCommandNikonLiveViewSwitch
{
public:
    explicit CPtpCommandNikonStartLiveView(const std::shared_ptr<CPtp>& ptp)
        : CPtpCommandNikonLiveViewSwitch(ptp, 0x9201, 0x9202)
    {
    }
    CString description() const override;
};

class CPtpCommandNikonEndLiveView : public CPtpCommandNikonLiveViewSwitch
{
public:
    explicit CPtpCommandNikonEndLiveView(const std::shared_ptr<CPtp>& ptp)
        : CPtpCommandNikonLiveViewSwitch(ptp, 0x9202, 0x9201)
    {
    }
    CString description() const override;
};

// Requests one live-view frame and hands the answer's bytes, whole, to the receiver
// (empty when the camera had no frame). Never fails at the queue level.
class CPtpCommandNikonGetLiveViewImage : public CPtpAbstractPtpTransaction
{
public:
    using CPtpAbstractPtpTransaction::CPtpAbstractPtpTransaction;
    int exec() override;
    void transactionComplete(std::shared_ptr<CPtpTransaction> transaction) override;
    CString description() const override;
    // Frames follow the camera's rate and the live view's own pace, not a chain: the next
    // frame waits for the clock, so other work gets the device between frames.
    bool handsOnAtOnce() const override { return false; }
    void setCallback(const CCallback<const CByteArray&>& callback) { m_imageCallback = callback; }

private:
    CCallback<const CByteArray&> m_imageCallback;
};

// Asks the camera whether it is ready, again and again while it answers busy, with a
// pause between the requests and an overall limit after which it fails with a time-out.
class CPtpCommandNikonWaitDeviceReady : public CPtpAbstractPtpTransaction
{
public:
    // Pause between two readiness requests while the camera answers busy.
    static constexpr float kRetryPauseMs = 50.0f;
    // Busy time after which the wait gives up; it stays given up until reset().
    static constexpr float kGiveUpAfterMs = 10000.0f;

    using CPtpAbstractPtpTransaction::CPtpAbstractPtpTransaction;
    int exec() override;
    void onUpdate(float ms) override;
    // Between requests: the end of the pause, or of the whole wait if that comes first.
    float msUntilDue() const override;
    void reset() override;
    void transactionComplete(std::shared_ptr<CPtpTransaction> transaction) override;
    CString description() const override;

private:
    void giveUp();
    bool m_retry = false;
    bool m_gaveUp = false;
    float m_sincePreviousRequest = 0.0f;
    float m_busyTime = 0.0f;
};
