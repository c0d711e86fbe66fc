// A Canon and a Nikon device over the real PTP/IP transport against our test camera with
// that body's personality, when the body drops its session: the session opened again is
// set up again as the vendor's opening set it up.
#include "cptp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "command/cptpcommand_common.h"
#include "core/zqerrors.h"
#include "cptpqueuerunner.h"
#include "support/ptpiptransportfixture.h"

namespace {

template <PtpIpResponder::Personality P>
struct Body
{
    static constexpr PtpIpResponder::Personality personality = P;
};
using Canon = Body<PtpIpResponder::Personality::Canon>;
using Nikon = Body<PtpIpResponder::Personality::Nikon>;

struct BodyName
{
    template <class B>
    static std::string GetName(int)
    {
        return B::personality == PtpIpResponder::Personality::Canon ? "Canon" : "Nikon";
    }
};

template <class B>
class VendorSessionOverPtpIp : public qrtest::PtpIpTransportFixture
{
protected:
    static constexpr bool canon = B::personality == PtpIpResponder::Personality::Canon;

    void prepareCamera() override
    {
        camera.setPersonality(B::personality);
        camera.setLiveViewFrame([](uint32_t n) { return qrtest::pattern(3000, n + 1); });
        // A real EOS body tells nothing before its event mode is on.
        camera.setEventsOnlyInEventMode(true);
    }

    // The vendor's whole opening, then live view started as the program starts it, with
    // the camera's events read until the device sees it on.
    void openWithLiveView()
    {
        ASSERT_NO_FATAL_FAILURE(connect(canon ? pdtCanon : pdtNikon));
        std::vector<int> finished;
        CSlot s = ptp->signal_finishSessionOpened().connect(std::function<void(int)>([&](int r) { finished.push_back(r); }));
        ASSERT_NO_FATAL_FAILURE(openSession());
        ASSERT_EQ(ptp->requestDeviceInfo(nullptr), ZQ_OK);
        ASSERT_EQ(ptp->finishOpenSession(nullptr), ZQ_OK);
        ASSERT_TRUE(tickUntil([&] { return !finished.empty() && ptp->numQueues() == 0; }));
        ASSERT_EQ(finished, std::vector<int>{0});
        std::vector<int> started;
        ASSERT_EQ(ptp->startLiveView(CCallback<int>(std::function<void(int)>([&](int r) { started.push_back(r); }))),
                  ZQ_OK);
        ASSERT_TRUE(tickUntil([&] {
            if (ptp->numQueues() == 0 && !ptp->isInLiveView()) {
                ptp->getEventsList(nullptr);
            }
            return !started.empty() && ptp->isInLiveView() && ptp->numQueues() == 0;
        }));
        ASSERT_EQ(started, std::vector<int>{0});
        ASSERT_TRUE(camera.liveViewOn());
    }

    // One request through the device's queue, as a command of the program sends it; its
    // answer's code and the size of its data.
    std::pair<uint16_t, size_t> ask(uint16_t code, int numParams = 0, uint32_t p1 = 0)
    {
        std::pair<uint16_t, size_t> answer {0, 0};
        bool ended = false;
        auto runner = std::make_shared<CPtpQueueRunner>();
        auto command =
            std::dynamic_pointer_cast<CPtpGenericPtpTransaction>(runner->createCommand(qctGenericPtpTransaction, ptp));
        command->setTransactionParam(code, numParams, p1);
        command->setCallbackComplete(CCallback<std::shared_ptr<CPtpTransaction>>(
            std::function<void(std::shared_ptr<CPtpTransaction>)>([&](std::shared_ptr<CPtpTransaction> t) {
                answer = {t->m_retCode, t->m_inData.getSize()};
            })));
        runner->addFinishedCallback(CCallback<int>(std::function<void(int)>([&](int) { ended = true; })));
        ptp->addQueue(runner);
        EXPECT_TRUE(tickUntil([&] { return ended && ptp->numQueues() == 0; })) << "operation " << code << " never ended";
        return answer;
    }

    std::pair<uint16_t, size_t> liveViewFrame() { return canon ? ask(0x9153, 1, 0x00100000) : ask(0x9203); }
};

using Bodies = ::testing::Types<Canon, Nikon>;
TYPED_TEST_SUITE(VendorSessionOverPtpIp, Bodies, BodyName);

} // namespace

// The body drops its session in live view: with the session, it forgot what the opening had
// set up (a Canon body its remote and event modes and the viewfinder sent to the computer,
// a Nikon body live view). The session opened again is set up again before the live-view
// frame that met the dropped session is asked once more: the frame comes, the next one
// too, and a Canon body's next event list tells its events again. A Canon device reads the
// body's events at its own period as well, counted in its ticks; on a slow machine, where a
// wait takes more ticks, that read can meet the dropped session first or fall anywhere in
// the exchange: it is left out of the set-up's order and counts as the next event list.
TYPED_TEST(VendorSessionOverPtpIp, SessionOpenedAgainIsSetUpAgainAndLiveViewGoesOn)
{
    constexpr uint16_t kGetEvent = 0x9116;
    ASSERT_NO_FATAL_FAILURE(this->openWithLiveView());
    const auto before = this->liveViewFrame();
    ASSERT_EQ(before.first, PTP_RC_OK);
    ASSERT_GT(before.second, 0u);

    this->camera.dropSession();
    const size_t sent = this->camera.requests().size();
    const size_t answered = this->completed.size();
    const auto frame = this->liveViewFrame();
    EXPECT_EQ(frame.first, PTP_RC_OK) << "the frame after the session was opened again";
    EXPECT_GT(frame.second, 0u);
    std::vector<uint16_t> codes;
    for (const auto& r : this->camera.requestsSince(sent)) {
        codes.push_back(r.code);
    }
    // What met the dropped session: the frame, or a Canon device's own event read.
    const uint16_t frameCode = this->canon ? 0x9153 : 0x9203;
    const auto reopened = std::find(codes.begin(), codes.end(), uint16_t(0x1002));
    ASSERT_NE(reopened, codes.end()) << "the session was not opened again";
    ASSERT_NE(reopened, codes.begin()) << "the session was opened again before anything met the dropped one";
    for (auto it = codes.begin(); it != reopened; ++it) {
        EXPECT_TRUE(*it == frameCode || (this->canon && *it == kGetEvent)) << "request " << *it << " before the opening";
    }
    std::vector<uint16_t> setUp;
    std::copy_if(reopened, codes.end(), std::back_inserter(setUp),
                 [&](uint16_t code) { return !this->canon || code != kGetEvent; });
    const std::vector<uint16_t> expected = this->canon
        ? std::vector<uint16_t>{0x1002, 0x9114, 0x9115, 0x911A, 0x9110, 0x9153}
        : std::vector<uint16_t>{0x1002, 0x9201, 0x90C8, 0x9203};
    EXPECT_EQ(setUp, expected);
    EXPECT_TRUE(this->camera.liveViewOn());
    EXPECT_TRUE(this->ptp->isInLiveView());
    EXPECT_TRUE(this->ptp->isSessionOpened());
    EXPECT_FALSE(this->ptp->sessionLost());

    EXPECT_EQ(this->liveViewFrame().first, PTP_RC_OK) << "the next frame";
    if (this->canon) {
        // Event mode on again: the body tells every property anew, in the first event list
        // read after the session was opened again, whoever asked for it.
        size_t firstList = 0;
        bool read = false;
        for (size_t i = answered; i < this->completed.size() && !read; ++i) {
            if (this->completed[i]->m_code == kGetEvent && this->completed[i]->m_retCode == PTP_RC_OK) {
                firstList = size_t(this->completed[i]->m_inData.getSize());
                read = true;
            }
        }
        if (!read)
            firstList = this->ask(kGetEvent).second;
        EXPECT_GT(firstList, 8u) << "the event list after the session was opened again is empty";
    }
}
