// Golden datasets written from the PTP standard's layouts, real bytes from a camera, and
// malformed datasets that must be refused without reading past their end.

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "cameramodel.h"
#include "core/zqerrors.h"
#include "cptp.h"
#include "cptptransaction.h"
#include "support/ptpbytes.h"
#include "support/ptpcaptures.h"
#include "support/ptplogcapture.h"

namespace {
CByteArray ba(const std::vector<uint8_t>& v)
{
    return v.empty() ? CByteArray() : CByteArray(v.data(), v.size());
}

// Exposes the protected state the readers fill.
class PackedPtp : public CPtp
{
public:
    using CPtp::m_deviceInfo;
    using CPtp::m_propDescs;
    using CPtp::m_storageIDs;
    using CPtp::m_storageInfo;
};

std::vector<uint8_t> goldenDeviceInfo()
{
    return PtpBytes()
        .u16(100)                        // StandardVersion
        .u32(0x0000000B)                 // VendorExtensionID
        .u16(200)                        // VendorExtensionVersion
        .str("")                         // VendorExtensionDesc
        .u16(0)                          // FunctionalMode
        .arr16({0x1001, 0x1002, 0x1014}) // OperationsSupported
        .arr16({0x4002})                 // EventsSupported
        .arr16({0x5001, 0xD402})         // DevicePropertiesSupported
        .arr16({})                       // CaptureFormats
        .arr16({0x3801, 0xB103})         // ImageFormats
        .str("Canon Inc.")
        .str16({'E', 'O', 'S', ' ', 0x0141}) // a model with a character above U+00FF
        .str("3-1.1.0")
        .str("0123abc");
}

TEST(PtpDatasetDeviceInfo, GoldenDataset)
{
    PackedPtp ptp;
    ASSERT_EQ(ptp.unpackDeviceInfo(ba(goldenDeviceInfo())), ZQ_OK);
    const PTPDeviceInfo& info = ptp.deviceInfo();
    EXPECT_EQ(info.standardVersion, 100);
    EXPECT_EQ(info.vendorExtensionID, 0xBu);
    EXPECT_EQ(info.vendorExtensionVersion, 200);
    EXPECT_TRUE(info.vendorExtensionDesc.isEmpty());
    EXPECT_EQ(info.operationsSupported, (std::vector<uint16_t>{0x1001, 0x1002, 0x1014}));
    EXPECT_EQ(info.eventsSupported, (std::vector<uint16_t>{0x4002}));
    EXPECT_EQ(info.devicePropertiesSupported, (std::vector<uint16_t>{0x5001, 0xD402}));
    EXPECT_TRUE(info.captureFormats.empty());
    EXPECT_EQ(info.imageFormats, (std::vector<uint16_t>{0x3801, 0xB103}));
    EXPECT_EQ(toStd(info.manufacturer), "Canon Inc.");
    // U+0141 is decoded, not narrowed to its low byte ("A").
    EXPECT_EQ(toStd(info.model), "EOS \xC5\x81");
    EXPECT_EQ(toStd(info.deviceVersion), "3-1.1.0");
    EXPECT_EQ(toStd(info.serialNumber), "0123abc");
    EXPECT_TRUE(ptp.deviceInfoRequested());
    EXPECT_EQ(toStd(ptp.deviceName()), "EOS \xC5\x81");
}

TEST(PtpDatasetDeviceInfo, MalformedDatasetsAreRefused)
{
    const std::vector<uint8_t> golden = goldenDeviceInfo();
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases = {
        {"empty", {}},
        {"eight bytes", std::vector<uint8_t>(golden.begin(), golden.begin() + 8)},
        {"cut in the operations list", std::vector<uint8_t>(golden.begin(), golden.begin() + 16)},
        {"cut in the last string", std::vector<uint8_t>(golden.begin(), golden.end() - 3)},
        {"operations count that wraps in 32 bits",
         PtpBytes().u16(100).u32(0).u16(0).str("").u16(0).u32(0x80000001u).u16(0x1001)},
        {"string count beyond the end", PtpBytes().u16(100).u32(0).u16(0).u8(0xFF).u16('x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtpLogCapture log;
        PackedPtp ptp;
        ptp.m_deviceInfo.manufacturer = CString("kept");
        EXPECT_EQ(ptp.unpackDeviceInfo(ba(c.bytes)), ZQ_ERR_PRECONDITION);
        EXPECT_EQ(toStd(ptp.deviceInfo().manufacturer), "kept");
        EXPECT_TRUE(ptp.deviceInfo().operationsSupported.empty());
    }
}

TEST(PtpDatasetDeviceInfo, ShortDatasetReportsTheSizeCheck)
{
    PtpLogCapture log;
    PackedPtp ptp;
    EXPECT_EQ(ptp.unpackDeviceInfo(ba({1, 2, 3, 4, 5, 6, 7, 8})), ZQ_ERR_PRECONDITION);
    EXPECT_TRUE(log.contains({"Assertion failed", "byteArray.getSize() >= (8 + 1)"}));
}

TEST(PtpDatasetDeviceInfo, RealCanonEos60D)
{
    const std::string dir = ptpcaptures::folder();
    if (dir.empty()) {
        GTEST_SKIP() << "../shared/ptp-captures is absent: real camera bytes not tested";
    }
    const auto dumps = ptpcaptures::hexDumps(dir + "/canon-eos-60d.debug.log");
    // The GetDeviceInfo exchange: command block, data container of 403 bytes, response.
    const std::vector<uint8_t>* data = nullptr;
    for (size_t i = 0; i + 1 < dumps.size(); ++i) {
        PtpUsbContainerHeader header;
        if (readPtpUsbContainerHeader(dumps[i].data(), dumps[i].size(), header) && header.type == 2
            && header.code == 0x1001) {
            data = &dumps[i];
            // The command that asked for it, byte for byte.
            const CByteArray command = CPtpTransaction(0x1001, 0).makeCommandBuffer(header.transactionId);
            ASSERT_GT(i, 0u);
            EXPECT_EQ(std::vector<uint8_t>(static_cast<const uint8_t*>(command.getData()),
                                           static_cast<const uint8_t*>(command.getData()) + command.getSize()),
                      dumps[i - 1]);
            CPtpTransaction answer(0x1001, 0);
            EXPECT_TRUE(answer.readResponseBuffer(dumps[i + 1].data(), dumps[i + 1].size()));
            EXPECT_EQ(answer.m_retCode, PTP_RC_OK);
            break;
        }
    }
    ASSERT_NE(data, nullptr) << "no GetDeviceInfo data container in the log";
    ASSERT_EQ(data->size(), 403u);
    PackedPtp ptp;
    ASSERT_EQ(ptp.unpackDeviceInfo(CByteArray(data->data() + 12, data->size() - 12)), ZQ_OK);
    const PTPDeviceInfo& info = ptp.deviceInfo();
    EXPECT_EQ(info.standardVersion, 100);
    // The body announces the Microsoft extension id (6); only the tool that recorded the
    // log printed it as Canon's.
    EXPECT_EQ(info.vendorExtensionID, 6u);
    EXPECT_EQ(info.vendorExtensionVersion, 200);
    EXPECT_EQ(info.functionalMode, 0);
    ASSERT_EQ(info.operationsSupported.size(), 0x57u);
    EXPECT_EQ(info.operationsSupported.front(), 0x1014);
    EXPECT_EQ(info.operationsSupported[3], 0x1001);
    EXPECT_EQ(toStd(info.manufacturer), "Canon Inc.");
    EXPECT_EQ(toStd(info.model), "Canon EOS 60D");
    EXPECT_EQ(toStd(info.deviceVersion), "3-1.1.0");
    EXPECT_EQ(toStd(info.serialNumber), "596bbf9a935147d6842d8d8e28fe8fb5");
}

// The 60D's battery-level descriptor declares UINT8 and sends its five allowed values as
// 16-bit numbers. Read at the declared width the list would be [100, 0, 75, 0, 50] with five
// bytes left over: the dataset does not add up, is logged, and keeps only what precedes the
// list.
TEST(PtpDatasetPropDesc, RealCanonEos60DBatteryDescriptorDoesNotAddUp)
{
    const std::string dir = ptpcaptures::folder();
    if (dir.empty()) {
        GTEST_SKIP() << "../shared/ptp-captures is absent: real camera bytes not tested";
    }
    const auto dumps = ptpcaptures::hexDumps(dir + "/canon-eos-60d.debug.log");
    const std::vector<uint8_t>* data = nullptr;
    for (const auto& dump : dumps) {
        PtpUsbContainerHeader header;
        if (readPtpUsbContainerHeader(dump.data(), dump.size(), header) && header.type == 2 && header.code == 0x1014
            && dump.size() >= 14 && dump[12] == 0x01 && dump[13] == 0x50) {
            data = &dump;
            break;
        }
    }
    ASSERT_NE(data, nullptr) << "no 0x5001 descriptor in the log";
    ASSERT_EQ(data->size(), 32u);
    PtpLogCapture log;
    DevicePropDesc desc;
    ASSERT_EQ(CPtp::parsePropDesc(data->data() + 12, data->size() - 12, desc), ZQ_OK);
    EXPECT_EQ(desc.propCode, 0x5001);
    EXPECT_EQ(desc.dataType, DevicePropDesc::dtUInt8);
    EXPECT_FALSE(desc.setAllowed);
    EXPECT_EQ(desc.factoryDefault.toInt32(), 50);
    EXPECT_EQ(desc.currentValue.toInt32(), 50);
    EXPECT_TRUE(desc.enumeration.empty());
    EXPECT_EQ(desc.formFlag, DevicePropDesc::ffNone);
    EXPECT_TRUE(log.contains({"DevicePropDesc of", "5001", "does not add up", "5", "bytes left"}));

    // A descriptor that adds up is read without that line; one with a byte to spare keeps
    // its values but loses its range.
    log.clear();
    const std::vector<uint8_t> exact = PtpBytes().u16(0x5001).u16(2).u8(0).u8(50).u8(50).u8(2).u16(3).u8(100).u8(50).u8(0);
    ASSERT_EQ(CPtp::parsePropDesc(exact.data(), exact.size(), desc), ZQ_OK);
    EXPECT_EQ(desc.enumeration.size(), 3u);
    EXPECT_EQ(log.count("does not add up"), 0u);
    const std::vector<uint8_t> spare = PtpBytes().u16(0x5010).u16(3).u8(1).u16(0).u16(0).u8(1).u16(0xFFF4).u16(12).u16(1).u8(0);
    ASSERT_EQ(CPtp::parsePropDesc(spare.data(), spare.size(), desc), ZQ_OK);
    EXPECT_EQ(desc.formFlag, DevicePropDesc::ffNone);
    EXPECT_FALSE(desc.maxValue.isValid());
    EXPECT_EQ(log.count("does not add up"), 1u);
}

// Unpacking DeviceInfo names the camera model from its Manufacturer and Model texts and
// logs the outcome with the model text as the camera reported it.
TEST(PtpDatasetDeviceInfo, UnpackingIdentifiesTheModel)
{
    struct Case {
        const char* manufacturer;
        const char* model;
        int32_t expected;
    };
    const Case cases[] = {
        {"Canon Inc.", "Canon EOS 60D", cmCanon60D},
        {"Canon Inc.", "Canon EOS 4000D", cmCanon3000D_4000D},
        {"Canon Inc.", "Canon EOS Something New", cmCanonUnknown},
        {"Nikon Corporation", "D750", cmNikonD750},
        {"Nikon Corporation", "Nikon D850", cmNikonUnknown},
        {"Apple Inc.", "iPhone", cmAppleDevice},
        {"Acme", "Webcam", cmUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const std::vector<uint8_t> bytes = PtpBytes()
                                               .u16(100).u32(6).u16(100).str("").u16(0)
                                               .arr16({0x1001}).arr16({}).arr16({}).arr16({}).arr16({})
                                               .str(c.manufacturer).str(c.model).str("1.0").str("1");
        PtpLogCapture log;
        PackedPtp ptp;
        ASSERT_EQ(ptp.unpackDeviceInfo(ba(bytes)), ZQ_OK);
        EXPECT_EQ(ptp.cameraModel(), c.expected);
        EXPECT_TRUE(log.contains({"CPtp::getDeviceModel", "Camera named", c.model, "identified as",
                                  std::to_string(c.expected).c_str()}));
    }
}

TEST(PtpDatasetDeviceInfo, StringAndArrayHelpers)
{
    PackedPtp ptp;
    const CByteArray bytes = ba(PtpBytes().u8(0xEE).u8(5).u16('a').u16('b').u16(0).u16('c').u16('d'));
    uint8_t count = 0;
    EXPECT_EQ(toStd(ptp.unpackString(bytes, 1, &count)), "ab");
    EXPECT_EQ(count, 5);
    EXPECT_TRUE(ptp.unpackString(bytes, 200, &count).isEmpty());
    EXPECT_EQ(count, 0);

    std::vector<uint16_t> out{7};
    EXPECT_EQ(ptp.unpackArray_uint16_t(ba(PtpBytes().u16(0).arr16({1, 2})), 2, out), 2u);
    EXPECT_EQ(out, (std::vector<uint16_t>{7, 1, 2}));
    EXPECT_EQ(ptp.unpackArray_uint16_t(ba(PtpBytes().u32(1000)), 0, out), 0u);
    EXPECT_EQ(out.size(), 3u);
}

// --- DevicePropDesc ---------------------------------------------------------------

struct PropCase
{
    const char* name;
    std::vector<uint8_t> bytes;
    int result;
    const char* logText; // a line that must be written, or null
};

TEST(PtpDatasetPropDesc, GoldenAndRejectedDescriptors)
{
    const PropCase cases[] = {
        {"int8 sign-extended, range", PtpBytes().u16(0x5010).u16(0x0001).u8(1).u8(0xFF).u8(0xFE).u8(1).u8(0xFD).u8(3).u8(1),
         ZQ_OK, nullptr},
        {"uint16 enumeration of zero values", PtpBytes().u16(0x5001).u16(0x0004).u8(0).u16(1).u16(2).u8(2).u16(0), ZQ_OK,
         nullptr},
        {"string form none", PtpBytes().u16(0x5014).u16(0xFFFF).u8(1).str("").str("Owner").u8(0), ZQ_OK, nullptr},
        {"unknown data type 0", PtpBytes().u16(0x5001).u16(0x0000).u8(0).u8(0).u8(0).u8(0), ZQ_ERR_PRECONDITION,
         ":DevicePropDesc has unknown DataTypeCode"},
        {"unknown data type 0x000B", PtpBytes().u16(0x5001).u16(0x000B).u8(0), ZQ_ERR_PRECONDITION,
         ":DevicePropDesc has unknown DataTypeCode"},
        {"int64 is not read", PtpBytes().u16(0x5001).u16(0x0007).u8(0).u64(1).u64(2).u8(0), ZQ_ERR_PRECONDITION,
         "Unsupported property data type"},
        {"array is not read", PtpBytes().u16(0x5001).u16(0x4002).u8(0).arr16({}).arr16({}).u8(0), ZQ_ERR_PRECONDITION,
         "Unsupported property data type"},
        {"GetSet 2", PtpBytes().u16(0x5001).u16(0x0002).u8(2).u8(0).u8(0).u8(0), ZQ_ERR_PRECONDITION,
         ":DevicePropDesc has unknown GetSet field value"},
        {"FormFlag 3", PtpBytes().u16(0x5001).u16(0x0002).u8(0).u8(0).u8(0).u8(3), ZQ_ERR_PRECONDITION,
         ":descriptor data contains incorrect FormFlag"},
        {"range on a string", PtpBytes().u16(0x5014).u16(0xFFFF).u8(0).str("").str("").u8(1).str("").str("").str(""),
         ZQ_ERR_PRECONDITION, "Unsupported property data type"},
        {"empty dataset", {}, ZQ_ERR_ARGUMENT, "!byteArray.isEmpty()"},
        {"cut before the current value", PtpBytes().u16(0x5001).u16(0x0006).u8(0).u32(1), ZQ_ERR_PRECONDITION, nullptr},
        {"cut before the form flag", PtpBytes().u16(0x5001).u16(0x0006).u8(0).u32(1).u32(2), ZQ_ERR_PRECONDITION,
         nullptr},
        {"cut in the range", PtpBytes().u16(0x5001).u16(0x0006).u8(0).u32(1).u32(2).u8(1).u32(0).u32(9),
         ZQ_ERR_PRECONDITION, nullptr},
        {"enumeration count beyond the bytes",
         PtpBytes().u16(0x5001).u16(0x0006).u8(0).u32(1).u32(2).u8(2).u16(0xFFFF).u32(1), ZQ_ERR_PRECONDITION, nullptr},
        {"enumerated string beyond the bytes",
         PtpBytes().u16(0x5014).u16(0xFFFF).u8(0).str("").str("").u8(2).u16(2).str("a").u8(9), ZQ_ERR_PRECONDITION,
         nullptr},
    };
    for (const PropCase& c : cases) {
        SCOPED_TRACE(c.name);
        PtpLogCapture log;
        PackedPtp ptp;
        EXPECT_EQ(ptp.unpackPropDesc(ba(c.bytes)), c.result);
        EXPECT_EQ(ptp.m_propDescs.size(), c.result == ZQ_OK ? 1u : 0u);
        if (c.logText) {
            EXPECT_TRUE(log.contains({c.logText})) << c.logText;
        }
        if (c.result == ZQ_ERR_PRECONDITION) {
            // The refusal names the parser, not the helper that writes the line.
            EXPECT_TRUE(log.contains({"CPtp::parsePropDesc "}));
        }
    }
}

TEST(PtpDatasetPropDesc, ValuesByType)
{
    PackedPtp ptp;
    // INT8 0xFF reads -1; range of three bytes after the flag.
    ASSERT_EQ(ptp.unpackPropDesc(ba(PtpBytes().u16(0x5010).u16(0x0001).u8(1).u8(0xFF).u8(0xFE).u8(1).u8(0x80).u8(0x7F).u8(1))),
              ZQ_OK);
    const DevicePropDesc& i8 = ptp.getProperty(0x5010);
    EXPECT_EQ(i8.dataType, DevicePropDesc::dtInt8);
    EXPECT_TRUE(i8.setAllowed);
    EXPECT_EQ(i8.factoryDefault, ZQVariant(-1));
    EXPECT_EQ(i8.currentValue, ZQVariant(-2));
    EXPECT_EQ(i8.formFlag, DevicePropDesc::ffRange);
    EXPECT_EQ(i8.minValue, ZQVariant(-128));
    EXPECT_EQ(i8.maxValue, ZQVariant(127));
    EXPECT_EQ(i8.stepSize, ZQVariant(1));

    // INT16 0xFFFF reads 65535, not -1.
    ASSERT_EQ(ptp.unpackPropDesc(ba(PtpBytes().u16(0x500E).u16(0x0003).u8(0).u16(0).u16(0xFFFF).u8(0))), ZQ_OK);
    EXPECT_EQ(ptp.getProperty(0x500E).currentValue, ZQVariant(65535));
    EXPECT_EQ(ptp.getProperty(0x500E).currentValue.type(), ZQVariant(int(1)).type());

    // UINT32 range: minimum 65536, then the maximum and step.
    ASSERT_EQ(ptp.unpackPropDesc(ba(PtpBytes().u16(0x5011).u16(0x0006).u8(1).u32(1).u32(2).u8(1).u32(65536).u32(0x20000).u32(16))),
              ZQ_OK);
    const DevicePropDesc& u32 = ptp.getProperty(0x5011);
    EXPECT_EQ(u32.minValue, ZQVariant(65536u));
    EXPECT_EQ(u32.maxValue, ZQVariant(0x20000u));
    EXPECT_EQ(u32.stepSize, ZQVariant(16u));
    EXPECT_EQ(u32.currentValue.type(), ZQVariant(1u).type());

    // String enumeration.
    ASSERT_EQ(ptp.unpackPropDesc(ba(PtpBytes().u16(0xD303).u16(0xFFFF).u8(1).str("").str16({0x0141}).u8(2).u16(2).str("a").str(""))),
              ZQ_OK);
    const DevicePropDesc& s = ptp.getProperty(0xD303);
    EXPECT_EQ(toStd(s.currentValue.toString()), "\xC5\x81");
    ASSERT_EQ(s.enumeration.size(), 2u);
    EXPECT_EQ(toStd(s.enumeration[0].toString()), "a");
    EXPECT_EQ(toStd(s.enumeration[1].toString()), "");
}

TEST(PtpDatasetPropDesc, ReplacementAndRejectionKeepTheMapConsistent)
{
    PackedPtp ptp;
    ASSERT_EQ(ptp.unpackPropDesc(ba(PtpBytes().u16(0x5001).u16(0x0004).u8(1).u16(1).u16(2).u8(2).u16(3).u16(1).u16(2).u16(3))),
              ZQ_OK);
    EXPECT_EQ(ptp.getProperty(0x5001).enumeration.size(), 3u);

    // A rejected descriptor leaves the earlier one in place.
    {
        PtpLogCapture log;
        EXPECT_EQ(ptp.unpackPropDesc(ba(PtpBytes().u16(0x5001).u16(0x0007).u8(0).u64(0).u64(0).u8(0))),
                  ZQ_ERR_PRECONDITION);
    }
    EXPECT_EQ(ptp.getProperty(0x5001).enumeration.size(), 3u);
    EXPECT_EQ(ptp.getProperty(0x5001).dataType, DevicePropDesc::dtUInt16);

    // A later descriptor with form none replaces every field, the list included.
    ASSERT_EQ(ptp.unpackPropDesc(ba(PtpBytes().u16(0x5001).u16(0x0006).u8(0).u32(5).u32(6).u8(0))), ZQ_OK);
    const DevicePropDesc& d = ptp.getProperty(0x5001);
    EXPECT_TRUE(d.enumeration.empty());
    EXPECT_EQ(d.formFlag, DevicePropDesc::ffNone);
    EXPECT_EQ(d.dataType, DevicePropDesc::dtUInt32);
    EXPECT_FALSE(d.setAllowed);
    EXPECT_EQ(d.currentValue, ZQVariant(6u));
    EXPECT_EQ(d.propCode, 0x5001);
}

TEST(PtpDatasetPropDesc, ComparisonSizesAndText)
{
    DevicePropDesc a;
    EXPECT_EQ(a.propCode, 0);
    EXPECT_EQ(a.dataType, DevicePropDesc::dtUInt32);
    EXPECT_EQ(a.formFlag, DevicePropDesc::ffNone);
    DevicePropDesc b = a;
    b.propCode = 9; // the code is not compared
    EXPECT_TRUE(a == b);
    b.enumeration.push_back(ZQVariant(1));
    EXPECT_TRUE(a != b);
    a.enumeration.push_back(ZQVariant(2));
    EXPECT_TRUE(a != b);
    a.enumeration.back() = ZQVariant(1u); // equal numbers compare equal
    EXPECT_TRUE(a == b);
    a.currentValue = ZQVariant(3);
    EXPECT_TRUE(a != b);

    const uint64_t sizes[] = {1, 1, 2, 2, 4, 4, 8, 8, 16, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int t = 0; t <= DevicePropDesc::dtString; ++t) {
        EXPECT_EQ(DevicePropDesc::dataSizeForType(DevicePropDesc::DevicePropDataType(t)), sizes[t]) << t;
        EXPECT_EQ(CPtp::devicePropDataSize[t], sizes[t]) << t;
        EXPECT_EQ(CPtp::devicePropArrayElementSize[t], t >= 10 && t < 20 ? sizes[t - 10] : 0) << t;
    }
    EXPECT_EQ(DevicePropDesc::dataSizeForType(DevicePropDesc::DevicePropDataType(99)), 0u);

    DevicePropDesc r;
    r.propCode = 0x5001;
    r.setAllowed = true;
    r.factoryDefault = ZQVariant(1);
    r.currentValue = ZQVariant(2);
    r.formFlag = DevicePropDesc::ffRange;
    r.minValue = ZQVariant(0);
    r.maxValue = ZQVariant(10);
    r.stepSize = ZQVariant(1);
    EXPECT_EQ(toStd(r.describe()), "DevicePropDesc for propCode            20481:\n"
                                   "setAllowed: 1\n"
                                   "Default value: 1, current value: 2\n"
                                   "Form: Range, min. value: 0, max. value: 10, step: 1");
    r.formFlag = DevicePropDesc::ffEnumeration;
    r.enumeration = {ZQVariant(4), ZQVariant(5)};
    EXPECT_EQ(toStd(r.describe()), "DevicePropDesc for propCode            20481:\n"
                                   "setAllowed: 1\n"
                                   "Default value: 1, current value: 2\n"
                                   "Form: Enumeration. Values:\n4\n5");

    PtpLogCapture log;
    {
        Logger l;
        l << "head" << r;
    }
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "head\nDescriptor for property 0x5001"
                              "\nCurrent value: 0x2, default: 0x1"
                              "\nData type: 0x5 (size: 0x4)"
                              "\nSet allowed: true"
                              "\nForm: 0x2 (Enumeration)"
                              "\nValues:\n\t0x4\n\t0x5\n");
}

// --- StorageInfo ------------------------------------------------------------------

std::vector<uint8_t> goldenStorageInfo()
{
    return PtpBytes()
        .u16(0x0004)                  // StorageType: removable RAM
        .u16(0x0002)                  // FilesystemType
        .u16(0x0000)                  // AccessCapability
        .u64(32ull << 30)             // MaxCapacity: 32 GiB
        .u64(5ull << 30)              // FreeSpaceInBytes
        .u32(1234)                    // FreeSpaceInImages
        .str("SD")                    // StorageDescription
        .str("EOS_DIGITAL");          // VolumeLabel
}

TEST(PtpDatasetStorageInfo, GoldenDatasetAndText)
{
    PtpLogCapture log;
    PackedPtp ptp;
    ptp.m_storageIDs = {0x00010001};
    int changed = 0;
    CSlot slot = ptp.signal_storageInfoChanged.connect(std::function<void()>([&] { ++changed; }));
    ASSERT_EQ(ptp.unpackStorageInfo(ba(goldenStorageInfo()), 0x00010001), ZQ_OK);
    EXPECT_EQ(changed, 1);
    const PtpStorageInfo& s = ptp.m_storageInfo.at(0x00010001);
    EXPECT_EQ(s.storageType, 4);
    EXPECT_EQ(s.maxCapacity, 32ull << 30);
    EXPECT_EQ(s.freeSpaceInBytes, 5ull << 30);
    EXPECT_EQ(s.freeSpaceInImages, 1234u);
    EXPECT_EQ(s.storageID, 0x00010001u);
    EXPECT_EQ(toStd(s.storageDescription), "SD");
    EXPECT_EQ(toStd(s.volumeLabel), "EOS_DIGITAL");
    EXPECT_EQ(toStd(s.describe()), "Type: 4\nCapacity: 32768 MB\nFree space: 5120 MB\n"
                                   "Free space (# of images): 1234\nDescription: SD\nDescription: EOS_DIGITAL");
    EXPECT_TRUE(log.contains({"CPtp::unpackStorageInfo ",
                              "Storage info unpacked for storage ID", "10001"}));
    EXPECT_FALSE(log.contains({"Assertion failed"}));
}

TEST(PtpDatasetStorageInfo, UnlistedIdIsStoredAfterTheReport)
{
    PtpLogCapture log;
    PackedPtp ptp;
    EXPECT_EQ(ptp.unpackStorageInfo(ba(PtpBytes().u16(3).u16(0).u16(0).u64(0).u64(0).u32(0).str("").str("")), 7), ZQ_OK);
    EXPECT_EQ(ptp.m_storageInfo.count(7), 1u);
    EXPECT_TRUE(log.contains({"Assertion failed", "std::find(m_storageIDs.begin()"}));
    EXPECT_EQ(toStd(ptp.m_storageInfo.at(7).describe()), "Type: 3\nCapacity: 0 MB\nFree space: 0 MB\n"
                                                          "Free space (# of images): 0\n");
}

TEST(PtpDatasetStorageInfo, MalformedDatasetsAreRefused)
{
    const std::vector<uint8_t> golden = goldenStorageInfo();
    const std::vector<std::vector<uint8_t>> cases = {
        {},
        std::vector<uint8_t>(golden.begin(), golden.begin() + 26),
        std::vector<uint8_t>(golden.begin(), golden.end() - 1),
        PtpBytes().u16(3).u16(0).u16(0).u64(0).u64(0).u32(0).u8(0xFF),
    };
    for (const auto& bytes : cases) {
        PtpLogCapture log;
        PackedPtp ptp;
        ptp.m_storageIDs = {1};
        int changed = 0;
        CSlot slot = ptp.signal_storageInfoChanged.connect(std::function<void()>([&] { ++changed; }));
        EXPECT_EQ(ptp.unpackStorageInfo(ba(bytes), 1), ZQ_ERR_PRECONDITION) << bytes.size();
        EXPECT_TRUE(ptp.m_storageInfo.empty());
        EXPECT_EQ(changed, 0);
    }
}

// --- ObjectHandles and ObjectInfo -------------------------------------------------

TEST(PtpDatasetObjectHandles, CountMustMatchTheBytes)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<uint32_t> handles;
        bool assertion;
    };
    const Case cases[] = {
        {"three handles", PtpBytes().arr32({0x10, 0x20, 0x30}), {0x10, 0x20, 0x30}, false},
        {"none", PtpBytes().u32(0), {}, false},
        {"twelve bytes announcing three", PtpBytes().u32(3).u32(1).u32(2), {}, true},
        {"three bytes", {1, 0, 0}, {}, false},
        {"trailing bytes", PtpBytes().arr32({1}).u8(0), {}, true},
        {"count whose size wraps in 32 bits", PtpBytes().u32(0x40000000u).u32(1).u32(2), {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtpLogCapture log;
        PackedPtp ptp;
        EXPECT_EQ(ptp.unpackObjectHandles(ba(c.bytes)), c.handles);
        EXPECT_EQ(log.contains({"byteArray.getSize() == numHandles * 4 + 4"}), c.assertion);
    }
}

std::vector<uint8_t> goldenObjectInfo(bool withName)
{
    PtpBytes b;
    b.u32(0x00020001)  // StorageID
        .u16(0x3801)   // ObjectFormat
        .u16(0)        // ProtectionStatus
        .u32(4567890)  // ObjectCompressedSize
        .u16(0x3808)   // ThumbFormat
        .u32(9000)     // ThumbCompressedSize
        .u32(160)      // ThumbPixWidth
        .u32(120)      // ThumbPixHeight
        .u32(5184)     // ImagePixWidth
        .u32(3456)     // ImagePixHeight
        .u32(24)       // ImageBitDepth
        .u32(0x90000)  // ParentObject
        .u16(0)        // AssociationType
        .u32(0)        // AssociationDesc
        .u32(17);      // SequenceNumber
    if (withName) {
        b.str("IMG_0001.JPG").str("20260101T120000").str("").str("");
    }
    return b;
}

TEST(PtpDatasetObjectInfo, GoldenAndMalformed)
{
    ObjectInfo info(pdtCanon, 0x42);
    ASSERT_EQ(CPtp::parseObjectInfo(goldenObjectInfo(true).data(), goldenObjectInfo(true).size(), info), ZQ_OK);
    EXPECT_EQ(info.storageID, 0x00020001u);
    EXPECT_EQ(info.objectFormat, 0x3801);
    EXPECT_EQ(info.objectCompressedSize, 4567890u);
    EXPECT_EQ(info.imagePixWidth, 5184u);
    EXPECT_EQ(info.imagePixHeight, 3456u);
    EXPECT_EQ(info.imageBitDepth, 24u);
    EXPECT_EQ(info.parentObject, 0x90000u);
    EXPECT_EQ(info.handle, 0x42u);
    EXPECT_EQ(info.deviceType, pdtCanon);
    EXPECT_EQ(toStd(info.filename), "IMG_0001.JPG");

    ObjectInfo nameless(pdtGeneric, 1);
    const std::vector<uint8_t> bare = goldenObjectInfo(false);
    EXPECT_EQ(CPtp::parseObjectInfo(bare.data(), bare.size(), nameless), ZQ_OK);
    EXPECT_TRUE(nameless.filename.isEmpty());

    ObjectInfo shortInfo(pdtGeneric, 1);
    EXPECT_EQ(CPtp::parseObjectInfo(bare.data(), 47, shortInfo), ZQ_ERR_PRECONDITION);
    std::vector<uint8_t> badName = bare;
    badName.push_back(0x40);
    badName.push_back('x');
    EXPECT_EQ(CPtp::parseObjectInfo(badName.data(), badName.size(), shortInfo), ZQ_ERR_PRECONDITION);
    EXPECT_EQ(shortInfo.objectFormat, 0);
}

TEST(PtpDatasetObjectInfo, VideoFormats)
{
    const struct
    {
        uint16_t format;
        bool video;
    } cases[] = {{0x300A, true}, {0x300D, true}, {0xB104, true}, {0xB105, true},
                 {0x300B, false}, {0x3801, false}, {0xB103, false}, {0, false}};
    for (const auto& c : cases) {
        ObjectInfo info(pdtGeneric, 1);
        info.objectFormat = c.format;
        EXPECT_EQ(info.isVideo(), c.video) << std::hex << c.format;
    }
    ObjectInfo fresh(pdtNikon, 9);
    EXPECT_EQ(fresh.storageID, 0u);
    EXPECT_EQ(fresh.objectFormat, 0);
    EXPECT_TRUE(fresh.filename.isEmpty());
}
} // namespace
