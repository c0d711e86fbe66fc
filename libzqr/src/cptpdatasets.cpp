#include "cptpdatasets.h"

#include <algorithm>
#include <string>

#include "core/logger.h"

CString ptpHexText(uint64_t value)
{
    char digits[17];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value);
    std::string text(digits, digits + n);
    return CString(std::string(text.rbegin(), text.rend()));
}

namespace {
CString hexText(uint64_t v)
{
    return ptpHexText(v);
}

// Writes a descriptor value into a line that prints numbers as "0x..": integers as
// numbers, strings as text, an invalid value as nothing.
void logValue(Logger& logger, const ZQVariant& v)
{
    switch (int(v.type())) {
    case 1:
        logger << v.toInt32(true);
        break;
    case 2:
        logger << v.toUInt32(true);
        break;
    case 0:
        break;
    default:
        logger << v.toString();
        break;
    }
}

const char* formName(int form)
{
    switch (form) {
    case DevicePropDesc::ffNone:
        return "None";
    case DevicePropDesc::ffRange:
        return "Range";
    case DevicePropDesc::ffEnumeration:
        return "Enumeration";
    default:
        return "Unknown";
    }
}
}

bool DevicePropDesc::operator==(const DevicePropDesc& other) const
{
    if (enumeration.size() != other.enumeration.size()) {
        return false;
    }
    for (size_t i = 0; i < enumeration.size(); ++i) {
        if (enumeration[i] != other.enumeration[i]) {
            return false;
        }
    }
    return dataType == other.dataType && setAllowed == other.setAllowed && factoryDefault == other.factoryDefault
           && currentValue == other.currentValue && formFlag == other.formFlag && minValue == other.minValue
           && maxValue == other.maxValue && stepSize == other.stepSize;
}

uint64_t DevicePropDesc::dataSizeForType(DevicePropDataType type)
{
    static const uint64_t sizes[10] = {1, 1, 2, 2, 4, 4, 8, 8, 16, 16};
    if (type < 0 || type > dtUInt128) {
        return 0;
    }
    return sizes[type];
}

bool DevicePropDesc::fromPtpDataType(uint16_t code, DevicePropDataType& out)
{
    if (code >= 0x0001 && code <= 0x000A) {
        out = DevicePropDataType(code - 1);
        return true;
    }
    if (code >= 0x4001 && code <= 0x400A) {
        out = DevicePropDataType(dtArrayInt8 + (code - 0x4001));
        return true;
    }
    if (code == 0xFFFF) {
        out = dtString;
        return true;
    }
    return false;
}

CString DevicePropDesc::describe() const
{
    CString text = CString("DevicePropDesc for propCode ", -1) + CString(std::string(16 - std::min<size_t>(16, std::to_string(propCode).size()), ' ') + std::to_string(propCode))
                   + CString(":\n", -1);
    text += CString("setAllowed: ", -1) + CString(setAllowed ? 1 : 0) + CString("\n", -1);
    text += CString("Default value: ", -1) + factoryDefault.toString() + CString(", current value: ", -1)
            + currentValue.toString() + CString("\n", -1);
    if (formFlag == ffEnumeration) {
        text += CString("Form: Enumeration. Values:\n", -1);
        for (const ZQVariant& v : enumeration) {
            text += v.toString() + CString("\n", -1);
        }
    } else if (formFlag == ffRange) {
        text += CString("Form: Range, min. value: ", -1) + minValue.toString() + CString(", max. value: ", -1)
                + maxValue.toString() + CString(", step: ", -1) + stepSize.toString() + CString("\n", -1);
    } else {
        text += CString("Form: None\n", -1);
    }
    if (text.endsWith(CString("\n", -1))) {
        text.pop_back(1);
    }
    return text;
}

Logger& operator<<(Logger& logger, const DevicePropDesc& desc)
{
    logger << lmNoSpace << lmHexPrefixed;
    if (!logger.isEmpty()) {
        logger << "\n";
    }
    logger << "Descriptor for property 0x" << hexText(desc.propCode);
    logger << "\nCurrent value: ";
    logValue(logger, desc.currentValue);
    logger << ", default: ";
    logValue(logger, desc.factoryDefault);
    logger << "\nData type: " << int(desc.dataType) << " (size: " << DevicePropDesc::dataSizeForType(desc.dataType)
           << ")";
    logger << "\nSet allowed: " << desc.setAllowed;
    logger << "\nForm: " << int(desc.formFlag) << " (" << formName(desc.formFlag) << ")";
    if (desc.formFlag == DevicePropDesc::ffEnumeration) {
        logger << "\nValues:";
        for (const ZQVariant& v : desc.enumeration) {
            logger << "\n\t";
            logValue(logger, v);
        }
    } else if (desc.formFlag == DevicePropDesc::ffRange) {
        logger << "\nMin. value: ";
        logValue(logger, desc.minValue);
        logger << ", max. value: ";
        logValue(logger, desc.maxValue);
        logger << ", step size: ";
        logValue(logger, desc.stepSize);
    }
    logger << "\n";
    return logger;
}

Logger&& operator<<(Logger&& logger, const DevicePropDesc& desc)
{
    operator<<(static_cast<Logger&>(logger), desc);
    return std::move(logger);
}

CString PtpStorageInfo::describe() const
{
    CString text = CString("Type: ", -1) + CString((unsigned int)storageType) + CString("\n", -1);
    text += CString("Capacity: ", -1) + CString(std::to_string(maxCapacity >> 20)) + CString(" MB\n", -1);
    text += CString("Free space: ", -1) + CString(std::to_string(freeSpaceInBytes >> 20)) + CString(" MB\n", -1);
    text += CString("Free space (# of images): ", -1) + CString((unsigned int)freeSpaceInImages) + CString("\n", -1);
    if (!storageDescription.isEmpty()) {
        text += CString("Description: ", -1) + storageDescription + CString("\n", -1);
    }
    if (!volumeLabel.isEmpty()) {
        text += CString("Description: ", -1) + volumeLabel;
    }
    return text;
}

bool ObjectInfo::isVideo() const
{
    switch (objectFormat) {
    case 0x300A:
    case 0x300D:
    case 0xB104:
    case 0xB105:
        return true;
    default:
        return false;
    }
}
