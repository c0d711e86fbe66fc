#pragma once
// The PTP datasets the initiator keeps: DeviceInfo, device property descriptors,
// StorageInfo and ObjectInfo, with their log text forms.

#include <cstdint>
#include <vector>

#include "core/zqvariant.h"
#include "text/cstring.h"

class Logger;

// A number as lower-case hexadecimal digits without prefix or leading zeros, the form
// in which the PTP layer writes codes into descriptions and log lines.
CString ptpHexText(uint64_t value);

// The kind of PTP device a CPtp (and an object it delivered) belongs to.
enum PtpDeviceType : int {
    pdtGeneric = 1,
    pdtNikon = 2,
    pdtCanon = 3,
};

// Shutter-button states a vendor device can be asked to press.
enum ShutterButtonState : int {
    sbsRelease = 0,
    sbsHalfPress = 1,
    sbsFullPress = 2,
    sbsHalfPressNoAf = 3,
    sbsFullPressNoAf = 4,
};

// Lens-drive direction: towards the camera or towards infinity.
enum FOCUS_DRIVE_DIRECTION : int {
    FOCUS_DRIVE_NEAR = 1,
    FOCUS_DRIVE_FAR = 2,
};

struct PTPDeviceInfo
{
    std::vector<uint16_t> operationsSupported;
    std::vector<uint16_t> eventsSupported;
    std::vector<uint16_t> devicePropertiesSupported;
    std::vector<uint16_t> captureFormats;
    std::vector<uint16_t> imageFormats;
    CString vendorExtensionDesc;
    CString manufacturer;
    CString model;
    CString deviceVersion;
    CString serialNumber;
    uint16_t standardVersion = 0;
    uint32_t vendorExtensionID = 0;
    uint16_t vendorExtensionVersion = 0;
    uint16_t functionalMode = 0;
};

struct DevicePropDesc
{
    enum DevicePropDataType : int32_t {
        dtInt8 = 0,
        dtUInt8,
        dtInt16,
        dtUInt16,
        dtInt32,
        dtUInt32,
        dtInt64,
        dtUInt64,
        dtInt128,
        dtUInt128,
        dtArrayInt8,
        dtArrayUInt8,
        dtArrayInt16,
        dtArrayUInt16,
        dtArrayInt32,
        dtArrayUInt32,
        dtArrayInt64,
        dtArrayUInt64,
        dtArrayInt128,
        dtArrayUInt128,
        dtString,
    };

    enum FormFlag : int32_t {
        ffNone = 0,
        ffRange = 1,
        ffEnumeration = 2,
    };

    DevicePropDesc() = default;
    DevicePropDesc(const DevicePropDesc&) = default;
    DevicePropDesc& operator=(const DevicePropDesc&) = default;

    bool operator==(const DevicePropDesc& other) const;
    bool operator!=(const DevicePropDesc& other) const { return !(*this == other); }

    // Byte size of a scalar type (0..9); 0 for arrays and strings.
    static uint64_t dataSizeForType(DevicePropDataType type);
    // Maps a PTP data type code to the enumeration; false for an unknown code.
    static bool fromPtpDataType(uint16_t code, DevicePropDataType& out);

    CString describe() const;

    uint16_t propCode = 0;
    DevicePropDataType dataType = dtUInt32;
    bool setAllowed = false;
    ZQVariant factoryDefault;
    ZQVariant currentValue;
    FormFlag formFlag = ffNone;
    ZQVariant minValue;
    ZQVariant maxValue;
    ZQVariant stepSize;
    std::vector<ZQVariant> enumeration;
};

Logger& operator<<(Logger& logger, const DevicePropDesc& desc);
Logger&& operator<<(Logger&& logger, const DevicePropDesc& desc);

struct PtpStorageInfo
{
    CString describe() const;

    CString storageDescription;
    CString volumeLabel;
    uint64_t maxCapacity = 0;
    uint64_t freeSpaceInBytes = 0;
    uint32_t freeSpaceInImages = 0;
    uint32_t storageID = 0;
    uint16_t storageType = 0;
};

struct ObjectInfo
{
    ObjectInfo() = default;
    ObjectInfo(PtpDeviceType type, uint32_t objectHandle) : deviceType(type), handle(objectHandle) {}

    bool isVideo() const;

    CString filename;
    PtpDeviceType deviceType = pdtGeneric;
    uint32_t storageID = 0;
    uint32_t objectCompressedSize = 0;
    uint32_t imagePixWidth = 0;
    uint32_t imagePixHeight = 0;
    uint32_t imageBitDepth = 0;
    uint32_t handle = 0;
    uint32_t parentObject = 0;
    uint16_t objectFormat = 0;
};
