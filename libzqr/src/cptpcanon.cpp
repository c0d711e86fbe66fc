#include "cptpcanon.h"

#include "command/cptpcommand_canon.h"
#include "command/cptpcommand_common.h"
#include "core/cmessageshower.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/zqerrors.h"
#include "core/logfunction.h"
#include "cptpdatareader.h"
#include "cptptransaction.h"

namespace {
const char* const kCanonFile = "src/cptpcanon";

constexpr uint16_t kShootingMode = 0xD105;
constexpr uint16_t kBatteryLevel = 0xD111;
constexpr uint16_t kCaptureDestination = 0xD11C;
constexpr uint16_t kImageQuality = 0xD120;
// The image format of the second card: image-quality blocks like kImageQuality.
constexpr uint16_t kImageQualitySecond = 0xD122;
constexpr uint16_t kMlu = 0xD13A;
constexpr uint16_t kCustomFunctions = 0xD1A0;
constexpr uint16_t kOutputDevice = 0xD1B0;
constexpr uint16_t kEvfMode = 0xD1B1;
constexpr uint16_t kDof = 0xD1B2;
constexpr uint16_t kVideoCapture = 0xD1B8;
constexpr uint32_t kCfnMirrorLockUp = 0x60F;
constexpr uint32_t kRamStorageId = 0x00030000;
constexpr uint32_t kCfCardId = 0x00010001;
constexpr uint32_t kSdCardId = 0x00020001;

constexpr uint32_t etObjectAdded = 0xC181;
constexpr uint32_t etObjectRemoved = 0xC182;
constexpr uint32_t etIgnored = 0xC185;
constexpr uint32_t etRequestObjectTransfer = 0xC186;
constexpr uint32_t etPropValueChanged = 0xC189;
constexpr uint32_t etPropDescChanged = 0xC18A;
constexpr uint32_t etCanonObjectAddedNew = 0xC1A7;
constexpr uint32_t etCanonRequestObjectTransferNew = 0xC1A9;

uint32_t readU32(const char* p)
{
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

bool isImageFormat(uint16_t code)
{
    return code == kImageQuality || code == kImageQualitySecond;
}

// True when `size` bytes hold exactly `n` values that each begin with their own u32
// length (at least 8: the length and one u32), the form some lists take for values that
// are small records rather than single numbers.
bool isSizePrefixedList(const char* values, size_t size, uint32_t n)
{
    size_t offset = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (size - offset < 4) {
            return false;
        }
        const uint32_t length = readU32(values + offset);
        if (length < 8 || length > size - offset) {
            return false;
        }
        offset += length;
    }
    return offset == size;
}

// Every byte in hexadecimal, each followed by a blank.
CString bytesText(const void* data, size_t size)
{
    CString text;
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; p && i < size; ++i) {
        text += ptpHexText(p[i]) + CString(" ", -1);
    }
    return text;
}

CString bytesText(const CByteArray& bytes)
{
    return bytesText(bytes.getData(), bytes.getSize());
}

// A NUL-terminated name inside a payload, never read past its end.
CString boundedName(const char* payload, size_t size, size_t offset)
{
    if (offset >= size) {
        return CString();
    }
    size_t n = 0;
    while (offset + n < size && payload[offset + n] != 0) {
        ++n;
    }
    return CString(payload + offset, int(n));
}
}

CPtpCanon::CPtpCanon() = default;

CPtpCanon::~CPtpCanon() = default;

PtpDeviceType CPtpCanon::deviceType() const
{
    return pdtCanon;
}

bool CPtpCanon::repeatableInNewSession(uint16_t operationCode) const
{
    switch (operationCode) {
    case 0x9110: // SetDevicePropValueEx
    case 0x9114: // SetRemoteMode
    case 0x9115: // SetEventMode
    case 0x9116: // GetEvent
    case 0x911A: // SetPCHDDCapacity
    case 0x9153: // GetViewFinderData
        return true;
    default:
        return CPtp::repeatableInNewSession(operationCode);
    }
}

std::vector<CPtp::SessionSetupStep> CPtpCanon::setupForReopenedSession()
{
    // The opening's remote mode, event mode and room on the computer; the body forgets them
    // with its session, and without them it reports nothing and takes no remote shot.
    std::vector<SessionSetupStep> steps(3);
    steps[0].code = 0x9114;
    steps[0].numParams = 1;
    steps[0].params[0] = CPtpCommandCanonSetConnectionMode::connectModeForModel(cameraModel());
    steps[1].code = 0x9115;
    steps[1].numParams = 1;
    steps[1].params[0] = 1;
    steps[2].code = 0x911A;
    steps[2].numParams = 3;
    steps[2].params[0] = 0x7FFFFFFF;
    steps[2].params[1] = 0x1000;
    steps[2].params[2] = 1;
    if (isInLiveView()) {
        // Live view ended with the session: the viewfinder goes to the computer again, as
        // it was, rather than live view being believed on while the body sends no frame.
        SessionSetupStep output;
        output.code = 0x9110;
        char block[12];
        const uint32_t words[3] = {12, kOutputDevice, currentValue(kOutputDevice)};
        for (size_t i = 0; i < sizeof(block); ++i) {
            block[i] = char(uint8_t(words[i / 4] >> (8 * (i % 4))));
        }
        output.outData = CByteArray(block, sizeof(block));
        steps.push_back(output);
    }
    return steps;
}

uint32_t CPtpCanon::currentValue(uint16_t code)
{
    return getProperty(code).currentValue.toUInt32();
}

std::shared_ptr<CPtpAbstractPtpTransaction> CPtpCanon::addTransaction(const RunnerPtr& runner, uint16_t code,
                                                                       int numParams, uint32_t p1, uint32_t p2,
                                                                       uint32_t p3)
{
    auto command = std::dynamic_pointer_cast<CPtpAbstractPtpTransaction>(
        runner->createCommand(qctGenericPtpTransaction, shared_from_this_nothrow()));
    if (command) {
        command->setTransactionParam(code, numParams, p1, p2, p3);
    }
    return command;
}

// ---------------------------------------------------------------------------
// Session

int CPtpCanon::finishOpenSession(const RunnerPtr& runner)
{
    Logger() << QR_LOG_FUNCTION;
    CQueueHelper helper(shared_from_this_nothrow(), runner);
    if (helper.error() != 0) {
        return helper.error();
    }
    const RunnerPtr& r = helper.runner();
    if (auto mode = std::dynamic_pointer_cast<CPtpCommandCanonSetConnectionMode>(
            r->createCommand(qctCanonSetConnectionMode, shared_from_this_nothrow()))) {
        mode->setConnectionMode(true);
    }
    if (auto info = std::dynamic_pointer_cast<CPtpCommandCanonSetExtendedEventInfo>(
            r->createCommand(qctCanonSetExtendedEventInfo, shared_from_this_nothrow()))) {
        info->setExtendedEventInfo(true);
    }
    getEventsList(r);
    setPcHDDCapacity(r);
    getEventsList(r);
    getStorageIDs(r);
    getEventsList(r);
    r->addFinishedCallback(CCallback<int>(this, [this](int result) {
        m_sessionOpenFinished = true;
        m_signal_finishSessionOpened.invoke(result);
    }));
    return ZQ_OK;
}

int CPtpCanon::closeSession(const RunnerPtr& runner)
{
    Logger() << QR_LOG_FUNCTION;
    CQueueHelper helper(shared_from_this_nothrow(), runner);
    if (helper.error() != 0) {
        return helper.error();
    }
    const RunnerPtr& r = helper.runner();
    if (auto mode = std::dynamic_pointer_cast<CPtpCommandCanonSetConnectionMode>(
            r->createCommand(qctCanonSetConnectionMode, shared_from_this_nothrow()))) {
        mode->setConnectionMode(false);
    }
    if (auto info = std::dynamic_pointer_cast<CPtpCommandCanonSetExtendedEventInfo>(
            r->createCommand(qctCanonSetExtendedEventInfo, shared_from_this_nothrow()))) {
        info->setExtendedEventInfo(false);
    }
    const int result = CPtp::closeSession(r);
    if (result != 0 && !runner) {
        // A runner made here is not queued when the session cannot be closed.
        r->clear();
    }
    return result;
}

int CPtpCanon::readProperty(uint16_t, const RunnerPtr&)
{
    // The camera reports its properties through the event list.
    return ZQ_OK;
}

int CPtpCanon::setPropertyValue(uint16_t code, const ZQVariant& value, const RunnerPtr& runner)
{
    CQueueHelper helper(shared_from_this_nothrow(), runner);
    if (helper.error() != 0) {
        return helper.error();
    }
    if (auto command = std::dynamic_pointer_cast<CPtpCommandCanonSetProperty>(
            helper.runner()->createCommand(qctCanonSetProperty, shared_from_this_nothrow()))) {
        command->setPropertyId(code);
        command->setData(value);
    }
    return ZQ_OK;
}

int CPtpCanon::setPcHDDCapacity(const RunnerPtr& runner)
{
    CQueueHelper helper(shared_from_this_nothrow(), runner);
    if (helper.error() != 0) {
        return helper.error();
    }
    if (auto command = addTransaction(helper.runner(), 0x911A, 3, 0x7FFFFFFF, 0x1000, 1)) {
        command->setCallbackComplete(
            CCallback<TransactionPtr>(this, &CPtpCanon::finishTransactionPCHDDCapacity));
    }
    return ZQ_OK;
}

void CPtpCanon::finishTransactionPCHDDCapacity(TransactionPtr transaction)
{
    if (!transaction || transaction->m_retCode != PTP_RC_DEVICE_BUSY) {
        return;
    }
    RunnerPtr runner = currentRunner();
    if (!runner) {
        triggerAssertion("runner != nullptr", QR_ASSERT_FUNCTION, kCanonFile, __LINE__);
        return;
    }
    runner->resetLastError();
    std::shared_ptr<CPtpQueueCommand> command = runner->currentCommand();
    if (!command) {
        triggerAssertion("command != nullptr", QR_ASSERT_FUNCTION, kCanonFile, __LINE__);
        return;
    }
    // The camera is busy: the same report is sent again after a pause.
    command->setPauseBefoNextTry(500);
}

// ---------------------------------------------------------------------------
// Capture destination, image quality, custom functions

int CPtpCanon::setCaptureDestination(ImageSavingDestination dest, const RunnerPtr& runner)
{
    const DevicePropDesc desc = getProperty(kCaptureDestination);
    Logger() << QR_LOG_FUNCTION << desc.describe();
    Logger() << QR_LOG_FUNCTION << "^^^^ Capture Destination property descriptor ^^^^";
    if (desc.enumeration.empty()) {
        triggerAssertion_u("CaptureDestination property descriptor is empty, cannot set property", QR_ASSERT_FUNCTION,
                           kCanonFile, __LINE__);
        return ZQ_ERR_FAILED;
    }
    const int cards = numberOfMemoryCardsPresent();
    if (cards == -1 && dest != isdComputer) {
        triggerAssertion_u("StorageIDs property descriptor is empty, cannot set property", QR_ASSERT_FUNCTION, kCanonFile,
                           __LINE__);
        return ZQ_ERR_FAILED;
    }
    m_captureDestinationSet = true;
    if (dest == isdMemoryCard) {
        Logger() << QR_LOG_FUNCTION << "Saving to flash requested.";
    } else if (dest == isdComputer) {
        Logger() << QR_LOG_FUNCTION << "Saving to RAM requested.";
    } else if (dest == isdNone) {
        triggerAssertion_u("unknown image destination", QR_ASSERT_FUNCTION, kCanonFile, __LINE__);
    } else {
        triggerAssertion_u(CString("Setting destination ", -1) + CString(uint32_t(dest)) + CString(" is not supported.", -1),
                           QR_ASSERT_FUNCTION, kCanonFile, __LINE__);
    }

    uint32_t value = 0;
    if (dest == isdComputer || cards <= 0) {
        value = 4;
        m_activeMemoryCardId = 0xFFFFFFFF;
        Logger() << QR_LOG_FUNCTION << "Saving to RAM";
    } else if (CFCardsNumber() > 0
               && (memoryCardInfo(kCfCardId).freeSpaceInBytes > 0x6400000 || SDCardsNumber() == 0)) {
        value = 1;
        m_activeMemoryCardId = kCfCardId;
        Logger() << QR_LOG_FUNCTION << "Saving to CF card";
    } else if (SDCardsNumber() > 0) {
        value = 2;
        m_activeMemoryCardId = kSdCardId;
        Logger() << QR_LOG_FUNCTION << "Saving to SD card";
    }

    if (desc.currentValue == ZQVariant(value)) {
        Logger() << QR_LOG_FUNCTION << "Required saving destination value" << value << "already set.";
        return ZQ_OK;
    }
    if (!desc.setAllowed) {
        triggerAssertion_u("PTPCanonProp_CaptureDestination is read-only", QR_ASSERT_FUNCTION, kCanonFile, __LINE__);
        return ZQ_ERR_STATE;
    }
    if (value & 3) {
        Logger() << QR_LOG_FUNCTION << "Saving to flash requested";
    }
    if (value & 4) {
        Logger() << QR_LOG_FUNCTION << "Saving RAM";
    }
    const int result = setPropertyValue(kCaptureDestination, ZQVariant(value), runner);
    if (result != 0) {
        return result;
    }
    return setPcHDDCapacity(runner);
}

CPtpCanon::ImageSavingDestination CPtpCanon::currentImageCaptureDestination()
{
    if (!existProperty(kCaptureDestination)) {
        return isdNone;
    }
    const uint32_t v = currentValue(kCaptureDestination);
    uint32_t dest = (v & 1) ? 2 : (v & 2);
    if (v & 4) {
        dest += 1;
    }
    return ImageSavingDestination(dest);
}

int CPtpCanon::unpackImageQuality(uint32_t value, CanonImageQualInfo* info)
{
    if (!info) {
        return 0;
    }
    info->image[0].fileType = value & 0xF;
    info->image[0].compression = (value >> 4) & 0xF;
    info->image[0].size = (value >> 8) & 0xFF;
    if ((value & 0x0FFF0000) == 0) {
        return 1;
    }
    info->image[1].fileType = (value >> 16) & 0xF;
    info->image[1].compression = (value >> 20) & 0xF;
    // The whole upper byte: sizes 16 and up (Small3) need its fifth bit.
    info->image[1].size = (value >> 24) & 0xFF;
    return 2;
}

uint32_t CPtpCanon::getCFnValue(uint32_t id) const
{
    auto it = m_cfnValues.find(id);
    return it == m_cfnValues.end() ? 0 : it->second;
}

bool CPtpCanon::mluActive()
{
    if (existProperty(kMlu) && currentValue(kMlu) != 0) {
        return true;
    }
    return cFnExists(kCfnMirrorLockUp) && getCFnValue(kCfnMirrorLockUp) != 0;
}

// ---------------------------------------------------------------------------
// Event list

int CPtpCanon::getEventsList(const RunnerPtr& runner)
{
    CQueueHelper helper(shared_from_this_nothrow(), runner);
    if (helper.error() != 0) {
        return helper.error();
    }
    if (auto command = addTransaction(helper.runner(), 0x9116, 0)) {
        command->setCallbackComplete(CCallback<TransactionPtr>(this, &CPtpCanon::receivedEventList));
    }
    return ZQ_OK;
}

std::vector<CPtpCanon::EventEntry> CPtpCanon::sortEventList(const void* data, size_t size)
{
    std::vector<EventEntry> queueA;
    std::vector<EventEntry> queueB;
    const auto* bytes = static_cast<const char*>(data);
    size_t offset = 0;
    while (bytes && offset < size) {
        const size_t left = size - offset;
        if (left < 8) {
            Logger() << QR_LOG_FUNCTION << "event record head cut short at offset" << uint64_t(offset)
                     << ", dropping the rest of the list";
            break;
        }
        const uint32_t length = readU32(bytes + offset);
        const uint32_t type = readU32(bytes + offset + 4);
        if (length < 8 || length > left) {
            Logger() << QR_LOG_FUNCTION << "malformed event record: length" << length << "at offset" << uint64_t(offset)
                     << "with" << uint64_t(left) << "bytes left, dropping the rest of the list";
            break;
        }
        EventEntry entry;
        entry.bytes = CByteArray(bytes + offset, length);
        entry.type = type;
        offset += length;
        if (type != etPropValueChanged && type != etPropDescChanged) {
            queueA.push_back(std::move(entry));
            continue;
        }
        if (length < 12) {
            Logger() << QR_LOG_FUNCTION << "property record of" << length << "bytes has no property code, dropped";
            continue;
        }
        entry.code = uint16_t(readU32(static_cast<const char*>(entry.bytes.getData()) + 8));
        if (entry.code == kCustomFunctions) {
            queueB.push_back(std::move(entry));
            continue;
        }
        auto same = queueB.end();
        for (auto it = queueB.begin(); it != queueB.end(); ++it) {
            if (it->type == entry.type && it->code == entry.code) {
                same = it;
                break;
            }
        }
        if (same != queueB.end()) {
            same->bytes = entry.bytes;
        } else if (entry.code == kCaptureDestination) {
            queueB.insert(queueB.begin(), std::move(entry));
        } else {
            queueB.push_back(std::move(entry));
        }
    }
    for (const EventEntry& e : queueB) {
        if (e.type == etPropDescChanged) {
            queueA.push_back(e);
        }
    }
    for (const EventEntry& e : queueB) {
        if (e.type != etPropDescChanged) {
            queueA.push_back(e);
        }
    }
    return queueA;
}

void CPtpCanon::receivedEventList(TransactionPtr transaction)
{
    if (!transaction) {
        return;
    }
    if (transaction->m_retCode != PTP_RC_OK) {
        Logger() << QR_LOG_FUNCTION << "!!!!!!! transaction error:" << ptpHexText(transaction->m_retCode);
        return;
    }
    if (transaction->m_inData.isEmpty()) {
        triggerAssertion_x("eventsDataSize > 0", "Error: events data size is 0", QR_ASSERT_FUNCTION, kCanonFile, __LINE__);
        return;
    }
    const CByteArray data = transaction->m_inData;
    for (const EventEntry& entry : sortEventList(data.getData(), data.getSize())) {
        handleEvent(entry);
    }
}

void CPtpCanon::storageRefresh()
{
    if (m_activeMemoryCardId != 0xFFFFFFFF) {
        getStorageInfo(m_activeMemoryCardId, RunnerPtr());
    }
}

void CPtpCanon::handleEvent(const EventEntry& entry)
{
    const char* record = static_cast<const char*>(entry.bytes.getData());
    const size_t length = entry.bytes.getSize();
    const char* payload = record + 8;
    const size_t payloadSize = length - 8;
    switch (entry.type) {
    case etObjectAdded:
        Logger() << QR_LOG_FUNCTION << bytesText(entry.bytes);
        unpackObjectAdded(payload, payloadSize);
        storageRefresh();
        break;
    case etCanonObjectAddedNew:
        Logger() << QR_LOG_FUNCTION << "etCanonObjectAddedNew:" << bytesText(entry.bytes);
        unpackObjectAddedNew(payload, payloadSize);
        storageRefresh();
        break;
    case etCanonRequestObjectTransferNew:
        Logger() << QR_LOG_FUNCTION << "etCanonRequestObjectTransferNew:" << bytesText(entry.bytes);
        requestObjectTransfer(payload, payloadSize);
        break;
    case etRequestObjectTransfer:
        requestObjectTransfer(payload, payloadSize);
        break;
    case etPropValueChanged:
        propertyChanged(payload, int(payloadSize));
        break;
    case etPropDescChanged:
        unpackPropDesc(record, length);
        break;
    case etObjectRemoved:
        if (length == 12) {
            signal_objectRemoved.invoke(readU32(payload));
        }
        storageRefresh();
        break;
    case etIgnored:
    case 0:
    case 0xFFFFFFFF:
        break;
    default:
        Logger() << QR_LOG_FUNCTION << "Unknown event type" << ptpHexText(entry.type) << ", data:"
                 << bytesText(payload, payloadSize);
        break;
    }
}

int CPtpCanon::unpackObjectAdded(const char* payload, size_t size)
{
    Logger() << QR_LOG_FUNCTION << "etObjectAdded event received";
    if (!payload || size < 32) {
        Logger() << QR_LOG_FUNCTION << "object record of" << uint64_t(size) << "bytes is too short:" << bytesText(payload, size);
        return ZQ_ERR_FAILED;
    }
    ObjectInfo info(deviceType(), 0);
    info.handle = readU32(payload);
    info.storageID = readU32(payload + 4);
    info.objectFormat = uint16_t(readU32(payload + 8));
    info.objectCompressedSize = readU32(payload + 20);
    info.parentObject = readU32(payload + 24);
    info.filename = boundedName(payload, size, 32);
    signal_objectAdded.invoke(info);
    return ZQ_OK;
}

int CPtpCanon::unpackObjectAddedNew(const char* payload, size_t size)
{
    Logger() << QR_LOG_FUNCTION << "etObjectAddedNew event received";
    if (!payload || size < 33) {
        triggerAssertion_u(CString("Data length ", -1) + CString(uint64_t(size), 0) + CString("is less than expected", -1),
                           QR_ASSERT_FUNCTION, kCanonFile, __LINE__);
        Logger() << QR_LOG_FUNCTION << bytesText(payload, payload ? size : 0);
        return ZQ_ERR_FAILED;
    }
    ObjectInfo info(deviceType(), 0);
    info.handle = readU32(payload);
    info.storageID = readU32(payload + 4);
    info.objectFormat = uint16_t(readU32(payload + 8));
    info.objectCompressedSize = readU32(payload + 20);
    info.parentObject = readU32(payload + 24);
    info.filename = boundedName(payload, size, 40);
    signal_objectAdded.invoke(info);
    return ZQ_OK;
}

int CPtpCanon::requestObjectTransfer(const char* payload, size_t size)
{
    Logger() << QR_LOG_FUNCTION << "etRequestObjectTransfer event received";
    if (!payload || size < 16) {
        triggerAssertion_u("Data size is less than expected", QR_ASSERT_FUNCTION, kCanonFile, __LINE__);
        Logger() << QR_LOG_FUNCTION << bytesText(payload, payload ? size : 0);
        return ZQ_ERR_FAILED;
    }
    ObjectInfo info;
    info.deviceType = PtpDeviceType(0);
    info.handle = readU32(payload);
    info.objectFormat = uint16_t(readU32(payload + 4));
    info.objectCompressedSize = readU32(payload + 12);
    info.storageID = kRamStorageId;
    info.parentObject = 0;
    signal_objectInRAM.invoke(info);
    return ZQ_OK;
}

int CPtpCanon::propertyChanged(const char* payload, int size)
{
    if (!payload || size < 4) {
        Logger() << QR_LOG_FUNCTION << "property value record of" << size << "bytes has no property code";
        return ZQ_OK;
    }
    const uint16_t c = uint16_t(readU32(payload));
    const uint32_t v = size >= 8 ? readU32(payload + 4) : 0;
    switch (c) {
    case kImageQuality:
        Logger() << "!!!!! Image Quality changed: " << bytesText(payload, size_t(size)) + CString(" ", -1);
        break;
    case kOutputDevice:
        Logger() << QR_LOG_FUNCTION << "PTPCanonProp_OutputDevice = " << ptpHexText(v);
        break;
    case kShootingMode:
        Logger() << QR_LOG_FUNCTION << "ShootingMode = " << ptpHexText(v);
        break;
    case kMlu:
        Logger() << QR_LOG_FUNCTION << "PTPCanonProp_MLU = " << ptpHexText(v);
        break;
    case kEvfMode:
        Logger() << QR_LOG_FUNCTION << "PTPCanonProp_EVFMode = " << ptpHexText(v);
        break;
    case kBatteryLevel:
        Logger() << QR_LOG_FUNCTION << "BatteryLevel = " << ptpHexText(v);
        break;
    case kVideoCapture:
        if (!cameraRequiresComplexVideoActivation()) {
            m_startingVideoCapture = false;
        }
        break;
    default:
        break;
    }

    if (c == kCustomFunctions) {
        Logger() << "!!!!! CFn changed: " << bytesText(payload, size_t(size));
        // The custom-function block is read from its whole record, head included.
        unpackCFnDesc(payload - 8, size_t(size) + 8);
        if (cFnExists(kCfnMirrorLockUp)) {
            Logger() << "MLU prop value: " << getCFnValue(kCfnMirrorLockUp);
        } else {
            Logger() << "MLU prop not found in CFn";
        }
        signal_propertyUnpacked.invoke(c);
        return ZQ_OK;
    }
    if (!isImageFormat(c) && size != 8) {
        return ZQ_OK;
    }

    DevicePropDesc desc = getProperty(c);
    desc.propCode = c;
    if (isImageFormat(c)) {
        desc.currentValue = ZQVariant(unpackImageQualDesc(payload + 4, size_t(size) - 4, nullptr));
    } else if (c == kOutputDevice) {
        desc.currentValue = ZQVariant(v & 0xFF);
    } else {
        desc.currentValue = ZQVariant(v);
    }
    if (!isImageFormat(c) && !desc.setAllowed && (v != 0 || c == kShootingMode) && desc.enumeration.size() <= 1) {
        // A property the user cannot change offers exactly its current value.
        desc.enumeration.assign(1, desc.currentValue);
    }
    desc.formFlag = DevicePropDesc::ffEnumeration;
    setProperty(c, desc);

    switch (c) {
    case kCaptureDestination:
        if (!m_captureDestinationSet && setCaptureDestination(isdComputer, RunnerPtr()) == 0) {
            m_captureDestinationSet = true;
        }
        break;
    case kEvfMode:
        evfModeChanged(v, desc);
        break;
    case kDof:
        Logger() << "PTPCanonProp_DOF changed to" << v;
        break;
    case kVideoCapture: {
        CString values;
        for (const ZQVariant& value : desc.enumeration) {
            values += CString(value.toUInt32()) + CString(", ", -1);
        }
        Logger() << QR_LOG_FUNCTION << " PTPCanonProp_VideoCapture desc found, possible values: " << values;
        if ((v == 0 || v == 3) && m_videoRecInProgress) {
            m_videoRecInProgress = false;
            signal_videoRecStopped.invoke(0);
        } else if (v == 4) {
            m_videoRecInProgress = true;
            signal_videoRecStarted.invoke(0);
        }
        break;
    }
    default:
        break;
    }
    signal_propertyUnpacked.invoke(c);
    return ZQ_OK;
}

void CPtpCanon::unpackPropDesc(const char* record, size_t size)
{
    if (!record || size < 20 || readU32(record + 4) != etPropDescChanged) {
        if (record && size >= 8 && readU32(record + 4) == etPropDescChanged) {
            Logger() << QR_LOG_FUNCTION << "descriptor record of" << uint64_t(size) << "bytes is too short, dropped";
        }
        return;
    }
    const uint16_t c = uint16_t(readU32(record + 8));
    if (c == kImageQuality || c == kCustomFunctions) {
        const CString text = bytesText(record, size) + CString(" ", -1);
        if (c == kImageQuality) {
            Logger() << "!!!!! Image Quality desc changed: " << text;
        } else {
            Logger() << "!!!!! CFn desc changed: " << text;
            unpackCFnDesc(record, size);
            signal_propertyUnpacked.invoke(c);
        }
    }
    DevicePropDesc desc = getProperty(c);
    desc.propCode = c;
    desc.setAllowed = (readU32(record + 12) & 2) != 0;
    desc.enumeration.clear();
    const int32_t n = int32_t(readU32(record + 16));
    if (n == 0) {
        desc.setAllowed = false;
        desc.enumeration.push_back(desc.currentValue);
    } else if (n > 0) {
        readAllowedValues(c, uint32_t(n), record + 20, size - 20, desc.enumeration);
    }
    desc.formFlag = DevicePropDesc::ffEnumeration;
    setProperty(c, desc);
    signal_propertyUnpacked.invoke(c);
}

void CPtpCanon::readAllowedValues(uint16_t code, uint32_t n, const char* values, size_t size,
                                  std::vector<ZQVariant>& out)
{
    if (isImageFormat(code)) {
        size_t offset = 0;
        for (uint32_t i = 0; i < n; ++i) {
            int consumed = 0;
            const uint32_t packed = unpackImageQualDesc(values + offset, size - offset, &consumed);
            if (consumed <= 0) {
                Logger() << QR_LOG_FUNCTION << "image-quality list of" << ptpHexText(code) << "ends early at value" << i;
                return;
            }
            out.push_back(ZQVariant(packed));
            offset += size_t(consumed);
        }
        if (offset != size) {
            Logger() << QR_LOG_FUNCTION << "image-quality list of" << ptpHexText(code) << "does not add up:" << uint64_t(size - offset)
                     << "bytes left after" << n << "values";
        }
        return;
    }
    if (uint64_t(n) * 4 == size) {
        for (uint32_t i = 0; i < n; ++i) {
            out.push_back(ZQVariant(readU32(values + 4 * size_t(i))));
        }
        return;
    }
    if (isSizePrefixedList(values, size, n)) {
        // Each value is a small record of its own; it is kept whole, never read as a number.
        size_t offset = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t length = readU32(values + offset);
            out.push_back(ZQVariant(CByteArray(values + offset, length)));
            offset += length;
        }
        return;
    }
    Logger() << QR_LOG_FUNCTION << "value list of" << ptpHexText(code) << "does not add up:" << n << "values in"
             << uint64_t(size) << "bytes; list dropped";
}

int CPtpCanon::unpackCFnDesc(const char* record, size_t size)
{
    if (!record || size < 12) {
        return ZQ_ERR_ARGUMENT;
    }
    if (uint16_t(readU32(record + 8)) != kCustomFunctions && readU32(record + 8) != kCustomFunctions) {
        return ZQ_ERR_PRECONDITION;
    }
    size_t length = readU32(record);
    if (length > size) {
        length = size;
    }
    // The block follows the value record's code, or the description record's form and count.
    const size_t start = readU32(record + 4) == etPropDescChanged ? 20 : 12;
    if (length < start + 8) {
        return ZQ_OK;
    }
    // The block: its size (counted from its own first byte) and its count of groups; each
    // group: its number, its size (counted from the size field to the group's end), its
    // count of functions, then each function: id, count of values, the values. A function
    // keeps its first value. Whatever overruns the record or its group ends the reading;
    // what was whole before it is kept.
    size_t end = length;
    const uint32_t total = readU32(record + start);
    if (total < 8) {
        Logger() << QR_LOG_FUNCTION << "custom-function block of" << total << "bytes holds no group count, dropped";
        return ZQ_OK;
    }
    if (uint64_t(total) < end - start) {
        end = start + total;
    } else if (uint64_t(total) > end - start) {
        Logger() << QR_LOG_FUNCTION << "custom-function block of" << total << "bytes cut short at" << uint64_t(end - start);
    }
    const uint32_t groups = readU32(record + start + 4);
    size_t at = start + 8;
    for (uint32_t g = 0; g < groups; ++g) {
        if (end - at < 12) {
            Logger() << QR_LOG_FUNCTION << "custom-function block ends before group" << g + 1 << "of" << groups;
            return ZQ_OK;
        }
        const uint32_t groupSize = readU32(record + at + 4);
        const bool whole = groupSize >= 8 && uint64_t(groupSize) <= end - at - 4;
        const size_t groupEnd = whole ? at + 4 + groupSize : end;
        if (!whole) {
            Logger() << QR_LOG_FUNCTION << "custom-function group" << readU32(record + at) << "of" << groupSize
                     << "bytes does not fit its block";
        }
        const uint32_t functions = readU32(record + at + 8);
        size_t f = at + 12;
        for (uint32_t i = 0; i < functions; ++i) {
            const bool head = groupEnd - f >= 8;
            const uint32_t count = head ? readU32(record + f + 4) : 0;
            if (!head || count > (groupEnd - f - 8) / 4) {
                Logger() << QR_LOG_FUNCTION << "custom-function group" << readU32(record + at) << "ends before function"
                         << i + 1 << "of" << functions;
                return ZQ_OK;
            }
            if (count > 0) {
                m_cfnValues[readU32(record + f)] = readU32(record + f + 8);
            }
            f += 8 + 4 * size_t(count);
        }
        if (!whole) {
            return ZQ_OK;
        }
        at = groupEnd;
    }
    return ZQ_OK;
}

uint32_t CPtpCanon::unpackImageQualDesc(const char* block, size_t size, int* consumed)
{
    if (!block || size < 4) {
        return 0;
    }
    const int32_t num = int32_t(readU32(block));
    if (num > 2) {
        triggerAssertion("num <= 2", QR_ASSERT_FUNCTION, kCanonFile, __LINE__);
        return 0;
    }
    if (num < 0) {
        Logger() << QR_LOG_FUNCTION << "negative image count" << num << "in an image-quality block, dropped";
        return 0;
    }
    const size_t length = 4 + 16 * size_t(num);
    if (length > size) {
        Logger() << QR_LOG_FUNCTION << "image-quality block of" << num << "images cut short at" << uint64_t(size) << "bytes";
        return 0;
    }
    if (consumed) {
        *consumed = int(length);
    }
    CanonImageQualInfo info;
    for (int32_t i = 0; i < num; ++i) {
        const char* d = block + 4 + 16 * i;
        info.image[i].len = readU32(d);
        info.image[i].fileType = readU32(d + 4);
        info.image[i].size = readU32(d + 8);
        info.image[i].compression = readU32(d + 12);
        if (info.image[i].len != 0x10) {
            triggerAssertion("info[i].len == 0x10", QR_ASSERT_FUNCTION, kCanonFile, __LINE__);
        }
    }
    if (num == 0) {
        triggerAssertion("num == 1", QR_ASSERT_FUNCTION, kCanonFile, __LINE__);
        return 0;
    }
    uint32_t result = (info.image[0].fileType & 0xF) | (info.image[0].compression & 0xF) << 4
                      | (info.image[0].size & 0xFF) << 8;
    if (num == 2) {
        result |= (info.image[1].fileType & 0xF) << 16 | (info.image[1].compression & 0xF) << 20
                  | info.image[1].size << 24;
    }
    return result;
}

void CPtpCanon::warnUnsupportedMode()
{
    CMessageShower::showMessage(CString(), CString("CC_Canon_Wrong_LV_Mode", -1), CMessageShower::mtWarning);
}

void CPtpCanon::evfModeChanged(uint32_t value, const DevicePropDesc& desc)
{
    if (m_evfModeCheckState == 0) {
        m_evfModeCheckState = 1;
    }
    const bool old = m_unsupportedVideoModeActive;
    m_unsupportedVideoModeActive = false;
    if (value >= 2 && !desc.setAllowed && m_evfModeCheckState == 2 && !m_startingVideoCapture) {
        m_unsupportedVideoModeActive = true;
        warnUnsupportedMode();
    }
    if (m_unsupportedVideoModeActive != old) {
        m_signalUnsupportedVideomodeStateChanged.invoke(m_unsupportedVideoModeActive);
    }
}

void CPtpCanon::evfModeCheckTick(float ms)
{
    m_evfModeCheckTime += ms;
    if (m_evfModeCheckTime <= kEvfModeCheckMs) {
        return;
    }
    m_evfModeCheckState = 2;
    const bool old = m_unsupportedVideoModeActive;
    if (existProperty(kEvfMode) && currentValue(kEvfMode) > 1) {
        m_unsupportedVideoModeActive = !getProperty(kEvfMode).setAllowed;
        if (m_unsupportedVideoModeActive) {
            warnUnsupportedMode();
        }
    } else {
        m_unsupportedVideoModeActive = false;
    }
    if (m_unsupportedVideoModeActive != old) {
        m_signalUnsupportedVideomodeStateChanged.invoke(m_unsupportedVideoModeActive);
    }
}
