// Readers of the PTP datasets a camera sends in its data phases. Every count and length
// comes from an unauthenticated peer, so each is checked against the bytes actually
// received (through CPtpDataReader) before anything is allocated, looped over or indexed.

#include <algorithm>
#include <string>

#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "core/zqerrors.h"
#include "cptp.h"
#include "cptpdatareader.h"

namespace {
const char* const kPackFile = "src/cptp_pack";

CString toCString(const std::string& s)
{
    return s.empty() ? CString() : CString(s.data(), int(s.size()));
}

bool readString(CPtpDataReader& reader, CString& out, uint8_t* count = nullptr)
{
    std::string s;
    if (!reader.ptpString(s, count)) {
        return false;
    }
    out = toCString(s);
    return true;
}

// Reads one property value of a type that the descriptor reader accepts. `supported`
// is false (and nothing is read) for the 64-bit, 128-bit and array types.
bool readPropValue(CPtpDataReader& reader, DevicePropDesc::DevicePropDataType type, ZQVariant& out, bool& supported)
{
    supported = true;
    switch (type) {
    case DevicePropDesc::dtInt8: {
        uint8_t v = 0;
        if (!reader.u8(v)) {
            return false;
        }
        out = ZQVariant(int(int8_t(v)));
        return true;
    }
    case DevicePropDesc::dtUInt8: {
        uint8_t v = 0;
        if (!reader.u8(v)) {
            return false;
        }
        out = ZQVariant(int(v));
        return true;
    }
    case DevicePropDesc::dtInt16:
    case DevicePropDesc::dtUInt16: {
        // Signed 16-bit values are kept as their unsigned bit pattern (0xFFFF reads 65535):
        // the property tables compare against those raw codes.
        uint16_t v = 0;
        if (!reader.u16(v)) {
            return false;
        }
        out = ZQVariant(int(v));
        return true;
    }
    case DevicePropDesc::dtInt32:
    case DevicePropDesc::dtUInt32: {
        uint32_t v = 0;
        if (!reader.u32(v)) {
            return false;
        }
        out = ZQVariant((unsigned int)v);
        return true;
    }
    case DevicePropDesc::dtString: {
        CString s;
        if (!readString(reader, s)) {
            return false;
        }
        out = ZQVariant(s);
        return true;
    }
    default:
        supported = false;
        return false;
    }
}

// A refused descriptor, logged under the parser's name (`function`).
void logPropDescError(const CString& function, const char* message)
{
    Logger() << function << message;
}
}

const uint8_t CPtp::devicePropDataSize[21] = {1, 1, 2, 2, 4, 4, 8, 8, 16, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const uint8_t CPtp::devicePropArrayElementSize[21] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 4, 4, 8, 8, 16, 16, 0};

CString CPtp::unpackString(const CByteArray& bytes, uint16_t offset, uint8_t* countOut) const
{
    CPtpDataReader reader(bytes.getData(), bytes.getSize(), offset);
    std::string s;
    uint8_t count = 0;
    if (!reader.ptpString(s, &count)) {
        if (countOut) {
            *countOut = 0;
        }
        return CString();
    }
    if (countOut) {
        *countOut = count;
    }
    return toCString(s);
}

uint32_t CPtp::unpackArray_uint16_t(const CByteArray& bytes, uint32_t offset, std::vector<uint16_t>& out) const
{
    CPtpDataReader reader(bytes.getData(), bytes.getSize(), offset);
    uint32_t count = 0;
    if (!reader.array(out, &count)) {
        return 0;
    }
    return count;
}

int CPtp::parseDeviceInfo(const void* data, size_t size, PTPDeviceInfo& info)
{
    CPtpDataReader reader(data, size);
    PTPDeviceInfo r = info;
    reader.u16(r.standardVersion);
    reader.u32(r.vendorExtensionID);
    reader.u16(r.vendorExtensionVersion);
    readString(reader, r.vendorExtensionDesc);
    reader.u16(r.functionalMode);
    reader.array(r.operationsSupported);
    reader.array(r.eventsSupported);
    reader.array(r.devicePropertiesSupported);
    reader.array(r.captureFormats);
    reader.array(r.imageFormats);
    readString(reader, r.manufacturer);
    readString(reader, r.model);
    readString(reader, r.deviceVersion);
    readString(reader, r.serialNumber);
    if (!reader.ok()) {
        return ZQ_ERR_PRECONDITION;
    }
    info = std::move(r);
    return ZQ_OK;
}

int CPtp::unpackDeviceInfo(const CByteArray& bytes)
{
    if (bytes.isEmpty() || !bytes.getData()) {
        return ZQ_ERR_PRECONDITION;
    }
    if (bytes.getSize() < 8 + 1) {
        triggerAssertion("byteArray.getSize() >= (8 + 1)", QR_ASSERT_FUNCTION, kPackFile, __LINE__);
        return ZQ_ERR_PRECONDITION;
    }
    const int result = parseDeviceInfo(bytes.getData(), bytes.getSize(), m_deviceInfo);
    if (result != ZQ_OK) {
        Logger() << QR_LOG_FUNCTION << ": DeviceInfo dataset is truncated or malformed, size"
                 << uint64_t(bytes.getSize());
        return result;
    }
    getDeviceModel();
    return ZQ_OK;
}

int CPtp::parsePropDesc(const void* data, size_t size, DevicePropDesc& out)
{
    if (!data || size == 0) {
        triggerAssertion("!byteArray.isEmpty()", QR_ASSERT_FUNCTION, kPackFile, __LINE__);
        return ZQ_ERR_ARGUMENT;
    }
    CPtpDataReader reader(data, size);
    DevicePropDesc desc;
    uint16_t typeCode = 0;
    uint8_t getSet = 0;
    reader.u16(desc.propCode);
    reader.u16(typeCode);
    if (!reader.ok()) {
        logPropDescError(QR_LOG_FUNCTION, ":descriptor data is truncated");
        return ZQ_ERR_PRECONDITION;
    }
    if (!DevicePropDesc::fromPtpDataType(typeCode, desc.dataType)) {
        logPropDescError(QR_LOG_FUNCTION, ":DevicePropDesc has unknown DataTypeCode");
        return ZQ_ERR_PRECONDITION;
    }
    if (!reader.u8(getSet)) {
        logPropDescError(QR_LOG_FUNCTION, ":descriptor data is truncated");
        return ZQ_ERR_PRECONDITION;
    }
    if (getSet > 1) {
        logPropDescError(QR_LOG_FUNCTION, ":DevicePropDesc has unknown GetSet field value");
        return ZQ_ERR_PRECONDITION;
    }
    desc.setAllowed = getSet == 1;

    bool supported = true;
    if (!readPropValue(reader, desc.dataType, desc.factoryDefault, supported)
        || !readPropValue(reader, desc.dataType, desc.currentValue, supported)) {
        logPropDescError(QR_LOG_FUNCTION,
                         supported ? ":descriptor data is truncated" : "Unsupported property data type");
        return ZQ_ERR_PRECONDITION;
    }

    uint8_t form = 0;
    if (!reader.u8(form)) {
        logPropDescError(QR_LOG_FUNCTION, ":descriptor data is truncated");
        return ZQ_ERR_PRECONDITION;
    }
    switch (form) {
    case DevicePropDesc::ffNone:
        break;
    case DevicePropDesc::ffRange:
        if (desc.dataType > DevicePropDesc::dtUInt32) {
            logPropDescError(QR_LOG_FUNCTION, "Unsupported property data type");
            return ZQ_ERR_PRECONDITION;
        }
        if (!readPropValue(reader, desc.dataType, desc.minValue, supported)
            || !readPropValue(reader, desc.dataType, desc.maxValue, supported)
            || !readPropValue(reader, desc.dataType, desc.stepSize, supported)) {
            logPropDescError(QR_LOG_FUNCTION, ":descriptor data is truncated");
            return ZQ_ERR_PRECONDITION;
        }
        break;
    case DevicePropDesc::ffEnumeration: {
        uint16_t count = 0;
        if (!reader.u16(count)) {
            logPropDescError(QR_LOG_FUNCTION, ":descriptor data is truncated");
            return ZQ_ERR_PRECONDITION;
        }
        // Every value takes at least its scalar size (a string at least its count byte),
        // so a count the remaining bytes cannot hold is rejected before the list grows.
        const uint64_t minSize = desc.dataType == DevicePropDesc::dtString ? 1 : DevicePropDesc::dataSizeForType(desc.dataType);
        if (minSize == 0) {
            logPropDescError(QR_LOG_FUNCTION, "Unsupported property data type");
            return ZQ_ERR_PRECONDITION;
        }
        if (uint64_t(count) * minSize > reader.remaining()) {
            logPropDescError(QR_LOG_FUNCTION, ":descriptor data is truncated");
            return ZQ_ERR_PRECONDITION;
        }
        desc.enumeration.reserve(count);
        for (uint16_t i = 0; i < count; ++i) {
            ZQVariant v;
            if (!readPropValue(reader, desc.dataType, v, supported)) {
                logPropDescError(QR_LOG_FUNCTION, ":descriptor data is truncated");
                return ZQ_ERR_PRECONDITION;
            }
            desc.enumeration.push_back(v);
        }
        break;
    }
    default:
        logPropDescError(QR_LOG_FUNCTION, ":descriptor data contains incorrect FormFlag");
        return ZQ_ERR_PRECONDITION;
    }
    if (reader.remaining() != 0) {
        // The form was read at the declared width and bytes are left over: the camera sent
        // its values in another layout (one body declares UINT8 and sends 16-bit values),
        // so the range or list read is not what it meant and is dropped. The values before
        // the form stay, and an empty list has nothing to drop.
        Logger() << QR_LOG_FUNCTION << ":DevicePropDesc of" << ptpHexText(desc.propCode) << "does not add up:"
                 << reader.remaining() << "bytes left after its form" << int(form) << "of type"
                 << ptpHexText(typeCode);
        if (form == DevicePropDesc::ffRange || !desc.enumeration.empty()) {
            desc.minValue = ZQVariant();
            desc.maxValue = ZQVariant();
            desc.stepSize = ZQVariant();
            desc.enumeration.clear();
            form = DevicePropDesc::ffNone;
        }
    }
    desc.formFlag = DevicePropDesc::FormFlag(form);
    out = std::move(desc);
    return ZQ_OK;
}

int CPtp::unpackPropDesc(const CByteArray& bytes)
{
    DevicePropDesc desc;
    const int result = parsePropDesc(bytes.getData(), bytes.getSize(), desc);
    if (result != ZQ_OK) {
        return result;
    }
    m_propDescs[desc.propCode] = desc;
    return ZQ_OK;
}

int CPtp::parseStorageInfo(const void* data, size_t size, PtpStorageInfo& info)
{
    CPtpDataReader reader(data, size);
    PtpStorageInfo r;
    r.storageID = info.storageID;
    uint16_t filesystemType = 0;
    uint16_t accessCapability = 0;
    reader.u16(r.storageType);
    reader.u16(filesystemType);
    reader.u16(accessCapability);
    reader.u64(r.maxCapacity);
    reader.u64(r.freeSpaceInBytes);
    reader.u32(r.freeSpaceInImages);
    readString(reader, r.storageDescription);
    readString(reader, r.volumeLabel);
    if (!reader.ok()) {
        return ZQ_ERR_PRECONDITION;
    }
    info = std::move(r);
    return ZQ_OK;
}

int CPtp::unpackStorageInfo(const CByteArray& bytes, uint32_t storageID)
{
    if (bytes.isEmpty() || !bytes.getData()) {
        triggerAssertion("!byteArray.isEmpty()", QR_ASSERT_FUNCTION, kPackFile, __LINE__);
        return ZQ_ERR_PRECONDITION;
    }
    if (std::find(m_storageIDs.begin(), m_storageIDs.end(), storageID) == m_storageIDs.end()) {
        triggerAssertion("std::find(m_storageIDs.begin(), m_storageIDs.end(), storageID) != m_storageIDs.end()",
                         QR_ASSERT_FUNCTION, kPackFile, __LINE__);
    }
    PtpStorageInfo info;
    info.storageID = storageID;
    if (parseStorageInfo(bytes.getData(), bytes.getSize(), info) != ZQ_OK) {
        Logger() << QR_LOG_FUNCTION << ": StorageInfo dataset is truncated, size" << uint64_t(bytes.getSize());
        return ZQ_ERR_PRECONDITION;
    }
    Logger() << QR_LOG_FUNCTION << "Storage info unpacked for storage ID" << lmHex << storageID << "\n"
             << info.describe();
    m_storageInfo[storageID] = info;
    signal_storageInfoChanged.invoke();
    return ZQ_OK;
}

std::vector<uint32_t> CPtp::unpackObjectHandles(const CByteArray& bytes) const
{
    std::vector<uint32_t> handles;
    CPtpDataReader reader(bytes.getData(), bytes.getSize());
    uint32_t numHandles = 0;
    if (!reader.u32(numHandles)) {
        return handles;
    }
    if (uint64_t(bytes.getSize()) != uint64_t(numHandles) * 4 + 4) {
        triggerAssertion("byteArray.getSize() == numHandles * 4 + 4",
                         QR_ASSERT_FUNCTION, kPackFile,
                         __LINE__);
        return handles;
    }
    reader.seek(0);
    reader.array(handles);
    return handles;
}

int CPtp::parseObjectInfo(const void* data, size_t size, ObjectInfo& info)
{
    if (!data || size < 48) {
        return ZQ_ERR_PRECONDITION;
    }
    CPtpDataReader reader(data, size);
    ObjectInfo r = info;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    reader.u32(r.storageID);
    reader.u16(r.objectFormat);
    reader.u16(u16); // ProtectionStatus
    reader.u32(r.objectCompressedSize);
    reader.u16(u16); // ThumbFormat
    reader.u32(u32); // ThumbCompressedSize
    reader.u32(u32); // ThumbPixWidth
    reader.u32(u32); // ThumbPixHeight
    reader.u32(r.imagePixWidth);
    reader.u32(r.imagePixHeight);
    reader.u32(r.imageBitDepth);
    reader.u32(r.parentObject);
    reader.u16(u16); // AssociationType
    reader.u32(u32); // AssociationDesc
    // SequenceNumber and the strings follow; a dataset of 48 to 52 bytes has no name.
    if (size > 52) {
        reader.u32(u32);
        if (!readString(reader, r.filename)) {
            return ZQ_ERR_PRECONDITION;
        }
    }
    if (!reader.ok()) {
        return ZQ_ERR_PRECONDITION;
    }
    info = std::move(r);
    return ZQ_OK;
}
