#include "command/cptpcommand_canon.h"

#include <string>

#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "core/zqerrors.h"
#include "cptp.h"
#include "cptpcanon.h"
#include "cptptransaction.h"

namespace {
const char* const kCommandFile = "src/command/cptpcommand_canon";

void appendU32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(char(uint8_t(v >> (8 * i))));
    }
}

CByteArray bytesOf(const std::string& s)
{
    return CByteArray(s.data(), s.size());
}

// Reports the answer of a command that remembers whether it ran forwards or backwards.
void finishDirected(bool forward, int result, bool& executed, bool& rollbacked, CSignal<int>& executedSignal,
                    CSignal<int>& rollbackedSignal)
{
    if (forward) {
        executed = result == 0;
        executedSignal.invoke(result);
    } else {
        rollbacked = result == 0;
        rollbackedSignal.invoke(result);
    }
}
}

// ---------------------------------------------------------------------------
// Remote mode

uint32_t CPtpCommandCanonSetConnectionMode::connectModeForModel(int32_t cameraModel)
{
    switch (cameraModel) {
    case 34: // 450D
    case 35: // 500D
    case 43: // 1000D
    case 51: // 40D
    case 64: // 1D Mark III
    case 65: // 1Ds Mark III
        return 1;
    default:
        return 5;
    }
}

int CPtpCommandCanonSetConnectionMode::exec()
{
    m_forward = true;
    std::shared_ptr<CPtp> device = ptp();
    if (!device) {
        triggerAssertion("ptp.get()", QR_ASSERT_FUNCTION, kCommandFile, __LINE__);
        return ZQ_ERR_PRECONDITION;
    }
    const uint32_t mode = m_bConnect ? connectModeForModel(device->cameraModel()) : 0;
    setTransactionParam(0x9114, 1, mode);
    return sendTransaction();
}

int CPtpCommandCanonSetConnectionMode::rollback()
{
    m_forward = false;
    setTransactionParam(0x9114, 1, m_bConnect ? 0 : 1);
    return sendTransaction();
}

void CPtpCommandCanonSetConnectionMode::transactionComplete(std::shared_ptr<CPtpTransaction> transaction)
{
    if (!transaction) {
        triggerAssertion("transaction != nullptr",
                         QR_ASSERT_FUNCTION,
                         kCommandFile, __LINE__);
        return;
    }
    finishDirected(m_forward, checkTransactionError(transaction), m_executed, m_rollbacked,
                   m_signalCommandExecuted, m_signalCommandRollbacked);
}

CString CPtpCommandCanonSetConnectionMode::description() const
{
    return CString("Set Canon connection mode, m_bConnect = ", -1) + CString(m_bConnect ? "true" : "false", -1);
}

// ---------------------------------------------------------------------------
// Extended event information

int CPtpCommandCanonSetExtendedEventInfo::exec()
{
    m_forward = true;
    setTransactionParam(0x9115, 1, m_extendedEventInfo ? 1 : 0);
    return CPtpAbstractPtpTransaction::exec();
}

int CPtpCommandCanonSetExtendedEventInfo::rollback()
{
    m_forward = false;
    setTransactionParam(0x9115, 1, m_extendedEventInfo ? 0 : 1);
    return CPtpAbstractPtpTransaction::exec();
}

void CPtpCommandCanonSetExtendedEventInfo::transactionComplete(std::shared_ptr<CPtpTransaction> transaction)
{
    if (!transaction) {
        triggerAssertion("transaction != nullptr",
                         QR_ASSERT_FUNCTION,
                         kCommandFile, __LINE__);
        return;
    }
    finishDirected(m_forward, checkTransactionError(transaction), m_executed, m_rollbacked,
                   m_signalCommandExecuted, m_signalCommandRollbacked);
}

CString CPtpCommandCanonSetExtendedEventInfo::description() const
{
    return CString("Canon: set extended event info", -1);
}

// ---------------------------------------------------------------------------
// Property writes

CByteArray CPtpCommandCanonSetProperty::imageQualityData(const ZQVariant& value) const
{
    if (!std::dynamic_pointer_cast<CPtpCanon>(ptp())) {
        return CByteArray();
    }
    const uint32_t v = value.toUInt32();
    CanonImageQualInfo info;
    const int count = CPtpCanon::unpackImageQuality(v, &info);
    std::string block;
    appendU32(block, uint32_t(12 + 16 * count));
    appendU32(block, 0xD120);
    appendU32(block, uint32_t(count));
    for (int i = 0; i < count; ++i) {
        appendU32(block, 16);
        appendU32(block, info.image[i].fileType);
        appendU32(block, info.image[i].size);
        appendU32(block, info.image[i].compression);
    }
    CString text;
    for (char c : block) {
        text += ptpHexText(uint8_t(c)) + CString(" ", -1);
    }
    Logger() << "!!!!! set Image Quality: " << text;
    return bytesOf(block);
}

int CPtpCommandCanonSetProperty::setProperty(bool rollback)
{
    std::shared_ptr<CPtp> device = ptp();
    if (!device) {
        triggerAssertion("ptp != nullptr", QR_ASSERT_FUNCTION, kCommandFile, __LINE__);
        return ZQ_ERR_PRECONDITION;
    }
    const ZQVariant value = rollback ? m_oldValue : m_data;
    const uint16_t code = m_propertyId;
    if (!device->existProperty(code)) {
        if (code != 0xD11C && code != 0xD1B2) {
            Logger() << QR_LOG_FUNCTION << ": Error: attempting to set property " << ptpHexText(code)
                     << ", desc does not exist";
            return ZQ_ERR_FAILED;
        }
    } else {
        DevicePropDesc desc = device->getProperty(code);
        const bool anyValue = code == 0xD1B0 || code == 0xD1B2 || code == 0xD1B8 || code == 0xD1BC || code == 0xD106
                              || code == 0xD11C;
        if (!anyValue) {
            bool known = false;
            for (const ZQVariant& allowed : desc.enumeration) {
                if (allowed == value) {
                    known = true;
                    break;
                }
            }
            if (!known) {
                if (code == 0xD1B1) {
                    CString text = CString("Trying to set unknown value ", -1) + ptpHexText(value.toUInt32())
                                   + CString(" for property PTPCanonProp_EVFMode \n", -1) + CString("Known values:\n", -1);
                    for (const ZQVariant& allowed : desc.enumeration) {
                        text += allowed.toString() + CString("\n", -1);
                    }
                    Logger() << QR_LOG_FUNCTION << text;
                } else {
                    Logger() << QR_LOG_FUNCTION << "Trying to set unknown value " << ptpHexText(value.toUInt32())
                             << " for property " << ptpHexText(code);
                    triggerAssertion("false", QR_ASSERT_FUNCTION, kCommandFile, __LINE__);
                    return ZQ_ERR_FAILED;
                }
            }
        }
        if (!desc.setAllowed && code != 0xD1B2 && code != 0xD1B8 && code != 0xD1BC) {
            Logger() << QR_LOG_FUNCTION << "Trying to assign value to a read-only property " << ptpHexText(code);
            return ZQ_ERR_STATE;
        }
        if (!rollback) {
            m_oldValue = desc.currentValue;
        }
        device->setProperty(code, desc);
    }
    setTransactionParam(0x9110, 0);
    if (code == 0xD120) {
        m_outData = imageQualityData(value);
    } else {
        std::string block;
        appendU32(block, 12);
        appendU32(block, code);
        appendU32(block, value.toUInt32());
        m_outData = bytesOf(block);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Live-view frame

int CPtpCommandCanonGetLiveViewImage::exec()
{
    setTransactionParam(0x9153, 1, 0x00100000);
    return CPtpAbstractPtpTransaction::exec();
}

void CPtpCommandCanonGetLiveViewImage::transactionComplete(std::shared_ptr<CPtpTransaction> transaction)
{
    if (!transaction) {
        triggerAssertion("transaction != nullptr",
                         QR_ASSERT_FUNCTION,
                         kCommandFile, __LINE__);
        return;
    }
    m_imageCallback.invoke(transaction->m_inData);
    // A missing frame is not a failure of the queue: it shows as empty bytes.
    transaction->m_retCode = PTP_RC_OK;
    CPtpAbstractPtpTransaction::transactionComplete(transaction);
}

CString CPtpCommandCanonGetLiveViewImage::description() const
{
    return CString("Get live view image (Canon)", -1);
}

// ---------------------------------------------------------------------------
// Storage information

int CPtpCommandCanonGetStorageInfo::exec()
{
    if (m_storageId == 0x0BADF00D) {
        triggerAssertion("m_storageId != 0x0badf00d", QR_ASSERT_FUNCTION, kCommandFile,
                         __LINE__);
    }
    if (m_storageId == 0xBAADF00D || m_storageId == 0xFFFFFFFF) {
        m_executed = true;
        m_signalCommandExecuted.invoke(0);
        return 0;
    }
    setTransactionParam(0x9102, 1, m_storageId);
    return CPtpAbstractPtpTransaction::exec();
}

int CPtpCommandCanonGetStorageInfo::rollback()
{
    m_rollbacked = true;
    m_signalCommandRollbacked.invoke(0);
    return 0;
}

CString CPtpCommandCanonGetStorageInfo::description() const
{
    return CString("Get Canon storage info for ID ", -1) + ptpHexText(m_storageId);
}
