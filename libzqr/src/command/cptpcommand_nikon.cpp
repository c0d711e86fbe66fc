#include "command/cptpcommand_nikon.h"

#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/zqerrors.h"
#include "cptp.h"
#include "cptptransaction.h"
#include "cptptransport.h"

#include <algorithm>

namespace {
const char* const kNikonCommandFile = "src/command/cptpcommand_nikon";
}

// ---------------------------------------------------------------------------
// Event list

int CPtpCommandNikonEventList::exec()
{
    if (!ptp()) {
        return ZQ_ERR_PRECONDITION;
    }
    setTransactionParam(0x90C7, 0);
    return sendTransaction();
}

int CPtpCommandNikonEventList::rollback()
{
    return CPtpAbstractPtpTransaction::rollback();
}

void CPtpCommandNikonEventList::transactionComplete(std::shared_ptr<CPtpTransaction> transaction)
{
    if (!transaction) {
        triggerAssertion("transaction != nullptr",
                         QR_ASSERT_FUNCTION,
                         kNikonCommandFile, __LINE__);
        return;
    }
    const int result = transaction->m_retCode == PTP_RC_OK ? 0 : ZQ_ERR_FAILED;
    finishExecution(result);
}

CString CPtpCommandNikonEventList::description() const
{
    return CString("Nikon: get event list", -1);
}

// ---------------------------------------------------------------------------
// Live view on and off

int CPtpCommandNikonLiveViewSwitch::send(uint16_t code, bool forward)
{
    auto transaction = std::make_shared<CPtpTransaction>(code, 0);
    transaction->m_callback = forward
        ? CCallback<std::shared_ptr<CPtpTransaction>>(this, &CPtpCommandNikonLiveViewSwitch::receivedTransaction)
        : CCallback<std::shared_ptr<CPtpTransaction>>(this, &CPtpCommandNikonLiveViewSwitch::receivedTransactionRb);
    // A refusal completes the transaction with an I/O error, which ends the step as failed.
    return sendRequest(transaction);
}

int CPtpCommandNikonLiveViewSwitch::exec()
{
    return send(m_execCode, true);
}

int CPtpCommandNikonLiveViewSwitch::rollback()
{
    return send(m_rollbackCode, false);
}

void CPtpCommandNikonLiveViewSwitch::receivedTransaction(std::shared_ptr<CPtpTransaction> transaction)
{
    if (!transaction) {
        triggerAssertion("transaction != nullptr",
                         QR_ASSERT_FUNCTION,
                         kNikonCommandFile, __LINE__);
        return;
    }
    finishExecution(transaction->m_retCode == PTP_RC_OK ? 0 : ZQ_ERR_FAILED);
}

void CPtpCommandNikonLiveViewSwitch::receivedTransactionRb(std::shared_ptr<CPtpTransaction> transaction)
{
    if (!transaction) {
        triggerAssertion("transaction != nullptr",
                         QR_ASSERT_FUNCTION,
                         kNikonCommandFile, __LINE__);
        return;
    }
    finishRollback(transaction->m_retCode == PTP_RC_OK ? 0 : ZQ_ERR_FAILED);
}

CString CPtpCommandNikonStartLiveView::description() const
{
    return CString("Nikon: start live view", -1);
}

CString CPtpCommandNikonEndLiveView::description() const
{
    return CString("Nikon: stop live view", -1);
}

// ---------------------------------------------------------------------------
// Live-view frame

int CPtpCommandNikonGetLiveViewImage::exec()
{
    if (!ptp()) {
        return ZQ_ERR_PRECONDITION;
    }
    setTransactionParam(0x9203, 0);
    return sendTransaction();
}

void CPtpCommandNikonGetLiveViewImage::transactionComplete(std::shared_ptr<CPtpTransaction> transaction)
{
    if (!transaction) {
        triggerAssertion("transaction != nullptr",
                         QR_ASSERT_FUNCTION,
                         kNikonCommandFile, __LINE__);
        return;
    }
    if (transaction->m_retCode == PTP_RC_OK) {
        m_imageCallback.invoke(transaction->m_inData);
    } else {
        m_imageCallback.invoke(CByteArray());
    }
    finishExecution(0);
}

CString CPtpCommandNikonGetLiveViewImage::description() const
{
    return CString("Nikon: get live view image", -1);
}

// ---------------------------------------------------------------------------
// Device readiness

int CPtpCommandNikonWaitDeviceReady::exec()
{
    if (!ptp()) {
        return ZQ_ERR_PRECONDITION;
    }
    m_retry = false;
    if (m_gaveUp) {
        // Already waited the whole limit in this run: the runner's retries end quickly.
        return ZQ_ERR_TIMEOUT;
    }
    m_sincePreviousRequest = 0.0f;
    setTransactionParam(0x90C8, 0);
    return sendTransaction();
}

void CPtpCommandNikonWaitDeviceReady::reset()
{
    CPtpAbstractPtpTransaction::reset();
    m_retry = false;
    m_gaveUp = false;
    m_sincePreviousRequest = 0.0f;
    m_busyTime = 0.0f;
}

void CPtpCommandNikonWaitDeviceReady::onUpdate(float ms)
{
    if (!m_retry) {
        return;
    }
    const float step = ms > 0 ? ms : 0.0f;
    m_sincePreviousRequest += step;
    m_busyTime += step;
    if (m_busyTime >= kGiveUpAfterMs) {
        giveUp();
        return;
    }
    if (m_sincePreviousRequest < kRetryPauseMs) {
        return;
    }
    m_retry = false;
    m_sincePreviousRequest = 0.0f;
    sendTransaction();
}

float CPtpCommandNikonWaitDeviceReady::msUntilDue() const
{
    if (!m_retry) {
        return CPtpAbstractPtpTransaction::msUntilDue();
    }
    const float pause = kRetryPauseMs - m_sincePreviousRequest;
    const float wait = kGiveUpAfterMs - m_busyTime;
    return std::max(std::min(pause, wait), 0.0f);
}

void CPtpCommandNikonWaitDeviceReady::giveUp()
{
    m_retry = false;
    m_gaveUp = true;
    Logger() << "Nikon: device still busy after" << int(m_busyTime) << "ms, giving up the wait";
    finishExecution(ZQ_ERR_TIMEOUT);
}

void CPtpCommandNikonWaitDeviceReady::transactionComplete(std::shared_ptr<CPtpTransaction> transaction)
{
    if (!transaction) {
        triggerAssertion("transaction != nullptr",
                         QR_ASSERT_FUNCTION,
                         kNikonCommandFile, __LINE__);
        return;
    }
    if (checkTransactionError(transaction) == -12) {
        m_retry = true;
        return;
    }
    const uint16_t rc = transaction->m_retCode;
    if (rc == 0xA002 || rc == 0xA00C || rc == 0xA00E || rc == 0xA201) {
        transaction->m_retCode = PTP_RC_OK;
    }
    CPtpAbstractPtpTransaction::transactionComplete(transaction);
}

CString CPtpCommandNikonWaitDeviceReady::description() const
{
    return CString("Nikon: wait for device readiness", -1);
}
