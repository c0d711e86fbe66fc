// The Nikon device against a scripted camera: session opening, event lists and polling,
// host mode, live view, capture, bulb, movie and the lens drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <fstream>
#include <string>

#include "core/cmessageshower.h"
#include "core/zqerrors.h"
#include "support/driverbeats.h"
#include "support/nikonfixture.h"
#include "support/ptpcaptures.h"

namespace {

using Codes = std::vector<uint16_t>;

std::vector<uint8_t> eventList(std::initializer_list<std::pair<uint16_t, uint32_t>> records)
{
    PtpBytes b;
    b.u16(uint16_t(records.size()));
    for (const auto& r : records) {
        b.u16(r.first).u32(r.second);
    }
    return b.bytes();
}

// Reads the manufacturer and model of a recorded camera summary (English or German
// labels, possibly indented); empty when the recordings are absent.
std::pair<std::string, std::string> summaryIdentity(const std::string& file)
{
    const std::string folder = ptpcaptures::folder();
    std::pair<std::string, std::string> id;
    if (folder.empty()) {
        return id;
    }
    std::ifstream in(folder + "/" + file);
    std::string line;
    auto valueOf = [](const std::string& text, std::initializer_list<const char*> keys) {
        for (const char* key : keys) {
            const std::string k = std::string(key) + ": ";
            if (text.rfind(k, 0) == 0) {
                return text.substr(k.size());
            }
        }
        return std::string();
    };
    while (std::getline(in, line)) {
        const size_t start = line.find_first_not_of(" \t");
        const std::string text = start == std::string::npos ? std::string() : line.substr(start);
        if (id.first.empty()) {
            id.first = valueOf(text, {"Manufacturer", "Hersteller"});
        }
        if (id.second.empty()) {
            id.second = valueOf(text, {"Model", "Modell"});
        }
    }
    return id;
}

class NikonDevice : public NikonFixture
{
protected:
    // A fresh device and camera for the next case of a table.
    void reset()
    {
        TearDown();
        SetUp();
    }

    void openFinished(int32_t model)
    {
        nikon->setModel(model);
        nikon->markSessionOpen(true);
    }

    // Delivers an event list as the camera's next answer and lets the device poll it.
    void deliverEvents(const std::vector<uint8_t>& list)
    {
        CPtpTestTransport::Answer a;
        a.data = list;
        transport->queueAnswer(0x90C7, a);
        ASSERT_EQ(nikon->getEventsList(nullptr), 0);
        ASSERT_TRUE(tickUntil([&] { return nikon->pendingEventLists() == 0 && idle(); }));
    }

    std::vector<CString> dialogs;
    CSlot dialogSlot = CMessageShower::instance().signalShowDialog.connect(
        std::function<void(CMessageShower::Dialog)>([this](CMessageShower::Dialog d) { dialogs.push_back(d.text); }));
};

// ---------------------------------------------------------------------------
// Session

TEST_F(NikonDevice, FactoryMakesTheNikonDevice)
{
    auto made = CPtp::createPtp(pdtNikon, device);
    ASSERT_NE(std::dynamic_pointer_cast<CPtpNikon>(made), nullptr);
    EXPECT_EQ(made->deviceType(), pdtNikon);
    EXPECT_EQ(made->device(), device);
    EXPECT_TRUE(made->isLiveViewAvailable());
    EXPECT_TRUE(made->videoIs16x9());
    made->deinit();
}

TEST_F(NikonDevice, SessionOpeningReadsTheVendorPropertiesOfTheModel)
{
    struct Case
    {
        int32_t model;
        Codes reads;
    };
    const Case cases[] = {
        {cmNikonD850, {0xD1B3, 0xD0C0, 0xD06B, 0xD130, 0xD1F0, 0x5013, 0xD061, 0xD087, 0xD148, 0x5018}},
        {cmNikonD90, {0xD1B3, 0xD0C0, 0xD06B, 0x5013, 0x5018}},
        {cmNikonD300s, {0xD1B3, 0xD0C0, 0xD06B, 0x5013, 0xD1A0, 0xD148, 0x5018}},
        {cmNikonD5300, {0xD1B3, 0xD0C0, 0xD06B, 0xD130, 0xD1F0, 0x5013, 0xD061, 0x5018}},
    };
    for (const Case& c : cases) {
        reset();
        nikon->setModel(c.model);
        nikon->markSessionOpen(false);
        transport->setProp(0x5018, 3, true);
        std::vector<int> finished;
        CSlot slot = nikon->signal_finishSessionOpened().connect(
            std::function<void(int)>([&](int r) { finished.push_back(r); }));
        ASSERT_EQ(nikon->finishOpenSession(nullptr), 0);
        ASSERT_TRUE(tickUntil([&] { return !finished.empty() && idle(); }));
        EXPECT_EQ(transport->propsRead(), c.reads) << "model " << c.model;
        EXPECT_EQ(finished, std::vector<int>{0});
        // The burst number is writable: it is set to 1 after the reads.
        ASSERT_FALSE(transport->requests().empty());
        EXPECT_EQ(transport->requests().back().code, 0x1016);
        EXPECT_EQ(transport->requests().back().params, std::vector<uint32_t>{0x5018});
        EXPECT_EQ(transport->requests().back().outData, (std::vector<uint8_t>{1, 0, 0, 0}));
    }
}

TEST_F(NikonDevice, RecordedCamerasAreIdentifiedAndOpenByTheirModel)
{
    struct Case
    {
        const char* file;
        int32_t model;
        bool twoSlots;
    };
    const Case cases[] = {
        {"nikon-d850.summary.txt", cmNikonD850, true},
        {"nikon-d750.summary.txt", cmNikonD750, true},
        {"nikon-d7500.summary.txt", cmNikonD7500, false},
        {"nikon-d5300.summary.txt", cmNikonD5300, false},
    };
    if (ptpcaptures::folder().empty()) {
        GTEST_SKIP() << "../shared/ptp-captures is absent (QR_SHARED_DIR)";
    }
    for (const Case& c : cases) {
        const auto id = summaryIdentity(c.file);
        ASSERT_FALSE(id.second.empty()) << c.file;
        PTPDeviceInfo info;
        info.manufacturer = CString(id.first.c_str(), -1);
        info.model = CString(id.second.c_str(), -1);
        nikon->setDeviceInfo(info);
        nikon->identify();
        EXPECT_EQ(nikon->cameraModel(), c.model) << c.file;
        EXPECT_EQ(nikon->cameraHasMultipleMemorySlots(), c.twoSlots) << c.file;
        EXPECT_FALSE(nikon->cameraHasNoVideoSupport()) << c.file;
        EXPECT_TRUE(nikon->captureTerminationSupported()) << c.file;
    }
}

TEST_F(NikonDevice, FailedSessionRunnerStillFinishesTheOpening)
{
    nikon->setModel(cmNikonD90);
    nikon->markSessionOpen(false);
    CPtpTestTransport::Answer fail;
    fail.retCode = 0x2002;
    transport->setPropAnswer(0x5018, fail);
    std::vector<int> finished;
    CSlot slot = nikon->signal_finishSessionOpened().connect(
        std::function<void(int)>([&](int r) { finished.push_back(r); }));
    ASSERT_EQ(nikon->finishOpenSession(nullptr), 0);
    ASSERT_TRUE(tickUntil([&] { return !finished.empty(); }, 3000));
    EXPECT_NE(finished[0], 0);
    EXPECT_EQ(transport->requestCount(0x1016), 0u);
}

// ---------------------------------------------------------------------------
// Events

TEST_F(NikonDevice, EventListParserReadsOnlyWholeRecords)
{
    struct Case
    {
        std::vector<uint8_t> bytes;
        size_t records;
        bool complete;
    };
    const Case cases[] = {
        {{}, 0, true},
        {{0x01}, 0, false},
        {{0, 0}, 0, true},
        {eventList({{0x4006, 0x5001}, {0xC101, 0xFFFF0001}}), 2, true},
        {{3, 0, 0x06, 0x40, 1, 0x50, 0, 0, 0x06, 0x40, 1}, 1, false},
        {{0xFF, 0xFF}, 0, false},
    };
    for (const Case& c : cases) {
        std::vector<CPtpNikon::EventRecord> records;
        EXPECT_EQ(CPtpNikon::parseEventList(c.bytes.data(), c.bytes.size(), records), c.complete);
        EXPECT_EQ(records.size(), c.records);
    }
    std::vector<CPtpNikon::EventRecord> records;
    const auto bytes = eventList({{0x4006, 0x5001}, {0xC101, 0xFFFF0001}});
    CPtpNikon::parseEventList(bytes.data(), bytes.size(), records);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1], (CPtpNikon::EventRecord{0xC101, 0xFFFF0001}));
}

TEST_F(NikonDevice, EventsReadChangedPropertiesAndAnnounceObjects)
{
    openFinished(cmNikonD850);
    transport->setProp(0x5001, 60, false);
    std::vector<ObjectInfo> inRam;
    std::vector<uint32_t> removed;
    CSlot s1 = nikon->signal_objectInRAM.connect(std::function<void(ObjectInfo)>([&](ObjectInfo i) { inRam.push_back(i); }));
    CSlot s2 = nikon->signal_objectRemoved.connect(std::function<void(uint32_t)>([&](uint32_t h) { removed.push_back(h); }));

    deliverEvents(eventList({{0x4006, 0x5001},
                             {0xC101, 0xFFFF0001},
                             {0x4002, 0x1001},
                             {0x4003, 0x1002},
                             {0x4004, 0x00010000},
                             {0x4004, 0x00020001},
                             {0x4004, 0x00020001},
                             {0x4008, 7},
                             {0x9999, 7}}));

    EXPECT_EQ(transport->propsRead(), Codes{0x5001});
    EXPECT_EQ(nikon->getProperty(0x5001).currentValue.toUInt32(), 60u);
    ASSERT_EQ(inRam.size(), 1u);
    EXPECT_EQ(inRam[0].handle, 0xFFFF0001u);
    EXPECT_EQ(inRam[0].deviceType, pdtNikon);
    EXPECT_TRUE(nikon->storedInRam(0xFFFF0001));
    EXPECT_FALSE(nikon->storedInRam(0x1001));
    EXPECT_EQ(nikon->objectInfoRequests, (std::vector<uint32_t>{0xFFFF0001, 0x1001}));
    EXPECT_EQ(removed, std::vector<uint32_t>{0x1002});
    EXPECT_EQ(nikon->storageIds(), std::vector<uint32_t>{0x00020001});
    // Added object and removed object ask for the active card; the store-added twice.
    EXPECT_EQ(nikon->storageInfoRequests, (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFFFFFF, 0x00020001, 0x00020001}));
}

TEST_F(NikonDevice, StorageRemovedOrUnknownAsksForTheCardListAgain)
{
    openFinished(cmNikonD850);
    CPtpTestTransport::Answer ids;
    ids.data = PtpBytes().arr32({0x00010000, 0x00020001}).bytes();
    transport->setDefaultAnswer(0x9209, ids);
    transport->setDefaultAnswer(0x1004, ids);
    deliverEvents(eventList({{0x4004, 0x00020001}, {0x400C, 0x00020001}, {0x400C, 0x00030001}}));
    EXPECT_EQ(transport->requestCount(0x9209), 1u);

    nikon->setModel(cmNikonD90);
    deliverEvents(eventList({{0x4005, 0x00020001}}));
    EXPECT_EQ(transport->requestCount(0x1004), 1u);
}

TEST_F(NikonDevice, FailedEventListIsSentAgainAndThePendingCountStaysSane)
{
    openFinished(cmNikonD850);
    CPtpTestTransport::Answer busy;
    busy.retCode = PTP_RC_DEVICE_BUSY;
    transport->queueAnswer(0x90C7, busy);
    CPtpTestTransport::Answer list;
    list.data = eventList({{0x4006, 0x5001}});
    transport->queueAnswer(0x90C7, list);
    ASSERT_EQ(nikon->getEventsList(nullptr), 0);
    EXPECT_EQ(nikon->pendingEventLists(), 1u);
    ASSERT_TRUE(tickUntil([&] { return transport->requestCount(0x90C7) == 2 && idle(); }, 40));
    EXPECT_EQ(nikon->pendingEventLists(), 0u);
    EXPECT_EQ(transport->propsRead(), Codes{0x5001});
    // Polling goes on: the next list is asked for after the period.
    ASSERT_TRUE(tickUntil([&] { return transport->requestCount(0x90C7) == 3; }, 60));
}

// An event list the camera never answers times out: the pending count goes back to zero,
// the camera is reported as not answering, and event and status polling resume.
TEST_F(NikonDevice, UnansweredEventListTimesOutAndPollingResumes)
{
    openFinished(cmNikonD850);
    nikon->setTimeLimits(PtpTimeLimits{1000.0f, 5000.0f, 3.0f});
    std::vector<uint16_t> notAnswering;
    CSlot s = nikon->signal_cameraNotAnswering.connect(
        std::function<void(uint16_t)>([&](uint16_t op) { notAnswering.push_back(op); }));
    CPtpTestTransport::Answer never;
    never.neverAnswer = true;
    transport->queueAnswer(0x90C7, never);
    ASSERT_EQ(nikon->getEventsList(nullptr), 0);
    ASSERT_TRUE(tickUntil([&] { return !notAnswering.empty(); }, 150));
    EXPECT_EQ(notAnswering, std::vector<uint16_t>{0x90C7});
    EXPECT_EQ(nikon->pendingEventLists(), 0u);
    ASSERT_TRUE(tickUntil([&] { return transport->requestCount(0x90C7) >= 2; }, 100));
    ASSERT_TRUE(tickUntil([&] { return transport->requestCount(0x1014) >= 1; }, 300));
    EXPECT_TRUE(nikon->isCameraAnswering());
}

TEST_F(NikonDevice, EventListNeedsAnOpenSession)
{
    EXPECT_EQ(nikon->getEventsList(nullptr), ZQ_ERR_STATE);
    EXPECT_EQ(nikon->pendingEventLists(), 0u);
    EXPECT_EQ(nikon->numQueues(), 0);
}

// ---------------------------------------------------------------------------
// Polling

TEST_F(NikonDevice, TickPollsEventsAndStatusByPeriod)
{
    openFinished(cmNikonD850);
    for (int i = 0; i < 49; ++i) {
        tick(10);
    }
    EXPECT_EQ(transport->requestCount(0x90C7), 0u);
    ASSERT_TRUE(tickUntil([&] { return transport->requestCount(0x90C7) == 1; }, 3));
    ASSERT_TRUE(tickUntil([&] { return transport->requestCount(0x1014) >= 3 && idle(); }, 100));
    const Codes reads = transport->propsRead();
    EXPECT_EQ(Codes(reads.begin(), reads.begin() + 3), (Codes{0x5001, 0xD102, 0x5013}));
}

// Between the polls a tick asks nothing of the camera and leaves no queue behind; the next
// poll still comes when its period is up.
TEST_F(NikonDevice, TicksBetweenPollsAskNothing)
{
    openFinished(cmNikonD850);
    ASSERT_TRUE(tickUntil([&] { return transport->requestCount(0x90C7) == 1 && idle(); }));
    const size_t asked = transport->requests().size();
    for (int i = 0; i < 30; ++i) {
        tick(10);
        ASSERT_EQ(nikon->numQueues(), 0) << "tick " << i;
    }
    EXPECT_EQ(transport->requests().size(), asked);
    ASSERT_TRUE(tickUntil([&] { return transport->requestCount(0x90C7) == 2; }, 30));
}

TEST_F(NikonDevice, StatusPollWaitsForAnEmptyQueue)
{
    openFinished(cmNikonD850);
    CPtpTestTransport::Answer slow = ok;
    slow.neverAnswer = true;
    transport->setDefaultAnswer(0x90C1, slow);
    ASSERT_EQ(nikon->afDrive(nullptr), 0);
    for (int i = 0; i < 150; ++i) {
        tick(10);
    }
    EXPECT_EQ(transport->requestCount(0x1014), 0u);
}

// A status read that fell due while a command awaits its answer waits for the queue's end
// without asking for beats at the full pace meanwhile; the pass that ends the queue finds
// it due, and it goes out on the next beat.
TEST_F(NikonDevice, AStatusReadHeldByAQueueAsksForNoBeatUntilTheQueueEnds)
{
    openFinished(cmNikonD850);
    nikon->setTimeLimits(PtpTimeLimits{3000.0f, 5000.0f, 3.0f});
    CPtpTestTransport::Answer never = ok;
    never.neverAnswer = true;
    transport->setDefaultAnswer(0x90C1, never);
    ASSERT_EQ(nikon->afDrive(nullptr), 0);
    // The beat a tick's notes ask for, as the core's driver takes them.
    const auto beatAfterTick = [&] {
        coretickpace::nextBeatMs(coretickpace::takeBusy());
        tick(10);
        return coretickpace::nextBeatMs(coretickpace::takeBusy());
    };
    for (int i = 0; i < 150; ++i) {
        tick(10);
    }
    ASSERT_EQ(transport->requestCount(0x1014), 0u);
    EXPECT_GT(beatAfterTick(), coretickpace::kBeatMs) << "the waiting command's look, not the held read";
    // The command times out; the queues behind it run and end.
    int beat = 0;
    for (int i = 0; i < 600 && nikon->numQueues() != 0; ++i) {
        beat = beatAfterTick();
    }
    ASSERT_EQ(nikon->numQueues(), 0);
    EXPECT_EQ(transport->requestCount(0x1014), 0u);
    EXPECT_EQ(beat, coretickpace::kBeatMs) << "the held read due once the queue ended";
    EXPECT_TRUE(tickUntil([&] { return transport->requestCount(0x1014) >= 1; }, 3));
}

TEST_F(NikonDevice, ShootingWarningShowsOneMessagePerStretch)
{
    openFinished(cmNikonD850);
    const uint32_t values[] = {4, 8, 0, 4};
    for (uint32_t v : values) {
        transport->setProp(0xD102, v, false);
        ASSERT_EQ(nikon->readProperty(0xD102, nullptr), 0);
        ASSERT_TRUE(tickUntil([&] { return idle(); }));
    }
    EXPECT_EQ(dialogs.size(), 2u);
    EXPECT_FALSE(nikon->canShoot());
}

TEST_F(NikonDevice, StatusWordNotSupportedStopsMovieSupport)
{
    openFinished(cmNikonD850);
    CPtpTestTransport::Answer unsupported;
    unsupported.retCode = 0x200A;
    transport->setPropAnswer(0xD0A4, unsupported);
    EXPECT_TRUE(nikon->videoRecordingSupported());
    nikon->readProperty(0xD0A4, nullptr);
    ASSERT_TRUE(tickUntil([&] { return !nikon->videoRecordingSupported(); }, 3000));
    EXPECT_FALSE(nikon->videoRecAvailable());
}

// ---------------------------------------------------------------------------
// Host mode

TEST_F(NikonDevice, HostModeSwitchReportsItsResult)
{
    openFinished(cmNikonD850);
    std::vector<int> results;
    ASSERT_EQ(nikon->setHostMode(true, recordInto(results)), 0);
    ASSERT_TRUE(tickUntil([&] { return !results.empty(); }));
    EXPECT_EQ(results, std::vector<int>{0});
    const auto& r = transport->requests();
    ASSERT_GE(r.size(), 3u);
    EXPECT_EQ(r[0].code, 0x90C2);
    EXPECT_EQ(r[0].params, std::vector<uint32_t>{1});
    EXPECT_EQ(r[1].code, 0x90C7);
    EXPECT_EQ(r[2].params, std::vector<uint32_t>{0x5013});

    EXPECT_EQ(nikon->setAppMode(true, nullptr), ZQ_ERR_FAILED);
    EXPECT_FALSE(nikon->appMode());
}

// ---------------------------------------------------------------------------
// Live view

TEST_F(NikonDevice, LiveViewOnAndOff)
{
    openFinished(cmNikonD850);
    transport->setProp(0xD1A2, 1, false);
    std::vector<int> started;
    ASSERT_EQ(nikon->startLiveView(recordInto(started)), 0);
    ASSERT_TRUE(tickUntil([&] { return !started.empty(); }));
    EXPECT_EQ(started, std::vector<int>{0});
    EXPECT_TRUE(nikon->isInLiveView());
    EXPECT_EQ(transport->codes(), (Codes{0x9201, 0x90C8, 0x1014, 0x1014, 0x90C7, 0x1014}));
    EXPECT_EQ(transport->propsRead(), (Codes{0xD1A2, 0x5013, 0xD0A4}));

    // A second start while on returns at once.
    std::vector<int> again;
    EXPECT_EQ(nikon->startLiveView(recordInto(again)), 0);
    EXPECT_EQ(nikon->numQueues(), 0);

    transport->setProp(0xD1A2, 0, false);
    std::vector<int> ended;
    const size_t before = transport->requests().size();
    ASSERT_EQ(nikon->endLiveView(recordInto(ended)), 0);
    ASSERT_TRUE(tickUntil([&] { return !ended.empty(); }));
    EXPECT_EQ(ended, std::vector<int>{0});
    EXPECT_FALSE(nikon->isInLiveView());
    const Codes all = transport->codes();
    EXPECT_EQ(Codes(all.begin() + long(before), all.begin() + long(before) + 4), (Codes{0x9202, 0x90C8, 0x1014, 0x90C7}));
    EXPECT_TRUE(again.empty());
    // Off already: nothing queued, done not called.
    EXPECT_EQ(nikon->endLiveView(recordInto(ended)), 0);
    EXPECT_EQ(ended.size(), 1u);
}

TEST_F(NikonDevice, LiveViewSavesAndRestoresItsSettings)
{
    openFinished(cmNikonD850);
    knowProp(0xD1A0, 0);
    knowProp(0xD061, 2);
    knowProp(0xD10B, 0);
    knowProp(0xD100, 0xFFFFFFFD);
    transport->setProp(0xD1A2, 1, false);
    std::vector<int> started;
    ASSERT_EQ(nikon->startLiveView(recordInto(started)), 0);
    ASSERT_TRUE(tickUntil([&] { return !started.empty() && idle(); }));
    auto setsOf = [&](uint16_t code) {
        std::vector<uint32_t> values;
        for (const auto& r : transport->requests()) {
            if (r.code == 0x1016 && r.params[0] == code && r.outData.size() == 4) {
                values.push_back(uint32_t(r.outData[0]) | uint32_t(r.outData[1]) << 8 | uint32_t(r.outData[2]) << 16 |
                                 uint32_t(r.outData[3]) << 24);
            }
        }
        return values;
    };
    EXPECT_EQ(setsOf(0xD1A0), std::vector<uint32_t>{1});
    EXPECT_EQ(setsOf(0xD061), std::vector<uint32_t>{0});
    EXPECT_EQ(setsOf(0xD10B), std::vector<uint32_t>{1});
    EXPECT_EQ(setsOf(0xD100), std::vector<uint32_t>{0xFFFFFFFF});

    transport->setProp(0xD1A2, 0, false);
    std::vector<int> ended;
    ASSERT_EQ(nikon->endLiveView(recordInto(ended)), 0);
    ASSERT_TRUE(tickUntil([&] { return !ended.empty(); }));
    EXPECT_EQ(setsOf(0xD1A0), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(setsOf(0xD061), (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(setsOf(0xD10B), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(setsOf(0xD100), (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFFFFFD}));
}

TEST_F(NikonDevice, LiveViewFramesReachTheReceiver)
{
    openFinished(cmNikonD850);
    CPtpTestTransport::Answer frame;
    frame.data = {1, 2, 3};
    transport->queueAnswer(0x9203, frame);
    std::vector<size_t> sizes;
    ASSERT_EQ(nikon->getLiveViewImage(CCallback<const CByteArray&>(
                  std::function<void(const CByteArray&)>([&](const CByteArray& b) { sizes.push_back(b.getSize()); }))),
              0);
    ASSERT_TRUE(tickUntil([&] { return !sizes.empty(); }));
    EXPECT_EQ(sizes, std::vector<size_t>{3});
}

// ---------------------------------------------------------------------------
// Capture

TEST_F(NikonDevice, CaptureToRamWaitsForReadinessUnlessContinuous)
{
    struct Case
    {
        uint32_t stillMode;
        uint32_t burst;
        Codes codes;
    };
    const Case cases[] = {
        {1, 1, {0x90C0, 0x90C8, 0x90C7}},
        {2, 5, {0x90C0, 0x90C7}},
    };
    for (const Case& c : cases) {
        reset();
        openFinished(cmNikonD850);
        knowProp(0x5013, c.stillMode);
        knowProp(0x5018, c.burst);
        int accepted = 0;
        CSlot slot = nikon->signal_shootingCommandAccepted.connect(std::function<void(int)>([&](int) { ++accepted; }));
        std::vector<int> done;
        ASSERT_EQ(nikon->captureToRAM(recordInto(done), nullptr), 0);
        ASSERT_TRUE(tickUntil([&] { return !done.empty(); }));
        EXPECT_EQ(done, std::vector<int>{0});
        EXPECT_EQ(transport->codes(), c.codes);
        EXPECT_EQ(transport->requests()[0].params, std::vector<uint32_t>{0xFFFFFFFF});
        EXPECT_EQ(accepted, 1);
    }
}

TEST_F(NikonDevice, CaptureToCardByModelAndCard)
{
    struct Case
    {
        int32_t model;
        int cards;
        int result;
        uint16_t op;
        std::vector<uint32_t> params;
    };
    const Case cases[] = {
        {cmNikonD5300, 0, 0, 0x9207, {0xFFFFFFFF, 1}},
        {cmNikonD5300, 1, 0, 0x9207, {0xFFFFFFFF, 0}},
        {cmNikonD90, 1, 0, 0x100E, {0, 0}},
        {cmNikonD3x, 1, 0, 0x9207, {0xFFFFFFFF}},
        {cmNikonD90, 0, ZQ_ERR_STATE, 0, {}},
        {cmNikonD3x, 0, ZQ_ERR_STATE, 0, {}},
    };
    for (const Case& c : cases) {
        reset();
        openFinished(c.model);
        nikon->cards = c.cards;
        std::vector<int> done;
        EXPECT_EQ(nikon->captureToFlashCard(recordInto(done), nullptr), c.result);
        if (c.result != 0) {
            EXPECT_EQ(nikon->numQueues(), 0);
            EXPECT_TRUE(done.empty());
        } else {
            ASSERT_TRUE(tickUntil([&] { return !done.empty(); }));
            ASSERT_FALSE(transport->requests().empty());
            EXPECT_EQ(transport->requests()[0].code, c.op);
            EXPECT_EQ(transport->requests()[0].params, c.params);
        }
    }
}

TEST_F(NikonDevice, CaptureZeroesAndRestoresItsSettings)
{
    openFinished(cmNikonD850);
    knowProp(0xD130, 3);
    knowProp(0xD0C0, 2);
    std::vector<int> done;
    ASSERT_EQ(nikon->captureToRAM(recordInto(done), nullptr), 0);
    ASSERT_TRUE(tickUntil([&] { return !done.empty(); }));
    Codes order;
    for (const auto& r : transport->requests()) {
        order.push_back(r.code == 0x1016 ? uint16_t(r.params[0]) : r.code);
    }
    EXPECT_EQ(order, (Codes{0xD130, 0xD0C0, 0x90C0, 0x90C8, 0xD130, 0xD0C0, 0x90C7}));
}

// A setting the body described and then took away (it tells the change, and refuses the
// read that follows) is not written around a shot: a write of it would be refused too and
// fail the shot.
TEST_F(NikonDevice, ASettingTheBodyTookAwayIsNotWrittenAroundAShot)
{
    openFinished(cmNikonD850);
    knowProp(0xD130, 3);
    knowProp(0xD0C0, 2);
    CPtpTestTransport::Answer refused;
    refused.retCode = 0x200A;
    transport->queueAnswer(0x1014, refused);
    deliverEvents(eventList({{0x4006, 0xD0C0}}));
    EXPECT_EQ(transport->propsRead(), Codes{0xD0C0});
    EXPECT_FALSE(nikon->existProperty(0xD0C0));
    EXPECT_TRUE(nikon->existProperty(0xD130));

    transport->clearRequests();
    std::vector<int> done;
    ASSERT_EQ(nikon->captureToRAM(recordInto(done), nullptr), 0);
    ASSERT_TRUE(tickUntil([&] { return !done.empty(); }));
    EXPECT_EQ(done, std::vector<int>{0});
    Codes order;
    for (const auto& r : transport->requests()) {
        order.push_back(r.code == 0x1016 ? uint16_t(r.params[0]) : r.code);
    }
    EXPECT_EQ(order, (Codes{0xD130, 0x90C0, 0x90C8, 0xD130, 0x90C7}));
}

TEST_F(NikonDevice, ShotsInRamAndOnTheCard)
{
    openFinished(cmNikonD850);
    ObjectInfo ram(pdtNikon, 0xFFFF0001);
    ram.storageID = 0x00030000;
    ObjectInfo card(pdtNikon, 0x1001);
    card.storageID = 0x00020001;
    EXPECT_EQ(nikon->cancelDownloadFromRAM(card, nullptr), -4);
    EXPECT_EQ(nikon->deleteFromFlash(ram, nullptr), -5);
    EXPECT_EQ(nikon->numQueues(), 0);
    EXPECT_EQ(nikon->cancelDownloadFromRAM(ram, nullptr), 0);
    EXPECT_EQ(nikon->deleteFromFlash(card, nullptr), 0);
    ASSERT_TRUE(tickUntil([&] { return idle(); }));
    EXPECT_EQ(transport->codes(), (Codes{0x90C3, 0x100B}));
    EXPECT_EQ(transport->requests()[1].params, std::vector<uint32_t>{0x1001});
}

// ---------------------------------------------------------------------------
// Bulb

TEST_F(NikonDevice, BulbRunsUntilTerminated)
{
    openFinished(cmNikonD850);
    knowProp(0xD100, 0x00010001);
    EXPECT_FALSE(nikon->bulbCaptureAvailable());
    ASSERT_EQ(nikon->startBulbCapture(nullptr), 0);
    EXPECT_TRUE(nikon->bulbShootingInProgress());
    ASSERT_TRUE(tickUntil([&] { return idle(); }));
    EXPECT_EQ(transport->codes(), (Codes{0x1016, 0x9207, 0x90C7}));
    EXPECT_TRUE(nikon->bulbShootingInProgress());

    std::vector<int> stopped;
    ASSERT_EQ(nikon->stopBulbCapture(recordInto(stopped)), 0);
    ASSERT_TRUE(tickUntil([&] { return !stopped.empty(); }));
    EXPECT_EQ(stopped, std::vector<int>{0});
    EXPECT_FALSE(nikon->bulbShootingInProgress());
    EXPECT_EQ(transport->requestCount(0x920C), 1u);
}

TEST_F(NikonDevice, FailedBulbCaptureClearsTheFlag)
{
    openFinished(cmNikonD850);
    knowProp(0xD100, 0xFFFFFFFF);
    CPtpTestTransport::Answer fail;
    fail.retCode = 0x2002;
    transport->setDefaultAnswer(0x9207, fail);
    ASSERT_EQ(nikon->startBulbCapture(nullptr), 0);
    ASSERT_TRUE(tickUntil([&] { return !nikon->bulbShootingInProgress(); }));
    EXPECT_EQ(transport->requestCount(0x1016), 0u);
}

// ---------------------------------------------------------------------------
// Movie

class NikonMovie : public NikonDevice
{
protected:
    void enterLiveView()
    {
        openFinished(cmNikonD850);
        transport->setProp(0xD1A2, 1, false);
        transport->setProp(0xD0A4, 0, false);
        std::vector<int> started;
        ASSERT_EQ(nikon->startLiveView(recordInto(started)), 0);
        ASSERT_TRUE(tickUntil([&] { return !started.empty() && idle(); }));
    }

    std::vector<int> recStarted;
    std::vector<int> recStopped;
    CSlot s1;
    CSlot s2;

    void SetUp() override
    {
        NikonDevice::SetUp();
        s1 = nikon->signal_videoRecStarted.connect(std::function<void(int)>([this](int r) { recStarted.push_back(r); }));
        s2 = nikon->signal_videoRecStopped.connect(std::function<void(int)>([this](int r) { recStopped.push_back(r); }));
    }
};

TEST_F(NikonMovie, StartAndStopInLiveViewFollowTheStatusWord)
{
    enterLiveView();
    std::vector<int> done;
    ASSERT_EQ(nikon->startMovieRec(recordInto(done)), 0);
    transport->setProp(0xD0A4, 0x400, false);
    ASSERT_TRUE(tickUntil([&] { return !recStarted.empty() && !done.empty(); }, 400));
    EXPECT_EQ(recStarted, std::vector<int>{0});
    EXPECT_EQ(done, std::vector<int>{0});
    EXPECT_TRUE(nikon->videoRecInProgress());
    EXPECT_EQ(nikon->startMovieRec(recordInto(done)), 0);   // already recording

    // While recording no event list is asked for.
    const size_t lists = transport->requestCount(0x90C7);
    transport->setProp(0xD0A4, 0, false);
    ASSERT_EQ(nikon->stopMovieRec(), 0);
    ASSERT_TRUE(tickUntil([&] { return !recStopped.empty(); }, 400));
    EXPECT_EQ(recStopped, std::vector<int>{0});
    EXPECT_FALSE(nikon->videoRecInProgress());
    EXPECT_EQ(transport->requestCount(0x90C7), lists);
    ASSERT_TRUE(tickUntil([&] { return transport->requestCount(0x90C7) > lists; }, 100));
}

// In live view the status word is read again every two seconds of ticks.
TEST_F(NikonMovie, LiveViewStatusWordIsPolledByPeriod)
{
    enterLiveView();
    const auto statusReads = [&] {
        const Codes reads = transport->propsRead();
        return size_t(std::count(reads.begin(), reads.end(), uint16_t(0xD0A4)));
    };
    const size_t before = statusReads();
    ASSERT_TRUE(tickUntil([&] { return statusReads() == before + 1; }, 250));
    ASSERT_TRUE(tickUntil([&] { return statusReads() == before + 2; }, 250));
}

// Ticked at the beats the core's driver takes, the device is asked at its periods (event
// lists every 500 ms plus the time a list is pending, the status every 1000 ms, in live
// view the status word every 2000 ms) no less often than the quarter-second beat asked it,
// and no slow beat comes between its polls to find nothing to ask.
TEST_F(NikonMovie, TheSlowBeatReachesEachPollAndNoneBetween)
{
    struct Polls
    {
        DriverBeatsRun run;
        size_t lists = 0;
        size_t battery = 0;
        size_t statusWord = 0;
    };
    const auto run = [&](SlowBeat pace, bool liveView) {
        reset();
        if (liveView) {
            enterLiveView();
        } else {
            openFinished(cmNikonD850);
        }
        const auto reads = [&](uint16_t code) {
            const Codes read = transport->propsRead();
            return size_t(std::count(read.begin(), read.end(), code));
        };
        Polls polls;
        polls.lists = transport->requestCount(0x90C7);
        polls.battery = reads(0x5001);
        polls.statusWord = reads(0xD0A4);
        const DrivenDevice driven{[&] { return idle(); }, [&](float ms) { tick(ms); },
                                  [&] { return nikon->msUntilNextPoll(); }};
        polls.run = runAtDriverBeats(driven, pace, 10000);
        polls.lists = transport->requestCount(0x90C7) - polls.lists;
        polls.battery = reads(0x5001) - polls.battery;
        polls.statusWord = reads(0xD0A4) - polls.statusWord;
        return polls;
    };
    for (const bool liveView : {false, true}) {
        SCOPED_TRACE(liveView ? "live view on" : "live view off");
        const Polls quarter = run(SlowBeat::QuarterSecond, liveView);
        const Polls next = run(SlowBeat::NextPoll, liveView);
        EXPECT_GT(quarter.run.emptySlowBeats, 0);
        EXPECT_EQ(next.run.emptySlowBeats, 0);
        EXPECT_LT(next.run.slowBeats, quarter.run.slowBeats);
        EXPECT_GE(next.lists, quarter.lists);
        EXPECT_GE(next.lists, 16u);
        EXPECT_GE(next.battery, quarter.battery);
        EXPECT_GE(next.battery, 9u);
        EXPECT_GE(next.statusWord, quarter.statusWord);
        EXPECT_EQ(next.statusWord == 0, !liveView);
    }
}

// Until the session is set up, and once its end has begun, nothing periodic is due.
TEST_F(NikonDevice, NoPollIsDueOutsideAnOpenSession)
{
    EXPECT_LT(nikon->msUntilNextPoll(), 0.0f);
    openFinished(cmNikonD850);
    EXPECT_EQ(nikon->msUntilNextPoll(), CPtpNikon::kEventsPeriodMs);
    tick(200);
    EXPECT_EQ(nikon->msUntilNextPoll(), CPtpNikon::kEventsPeriodMs - 200);
    nikon->setStartingDestroy();
    EXPECT_LT(nikon->msUntilNextPoll(), 0.0f);
}

TEST_F(NikonMovie, StopWithoutLiveViewIsAnnouncedAndPollingResumes)
{
    openFinished(cmNikonD850);
    nikon->setRecording(true);
    for (int i = 0; i < 100; ++i) {
        tick(10);
    }
    EXPECT_EQ(transport->requestCount(0x90C7), 0u);
    ASSERT_EQ(nikon->stopMovieRec(), 0);
    ASSERT_TRUE(tickUntil([&] { return !recStopped.empty(); }, 100));
    EXPECT_EQ(recStopped, std::vector<int>{0});
    EXPECT_FALSE(nikon->videoRecInProgress());
    ASSERT_TRUE(tickUntil([&] { return transport->requestCount(0x90C7) == 1; }, 100));
    EXPECT_EQ(nikon->stopMovieRec(), ZQ_ERR_STATE);
}

TEST_F(NikonMovie, FailedStartAndStopReportTheResponse)
{
    enterLiveView();
    CPtpTestTransport::Answer fail;
    fail.retCode = 0x2019 + 1;
    transport->setDefaultAnswer(0x920A, fail);
    ASSERT_EQ(nikon->startMovieRec(CCallback<int>()), 0);
    ASSERT_TRUE(tickUntil([&] { return !recStarted.empty(); }, 400));
    EXPECT_EQ(recStarted[0], 0x201A);
    EXPECT_FALSE(nikon->videoRecInProgress());
}

TEST_F(NikonMovie, ProhibitedRecordingShowsTheFirstMatchingMessage)
{
    struct Case
    {
        uint32_t word;
        const char* text;
    };
    const Case cases[] = {
        {0x0806, "CC_Card_Error"},
        {0x0004, "CC_Card_Not_Formatted"},
        {0x0808, "CC_Card_Protected"},
        {0x0008, "CC_Not_Enough_Free_Space_On_Card"},
        {0x0001, "CC_Lv_In_Photography_Mode"},
    };
    for (const Case& c : cases) {
        reset();
        enterLiveView();
        knowProp(0xD0A4, c.word, false);
        const size_t before = transport->requests().size();
        dialogs.clear();
        EXPECT_EQ(nikon->startMovieRec(CCallback<int>()), ZQ_ERR_FAILED);
        for (int i = 0; i < 20; ++i) {
            tick();
        }
        EXPECT_EQ(transport->requestCount(0x920A), 0u);
        ASSERT_EQ(dialogs.size(), 1u) << c.text;
        EXPECT_NE(std::string(dialogs[0].data(), size_t(dialogs[0].dataSize())).find(c.text), std::string::npos)
            << c.text;
        (void)before;
    }
}

TEST_F(NikonMovie, AppModeFlagSetsAppModeAndRecords)
{
    enterLiveView();
    knowProp(0xD1F0, 0);
    knowProp(0xD0A4, 0x4000, false);
    ASSERT_EQ(nikon->startMovieRec(CCallback<int>()), 0);
    ASSERT_TRUE(tickUntil([&] { return transport->requestCount(0x920A) == 1; }, 400));
    bool appModeSet = false;
    for (const auto& r : transport->requests()) {
        appModeSet = appModeSet || (r.code == 0x1016 && r.params[0] == 0xD1F0);
    }
    EXPECT_TRUE(appModeSet);
}

// ---------------------------------------------------------------------------
// Lens

TEST_F(NikonMovie, ManualFocusDriveNeedsLiveViewAndReportsCompletion)
{
    openFinished(cmNikonD850);
    std::vector<int> done;
    EXPECT_EQ(nikon->mfDrive(FOCUS_DRIVE_FAR, 10, recordInto(done), nullptr), ZQ_ERR_STATE);
    EXPECT_EQ(nikon->numQueues(), 0);

    enterLiveView();
    ASSERT_EQ(nikon->mfDrive(FOCUS_DRIVE_NEAR, -5, recordInto(done), nullptr), 0);
    ASSERT_TRUE(tickUntil([&] { return !done.empty(); }));
    EXPECT_EQ(done, std::vector<int>{0});
    EXPECT_EQ(transport->requestCount(0x9204), 1u);
    for (const auto& r : transport->requests()) {
        if (r.code == 0x9204) {
            EXPECT_EQ(r.params, (std::vector<uint32_t>{uint32_t(FOCUS_DRIVE_NEAR), 0xFFFFFFFB}));
        }
    }
}

TEST_F(NikonMovie, FailedLensDriveStillCompletes)
{
    enterLiveView();
    CPtpTestTransport::Answer fail;
    fail.retCode = 0x2002;
    transport->setDefaultAnswer(0x9204, fail);
    std::vector<int> done;
    ASSERT_EQ(nikon->mfDrive(FOCUS_DRIVE_FAR, 3, recordInto(done), nullptr), 0);
    ASSERT_TRUE(tickUntil([&] { return !done.empty(); }, 3000));
    EXPECT_NE(done[0], 0);
}

} // namespace
