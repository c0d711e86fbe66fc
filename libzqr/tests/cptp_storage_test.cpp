// The PTP device's property descriptors, temporary values, objects, storage and memory
// cards, over the scripted camera.
#include "cptp.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/zqerrors.h"
#include "cptptransaction.h"
#include "support/ptpbytes.h"
#include "support/ptpdevicefixture.h"
#include "support/ptplogcapture.h"

namespace {
using Answer = CPtpTestTransport::Answer;

Answer answerWith(const std::vector<uint8_t>& data, uint16_t code = PTP_RC_OK)
{
    Answer a;
    a.data = data;
    a.retCode = code;
    return a;
}

std::vector<uint8_t> storageInfoBytes(const std::string& description)
{
    return PtpBytes().u16(4).u16(2).u16(0).u64(64ull << 30).u64(5ull << 30).u32(1200).str(description).str("EOS");
}

// An ObjectInfo dataset: storage, format, size, pixel sizes and, when given, a name.
std::vector<uint8_t> objectInfoBytes(uint32_t storage, uint16_t format, uint32_t size, const std::string* name)
{
    PtpBytes b;
    b.u32(storage).u16(format).u16(0).u32(size).u16(0).u32(0).u32(0).u32(0).u32(6000).u32(4000).u32(24).u32(0);
    b.u16(0).u32(0).u32(0);
    if (name) {
        b.str(*name);
    }
    return b;
}

class PtpStorage : public PtpDeviceFixture
{
protected:
    void openSession()
    {
        ASSERT_EQ(ptp->open(nullptr), ZQ_OK);
        ASSERT_EQ(ptp->openSession(nullptr), ZQ_OK);
        ASSERT_TRUE(tickUntil([&] { return ptp->isSessionOpened() && ptp->numQueues() == 0; }));
    }

    void idle() { ASSERT_TRUE(tickUntil([&] { return ptp->numQueues() == 0; })); }

    void readDescriptor(uint16_t code, const std::vector<uint8_t>& bytes)
    {
        transport->queueAnswer(0x1014, answerWith(bytes));
        ASSERT_EQ(ptp->readProperty(code, nullptr), ZQ_OK);
        idle();
    }
};

TEST_F(PtpStorage, DescriptorsOfEachDataTypeAndFormAreReadAndWrittenInTheirWidth)
{
    Answer ok;
    transport->setDefaultAnswer(0x1016, ok);
    const struct Case
    {
        const char* what;
        uint16_t code;
        std::vector<uint8_t> desc;
        ZQVariant current;
        uint8_t form;
        size_t enumCount;
        ZQVariant minValue, maxValue;
        ZQVariant write;
        std::vector<uint8_t> written;
    } cases[] = {
        { "int8 range", 0xD001, PtpBytes().u16(0xD001).u16(1).u8(1).u8(0).u8(0xFE).u8(1).u8(0xFD).u8(3).u8(1),
          ZQVariant(-2), 1, 0, ZQVariant(-3), ZQVariant(3), ZQVariant(2), { 0x02 } },
        { "uint8 enumeration", 0x5001, PtpBytes().u16(0x5001).u16(2).u8(1).u8(100).u8(50).u8(2).u16(3).u8(0).u8(50).u8(100),
          ZQVariant(50), 2, 3, ZQVariant(), ZQVariant(), ZQVariant(100), { 100 } },
        { "read-only uint8", 0x5002, PtpBytes().u16(0x5002).u16(2).u8(0).u8(1).u8(1).u8(0),
          ZQVariant(1), 0, 0, ZQVariant(), ZQVariant(), ZQVariant(2), {} },
        { "int16 range", 0x5010, PtpBytes().u16(0x5010).u16(3).u8(1).u16(0).u16(0xFFFD).u8(1).u16(0xFFF4).u16(12).u16(1),
          ZQVariant(0xFFFD), 1, 0, ZQVariant(0xFFF4), ZQVariant(12), ZQVariant(6), { 6, 0 } },
        { "uint16 enumeration", 0x5007, PtpBytes().u16(0x5007).u16(4).u8(1).u16(280).u16(560).u8(2).u16(3).u16(280).u16(560).u16(800),
          ZQVariant(560), 2, 3, ZQVariant(), ZQVariant(), ZQVariant(800), { 0x20, 0x03 } },
        { "int32 range", 0xD100, PtpBytes().u16(0xD100).u16(5).u8(1).u32(0).u32(7).u8(1).u32(0).u32(100).u32(1),
          ZQVariant(7u), 1, 0, ZQVariant(0u), ZQVariant(100u), ZQVariant(99u), { 99, 0, 0, 0 } },
        { "uint32 enumeration", 0x500D, PtpBytes().u16(0x500D).u16(6).u8(1).u32(1).u32(250).u8(2).u16(0),
          ZQVariant(250u), 2, 0, ZQVariant(), ZQVariant(), ZQVariant(125u), { 125, 0, 0, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        readDescriptor(c.code, c.desc);
        ASSERT_TRUE(ptp->existProperty(c.code));
        const DevicePropDesc& d = ptp->getProperty(c.code);
        EXPECT_EQ(d.currentValue, c.current);
        EXPECT_EQ(uint8_t(d.formFlag), c.form);
        if (c.form == 1) {
            EXPECT_EQ(d.minValue, c.minValue);
            EXPECT_EQ(d.maxValue, c.maxValue);
        } else if (c.enumCount) {
            EXPECT_EQ(d.enumeration.size(), c.enumCount);
        }
        EXPECT_TRUE(ptp->propertyValueEquals(c.code, c.current));
        const size_t writes = transport->requestCount(0x1016);
        ASSERT_EQ(ptp->setPropertyValue(c.code, c.write, nullptr), ZQ_OK);
        idle();
        if (c.written.empty()) {
            // A read-only property is never written.
            EXPECT_EQ(transport->requestCount(0x1016), writes);
            continue;
        }
        ASSERT_EQ(transport->requestCount(0x1016), writes + 1);
        EXPECT_EQ(transport->requests().back().outData, c.written);
    }
    EXPECT_FALSE(ptp->propertyValueEquals(0x5003, ZQVariant(0u)));
}

TEST_F(PtpStorage, TemporaryValueIsRestoredOnceFromTheCachedCurrentValue)
{
    Answer ok;
    transport->setDefaultAnswer(0x1016, ok);
    readDescriptor(0x5007, PtpBytes().u16(0x5007).u16(4).u8(1).u16(280).u16(280).u8(2).arr16({ 280, 560, 800 }));

    auto lastWrite = [&] { return transport->requests().back().outData; };
    ASSERT_EQ(ptp->setPropertyTemporarily(0x5007, ZQVariant(560), nullptr), ZQ_OK);
    idle();
    EXPECT_EQ(lastWrite(), (std::vector<uint8_t> { 0x30, 0x02 }));

    // A second temporary value saves the cached value of that moment.
    DevicePropDesc changed = ptp->getProperty(0x5007);
    changed.currentValue = ZQVariant(800);
    ptp->setProperty(0x5007, changed);
    ptp->setPropertyTemporarily(0x5007, ZQVariant(280), nullptr);
    idle();
    ptp->restoreStoredProperty(0x5007, nullptr);
    idle();
    EXPECT_EQ(lastWrite(), (std::vector<uint8_t> { 0x20, 0x03 }));
    const size_t writes = transport->requestCount(0x1016);
    ptp->restoreStoredProperty(0x5007, nullptr);
    EXPECT_EQ(ptp->numQueues(), 0);

    // Without a descriptor the write is queued (and refused by its command, which finds
    // no descriptor to encode by) but nothing is saved to restore.
    EXPECT_EQ(ptp->setPropertyTemporarily(0x5008, ZQVariant(1u), nullptr), ZQ_OK);
    EXPECT_EQ(ptp->numQueues(), 1);
    idle();
    EXPECT_EQ(transport->requestCount(0x1016), writes);
    ptp->restoreStoredProperty(0x5008, nullptr);
    EXPECT_EQ(ptp->numQueues(), 0);
}

TEST_F(PtpStorage, StorageIdsAskForPresentCardsAndCountThem)
{
    openSession();
    EXPECT_EQ(ptp->CFCardsNumber(), -1);
    {
        PtpLogCapture log;
        EXPECT_EQ(ptp->numberOfMemoryCardsPresent(), -1);
        EXPECT_TRUE(log.contains({ "Memory card presence info is not available" }));
    }
    int changes = 0;
    CSlot s = ptp->signal_storageInfoChanged.connect([&] { ++changes; });
    transport->queueAnswer(0x1004, answerWith(PtpBytes().arr32({ 0x00010001, 0x00020000 })));
    transport->queueAnswer(0x1005, answerWith(storageInfoBytes("CF")));
    ASSERT_EQ(ptp->getStorageIDs(nullptr), ZQ_OK);
    ASSERT_TRUE(tickUntil([&] { return changes == 1 && ptp->numQueues() == 0; }));
    EXPECT_EQ(ptp->storageIDs(), (std::vector<uint32_t> { 0x00010001, 0x00020000 }));
    EXPECT_EQ(transport->requestCount(0x1005), 1u);
    EXPECT_EQ(transport->requests().back().params, std::vector<uint32_t> { 0x00010001 });
    EXPECT_EQ(ptp->nonEmptyMemoryCardSlotsNumber(), 1);
    EXPECT_EQ(ptp->CFCardsNumber(), 1);
    EXPECT_EQ(ptp->SDCardsNumber(), 0);
    EXPECT_EQ(ptp->numberOfMemoryCardsPresent(), 1);
    EXPECT_EQ(ptp->memoryCardInfo(0x00010001).freeSpaceInImages, 1200u);

    PtpLogCapture log;
    EXPECT_EQ(ptp->memoryCardInfo(0x00020001).maxCapacity, 0u);
    EXPECT_TRUE(log.contains({ "memory card id 131073 not found in m_storageInfo" }));
}

TEST_F(PtpStorage, ShortAndEmptyStorageIdAnswers)
{
    openSession();
    int changes = 0;
    CSlot s = ptp->signal_storageInfoChanged.connect([&] { ++changes; });
    const struct
    {
        const char* what;
        std::vector<uint8_t> data;
        std::vector<uint32_t> ids;
        int changesAfter;
        const char* logged;
    } cases[] = {
        { "count 3 with two ids", PtpBytes().u32(3).u32(0x00010000).u32(0x00020000), { 0x00010000, 0x00020000 }, 1,
          "Adjusted numStorages to 2" },
        { "count 0", PtpBytes().u32(0), {}, 2, "0 storage IDs detected:" },
        { "three bytes", { 1, 0, 0 }, {}, 3, "dataSize >= 4" },
        { "huge count", PtpBytes().u32(0xFFFFFFFF).u32(0x00010000), { 0x00010000 }, 4, "Adjusted numStorages to 1" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PtpLogCapture log;
        transport->queueAnswer(0x1004, answerWith(c.data));
        ptp->getStorageIDs(nullptr);
        ASSERT_TRUE(tickUntil([&] { return changes == c.changesAfter && ptp->numQueues() == 0; }));
        EXPECT_EQ(ptp->storageIDs(), c.ids);
        EXPECT_TRUE(log.contains({ c.logged }));
    }
    EXPECT_EQ(transport->requestCount(0x1005), 0u);

    EXPECT_EQ(ptp->getStorageInfo(0xFFFFFFFF, nullptr), ZQ_ERR_ARGUMENT);
}

TEST_F(PtpStorage, StorageInfoNeedsAnOpenSession)
{
    EXPECT_EQ(ptp->getStorageInfo(0x00010001, nullptr), ZQ_ERR_STATE);
    EXPECT_EQ(ptp->numQueues(), 0);
}

TEST_F(PtpStorage, ObjectInfoIsCheckedAndItsNameReducedToAPlainBaseName)
{
    std::vector<ObjectInfo> infos;
    CSlot s = ptp->signal_objectInfoReceived.connect([&](ObjectInfo i, bool) { infos.push_back(i); });
    const std::string names[] = { "IMG_0001.JPG", "../../etc/passwd", "DCIM\\100\\A\x01\x1f.CR2", "..", "x" };
    const struct
    {
        const char* what;
        std::vector<uint8_t> data;
        bool announced;
        const char* filename;
    } cases[] = {
        { "plain name", objectInfoBytes(0x00010001, 0x3801, 1000, &names[0]), true, "IMG_0001.JPG" },
        { "path climbing out", objectInfoBytes(0x00010001, 0x3801, 1000, &names[1]), true, "passwd" },
        { "folders and control characters", objectInfoBytes(0x00010001, 0xB103, 1000, &names[2]), true, "A.CR2" },
        { "dot dot", objectInfoBytes(0x00010001, 0x3801, 1000, &names[3]), true, "" },
        { "exactly 52 bytes", objectInfoBytes(0x00010001, 0x3801, 1000, nullptr), true, "" },
        { "47 bytes", std::vector<uint8_t>(47, 0), false, "" },
        { "in RAM without a record", objectInfoBytes(0, 0x3801, 1000, &names[4]), false, "" },
    };
    uint32_t handle = 0x10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        infos.clear();
        transport->queueAnswer(0x1008, answerWith(c.data));
        ASSERT_EQ(ptp->getObjectInfo(++handle, nullptr, true), ZQ_OK);
        idle();
        ASSERT_EQ(infos.size(), c.announced ? 1u : 0u);
        if (c.announced) {
            EXPECT_EQ(infos[0].handle, handle);
            EXPECT_EQ(toStd(infos[0].filename), c.filename);
            EXPECT_EQ(infos[0].imagePixWidth, 6000u);
        }
    }
}

TEST_F(PtpStorage, ObjectListingThumbnailsAndDownloadInParts)
{
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> lists;
    CSlot s1 = ptp->signal_objectHandlesReceived.connect(
        [&](uint32_t storage, std::vector<uint32_t> handles) { lists.emplace_back(storage, handles); });
    transport->queueAnswer(0x1007, answerWith(PtpBytes().arr32({ 5, 6, 7 })));
    transport->queueAnswer(0x1007, answerWith({}, 0x2008));
    ptp->getObjectHandles(0x00010001, nullptr);
    ptp->getObjectHandles(0x00020001, nullptr);
    idle();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].first, 0x00010001u);
    EXPECT_EQ(lists[0].second, (std::vector<uint32_t> { 5, 6, 7 }));

    std::vector<std::pair<size_t, uint32_t>> thumbs;
    CSlot s2 = ptp->signal_thumbnailReceived.connect([&](CByteArray b, uint32_t h) { thumbs.emplace_back(b.getSize(), h); });
    transport->queueAnswer(0x100A, answerWith({ 0xFF, 0xD8, 0xFF }));
    transport->queueAnswer(0x100A, answerWith({}, 0x2009));
    ptp->getThumb(5, nullptr);
    ptp->getThumb(6, nullptr);
    idle();
    // The failed request is retried by its runner; every answer is announced, empty.
    ASSERT_GE(thumbs.size(), 2u);
    EXPECT_EQ(thumbs[0], (std::pair<size_t, uint32_t> { 3, 5 }));
    for (size_t i = 1; i < thumbs.size(); ++i) {
        EXPECT_EQ(thumbs[i], (std::pair<size_t, uint32_t> { 0, 6 }));
    }

    // Two parts of a 10-byte object; each part carries the size that was asked for.
    ObjectInfo info(pdtGeneric, 5);
    info.objectCompressedSize = 10;
    std::vector<std::pair<std::vector<uint8_t>, uint32_t>> parts;
    CSlot s3 = ptp->signal_objectPartDownloaded.connect([&](CByteArray b, ObjectInfo i, uint32_t size) {
        EXPECT_EQ(i.handle, 5u);
        const auto* p = static_cast<const uint8_t*>(b.getData());
        parts.emplace_back(std::vector<uint8_t>(p, p + b.getSize()), size);
    });
    transport->queueAnswer(0x101B, answerWith({ 0, 1, 2, 3, 4, 5 }));
    transport->queueAnswer(0x101B, answerWith({ 6, 7, 8, 9 }));
    ptp->getPartialObject(info, 0, 6, nullptr, CCallback<std::shared_ptr<CPtpTransaction>>());
    ptp->getPartialObject(info, 6, 6, nullptr, CCallback<std::shared_ptr<CPtpTransaction>>());
    idle();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].second, 6u);
    EXPECT_EQ(parts[1].first, (std::vector<uint8_t> { 6, 7, 8, 9 }));
    EXPECT_EQ(transport->requests().back().params, (std::vector<uint32_t> { 5, 6, 6 }));

    // A caller's completion takes the answer instead of the signal.
    int completions = 0;
    transport->queueAnswer(0x101B, answerWith({ 1 }));
    ptp->getPartialObject(info, 0, 1, nullptr,
                          CCallback<std::shared_ptr<CPtpTransaction>>(
                              std::function<void(std::shared_ptr<CPtpTransaction>)>([&](auto) { ++completions; })));
    idle();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(parts.size(), 2u);

    // A part reaching past the 32-bit offsets is refused before anything is queued.
    EXPECT_EQ(ptp->getPartialObject(info, 0xFFFFFF00u, 0x200, nullptr, CCallback<std::shared_ptr<CPtpTransaction>>()),
              ZQ_ERR_ARGUMENT);
    EXPECT_EQ(ptp->numQueues(), 0);
}

TEST_F(PtpStorage, WholeDownloadIsPassedOnOnlyWhenItsBytesMatchTheObject)
{
    std::vector<size_t> downloads;
    CSlot s = ptp->signal_objectDownloaded.connect([&](CByteArray b, ObjectInfo) { downloads.push_back(b.getSize()); });
    const struct
    {
        const char* what;
        uint32_t declared;
        std::vector<uint8_t> data;
        bool passed;
        const char* logged;
    } cases[] = {
        { "matching", 4, { 1, 2, 3, 4 }, true, nullptr },
        { "zero-size object", 0, {}, false, "Object is empty (size 0)" },
        { "no data for a non-empty object", 4, {}, false, "No data received for object" },
        { "cut short", 4, { 1, 2 }, false, "Received 2 bytes, the object has 4 bytes" },
        { "4 GiB or more (size unknown)", 0xFFFFFFFFu, { 1, 2, 3 }, true, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        downloads.clear();
        PtpLogCapture log;
        ObjectInfo info(pdtGeneric, 9);
        info.objectCompressedSize = c.declared;
        transport->queueAnswer(0x1009, answerWith(c.data));
        ptp->getObject(info, nullptr);
        idle();
        EXPECT_EQ(downloads.size(), c.passed ? 1u : 0u);
        if (c.logged) {
            EXPECT_TRUE(log.contains({ c.logged }));
        }
    }
}

// A device of the Nikon kind whose shots in RAM the test records itself.
class NikonLikePtp : public CPtp
{
public:
    PtpDeviceType deviceType() const override { return pdtNikon; }
    void recordInRam(uint32_t handle, bool inRam) { m_imageStoredInRam[handle] = inRam; }
};

class NikonStorage : public PtpStorage
{
protected:
    void SetUp() override
    {
        PtpStorage::SetUp();
        nikon = std::make_shared<NikonLikePtp>();
        nikon->setDevice(device);
        ptp = nikon;
    }

    // Both slots hold a card; StorageInfo is answered for the ones listed.
    void twoCards(std::initializer_list<uint32_t> answered)
    {
        openSession();
        transport->queueAnswer(0x1004, answerWith(PtpBytes().arr32({ 0x00010001, 0x00020001 })));
        for (uint32_t id : answered) {
            (void)id;
            transport->queueAnswer(0x1005, answerWith(storageInfoBytes("card")));
        }
        for (size_t i = answered.size(); i < 2; ++i) {
            transport->queueAnswer(0x1005, answerWith({}, 0x2013));
        }
        ptp->getStorageIDs(nullptr);
        idle();
    }

    std::shared_ptr<NikonLikePtp> nikon;
};

TEST_F(NikonStorage, CardCountsAreUnknownWhileAStorageInfoIsMissing)
{
    PtpLogCapture log;
    twoCards({ 0x00010001 });
    EXPECT_EQ(ptp->nonEmptyMemoryCardSlotsNumber(), 2);
    EXPECT_EQ(ptp->CFCardsNumber(), -1);
    EXPECT_EQ(ptp->SDCardsNumber(), -1);
    EXPECT_TRUE(log.contains({ "CPtp::CFCardsNumber nonEmptyMemoryCardSlotsNumber() != m_storageInfo.size()" }));
    EXPECT_TRUE(log.contains({ "CPtp::CFCardsNumber CF card present:" }));
    EXPECT_TRUE(log.contains({ "CPtp::SDCardsNumber SD card NOT present." }));
    EXPECT_TRUE(log.contains({ "CPtp::SDCardsNumber returning -1." }));
    EXPECT_EQ(ptp->numberOfMemoryCardsPresent(), -1);
}

TEST_F(NikonStorage, ShotsInRamAndTheBackupSlot)
{
    twoCards({ 0x00010001, 0x00020001 });
    ASSERT_EQ(ptp->numberOfMemoryCardsPresent(), 2);
    std::vector<ObjectInfo> infos;
    CSlot s = ptp->signal_objectInfoReceived.connect([&](ObjectInfo i, bool) { infos.push_back(i); });
    const std::string name = "DSC_0001.NEF";

    // A shot in RAM recorded by the vendor events: its storage is marked and the record used.
    nikon->recordInRam(0x21, true);
    transport->queueAnswer(0x1008, answerWith(objectInfoBytes(0, 0x3000, 100, &name)));
    transport->queueAnswer(0x1008, answerWith(objectInfoBytes(0, 0x3000, 100, &name)));
    ptp->getObjectInfo(0x21, nullptr, false);
    ptp->getObjectInfo(0x21, nullptr, false);
    {
        PtpLogCapture log;
        idle();
        EXPECT_TRUE(log.contains({ "Handle not found in m_imageStoredInRam" }));
    }
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].storageID, 0x00030000u);
    EXPECT_EQ(infos[0].deviceType, pdtNikon);

    // The second slot in backup-recording mode: its images are not announced.
    DevicePropDesc slotMode;
    slotMode.propCode = 0xD148;
    slotMode.currentValue = ZQVariant(1u);
    ptp->setProperty(0xD148, slotMode);
    DevicePropDesc compression;
    compression.propCode = 0x5004;
    ptp->setProperty(0x5004, compression);
    transport->queueAnswer(0x1008, answerWith(objectInfoBytes(0x00020001, 0x3000, 100, &name)));
    transport->queueAnswer(0x1008, answerWith(objectInfoBytes(0x00010001, 0x3000, 100, &name)));
    PtpLogCapture log;
    ptp->getObjectInfo(0x22, nullptr, false);
    ptp->getObjectInfo(0x23, nullptr, false);
    idle();
    EXPECT_TRUE(log.contains({ "Secondary slot mode is BackupRecording, ignoring image from secondary slot. Handle:", "22" }));
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[1].handle, 0x23u);
}

TEST(PtpObjectName, PlainBaseNames)
{
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        { "IMG_1.JPG", "IMG_1.JPG" }, { "a/b/c.nef", "c.nef" }, { "a\\b.tif", "b.tif" }, { "..", "" },
        { ".", "" },                  { "dir/", "" },           { "\x7f\x05x\t.jpg", "x.jpg" }, { "..jpg", "..jpg" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toStd(CPtp::plainObjectFileName(CString(c.in))), c.out) << c.in;
    }
}

} // namespace
