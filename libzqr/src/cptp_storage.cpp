// The PTP device's objects, storage and memory cards, and its temporary property values.

#include "command/cptpcommand_common.h"
#include "core/zqerrors.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "cptp.h"
#include "cptpdatareader.h"
#include "cptptransaction.h"

#include <string>

namespace {
const char* const kStorageFile = "src/cptp";
constexpr uint32_t kCFCardId = 0x00010001u;
constexpr uint32_t kSDCardId = 0x00020001u;
constexpr uint16_t kCompressionSetting = 0x5004;
constexpr uint16_t kSecondarySlotFunction = 0xD148;
constexpr uint32_t kUnknownLargeSize = 0xFFFFFFFFu;

CString hex(uint64_t value)
{
    return CString(value, 0, 16, ' ');
}
} // namespace

// ---------------------------------------------------------------------------
// Temporary property values

int CPtp::setPropertyTemporarily(uint16_t code, const ZQVariant& value, const RunnerPtr& runner)
{
    if (existProperty(code)) {
        m_storedProperties[code] = ZQVariant(getProperty(code).currentValue.toUInt32(true));
    }
    return setPropertyValue(code, value, runner);
}

void CPtp::restoreStoredProperty(uint16_t code, const RunnerPtr& runner)
{
    auto it = m_storedProperties.find(code);
    if (it == m_storedProperties.end()) {
        return;
    }
    const ZQVariant saved = it->second;
    m_storedProperties.erase(it);
    setPropertyValue(code, saved, runner);
}

bool CPtp::propertyValueEquals(uint16_t code, const ZQVariant& value)
{
    return existProperty(code) && getProperty(code).currentValue == value;
}

// ---------------------------------------------------------------------------
// Requests

int CPtp::queueTransaction(const RunnerPtr& runner, uint16_t code, int numParams, uint32_t p1, uint32_t p2,
                           uint32_t p3, const CCallback<TransactionPtr>& completion, const ObjectInfo* info)
{
    CQueueHelper helper(shared_from_this_nothrow(), runner);
    if (helper.error() != 0) {
        return helper.error();
    }
    auto command = std::dynamic_pointer_cast<CPtpGenericPtpTransaction>(
        helper.runner()->createCommand(qctGenericPtpTransaction, shared_from_this_nothrow()));
    if (!command) {
        return ZQ_ERR_ALLOC;
    }
    command->setTransactionParam(code, numParams, p1, p2, p3);
    if (info) {
        command->setTransactionObjectInfo(*info);
    }
    command->setCallbackComplete(completion);
    return ZQ_OK;
}

int CPtp::getObjectHandles(uint32_t storageId, const RunnerPtr& runner)
{
    return queueTransaction(runner, 0x1007, 1, storageId, 0, 0,
                            CCallback<TransactionPtr>(this, &CPtp::objectHandlesReceived), nullptr);
}

int CPtp::getThumb(uint32_t handle, const RunnerPtr& runner)
{
    return queueTransaction(runner, 0x100A, 1, handle, 0, 0, CCallback<TransactionPtr>(this, &CPtp::thumbnailReceived),
                            nullptr);
}

int CPtp::getLargeThumb(uint32_t, const RunnerPtr&)
{
    triggerAssertion_u("This method is a stub",
                       QR_ASSERT_FUNCTION,
                       kStorageFile, __LINE__);
    return ZQ_ERR_NOT_IMPLEMENTED;
}

int CPtp::getObjectInfo(uint32_t handle, const RunnerPtr& runner, bool flag)
{
    CCallback<TransactionPtr> completion(this, [this, flag](TransactionPtr tx) { objectInfoReceived(tx, flag); });
    return queueTransaction(runner, 0x1008, 1, handle, 0, 0, completion, nullptr);
}

int CPtp::getObject(const ObjectInfo& info, const RunnerPtr& runner)
{
    return queueTransaction(runner, 0x1009, 1, info.handle, 0, 0,
                            CCallback<TransactionPtr>(this, &CPtp::objectDownloaded), &info);
}

int CPtp::getPartialObject(const ObjectInfo& info, uint32_t offset, uint32_t size, const RunnerPtr& runner,
                           const CCallback<TransactionPtr>& done)
{
    // A part that would reach past the 32-bit offsets of this operation cannot be asked for.
    if (uint64_t(offset) + uint64_t(size) > uint64_t(0xFFFFFFFFu)) {
        Logger() << QR_LOG_FUNCTION
                 << "part beyond 4 GiB refused: offset" << offset << "size" << size;
        return ZQ_ERR_ARGUMENT;
    }
    const CCallback<TransactionPtr> completion =
        done.isEmpty() ? CCallback<TransactionPtr>(this, &CPtp::objectPartDownloaded) : done;
    return queueTransaction(runner, 0x101B, 3, info.handle, offset, size, completion, &info);
}

int CPtp::getStorageIDs(const RunnerPtr& runner)
{
    return queueTransaction(runner, 0x1004, 0, 0, 0, 0, CCallback<TransactionPtr>(this, &CPtp::storageIdsReceived),
                            nullptr);
}

int CPtp::getStorageInfo(uint32_t storageId, const RunnerPtr& runner)
{
    if (!m_sessionOpened) {
        return ZQ_ERR_STATE;
    }
    if (storageId == 0xFFFFFFFFu) {
        return ZQ_ERR_ARGUMENT;
    }
    return queueTransaction(runner, 0x1005, 1, storageId, 0, 0,
                            CCallback<TransactionPtr>(this, &CPtp::storageInfoReceived), nullptr);
}

// ---------------------------------------------------------------------------
// Completions

void CPtp::objectHandlesReceived(TransactionPtr transaction)
{
    if (!transaction || transaction->m_retCode != PTP_RC_OK) {
        return;
    }
    signal_objectHandlesReceived.invoke(transaction->m_params[0], unpackObjectHandles(transaction->m_inData));
}

void CPtp::thumbnailReceived(TransactionPtr transaction)
{
    if (!transaction) {
        return;
    }
    const CByteArray bytes = transaction->m_retCode == PTP_RC_OK ? transaction->m_inData : CByteArray();
    signal_thumbnailReceived.invoke(bytes, transaction->m_params[0]);
}

void CPtp::objectInfoReceived(TransactionPtr transaction, bool flag)
{
    if (!transaction || transaction->m_retCode != PTP_RC_OK) {
        return;
    }
    // An ObjectInfo that cannot be read fails the request; one that is read but skipped
    // on purpose (a backup copy) does not.
    ObjectInfo probe;
    const CByteArray& data = transaction->m_inData;
    if (parseObjectInfo(data.getData(), data.getSize(), probe) != ZQ_OK) {
        transaction->setDatasetError();
    }
    ObjectInfo info = makeInfo(transaction);
    if (info.handle != 0) {
        signal_objectInfoReceived.invoke(info, flag);
    }
}

// A whole object arrives in one data phase. An answer whose bytes do not match the size
// the camera described is not passed on as a download: an empty answer for an object of
// size 0 is logged as an empty object, any other mismatch as a broken transfer, which
// fails the request so that the runner asks again or reports it.
void CPtp::objectDownloaded(TransactionPtr transaction)
{
    if (!transaction || transaction->m_retCode != PTP_RC_OK) {
        return;
    }
    const ObjectInfo info = transaction->objectInfo();
    const uint64_t received = transaction->m_inData.getSize();
    if (received == 0) {
        Logger() << QR_LOG_FUNCTION
                 << (info.objectCompressedSize == 0 ? "Object is empty (size 0), nothing downloaded. Handle:"
                                                    : "No data received for object. Handle:")
                 << hex(info.handle);
        if (info.objectCompressedSize != 0) {
            transaction->setDatasetError();
        }
        return;
    }
    if (info.objectCompressedSize != kUnknownLargeSize && info.objectCompressedSize != 0
        && received != info.objectCompressedSize) {
        Logger() << QR_LOG_FUNCTION
                 << "Received" << received << "bytes, the object has" << info.objectCompressedSize
                 << "bytes. Handle:" << hex(info.handle);
        transaction->setDatasetError();
        return;
    }
    signal_objectDownloaded.invoke(transaction->m_inData, info);
}

void CPtp::objectPartDownloaded(TransactionPtr transaction)
{
    if (!transaction || transaction->m_retCode != PTP_RC_OK) {
        return;
    }
    signal_objectPartDownloaded.invoke(transaction->m_inData, transaction->objectInfo(), transaction->m_params[2]);
}

void CPtp::storageInfoReceived(TransactionPtr transaction)
{
    if (!transaction) {
        return;
    }
    if (transaction->m_retCode != PTP_RC_OK) {
        triggerAssertion_x("transaction->m_retCode == PTP_RC_OK", hex(transaction->m_retCode),
                           QR_ASSERT_FUNCTION, kStorageFile, __LINE__);
        return;
    }
    if (unpackStorageInfo(transaction->m_inData, transaction->m_params[0]) != ZQ_OK) {
        transaction->setDatasetError();
    }
}

void CPtp::storageIdsReceived(TransactionPtr transaction)
{
    if (!transaction) {
        return;
    }
    if (transaction->m_retCode != PTP_RC_OK) {
        triggerAssertion_x("transaction->m_retCode == PTP_RC_OK", CString("getStorageIDs error ") + hex(transaction->m_retCode),
                           QR_ASSERT_FUNCTION, kStorageFile, __LINE__);
        return;
    }
    const CByteArray& data = transaction->m_inData;
    if (data.isEmpty()) {
        triggerAssertion_x("!transaction->m_inData.isEmpty()", "No data received", QR_ASSERT_FUNCTION, kStorageFile, __LINE__);
        return;
    }
    const uint64_t dataSize = data.getSize();
    const auto* bytes = static_cast<const uint8_t*>(data.getData());
    uint64_t n = 0;
    if (dataSize < 4) {
        // No complete count: read as a camera without storage.
        triggerAssertion("dataSize >= 4", QR_ASSERT_FUNCTION, kStorageFile, __LINE__);
    } else {
        CPtpDataReader reader(bytes, dataSize);
        uint32_t count = 0;
        reader.u32(count);
        n = count;
        if (dataSize < 4 + 4 * n) {
            Logger() << QR_LOG_FUNCTION << "Actual data size" << dataSize << "is smaller than expected for" << n << "storages";
            Logger() << QR_LOG_FUNCTION << "Data:" << data;
            n = (dataSize - 4) / 4;
            Logger() << QR_LOG_FUNCTION << "Adjusted numStorages to" << n;
        }
    }
    m_storageIDs.clear();
    Logger() << QR_LOG_FUNCTION << n << "storage IDs detected:";
    bool anyPresent = false;
    {
        CQueueHelper helper(shared_from_this_nothrow(), nullptr);
        CPtpDataReader reader(bytes, dataSize, 4);
        for (uint64_t i = 0; i < n; ++i) {
            uint32_t id = 0;
            if (!reader.u32(id)) {
                break;
            }
            m_storageIDs.push_back(id);
            if (id & 1u) {
                anyPresent = true;
                getStorageInfo(id, helper.runner());
            }
            Logger() << hex(id);
        }
    }
    if (!anyPresent) {
        signal_storageInfoChanged.invoke();
    }
}

// ---------------------------------------------------------------------------
// ObjectInfo

CString CPtp::plainObjectFileName(const CString& name)
{
    if (name.isEmpty() || !name.data()) {
        return CString();
    }
    const std::string text(name.data(), size_t(name.dataSize()));
    const size_t slash = text.find_last_of("/\\");
    std::string base = slash == std::string::npos ? text : text.substr(slash + 1);
    std::string clean;
    clean.reserve(base.size());
    for (unsigned char c : base) {
        if (c >= 0x20 && c != 0x7F) {
            clean.push_back(char(c));
        }
    }
    if (clean == "." || clean == "..") {
        clean.clear();
    }
    return clean.empty() ? CString() : CString(clean.data(), int(clean.size()));
}

ObjectInfo CPtp::makeInfo(TransactionPtr transaction)
{
    ObjectInfo info(deviceType(), 0);
    if (!transaction) {
        return info;
    }
    const CByteArray& data = transaction->m_inData;
    if (data.getSize() < 48) {
        triggerAssertion_x("transaction->m_inData.getSize() >= 48",
                           "Error: Size of the ObjectInfo obtained is less than it should be", QR_ASSERT_FUNCTION, kStorageFile,
                           __LINE__);
        return info;
    }
    ObjectInfo parsed(deviceType(), 0);
    if (parseObjectInfo(data.getData(), data.getSize(), parsed) != ZQ_OK) {
        Logger() << QR_LOG_FUNCTION << "Malformed ObjectInfo dropped. Size:" << uint64_t(data.getSize());
        return info;
    }
    const uint32_t handle = transaction->m_params[0];
    uint32_t storageId = parsed.storageID;
    if (storageId == 0) {
        auto it = m_imageStoredInRam.find(handle);
        if (it == m_imageStoredInRam.end()) {
            triggerAssertion_x("m_imageStoredInRam.count(info.handle) > 0", "Handle not found in m_imageStoredInRam",
                               QR_ASSERT_FUNCTION, kStorageFile, __LINE__);
            return ObjectInfo(deviceType(), 0);
        }
        storageId = it->second ? 0x00030000u : 0xFFFCFFFFu;
        m_imageStoredInRam.erase(it);
    }
    if (deviceType() == pdtNikon && numberOfMemoryCardsPresent() >= 2 && storageId == kSDCardId) {
        if (!existProperty(kCompressionSetting)) {
            triggerAssertion("existProperty(PTP_PC_CompressionSetting)", QR_ASSERT_FUNCTION, kStorageFile, __LINE__);
        }
        if (existProperty(kSecondarySlotFunction)
            && getProperty(kSecondarySlotFunction).currentValue.toUInt32(true) == 1) {
            Logger() << QR_LOG_FUNCTION << "Secondary slot mode is BackupRecording, ignoring image from secondary slot. Handle:"
                     << hex(handle);
            return ObjectInfo(deviceType(), 0);
        }
    }
    info = parsed;
    info.deviceType = deviceType();
    info.handle = handle;
    info.storageID = storageId;
    info.filename = plainObjectFileName(parsed.filename);
    if (parsed.objectCompressedSize == kUnknownLargeSize) {
        // The 32-bit size field holds all ones for an object of 4 GiB or more.
        Logger() << QR_LOG_FUNCTION << "Object of 4 GiB or more; its size is not known from the ObjectInfo. Handle:" << hex(handle);
    }
    return info;
}

// ---------------------------------------------------------------------------
// Memory cards

int CPtp::nonEmptyMemoryCardSlotsNumber() const
{
    int n = 0;
    for (uint32_t id : m_storageIDs) {
        n += (id & 1u) ? 1 : 0;
    }
    return n;
}

namespace {
int cardCount(const CPtp& ptp, const std::vector<uint32_t>& ids, const std::map<uint32_t, PtpStorageInfo>& infos,
              uint32_t cardId, const CString& sig, const char* presentText, const char* absentText)
{
    if (ids.empty()) {
        return -1;
    }
    if (ptp.deviceType() == pdtNikon && size_t(ptp.nonEmptyMemoryCardSlotsNumber()) != infos.size()) {
        Logger() << sig << "nonEmptyMemoryCardSlotsNumber() != m_storageInfo.size()";
        auto it = infos.find(cardId);
        if (it != infos.end()) {
            Logger() << sig << (CString(presentText) + it->second.describe());
        } else {
            Logger() << sig << absentText;
        }
        Logger() << sig << "returning -1.";
        return -1;
    }
    return infos.count(cardId) ? 1 : 0;
}
} // namespace

int CPtp::CFCardsNumber() const
{
    return cardCount(*this, m_storageIDs, m_storageInfo, kCFCardId, QR_LOG_FUNCTION,
                     "CF card present:\n", "CF card NOT present.");
}

int CPtp::SDCardsNumber() const
{
    return cardCount(*this, m_storageIDs, m_storageInfo, kSDCardId, QR_LOG_FUNCTION,
                     "SD card present:\n", "SD card NOT present.");
}

int CPtp::numberOfMemoryCardsPresent()
{
    const int cf = CFCardsNumber();
    const int sd = SDCardsNumber();
    if (cf == -1 || sd == -1) {
        Logger() << QR_LOG_FUNCTION << "Memory card presence info is not available";
        return -1;
    }
    return cf + sd;
}

PtpStorageInfo CPtp::memoryCardInfo(uint32_t storageId) const
{
    auto info = m_storageInfo.find(storageId);
    if (!(info != m_storageInfo.end())) {
        triggerAssertion_x("info != m_storageInfo.end()",
                           CString("memory card id %1 not found in m_storageInfo").arg(CString(storageId)),
                           QR_ASSERT_FUNCTION, kStorageFile, __LINE__);
        return PtpStorageInfo();
    }
    return info->second;
}
