// The Canon device: session set-up and tear-down, capture destination, image quality,
// and the event list (parse, order, records, descriptors, objects), over hand-written
// records and a real camera's answer.

#include "cptpcanon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "command/cptpcommand_canon.h"
#include "core/zqerrors.h"
#include "support/canoneos60d.h"
#include "support/canonfixture.h"
#include "support/ptpcaptures.h"
#include "support/ptplogcapture.h"

namespace {
using namespace canonevents;

class Canon : public CanonFixture
{
};

std::vector<uint32_t> uintValues(const std::vector<ZQVariant>& values)
{
    std::vector<uint32_t> out;
    for (const ZQVariant& v : values) {
        out.push_back(v.toUInt32());
    }
    return out;
}

TEST_F(Canon, CreatedForTheCanonDeviceType)
{
    auto ptp = CPtp::createPtp(pdtCanon, device);
    ASSERT_NE(std::dynamic_pointer_cast<CPtpCanon>(ptp), nullptr);
    EXPECT_EQ(ptp->deviceType(), pdtCanon);
    ptp->deinit();
}

TEST_F(Canon, SessionOpeningSequence)
{
    PtpLogCapture log;
    // The camera is busy once when told the computer's capacity; the report is repeated.
    Answer busy;
    busy.retCode = PTP_RC_DEVICE_BUSY;
    transport->queueAnswer(0x911A, busy);
    std::vector<int> finished;
    CSlot s = canon->signal_finishSessionOpened().connect(std::function<void(int)>([&](int r) { finished.push_back(r); }));
    EXPECT_EQ(canon->finishOpenSession(nullptr), 0);
    ASSERT_TRUE(tickUntil([&] { return !finished.empty(); }));
    EXPECT_EQ(finished, std::vector<int>{0});
    EXPECT_EQ(codes(), (std::vector<uint16_t>{0x9114, 0x9115, 0x9116, 0x911A, 0x911A, 0x9116, 0x9101, 0x9116}));
    EXPECT_EQ(transport->requests()[0].params, std::vector<uint32_t>{5});
    EXPECT_EQ(transport->requests()[1].params, std::vector<uint32_t>{1});
    EXPECT_EQ(transport->requests()[3].params, (std::vector<uint32_t>{0x7FFFFFFF, 0x1000, 1}));
    EXPECT_TRUE(log.contains({"CPtpCanon::finishOpenSession"}));
}

TEST_F(Canon, SessionOpeningStoresTheStorageListAndTheCardsInfo)
{
    // A CF card in the first slot and an empty SD slot.
    Answer ids;
    ids.data = PtpBytes().u32(2).u32(0x00010001).u32(0x00020000).bytes();
    transport->queueAnswer(0x9101, ids);
    Answer cf;
    cf.data = PtpBytes().u16(4).u16(2).u16(0).u64(64ull << 30).u64(5ull << 30).u32(1200).str("CF").str("EOS")
                  .bytes();
    transport->queueAnswer(0x9102, cf);
    int changes = 0;
    CSlot c = canon->signal_storageInfoChanged.connect([&] { ++changes; });
    std::vector<int> finished;
    CSlot s = canon->signal_finishSessionOpened().connect(std::function<void(int)>([&](int r) { finished.push_back(r); }));
    EXPECT_EQ(canon->numberOfMemoryCardsPresent(), -1) << "no storage list yet";

    canon->finishOpenSession(nullptr);
    ASSERT_TRUE(tickUntil([&] { return !finished.empty() && idle(); }));
    EXPECT_EQ(canon->storageIDs(), (std::vector<uint32_t>{0x00010001, 0x00020000}));
    ASSERT_EQ(transport->requestCount(0x9102), 1u) << "only the slot holding a card is asked";
    for (const auto& r : transport->requests()) {
        if (r.code == 0x9102) {
            EXPECT_EQ(r.params, std::vector<uint32_t>{0x00010001});
        }
    }
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(canon->CFCardsNumber(), 1);
    EXPECT_EQ(canon->SDCardsNumber(), 0);
    EXPECT_EQ(canon->numberOfMemoryCardsPresent(), 1);
    EXPECT_EQ(canon->memoryCardInfo(0x00010001).freeSpaceInBytes, 5ull << 30);
}

TEST_F(Canon, FailedSessionOpeningUndoesRemoteModeAndStillReports)
{
    Answer fail;
    fail.retCode = 0x2002;
    transport->setDefaultAnswer(0x9101, fail);
    std::vector<int> finished;
    CSlot s = canon->signal_finishSessionOpened().connect(std::function<void(int)>([&](int r) { finished.push_back(r); }));
    canon->finishOpenSession(nullptr);
    ASSERT_TRUE(tickUntil([&] { return !finished.empty(); }, 20000));
    EXPECT_NE(finished[0], 0);
    // The event-information and remote-mode commands send their opposite values.
    const auto& r = transport->requests();
    ASSERT_GE(r.size(), 2u);
    EXPECT_EQ(r[r.size() - 2].code, 0x9115);
    EXPECT_EQ(r[r.size() - 2].params, std::vector<uint32_t>{0});
    EXPECT_EQ(r.back().code, 0x9114);
    EXPECT_EQ(r.back().params, std::vector<uint32_t>{0});
}

TEST_F(Canon, CloseSessionLeavesRemoteModeFirst)
{
    auto runner = std::make_shared<CPtpQueueRunner>();
    EXPECT_EQ(canon->closeSession(runner), 0);
    EXPECT_EQ(runner->numCommands(), 3u);
    canon->addQueue(runner);
    ASSERT_TRUE(tickUntil([&] { return idle(); }));
    EXPECT_EQ(codes(), (std::vector<uint16_t>{0x9114, 0x9115}));
    EXPECT_EQ(transport->requests()[0].params, std::vector<uint32_t>{0});
    EXPECT_EQ(transport->requests()[1].params, std::vector<uint32_t>{0});
}

TEST_F(Canon, ReadPropertyQueuesNothingAndWritesUseTheVendorCommand)
{
    auto runner = std::make_shared<CPtpQueueRunner>();
    EXPECT_EQ(canon->readProperty(0xD103, runner), 0);
    EXPECT_EQ(runner->numCommands(), 0u);
    EXPECT_EQ(canon->setPropertyValue(0xD103, ZQVariant(3), runner), 0);
    EXPECT_EQ(runner->numCommands(), 1u);
    canon->setDesc(0xD103, 1, {1, 3});
    canon->addQueue(runner);
    ASSERT_TRUE(tickUntil([&] { return idle(); }));
    EXPECT_EQ(writes(), (std::vector<std::pair<uint32_t, uint32_t>>{{0xD103, 3}}));
}

TEST_F(Canon, CaptureDestinationChoice)
{
    struct Case
    {
        const char* name;
        uint32_t dest;
        std::vector<std::pair<uint32_t, uint64_t>> cards;
        bool cardsKnown;
        uint32_t current;
        int result;
        int written;   // -1: nothing queued
        uint32_t activeCard;
    };
    const uint64_t mib100 = 0x6400000;
    const Case cases[] = {
        {"computer, no cards", 1, {}, true, 1, 0, 4, 0xFFFFFFFF},
        {"card wanted, none present", 2, {}, true, 1, 0, 4, 0xFFFFFFFF},
        {"CF at 100 MiB, SD present", 2, {{0x00010001, mib100}, {0x00020001, 1}}, true, 4, 0, 2, 0x00020001},
        {"CF above 100 MiB", 2, {{0x00010001, mib100 + 1}, {0x00020001, 1}}, true, 4, 0, 1, 0x00010001},
        {"CF only", 2, {{0x00010001, 10}}, true, 4, 0, 1, 0x00010001},
        {"presence unknown", 2, {}, false, 4, -1, -1, 0x12345678},
        {"already set", 1, {}, true, 4, 0, -1, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        canon->setDesc(0xD11C, c.current, {1, 2, 4});
        if (c.cardsKnown) {
            canon->setCards(c.cards);
        } else {
            canon->setCards({});
            canon->setCards(c.cards);
        }
        if (!c.cardsKnown) {
            // No storage list at all.
            auto fresh = std::make_shared<TestCanon>();
            fresh->setDesc(0xD11C, c.current, {1, 2, 4});
            fresh->setActiveCard(c.activeCard);
            auto runner = std::make_shared<CPtpQueueRunner>();
            EXPECT_EQ(fresh->setCaptureDestination(CPtpCanon::ImageSavingDestination(c.dest), runner), c.result);
            EXPECT_EQ(runner->numCommands(), 0u);
            EXPECT_EQ(fresh->activeCard(), c.activeCard);
            EXPECT_FALSE(fresh->m_captureDestinationSet);
            continue;
        }
        auto runner = std::make_shared<CPtpQueueRunner>();
        EXPECT_EQ(canon->setCaptureDestination(CPtpCanon::ImageSavingDestination(c.dest), runner), c.result);
        EXPECT_EQ(canon->activeCard(), c.activeCard);
        if (c.written < 0) {
            EXPECT_EQ(runner->numCommands(), 0u);
            continue;
        }
        ASSERT_EQ(runner->numCommands(), 2u);
        canon->addQueue(runner);
        ASSERT_TRUE(tickUntil([&] { return idle(); }));
        ASSERT_FALSE(writes().empty());
        EXPECT_EQ(writes().back(), std::make_pair(0xD11Cu, uint32_t(c.written)));
        EXPECT_EQ(transport->requests().back().code, 0x911A);
    }
}

TEST_F(Canon, CaptureDestinationRefusals)
{
    auto runner = std::make_shared<CPtpQueueRunner>();
    EXPECT_EQ(canon->setCaptureDestination(CPtpCanon::isdComputer, runner), -1);   // no descriptor
    canon->setDesc(0xD11C, 1, {1, 4}, false);
    canon->setCards({});
    EXPECT_EQ(canon->setCaptureDestination(CPtpCanon::isdComputer, runner), -3);   // read-only
    EXPECT_EQ(runner->numCommands(), 0u);
}

TEST_F(Canon, CurrentCaptureDestination)
{
    EXPECT_EQ(canon->currentImageCaptureDestination(), 0u);
    const std::pair<uint32_t, uint32_t> cases[] = {{4, 1}, {1, 2}, {2, 2}, {5, 3}, {6, 3}, {0, 0}};
    for (auto [value, dest] : cases) {
        canon->setDesc(0xD11C, value);
        EXPECT_EQ(canon->currentImageCaptureDestination(), dest) << value;
    }
}

TEST_F(Canon, ImageQualityValues)
{
    CanonImageQualInfo info;
    EXPECT_EQ(CPtpCanon::unpackImageQuality(0x301, nullptr), 0);
    EXPECT_EQ(CPtpCanon::unpackImageQuality(0x00000301, &info), 1);
    EXPECT_EQ(info.image[0].fileType, 1u);
    EXPECT_EQ(info.image[0].compression, 0u);
    EXPECT_EQ(info.image[0].size, 3u);
    EXPECT_EQ(CPtpCanon::unpackImageQuality(0x06040301, &info), 2);
    EXPECT_EQ(info.image[1].fileType, 4u);
    EXPECT_EQ(info.image[1].compression, 0u);
    EXPECT_EQ(info.image[1].size, 6u);

    PtpBytes two;
    two.u32(2).u32(16).u32(1).u32(3).u32(2).u32(16).u32(6).u32(0xA).u32(0);
    int consumed = 0;
    const auto* b = reinterpret_cast<const char*>(two.bytes().data());
    EXPECT_EQ(CPtpCanon::unpackImageQualDesc(b, two.size(), &consumed), 0x0A060321u);
    EXPECT_EQ(consumed, 36);

    PtpLogCapture log;
    struct Bad
    {
        int32_t count;
        const char* logPiece;
    };
    for (Bad bad : {Bad{3, "num <= 2"}, Bad{-1, "negative image count"}, Bad{0, "num == 1"}}) {
        PtpBytes block;
        block.u32(uint32_t(bad.count)).u32(16).u32(1).u32(3).u32(2);
        EXPECT_EQ(CPtpCanon::unpackImageQualDesc(reinterpret_cast<const char*>(block.bytes().data()), block.size(),
                                                 nullptr),
                  0u);
        EXPECT_TRUE(log.contains({bad.logPiece})) << bad.count;
    }
    // A block that claims two images but holds one is not read past its end.
    EXPECT_EQ(CPtpCanon::unpackImageQualDesc(b, 20, &consumed), 0u);
}

TEST_F(Canon, EventOrderDescriptorsBeforeValuesAndMerging)
{
    std::vector<uint16_t> order;
    CSlot s = canon->signal_propertyUnpacked.connect(std::function<void(uint16_t)>([&](uint16_t c) { order.push_back(c); }));
    canon->setDesc(0xD11C, 4, {1, 2, 4});   // already set: no destination change is queued
    canon->m_captureDestinationSet = true;
    PtpBytes b;
    value(b, 0xD103, 0x10);
    value(b, 0xD104, 0x01);
    desc(b, 0xD103, 2, {0x10, 0x20});
    value(b, 0xD103, 0x20);   // replaces the first value at its place
    value(b, 0xD11C, 4);      // capture destination goes first among the values
    end(b);
    deliverEvents(b);
    EXPECT_EQ(order, (std::vector<uint16_t>{0xD103, 0xD11C, 0xD103, 0xD104}));
    EXPECT_EQ(canon->getProperty(0xD103).currentValue.toUInt32(), 0x20u);
    EXPECT_TRUE(canon->getProperty(0xD103).setAllowed);
    EXPECT_EQ(canon->getProperty(0xD103).enumeration.size(), 2u);
}

// A custom function and its values, and a group of them, as a body's 0xD1A0 block holds them.
struct CFn
{
    uint32_t id;
    std::vector<uint32_t> values;
};
struct CFnGroup
{
    uint32_t number;
    std::vector<CFn> functions;
};

// The block of a custom-function record: its size and count of groups, then each group's
// number, size (from its size field to its end) and count of functions, then the functions.
std::vector<uint8_t> cfnBlock(const std::vector<CFnGroup>& groups)
{
    PtpBytes body;
    for (const CFnGroup& g : groups) {
        PtpBytes functions;
        for (const CFn& f : g.functions) {
            functions.u32(f.id).u32(uint32_t(f.values.size()));
            for (uint32_t v : f.values) {
                functions.u32(v);
            }
        }
        body.u32(g.number).u32(uint32_t(8 + functions.size())).u32(uint32_t(g.functions.size())).raw(functions);
    }
    return PtpBytes().u32(uint32_t(8 + body.size())).u32(uint32_t(groups.size())).raw(body);
}

// A custom-function value record around a block.
std::vector<uint8_t> cfnValue(const std::vector<uint8_t>& block)
{
    return PtpBytes().u32(uint32_t(12 + block.size())).u32(0xC189).u32(0xD1A0).raw(block);
}

TEST_F(Canon, CustomFunctionRecordsAreNeverMerged)
{
    PtpBytes b;
    for (uint32_t v : {1u, 0u}) {
        b.raw(cfnValue(cfnBlock({{6, {{0x60F, {v}}}}})));
    }
    std::vector<uint32_t> seen;
    CSlot s = canon->signal_propertyUnpacked.connect(std::function<void(uint16_t)>([&](uint16_t c) {
        if (c == 0xD1A0) {
            seen.push_back(canon->getCFnValue(0x60F));
        }
    }));
    EXPECT_FALSE(canon->cFnExists(0x60F));
    EXPECT_EQ(canon->getCFnValue(0x60F), 0u);
    deliverEvents(b);
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 0}));
    EXPECT_TRUE(canon->cFnExists(0x60F));
    EXPECT_FALSE(canon->mluActive());
}

TEST_F(Canon, CustomFunctionsAreReadGroupByGroup)
{
    using Functions = std::map<uint32_t, uint32_t>;
    // Two groups, the first with a two-value function ahead of another; mirror lock-up
    // alone in the second. Offsets in the block: group count 4; first group: its size 12,
    // its count 16, the functions at 20 (0x101 with two values) and 36 (0x102); second
    // group at 48: its size 52, its count 56, 0x60F at 60, whose value count is at 64.
    const std::vector<uint8_t> block = cfnBlock({{1, {{0x101, {5, 6}}, {0x102, {1}}}}, {6, {{0x60F, {1}}}}});
    ASSERT_EQ(block.size(), 72u);
    auto with = [&](size_t offset, uint32_t v) {
        std::vector<uint8_t> out = block;
        for (int i = 0; i < 4; ++i) {
            out[offset + size_t(i)] = uint8_t(v >> (8 * i));
        }
        return out;
    };
    auto cut = [&](size_t size) { return std::vector<uint8_t>(block.begin(), block.begin() + ptrdiff_t(size)); };
    PtpBytes the60D;
    for (const canoneos60d::Property& p : canoneos60d::properties()) {
        if (p.code == 0xD1A0) {
            for (const std::vector<uint8_t>& group : p.values) {
                the60D.raw(cfnValue(group));
            }
        }
    }
    const Functions all{{0x101, 5}, {0x102, 1}, {0x60F, 1}};
    const Functions firstGroup{{0x101, 5}, {0x102, 1}};
    struct Case
    {
        const char* what;
        std::vector<uint8_t> records; // whole records
        Functions expected;
        const char* logged;
    };
    const Case cases[] = {
        {"the 60D's four records, one group each", the60D.bytes(),
         Functions{{0x101, 0}, {0x102, 0}, {0x103, 0}, {0x104, 0}, {0x105, 0}, {0x108, 0}, {0x10F, 0},
                   {0x201, 0}, {0x202, 0}, {0x203, 0}, {0x505, 0}, {0x50F, 0}, {0x510, 0}, {0x50E, 0},
                   {0x60F, 0}, {0x701, 0}, {0x704, 0}, {0x706, 0}, {0x80B, 0}, {0x80F, 0}},
         nullptr},
        {"a two-value function ahead of mirror lock-up", cfnValue(block), all, nullptr},
        {"a list-valued and a value-less function in one group",
         cfnValue(cfnBlock({{5, {{0x50E, {}}, {0x510, {3, 1, 4, 1}}, {0x60F, {2}}}}})),
         Functions{{0x510, 3}, {0x60F, 2}}, nullptr},
        {"the record cut inside mirror lock-up", cfnValue(cut(66)), firstGroup,
         "custom-function block of 72 bytes cut short at 66"},
        {"a second group larger than its block", cfnValue(with(52, 100)), all,
         "does not fit its block"},
        {"more groups than the record holds", cfnValue(with(4, 5)), all,
         "ends before group 3 of 5"},
        {"more functions than the group holds", cfnValue(with(16, 9)), firstGroup,
         "ends before function 3 of 9"},
        {"a value count beyond the group", cfnValue(with(24, 0xFFFFFFFF)), Functions{},
         "ends before function 1 of 2"},
        {"a value count beyond the record", cfnValue(with(64, 0x40000000)), firstGroup,
         "ends before function 1 of 1"},
        {"no group", cfnValue(with(4, 0)), Functions{}, nullptr},
        {"a block too short for its count", cfnValue(with(0, 4)), Functions{},
         "holds no group count"},
        {"a record ending in the block's head", cfnValue(cut(6)), Functions{}, nullptr},
        {"a description record, its block after the form and count",
         PtpBytes().u32(20 + 72).u32(0xC18A).u32(0xD1A0).u32(7).u32(1).raw(block).bytes(), all, nullptr},
        {"a description record without a block", PtpBytes().u32(20).u32(0xC18A).u32(0xD1A0).u32(7).u32(0).bytes(),
         Functions{}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        canon->m_cfnValues.clear();
        PtpLogCapture log;
        // Each record on its own, in a buffer of its exact length: a read past it is caught.
        size_t offset = 0;
        while (offset + 4 <= c.records.size()) {
            const size_t length = size_t(c.records[offset]) | size_t(c.records[offset + 1]) << 8;
            ASSERT_LE(offset + length, c.records.size());
            std::unique_ptr<char[]> record(new char[length]);
            std::memcpy(record.get(), c.records.data() + offset, length);
            EXPECT_EQ(canon->unpackCFnDesc(record.get(), length), ZQ_OK);
            offset += length;
        }
        EXPECT_EQ(canon->m_cfnValues, c.expected);
        if (c.logged) {
            EXPECT_TRUE(log.contains({c.logged})) << c.logged;
        }
    }
    // Through the event list, the 60D's mirror lock-up reads as off, with no group taken
    // for a function.
    canon->m_cfnValues.clear();
    deliverEvents(PtpBytes().raw(the60D.bytes()).u32(8).u32(0));
    EXPECT_TRUE(canon->cFnExists(0x60F));
    EXPECT_FALSE(canon->mluActive());
    for (uint32_t group = 1; group <= 4; ++group) {
        EXPECT_FALSE(canon->cFnExists(group)) << group;
    }
}

TEST_F(Canon, ValueRecordRules)
{
    PtpLogCapture log;
    // Read-only descriptors with empty lists.
    canon->setDesc(0xD105, 9, {}, false);
    canon->setDesc(0xD106, 9, {}, false);
    PtpBytes b;
    value(b, 0xD105, 0);
    value(b, 0xD106, 0);
    b.u32(20).u32(0xC189).u32(0xD107).u32(5).u32(6);   // 12-byte payload: ignored
    value(b, 0xD1B0, 0x1302);                            // output device keeps its low byte
    deliverEvents(b);
    ASSERT_EQ(canon->getProperty(0xD105).enumeration.size(), 1u);
    EXPECT_EQ(canon->getProperty(0xD105).enumeration[0].toUInt32(), 0u);
    EXPECT_TRUE(canon->getProperty(0xD106).enumeration.empty());
    EXPECT_FALSE(canon->existProperty(0xD107));
    EXPECT_EQ(canon->getProperty(0xD1B0).currentValue.toUInt32(), 2u);
    EXPECT_TRUE(log.contains({"PTPCanonProp_OutputDevice = ", "1302"}));
}

TEST_F(Canon, DescriptorWithoutValuesIsReadOnly)
{
    canon->setDesc(0xD103, 7, {1, 7});
    PtpBytes b;
    desc(b, 0xD103, 2, {});
    deliverEvents(b);
    EXPECT_FALSE(canon->getProperty(0xD103).setAllowed);
    ASSERT_EQ(canon->getProperty(0xD103).enumeration.size(), 1u);
    EXPECT_EQ(canon->getProperty(0xD103).enumeration[0].toUInt32(), 7u);
}

// Allowed-value lists are read by their layout: u32 values, image-quality blocks for both
// image formats, size-prefixed records kept whole; a list that does not add up is logged
// and dropped rather than read as numbers.
TEST_F(Canon, AllowedValueListsAreReadByTheirLayout)
{
    struct Case
    {
        const char* name;
        uint16_t code;
        uint32_t count;
        std::vector<uint8_t> values;
        size_t listed;
        bool logged;
    };
    const Case cases[] = {
        {"u32 values", 0xD103, 3, PtpBytes().u32(0x48).u32(0x50).u32(0x58), 3, false},
        {"second image format", 0xD122, 2,
         PtpBytes().u32(1).u32(16).u32(1).u32(0).u32(3).u32(2).u32(16).u32(6).u32(0).u32(4).u32(16).u32(1).u32(0).u32(3),
         2, false},
        {"size-prefixed records", 0xD17D, 2, PtpBytes().u32(12).u32(1).u32(0x2FD).u32(12).u32(2).u32(0x2D0), 2, false},
        {"values of no known width", 0xD17E, 2, PtpBytes().u32(7).u16(1), 0, true},
        {"image formats with bytes to spare", 0xD120, 1, PtpBytes().u32(1).u32(16).u32(1).u32(0).u32(3).u32(9), 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtpLogCapture log;
        PtpBytes b;
        b.u32(uint32_t(20 + c.values.size())).u32(0xC18A).u32(c.code).u32(3).u32(c.count).raw(c.values);
        end(b);
        deliverEvents(b);
        const DevicePropDesc& d = canon->getProperty(c.code);
        EXPECT_EQ(d.enumeration.size(), c.listed);
        EXPECT_EQ(log.count("does not add up"), c.logged ? 1u : 0u);
    }
    EXPECT_EQ(canon->getProperty(0xD103).enumeration[2].toUInt32(), 0x58u);
    EXPECT_EQ(canon->getProperty(0xD122).enumeration[0].toUInt32(), 0x31u);
    EXPECT_EQ(canon->getProperty(0xD122).enumeration[1].toUInt32(), 0x310046u);
    EXPECT_EQ(canon->getProperty(0xD17D).enumeration[1].toByteArray().getSize(), 12u);
}

TEST_F(Canon, ObjectRecords)
{
    canon->setActiveCard(0x00010001);
    std::vector<ObjectInfo> added, inRam;
    std::vector<uint32_t> removed;
    CSlot a = canon->signal_objectAdded.connect(std::function<void(ObjectInfo)>([&](ObjectInfo i) { added.push_back(i); }));
    CSlot r = canon->signal_objectInRAM.connect(std::function<void(ObjectInfo)>([&](ObjectInfo i) { inRam.push_back(i); }));
    CSlot d = canon->signal_objectRemoved.connect(std::function<void(uint32_t)>([&](uint32_t h) { removed.push_back(h); }));
    PtpBytes b;
    // Old layout: handle, storage, format, 8 unread bytes, size, parent, 4 unread, name.
    b.u32(8 + 44).u32(0xC181).u32(0x11).u32(0x00010001).u32(0xB103).u32(0).u32(0).u32(1234).u32(0x9000).u32(0);
    b.raw({'I', 'M', 'G', '_', '1', '.', 'C', 'R', '2', 0});   // name inside the payload
    b.raw({0, 0});
    // New layout with a 32-byte payload: refused. With 33 bytes: accepted.
    b.u32(8 + 32).u32(0xC1A7).u32(0x12).u32(0x00020001).u32(0x3801).u32(0).u32(0).u32(55).u32(0x9001).u32(0);
    b.u32(8 + 44).u32(0xC1A7).u32(0x13).u32(0x00020001).u32(0x3801).u32(0).u32(0).u32(56).u32(0x9002).u32(0);
    b.u32(0).u32(0).raw({'A', 'B', 0, 0});
    // Transfer records of 15 and 16 bytes.
    b.u32(8 + 15).u32(0xC186).u32(0x21).u32(0x3801).u32(0).raw({1, 2, 3});
    b.u32(8 + 16).u32(0xC1A9).u32(0x22).u32(0xB103).u32(0).u32(4096);
    // Removal records of 12 and 16 bytes.
    b.u32(12).u32(0xC182).u32(0x11);
    b.u32(16).u32(0xC182).u32(0x12).u32(0);
    deliverEvents(b);
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].handle, 0x11u);
    EXPECT_EQ(added[0].storageID, 0x00010001u);
    EXPECT_EQ(added[0].objectFormat, 0xB103);
    EXPECT_EQ(added[0].objectCompressedSize, 1234u);
    EXPECT_EQ(added[0].parentObject, 0x9000u);
    EXPECT_EQ(added[0].filename, CString("IMG_1.CR2", -1));
    EXPECT_EQ(added[0].deviceType, pdtCanon);
    EXPECT_EQ(added[1].handle, 0x13u);
    EXPECT_EQ(added[1].filename, CString("AB", -1));
    ASSERT_EQ(inRam.size(), 1u);
    EXPECT_EQ(inRam[0].handle, 0x22u);
    EXPECT_EQ(inRam[0].storageID, 0x00030000u);
    EXPECT_EQ(inRam[0].objectCompressedSize, 4096u);
    EXPECT_EQ(inRam[0].parentObject, 0u);
    EXPECT_EQ(removed, std::vector<uint32_t>{0x11});
    // Every added or removed object refreshes the active card: 2 added, 1 refused, 2 removals.
    EXPECT_EQ(canon->numQueues(), 5);
}

TEST_F(Canon, MalformedListsEndTheParse)
{
    PtpLogCapture log;
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t handled;
    };
    PtpBytes zeroLength, shortRecord, overlong, tail;
    value(zeroLength, 0xD103, 1).u32(0).u32(0xC189);
    value(shortRecord, 0xD103, 1).u32(6).u32(0xC189);
    value(overlong, 0xD103, 1).u32(200).u32(0xC189).u32(0xD104).u32(1);
    value(tail, 0xD103, 1).raw({1, 2, 3});
    const Case cases[] = {
        {"zero length", zeroLength, 1}, {"shorter than its head", shortRecord, 1}, {"past the end", overlong, 1},
        {"cut head", tail, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        EXPECT_EQ(CPtpCanon::sortEventList(c.bytes.data(), c.bytes.size()).size(), c.handled);
        EXPECT_EQ(log.lines().size(), 1u);
    }
    // Error answers and empty answers are dropped with a log line.
    log.clear();
    deliverEvents(std::vector<uint8_t>{8, 0, 0, 0, 0, 0, 0, 0}, 0x2002);
    EXPECT_TRUE(log.contains({"!!!!!!! transaction error:", "2002"}));
    deliverEvents({});
    EXPECT_TRUE(log.contains({"eventsDataSize > 0"}));
}

TEST_F(Canon, VideoRecordingValues)
{
    std::vector<int> started, stopped;
    CSlot a = canon->signal_videoRecStarted.connect(std::function<void(int)>([&](int r) { started.push_back(r); }));
    CSlot b = canon->signal_videoRecStopped.connect(std::function<void(int)>([&](int r) { stopped.push_back(r); }));
    for (uint32_t v : {4u, 4u, 3u, 0u}) {
        PtpBytes e;
        value(e, 0xD1B8, v);
        deliverEvents(e);
    }
    EXPECT_EQ(started.size(), 2u);
    EXPECT_EQ(stopped.size(), 1u);
    EXPECT_FALSE(canon->videoRecInProgress());
}

TEST_F(Canon, EvfModeCheck)
{
    std::vector<bool> changes;
    CSlot s = canon->signalUnsupportedVideomodeStateChanged().connect(
        std::function<void(bool)>([&](bool v) { changes.push_back(v); }));
    canon->setDesc(0xD1B1, 0, {}, false);
    PtpBytes e;
    value(e, 0xD1B1, 2);
    deliverEvents(e);
    EXPECT_FALSE(canon->unsupportedVideoModeActive());   // the first value only starts the check
    EXPECT_EQ(canon->m_evfModeCheckState, 1);
    canon->setSessionOpenFinished(true);
    transport->setDefaultAnswer(0x9116, Answer{});
    for (int i = 0; i < 10; ++i) {
        tick(100);
    }
    EXPECT_EQ(canon->m_evfModeCheckState, 1);
    tick(100);
    EXPECT_EQ(canon->m_evfModeCheckState, 2);
    EXPECT_TRUE(canon->unsupportedVideoModeActive());
    // A later value while a movie start is pending does not count.
    canon->m_startingVideoCapture = true;
    canon->setModel(62);
    deliverEvents(e);
    EXPECT_FALSE(canon->unsupportedVideoModeActive());
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

TEST_F(Canon, RealGetEventAnswer)
{
    const std::string folder = ptpcaptures::folder();
    if (folder.empty()) {
        GTEST_SKIP() << "../shared/ptp-captures is absent (QR_SHARED_DIR): real EOS event list not checked";
    }
    const std::vector<uint8_t> raw = ptpcaptures::readFile(folder + "/canon-eos-getevent.bin");
    ASSERT_EQ(raw.size(), 5941u);
    // The answer's data phase ends with its 8-byte terminating record.
    const size_t dataSize = 5824;
    const auto entries = CPtpCanon::sortEventList(raw.data(), dataSize);
    ASSERT_EQ(entries.size(), 185u);
    size_t values = 0, descs = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].type == 0xC18A) {
            EXPECT_EQ(values, 0u) << "descriptor after a value at " << i;
            ++descs;
        } else if (entries[i].type == 0xC189) {
            ++values;
        }
    }
    EXPECT_EQ(descs, 98u);
    EXPECT_EQ(values, 84u);
    EXPECT_EQ(entries[0].type, 0xC1A4u);
    // The capture destination is the first value handled.
    EXPECT_EQ(entries[3 + 98].code, 0xD11C);

    canon->m_captureDestinationSet = true;
    std::vector<uint8_t> data(raw.begin(), raw.begin() + dataSize);
    {
        PtpLogCapture clean;
        deliverEvents(data);
        EXPECT_EQ(clean.count("does not add up"), 0u);
    }
    EXPECT_EQ(canon->getProperty(0xD105).currentValue.toUInt32(), 3u);
    EXPECT_EQ(canon->getProperty(0xD102).currentValue.toUInt32(), 0x2Du);
    EXPECT_EQ(canon->getProperty(0xD102).enumeration.size(), 53u);
    EXPECT_TRUE(canon->getProperty(0xD102).setAllowed);
    EXPECT_EQ(canon->getProperty(0xD106).enumeration.size(), 5u);
    EXPECT_EQ(canon->getProperty(0xD11C).currentValue.toUInt32(), 2u);
    EXPECT_EQ(canon->getProperty(0xD120).enumeration.size(), 10u);
    // ISO, battery and shots left, and their lists.
    EXPECT_EQ(canon->getProperty(0xD103).currentValue.toUInt32(), 0x70u);
    EXPECT_EQ(uintValues(canon->getProperty(0xD103).enumeration),
              (std::vector<uint32_t>{0, 0x48, 0x50, 0x58, 0x60, 0x68, 0x70, 0x78, 0x80}));
    EXPECT_TRUE(canon->getProperty(0xD103).setAllowed);
    EXPECT_EQ(canon->getProperty(0xD111).currentValue.toUInt32(), 1u);
    EXPECT_FALSE(canon->getProperty(0xD111).setAllowed);
    EXPECT_EQ(canon->getProperty(0xD11B).currentValue.toUInt32(), 0xC03u);
    EXPECT_EQ(uintValues(canon->getProperty(0xD11B).enumeration), std::vector<uint32_t>{0xC03});
    // Both image formats: one JPEG (type 1, size 0, compression 3), and their ten choices,
    // the last two with RAW (type 6, compression 4), one of them with a JPEG beside it.
    const std::vector<uint32_t> formats{0x31, 0x21, 0x131, 0x121, 0xE31, 0xE21, 0xF31, 0x1031, 0x310046, 0x46};
    for (uint16_t code : {uint16_t(0xD120), uint16_t(0xD122)}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(canon->getProperty(code).currentValue.toUInt32(), 0x31u);
        EXPECT_EQ(uintValues(canon->getProperty(code).enumeration), formats);
    }
    // A list whose values are 12-byte records keeps each record whole.
    const std::vector<ZQVariant>& records = canon->getProperty(0xD17D).enumeration;
    ASSERT_EQ(records.size(), 33u);
    const CByteArray last = records.back().toByteArray();
    const uint8_t lastRecord[12] = {0x0C, 0, 0, 0, 0x20, 0, 0, 0, 0xA8, 0xFD, 0xFF, 0xFF};
    ASSERT_EQ(last.getSize(), 12u);
    EXPECT_EQ(std::memcmp(last.getData(), lastRecord, 12), 0);
    EXPECT_TRUE(canon->isLiveViewAvailable());
    // Its custom functions: one record of four groups, each function with one value.
    EXPECT_EQ(canon->m_cfnValues, (std::map<uint32_t, uint32_t>{{0x101, 0}, {0x103, 1}, {0x10F, 0}, {0x201, 0},
                                                                {0x202, 0}, {0x203, 0}, {0x50E, 0}, {0x701, 0},
                                                                {0x704, 1}, {0x70E, 1}, {0x811, 0}}));

    // The whole read, container and padding included, ends the parse without harm.
    PtpLogCapture log;
    deliverEvents(raw);
    EXPECT_TRUE(log.contains({"malformed event record"}));
}

} // namespace
