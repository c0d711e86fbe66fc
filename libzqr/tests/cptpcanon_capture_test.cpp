// The Canon device's operations over the scripted camera: tick and keep-alive, live
// view, capture and download, bulb, movie, lens drive and zoom.

#include "cptpcanon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/zqerrors.h"
#include "support/canonfixture.h"
#include "support/driverbeats.h"
#include "support/ptplogcapture.h"

namespace {
using namespace canonevents;

class CanonOps : public CanonFixture
{
protected:
    void runAll() { ASSERT_TRUE(tickUntil([&] { return idle(); }, 5000)); }
};

TEST_F(CanonOps, TickPollsEventsAndKeepsTheCameraAwake)
{
    canon->onUpdate(1000);
    EXPECT_EQ(canon->numQueues(), 0);   // nothing before the session set-up has finished
    canon->setSessionOpenFinished(true);
    Answer never;
    never.neverAnswer = true;
    transport->queueAnswer(0x9116, never);
    canon->onUpdate(300);
    EXPECT_EQ(canon->numQueues(), 1);
    for (int i = 0; i < 5; ++i) {
        canon->onUpdate(300);   // a poll is still waiting: no second one
    }
    EXPECT_EQ(canon->m_eventPollTime, 0.0f);
    EXPECT_EQ(transport->requestCount(0x9116), 1u);

    auto fresh = std::make_shared<TestCanon>();
    fresh->setDevice(device);
    fresh->setSessionOpenFinished(true);
    fresh->m_keepAliveTime = 29990;
    fresh->onUpdate(20);
    EXPECT_EQ(transport->requestCount(0x911D), 1u);
    EXPECT_EQ(fresh->m_keepAliveTime, 0.0f);

    PtpLogCapture log;
    fresh->setVideoRecInProgress(true);
    fresh->m_keepAliveTime = 32990;
    fresh->onUpdate(5);
    EXPECT_EQ(log.count("error sending"), 0u);
    fresh->onUpdate(10);
    fresh->onUpdate(10);
    EXPECT_EQ(transport->requestCount(0x911D), 1u);
    ASSERT_EQ(log.count("error sending"), 2u);
    EXPECT_TRUE(log.contains({"!!!!!!!!!!!error sending \"extend shutdown timmer\" command!!!!!!!!!"}));
    fresh->deinit();
}

TEST_F(CanonOps, LiveViewStartAndEnd)
{
    struct Case
    {
        uint32_t displayMode;
        bool keepLcd;
        std::vector<std::pair<uint32_t, uint32_t>> startWrites;
        std::vector<std::pair<uint32_t, uint32_t>> endWrites;
    };
    const Case cases[] = {
        {2, false, {{0xD1BC, 1}, {0xD1B1, 1}, {0xD1B0, 2}}, {{0xD1B0, 0}, {0xD1B1, 0}, {0xD1BC, 2}, {0xD1B1, 3}}},
        {1, true, {{0xD1B1, 1}, {0xD1B0, 3}}, {{0xD1B0, 0}, {0xD1B1, 0}, {0xD1B1, 3}}},
    };
    for (const Case& c : cases) {
        SetUp();
        canon->setDesc(0xD1B0, 0);
        canon->setDesc(0xD1B1, 3, {0, 1, 3});
        canon->setDesc(0xD1BC, c.displayMode);
        canon->keepLcdOnDuringLv(c.keepLcd);
        int done = 99;
        EXPECT_EQ(canon->startLiveView(CCallback<int>([&](int r) { done = r; })), 0);
        runAll();
        EXPECT_EQ(done, 0);
        EXPECT_EQ(writes(), c.startWrites);
        EXPECT_EQ(canon->m_savedDisplayMode, c.displayMode == 2 ? 2 : -1);

        // The camera reports live view on.
        canon->setDesc(0xD1B0, 2);
        EXPECT_TRUE(canon->isInLiveView());
        int again = 99;
        EXPECT_EQ(canon->startLiveView(CCallback<int>([&](int r) { again = r; })), 0);
        EXPECT_EQ(canon->numQueues(), 0);

        const size_t before = writes().size();
        EXPECT_EQ(canon->endLiveView(CCallback<int>()), 0);
        runAll();
        const auto all = writes();
        std::vector<std::pair<uint32_t, uint32_t>> ended(all.begin() + long(before), all.end());
        EXPECT_EQ(ended, c.endWrites);
        canon->setDesc(0xD1B0, 0);
        EXPECT_EQ(canon->endLiveView(CCallback<int>()), 0);
        EXPECT_EQ(canon->numQueues(), 0);
        EXPECT_EQ(again, 99);
        TearDown();
    }
}

TEST_F(CanonOps, LiveViewFrame)
{
    Answer frame;
    frame.data = {0xFF, 0xD8, 0xFF, 0xD9};
    transport->queueAnswer(0x9153, frame);
    size_t got = 0;
    EXPECT_EQ(canon->getLiveViewImage(CCallback<const CByteArray&>([&](const CByteArray& b) { got = b.getSize(); })), 0);
    runAll();
    EXPECT_EQ(got, 4u);
}

TEST_F(CanonOps, CaptureToRamThenDownloadAndRelease)
{
    // The shot arrives as a transfer request in the event list that follows the capture.
    PtpBytes events;
    events.u32(8 + 16).u32(0xC1A9).u32(0x77).u32(0xB103).u32(0).u32(10);
    end(events);
    Answer ev;
    ev.data = events.bytes();
    transport->queueAnswer(0x9116, ev);
    std::vector<ObjectInfo> inRam;
    CSlot s = canon->signal_objectInRAM.connect(std::function<void(ObjectInfo)>([&](ObjectInfo i) { inRam.push_back(i); }));
    int done = 99;
    EXPECT_EQ(canon->captureToRAM(CCallback<int>([&](int r) { done = r; }), nullptr), 0);
    runAll();
    EXPECT_EQ(done, 0);
    EXPECT_EQ(codes(), (std::vector<uint16_t>{0x910F, 0x9116}));
    ASSERT_EQ(inRam.size(), 1u);
    EXPECT_TRUE(CPtpCanon::isInRam(inRam[0]));

    Answer part;
    part.data = std::vector<uint8_t>(10, 0xAB);
    transport->queueAnswer(0x9107, part);
    std::vector<size_t> parts;
    CSlot p = canon->signal_objectPartDownloaded.connect(std::function<void(CByteArray, ObjectInfo, uint32_t)>(
        [&](CByteArray b, ObjectInfo i, uint32_t size) {
            EXPECT_EQ(i.handle, 0x77u);
            EXPECT_EQ(size, 10u);
            parts.push_back(b.getSize());
        }));
    EXPECT_EQ(canon->getPartialObject(inRam[0], 0, 10, nullptr, CCallback<std::shared_ptr<CPtpTransaction>>()), 0);
    EXPECT_EQ(canon->downloadedFromRAM(inRam[0], nullptr), 0);
    runAll();
    EXPECT_EQ(parts, std::vector<size_t>{10});
    EXPECT_EQ(transport->requests().back().code, 0x9117);
    EXPECT_EQ(transport->requests().back().params, std::vector<uint32_t>{0x77});
    const auto& get = transport->requests()[transport->requests().size() - 2];
    EXPECT_EQ(get.params, (std::vector<uint32_t>{0x77, 0, 10}));
}

TEST_F(CanonOps, CaptureToCardThenDownload)
{
    canon->setActiveCard(0x00010001);
    PtpBytes events;
    events.u32(8 + 48).u32(0xC1A7).u32(0x55).u32(0x00010001).u32(0x3801).u32(0).u32(0).u32(3).u32(0x9000).u32(0);
    events.u32(0).u32(0).raw({'A', '.', 'J', 'P', 'G', 0, 0, 0});
    end(events);
    Answer ev;
    ev.data = events.bytes();
    transport->queueAnswer(0x9116, ev);
    std::vector<ObjectInfo> added;
    CSlot s = canon->signal_objectAdded.connect(std::function<void(ObjectInfo)>([&](ObjectInfo i) { added.push_back(i); }));
    EXPECT_EQ(canon->captureToFlashCard(CCallback<int>(), nullptr), 0);
    runAll();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_FALSE(CPtpCanon::isInRam(added[0]));
    EXPECT_EQ(added[0].filename, CString("A.JPG", -1));
    // The new object refreshed the card's storage information.
    EXPECT_EQ(transport->requestCount(0x9102), 1u);

    Answer part;
    part.data = {1, 2, 3};
    transport->queueAnswer(0x9107, part);
    std::shared_ptr<CPtpTransaction> got;
    canon->getPartialObject(added[0], 0, 3, nullptr,
                            CCallback<std::shared_ptr<CPtpTransaction>>([&](std::shared_ptr<CPtpTransaction> t) { got = t; }));
    runAll();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->m_inData.getSize(), 3u);
    EXPECT_EQ(got->m_objectInfo.handle, 0x55u);
    // A card object cannot be released from RAM; a RAM object cannot be deleted from a card.
    EXPECT_EQ(canon->cancelDownloadFromRAM(added[0], nullptr), -4);
    ObjectInfo ram;
    ram.storageID = 0x00030000;
    EXPECT_EQ(canon->deleteFromFlash(ram, nullptr), -3);
    EXPECT_EQ(canon->cancelDownloadFromRAM(ram, nullptr), 0);
    EXPECT_EQ(canon->deleteFromFlash(added[0], nullptr), 0);
    runAll();
    const auto c = codes();
    EXPECT_EQ(std::vector<uint16_t>(c.end() - 2, c.end()), (std::vector<uint16_t>{0x9118, 0x9105}));
}

TEST_F(CanonOps, ShutterButtonStates)
{
    const std::vector<std::vector<uint32_t>> expected = {{3}, {1, 0}, {3, 0}, {1, 1}, {3, 1}};
    for (int state = 0; state <= 4; ++state) {
        EXPECT_EQ(canon->shootButtonPress(ShutterButtonState(state), nullptr, CCallback<std::shared_ptr<CPtpTransaction>>()), 0);
    }
    runAll();
    ASSERT_EQ(transport->requests().size(), 5u);
    for (int state = 0; state <= 4; ++state) {
        EXPECT_EQ(transport->requests()[state].code, state == 0 ? 0x9129 : 0x9128);
        EXPECT_EQ(transport->requests()[state].params, expected[state]);
    }
    PtpLogCapture log;
    EXPECT_EQ(canon->shootButtonPress(ShutterButtonState(5), nullptr, CCallback<std::shared_ptr<CPtpTransaction>>()), -4);
    EXPECT_TRUE(log.contains({"unknown shoot button state"}));
    EXPECT_EQ(canon->numQueues(), 0);
}

TEST_F(CanonOps, BulbStartAndStop)
{
    struct Case
    {
        int32_t model;
        uint32_t shutter;
        std::vector<uint16_t> start;
        std::vector<uint16_t> stop;
    };
    const Case cases[] = {
        {43, 0x0C, {0x9125}, {0x9126}},                     // 1000D: bulb operations
        {62, 0x0C, {0x9128, 0x9128}, {0x9129}},             // button press, then 2/1
        {62, 0x2D, {0x9110, 0x9128, 0x9128}, {0x9129}},     // shutter set to bulb first
    };
    for (const Case& c : cases) {
        SetUp();
        canon->setModel(c.model);
        canon->setDesc(0xD102, c.shutter, {0x0C, 0x2D});
        EXPECT_TRUE(canon->bulbCaptureAvailable());
        EXPECT_EQ(canon->startBulbCapture(nullptr), 0);
        runAll();
        EXPECT_EQ(codesNoPolls(), c.start);
        if (c.model == 62) {
            const auto& press = transport->requests();
            std::vector<std::vector<uint32_t>> params;
            for (const auto& r : press) {
                if (r.code == 0x9128) {
                    params.push_back(r.params);
                }
            }
            EXPECT_EQ(params, (std::vector<std::vector<uint32_t>>{{1, 1}, {2, 1}}));
        }
        if (c.shutter != 0x0C) {
            EXPECT_EQ(writes().front(), std::make_pair(0xD102u, 0x0Cu));
        }
        const size_t before = codesNoPolls().size();
        int done = 99;
        EXPECT_EQ(canon->stopBulbCapture(CCallback<int>([&](int r) { done = r; })), 0);
        runAll();
        EXPECT_EQ(done, 0);
        const auto all = codesNoPolls();
        EXPECT_EQ(std::vector<uint16_t>(all.begin() + long(before), all.end()), c.stop);
        TearDown();
    }
    SetUp();
    EXPECT_FALSE(canon->bulbCaptureAvailable());
    EXPECT_EQ(canon->startBulbCapture(nullptr), -3);
    canon->setDesc(0xD102, 0x2D, {0x2D});
    canon->setDesc(0xD105, 4);
    EXPECT_TRUE(canon->bulbCaptureAvailable());
    EXPECT_TRUE(canon->bulbShutterSpeedSet());
}

TEST_F(CanonOps, LensDriveSteps)
{
    PtpLogCapture log;
    struct Case
    {
        FOCUS_DRIVE_DIRECTION direction;
        int16_t step;
        uint32_t sent;
    };
    const Case cases[] = {{FOCUS_DRIVE_NEAR, 2, 0x0002}, {FOCUS_DRIVE_FAR, 1, 0x8001}, {FOCUS_DRIVE_NEAR, 1, 0x0001},
                          {FOCUS_DRIVE_FAR, 2, 0x8002}, {FOCUS_DRIVE_NEAR, 3, 0x0003}};
    int finished = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(canon->mfDrive(c.direction, c.step, CCallback<int>([&](int) { ++finished; }), nullptr), 0);
    }
    runAll();
    EXPECT_EQ(finished, 5);
    ASSERT_EQ(transport->requests().size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(transport->requests()[i].code, 0x9155);
        EXPECT_EQ(transport->requests()[i].params, std::vector<uint32_t>{cases[i].sent});
    }
    EXPECT_EQ(log.count("step < 3 && step > 0"), 1u);
}

TEST_F(CanonOps, AutofocusAndZoom)
{
    EXPECT_EQ(canon->afDrive(nullptr), -3);
    canon->setDesc(0xD1BA, 0, {0, 1});
    EXPECT_EQ(canon->afDrive(nullptr), 0);
    EXPECT_EQ(canon->afDriveCancel(nullptr), 0);
    EXPECT_EQ(canon->setAFArea(100, 200, nullptr), 0);
    EXPECT_EQ(canon->setZoom(4, nullptr), -4);
    EXPECT_EQ(canon->setZoom(5, nullptr), 0);
    runAll();
    EXPECT_EQ(codes(), (std::vector<uint16_t>{0x9110, 0x9154, 0x9160, 0x9159, 0x9158}));
    EXPECT_EQ(writes(), (std::vector<std::pair<uint32_t, uint32_t>>{{0xD1BA, 1}}));
    EXPECT_EQ(transport->requests()[3].params, (std::vector<uint32_t>{100, 200}));
    EXPECT_EQ(transport->requests()[4].params, std::vector<uint32_t>{5});
}

TEST_F(CanonOps, MovieStartRefusals)
{
    EXPECT_EQ(canon->startMovieRec(CCallback<int>()), -3);
    canon->setDesc(0xD1B8, 0, {0, 4});
    EXPECT_EQ(canon->startMovieRec(CCallback<int>()), -1);   // no storage list yet
    canon->setCards({});
    EXPECT_EQ(canon->startMovieRec(CCallback<int>()), -1);   // no card
    canon->setVideoRecInProgress(true);
    EXPECT_EQ(canon->startMovieRec(CCallback<int>()), -12);
    canon->setVideoRecInProgress(false);
    EXPECT_EQ(canon->stopMovieRec(), -3);
    EXPECT_EQ(canon->numQueues(), 0);
}

TEST_F(CanonOps, MovieExtendedStartInLiveView)
{
    canon->setModel(62);
    canon->setCards({{0x00010001, 1ull << 30}});
    canon->setDesc(0xD11C, 4, {1, 2, 4});
    canon->setDesc(0xD1B8, 0, {0, 4});
    canon->setDesc(0xD1B1, 1, {0, 1, 2});
    canon->setDesc(0xD1B0, 2, {0, 2, 3});
    canon->m_savedEvfMode = 0;
    int done = 99;
    EXPECT_EQ(canon->startMovieRec(CCallback<int>([&](int r) { done = r; })), 0);
    EXPECT_TRUE(canon->isStartingVideoCapture());
    runAll();
    EXPECT_EQ(done, 0);
    EXPECT_FALSE(canon->isStartingVideoCapture());
    // The live-view end runs first, then the destination, the movie start, output and record.
    const auto w = writes();
    ASSERT_GE(w.size(), 5u);
    EXPECT_EQ(w[0], std::make_pair(0xD1B0u, 0u));
    EXPECT_EQ(w[w.size() - 3], std::make_pair(0xD11Cu, 1u));
    EXPECT_EQ(w[w.size() - 2], std::make_pair(0xD1B0u, 2u));
    EXPECT_EQ(w.back(), std::make_pair(0xD1B8u, 4u));
    const auto c = codesNoPolls();
    const auto movieStart = std::find(c.begin(), c.end(), 0x9133);
    ASSERT_NE(movieStart, c.end());
    EXPECT_EQ(std::count(c.begin(), movieStart, 0x9110), long(w.size() - 2));

    // The camera confirms; a failed write of the recording property is reported.
    PtpBytes e;
    value(e, 0xD1B8, 4);
    deliverEvents(e);
    EXPECT_TRUE(canon->videoRecInProgress());
    std::vector<int> stopped;
    CSlot s = canon->signal_videoRecStopped.connect(std::function<void(int)>([&](int r) { stopped.push_back(r); }));
    Answer fail;
    fail.retCode = 0x2002;
    transport->setDefaultAnswer(0x9110, fail);
    EXPECT_EQ(canon->stopMovieRec(), 0);
    ASSERT_TRUE(tickUntil([&] { return !stopped.empty(); }));
    EXPECT_EQ(stopped[0], 0x2002);
}

TEST_F(CanonOps, MovieSimpleStopRestoresLiveViewModes)
{
    canon->setModel(60);   // 5D Mark II
    canon->setCards({{0x00010001, 1ull << 30}});
    canon->setDesc(0xD11C, 1, {1, 2, 4});
    canon->setDesc(0xD1B8, 4, {0, 4});
    canon->setDesc(0xD1B1, 2, {0, 1, 2});
    canon->setDesc(0xD1BC, 2, {1, 2});
    canon->m_lvDisplayMode = 1;
    canon->m_lvEvfMode = 1;
    canon->setVideoRecInProgress(true);
    EXPECT_EQ(canon->stopMovieRec(), 0);
    runAll();
    EXPECT_EQ(codesNoPolls(), (std::vector<uint16_t>{0x9110, 0x9110, 0x9110}));
    EXPECT_EQ(writes(), (std::vector<std::pair<uint32_t, uint32_t>>{{0xD1B8, 0}, {0xD1BC, 1}, {0xD1B1, 1}}));
}

// A GetEvent the camera never answers no longer stops the device: it times out, the user's
// property write waiting behind it is sent, and polling resumes.
// The event poll keeps the pace the quarter-second beat gave it (the second beat after the
// last poll), while the slow beat now reaches each poll without an empty beat between.
TEST_F(CanonOps, TheSlowBeatReachesEachPollAtThePaceItHad)
{
    const auto run = [&](SlowBeat pace) {
        auto fresh = std::make_shared<TestCanon>();
        fresh->setDevice(device);
        fresh->setSessionOpenFinished(true);
        const size_t before = transport->requestCount(0x9116);
        const DrivenDevice driven{[&] { return fresh->numQueues() == 0 && transport->pendingCount() == 0; },
                                  [&](float ms) {
                                      transport->onUpdate(ms);
                                      fresh->onUpdate(ms);
                                  },
                                  [&] { return fresh->msUntilNextPoll(); }};
        const DriverBeatsRun beats = runAtDriverBeats(driven, pace, 10000);
        fresh->deinit();
        return std::make_pair(beats, transport->requestCount(0x9116) - before);
    };
    const auto [quarterBeats, quarterPolls] = run(SlowBeat::QuarterSecond);
    const auto [nextBeats, nextPolls] = run(SlowBeat::NextPoll);
    EXPECT_GT(quarterBeats.emptySlowBeats, 0);
    EXPECT_EQ(nextBeats.emptySlowBeats, 0);
    EXPECT_LT(nextBeats.slowBeats, quarterBeats.slowBeats);
    EXPECT_EQ(nextPolls, quarterPolls);
    EXPECT_GE(nextPolls, 18u);
}

TEST_F(CanonOps, UnansweredEventPollTimesOutAndPollingResumes)
{
    canon->setTimeLimits(PtpTimeLimits{1000.0f, 5000.0f, 3.0f});
    canon->setSessionOpenFinished(true);
    canon->setDesc(0xD102, 0x2D, {0x2D, 0x30});
    std::vector<uint16_t> notAnswering;
    CSlot s = canon->signal_cameraNotAnswering.connect(
        std::function<void(uint16_t)>([&](uint16_t op) { notAnswering.push_back(op); }));
    Answer never;
    never.neverAnswer = true;
    transport->queueAnswer(0x9116, never);
    ASSERT_TRUE(tickUntil([&] { return transport->requestCount(0x9116) == 1; }));
    EXPECT_EQ(canon->setPropertyValue(0xD102, ZQVariant(0x30u), nullptr), 0);
    ASSERT_TRUE(tickUntil([&] { return !writes().empty(); }, 300));
    EXPECT_EQ(notAnswering, std::vector<uint16_t>{0x9116});
    EXPECT_EQ(writes(), (std::vector<std::pair<uint32_t, uint32_t>>{{0xD102, 0x30}}));
    ASSERT_TRUE(tickUntil([&] { return transport->requestCount(0x9116) >= 3; }, 300));
    EXPECT_TRUE(canon->isCameraAnswering());
}

} // namespace
