#include "command/cptpcommand_common.h"

#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/zqerrors.h"
#include "core/logfunction.h"
#include "cptp.h"
#include "cptpdatareader.h"
#include "cptptransaction.h"
#include "cptptransport.h"

#include <algorithm>

namespace {
const char* const kCommandFile = "src/command/cptpcommand_common";

CString hexText(uint64_t v)
{
    return ptpHexText(v);
}
}

// ---------------------------------------------------------------------------
// Device and session commands

int CPtpCommonReportCommand::awaitReport(bool rollback, CSignal<int>& report, TransportCall call)
{
    std::shared_ptr<CPtp> device = ptp();
    if (!device) {
        return ZQ_ERR_PRECONDITION;
    }
    CSlot& slot = rollback ? m_slotRollback : m_slotExec;
    slot = report.connect(this, rollback ? &CPtpCommonReportCommand::onRollbackReport
                                         : &CPtpCommonReportCommand::onExecReport);
    m_waitedMs = 0;
    std::shared_ptr<CPtpTransport> transport = device->transport();
    if (transport && (transport.get()->*call)(device->device())) {
        return 0;
    }
    if (!slot.isConnected()) {
        // The transport reported its failure before refusing; that report ended the step.
        return 0;
    }
    slot.disconnect();
    Logger() << "CPtpCommonReportCommand:" << (transport ? "the transport refused:" : "no transport:") << description();
    return ZQ_ERR_FAILED;
}

int CPtpCommonReportCommand::finishAtOnce(bool rollback)
{
    if (rollback) {
        finishRollback(0);
    } else {
        finishExecution(0);
    }
    return 0;
}

void CPtpCommonReportCommand::onExecReport(int code)
{
    m_slotExec.disconnect();
    finishExecution(code);
}

void CPtpCommonReportCommand::onRollbackReport(int code)
{
    m_slotRollback.disconnect();
    finishRollback(code);
}

void CPtpCommonReportCommand::timedOut(bool rollback)
{
    // A report that comes after the time-out must not end a later step.
    (rollback ? m_slotRollback : m_slotExec).disconnect();
    Logger() << "CPtpCommonReportCommand: the camera did not report in time:" << description();
    if (rollback) {
        finishRollback(ZQ_ERR_TIMEOUT);
    } else {
        finishExecution(ZQ_ERR_TIMEOUT);
    }
}

int CPtpCommonOpenDevice::exec()
{
    std::shared_ptr<CPtp> device = ptp();
    if (!device) {
        return ZQ_ERR_PRECONDITION;
    }
    if (device->isOpen()) {
        Logger() << QR_LOG_FUNCTION << ": device already open";
        return finishAtOnce(false);
    }
    return awaitReport(false, device->signal_deviceOpened(), &CPtpTransport::open);
}

int CPtpCommonOpenDevice::rollback()
{
    Logger() << QR_LOG_FUNCTION;
    std::shared_ptr<CPtp> device = ptp();
    if (!device) {
        return ZQ_ERR_ARGUMENT;
    }
    if (!device->isOpen()) {
        return finishAtOnce(true);
    }
    return awaitReport(true, device->signal_deviceClosed(), &CPtpTransport::close);
}

CString CPtpCommonOpenDevice::description() const
{
    return CString("Open the device", -1);
}

int CPtpCommonCloseDevice::exec()
{
    std::shared_ptr<CPtp> device = ptp();
    if (!device) {
        return ZQ_ERR_ARGUMENT;
    }
    if (!device->isOpen()) {
        return finishAtOnce(false);
    }
    return awaitReport(false, device->signal_deviceClosed(), &CPtpTransport::close);
}

int CPtpCommonCloseDevice::rollback()
{
    std::shared_ptr<CPtp> device = ptp();
    if (!device) {
        return ZQ_ERR_ARGUMENT;
    }
    if (device->isOpen()) {
        return finishAtOnce(true);
    }
    return awaitReport(true, device->signal_deviceOpened(), &CPtpTransport::open);
}

CString CPtpCommonCloseDevice::description() const
{
    return CString("Close the device", -1);
}

int CPtpCommonOpenSession::exec()
{
    std::shared_ptr<CPtp> device = ptp();
    if (!device) {
        return ZQ_ERR_ARGUMENT;
    }
    if (device->isSessionOpened()) {
        return finishAtOnce(false);
    }
    return awaitReport(false, device->signal_commandSessionOpened(), &CPtpTransport::openSession);
}

int CPtpCommonOpenSession::rollback()
{
    std::shared_ptr<CPtp> device = ptp();
    if (!device) {
        return ZQ_ERR_ARGUMENT;
    }
    if (!device->isSessionOpened()) {
        return finishAtOnce(true);
    }
    return awaitReport(true, device->signal_sessionClosed(), &CPtpTransport::closeSession);
}

CString CPtpCommonOpenSession::description() const
{
    return CString("Open session", -1);
}

int CPtpCommonCloseSession::exec()
{
    std::shared_ptr<CPtp> device = ptp();
    if (!device) {
        return ZQ_ERR_ARGUMENT;
    }
    if (!device->isSessionOpened()) {
        return finishAtOnce(false);
    }
    return awaitReport(false, device->signal_sessionClosed(), &CPtpTransport::closeSession);
}

int CPtpCommonCloseSession::rollback()
{
    std::shared_ptr<CPtp> device = ptp();
    if (!device) {
        return ZQ_ERR_ARGUMENT;
    }
    if (device->isSessionOpened()) {
        return finishAtOnce(true);
    }
    // The transport's own report of the reopened session is what ends the undo; the
    // device's runner-level session signal would only come after this runner finished.
    return awaitReport(true, device->signal_commandSessionOpened(), &CPtpTransport::openSession);
}

CString CPtpCommonCloseSession::description() const
{
    return CString("Close session", -1);
}

// ---------------------------------------------------------------------------
// Transaction commands

void CPtpAbstractPtpTransaction::setTransactionParam(uint16_t code, int numParams, uint32_t p1, uint32_t p2,
                                                     uint32_t p3, uint32_t p4, uint32_t p5)
{
    m_code = code;
    m_numParams = numParams;
    m_params[0] = p1;
    m_params[1] = p2;
    m_params[2] = p3;
    m_params[3] = p4;
    m_params[4] = p5;
}

int CPtpAbstractPtpTransaction::checkTransactionError(std::shared_ptr<CPtpTransaction> transaction)
{
    if (!transaction) {
        triggerAssertion("transaction != nullptr",
                         QR_ASSERT_FUNCTION,
                         kCommandFile, __LINE__);
        return ZQ_ERR_ARGUMENT;
    }
    return transaction->result();
}

int CPtpAbstractPtpTransaction::exec()
{
    if (!ptp()) {
        return ZQ_ERR_PRECONDITION;
    }
    return sendTransaction();
}

int CPtpAbstractPtpTransaction::sendTransaction()
{
    std::shared_ptr<CPtp> device = ptp();
    if (!device) {
        return ZQ_ERR_PRECONDITION;
    }
    auto transaction = std::make_shared<CPtpTransaction>(m_code, m_numParams, m_params[0], m_params[1], m_params[2]);
    if (!transaction) {
        return ZQ_ERR_ALLOC;
    }
    transaction->m_outData = m_outData;
    transaction->m_objectInfo = m_objectInfo;
    transaction->m_callback = CCallback<std::shared_ptr<CPtpTransaction>>(
        this, &CPtpAbstractPtpTransaction::transactionComplete);
    return sendRequest(transaction);
}

int CPtpAbstractPtpTransaction::rollback()
{
    m_rollbacked = true;
    m_signalCommandRollbacked.invoke(0);
    return 0;
}

void CPtpAbstractPtpTransaction::transactionComplete(std::shared_ptr<CPtpTransaction> transaction)
{
    if (!transaction) {
        triggerAssertion("transaction != nullptr",
                         QR_ASSERT_FUNCTION,
                         kCommandFile, __LINE__);
        return;
    }
    // The completion may find the answer's dataset unusable and mark it, so the result is
    // read after it ran.
    m_callbackComplete.invoke(transaction);
    const int result = checkTransactionError(transaction);
    m_executed = result == 0;
    if (m_pauseBeforeNextTry == 0) {
        m_signalCommandExecuted.invoke(result);
    }
}

CString CPtpGenericPtpTransaction::description() const
{
    CString text = CString("Transaction ", -1) + hexText(m_code);
    if (m_numParams < 1) {
        return text + CString(" (no params)", -1);
    }
    text += CString(" (", -1);
    const int count = m_numParams > 5 ? 5 : m_numParams;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            text += CString(", ", -1);
        }
        text += CString("param%1 = %2", -1).arg(CString(i + 1)).arg(hexText(m_params[i]));
    }
    return text + CString(" )", -1);
}

int CPtpCommonRequestDeviceInfo::exec()
{
    std::shared_ptr<CPtp> device = ptp();
    if (!device) {
        return ZQ_ERR_PRECONDITION;
    }
    setTransactionParam(0x1001, 0);
    return sendTransaction();
}

void CPtpCommonRequestDeviceInfo::transactionComplete(std::shared_ptr<CPtpTransaction> transaction)
{
    // The device has unpacked the answer before this completion runs; an answer without
    // a usable DeviceInfo carries a dataset error.
    if (!transaction) {
        finishExecution(ZQ_ERR_ARGUMENT);
        return;
    }
    const int result = transaction->result();
    finishExecution(transaction->m_inData.isEmpty() && result != ZQ_ERR_TIMEOUT ? ZQ_ERR_FAILED : result);
}

CString CPtpCommonRequestDeviceInfo::description() const
{
    return CString("Request device info", -1);
}

int CPtpCommonReadProperty::exec()
{
    setTransactionParam(0x1014, 1, m_propertyId);
    return CPtpAbstractPtpTransaction::exec();
}

int CPtpCommonReadProperty::checkTransactionError(std::shared_ptr<CPtpTransaction> transaction)
{
    if (transaction && transaction->m_retCode == PTP_RC_DEVICE_PROP_NOT_SUPPORTED) {
        return ZQ_OK;
    }
    return CPtpAbstractPtpTransaction::checkTransactionError(transaction);
}

CString CPtpCommonReadProperty::description() const
{
    return CString("Read property ", -1) + hexText(m_propertyId);
}

int CPtpCommonSetProperty::exec()
{
    const int result = setProperty(false);
    if (result != 0) {
        m_signalCommandExecuted.invoke(result);
        return result;
    }
    m_forward = true;
    if (!ptp()) {
        return ZQ_ERR_PRECONDITION;
    }
    return sendTransaction();
}

int CPtpCommonSetProperty::rollback()
{
    const int result = setProperty(true);
    if (result != 0) {
        m_signalCommandRollbacked.invoke(result);
        return result;
    }
    m_forward = false;
    if (!ptp()) {
        return ZQ_ERR_PRECONDITION;
    }
    return sendTransaction();
}

CByteArray CPtpCommonSetProperty::encodeValue(DevicePropDesc::DevicePropDataType type, const ZQVariant& value)
{
    if (type == DevicePropDesc::dtString) {
        // Written as a PTP string (count byte, UTF-16LE units, terminator), the form in
        // which the camera reports string values and in which failures are logged back.
        const CString text = value.toString();
        const std::vector<uint8_t> bytes = encodePtpString(text.data(), text.dataSize());
        return CByteArray(bytes.data(), bytes.size());
    }
    const uint64_t size = DevicePropDesc::dataSizeForType(type);
    if (size == 0) {
        return CByteArray();
    }
    uint8_t bytes[16] = {};
    const uint32_t v = value.toUInt32(true);
    for (uint64_t i = 0; i < size && i < 4; ++i) {
        bytes[i] = uint8_t(v >> (8 * i));
    }
    return CByteArray(bytes, size_t(size));
}

int CPtpCommonSetProperty::setProperty(bool rollback)
{
    std::shared_ptr<CPtp> device = ptp();
    if (!device) {
        return ZQ_ERR_PRECONDITION;
    }
    if (!device->existProperty(m_propertyId)) {
        Logger() << QR_LOG_FUNCTION << "Property " << hexText(m_propertyId) << "doesn't exist";
        triggerAssertion("false", QR_ASSERT_FUNCTION, kCommandFile, __LINE__);
        return ZQ_ERR_STATE;
    }
    const DevicePropDesc desc = device->getProperty(m_propertyId);
    if (!desc.setAllowed) {
        Logger() << QR_LOG_FUNCTION << "Trying to assign value to a read-only property " << hexText(m_propertyId);
        return ZQ_ERR_STATE;
    }
    setTransactionParam(0x1016, 1, m_propertyId);
    if (!rollback) {
        m_oldValue = desc.currentValue;
    }
    const ZQVariant& value = rollback ? m_oldValue : m_data;
    CByteArray data = encodeValue(desc.dataType, value);
    if (data.getSize() > 255) {
        triggerAssertion("data.getSize() <= 255", QR_ASSERT_FUNCTION, kCommandFile, __LINE__);
    }
    m_outData = data;
    return 0;
}

void CPtpCommonSetProperty::transactionComplete(std::shared_ptr<CPtpTransaction> transaction)
{
    if (!transaction) {
        triggerAssertion("transaction != nullptr",
                         QR_ASSERT_FUNCTION,
                         kCommandFile, __LINE__);
        return;
    }
    const int result = checkTransactionError(transaction);
    if (m_forward) {
        m_executed = result == 0;
        if (result == 0) {
            m_callbackComplete.invoke(transaction);
        }
        m_signalCommandExecuted.invoke(result);
    } else {
        m_rollbacked = result == 0;
        m_signalCommandRollbacked.invoke(result);
    }
}

CString CPtpCommonSetProperty::description() const
{
    return CString("Set property ", -1) + hexText(m_propertyId) + CString(" to ", -1) + m_data.toString();
}

// ---------------------------------------------------------------------------
// Pause

int CPtpCommonPause::exec()
{
    m_elapsed = 0;
    m_forward = true;
    return 0;
}

int CPtpCommonPause::rollback()
{
    m_elapsed = 0;
    m_forward = false;
    return 0;
}

void CPtpCommonPause::onUpdate(float ms)
{
    CPtpQueueCommand::onUpdate(ms);
    m_elapsed += ms;
    if (m_elapsed < m_waitTime) {
        return;
    }
    if (m_forward) {
        m_executed = true;
        m_signalCommandExecuted.invoke(0);
    } else {
        m_rollbacked = true;
        m_signalCommandRollbacked.invoke(0);
    }
}

float CPtpCommonPause::msUntilDue() const
{
    return std::max(m_waitTime - m_elapsed, 0.0f);
}

CString CPtpCommonPause::description() const
{
    return CString("Pause: %1 ms", -1).arg(CString(m_waitTime));
}
