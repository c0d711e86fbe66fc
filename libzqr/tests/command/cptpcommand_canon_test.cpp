// The Canon queue commands over the scripted camera: the requests they send, their
// answers in both directions and the checks of property writes.

#include "command/cptpcommand_canon.h"

#include <gtest/gtest.h>

#include "core/zqerrors.h"
#include "support/canonfixture.h"
#include "support/ptpcaptures.h"
#include "support/ptplogcapture.h"

namespace {

class CanonCommands : public CanonFixture
{
protected:
    template <class T>
    std::shared_ptr<T> make(QueueCommandType type)
    {
        runner = std::make_shared<CPtpQueueRunner>();
        return std::dynamic_pointer_cast<T>(runner->createCommand(type, canon));
    }
    int runToEnd()
    {
        int result = 99;
        runner->addFinishedCallback(CCallback<int>([&result](int r) { result = r; }));
        canon->addQueue(runner);
        EXPECT_TRUE(tickUntil([&] { return result != 99; }));
        return result;
    }
    std::shared_ptr<CPtpQueueRunner> runner;
};

TEST_F(CanonCommands, ConnectionModeByModelAndDirection)
{
    struct Case
    {
        int32_t model;
        bool connect;
        uint32_t sent;
        uint32_t rollbackSent;
    };
    const Case cases[] = {
        {62, true, 5, 0},  // any current body
        {51, true, 1, 0},  // 40D
        {34, true, 1, 0},  // 450D
        {72, true, 5, 0},  // unknown model
        {62, false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        canon->setModel(c.model);
        auto command = make<CPtpCommandCanonSetConnectionMode>(qctCanonSetConnectionMode);
        ASSERT_NE(command, nullptr);
        command->setConnectionMode(c.connect);
        const size_t before = transport->requests().size();
        EXPECT_EQ(command->exec(), 0);
        ASSERT_EQ(transport->requests().size(), before + 1);
        EXPECT_EQ(transport->requests().back().code, 0x9114);
        EXPECT_EQ(transport->requests().back().params, std::vector<uint32_t>{c.sent});
        EXPECT_EQ(command->rollback(), 0);
        EXPECT_EQ(transport->requests().back().params, std::vector<uint32_t>{c.rollbackSent});
    }
    EXPECT_EQ(make<CPtpCommandCanonSetConnectionMode>(qctCanonSetConnectionMode)->description(),
              CString("Set Canon connection mode, m_bConnect = true", -1));
}

TEST_F(CanonCommands, ConnectionModeReportsInTheDirectionItRan)
{
    auto command = make<CPtpCommandCanonSetConnectionMode>(qctCanonSetConnectionMode);
    std::vector<int> executed, rollbacked;
    CSlot a = command->signalCommandExecuted().connect(std::function<void(int)>([&](int r) { executed.push_back(r); }));
    CSlot b = command->signalCommandRollbacked().connect(std::function<void(int)>([&](int r) { rollbacked.push_back(r); }));
    auto answer = std::make_shared<CPtpTransaction>(0x9114, 1);
    answer->m_retCode = PTP_RC_OK;
    command->exec();
    command->transactionComplete(answer);
    EXPECT_TRUE(command->isExecuted());
    answer->m_retCode = 0x2002;
    command->rollback();
    command->transactionComplete(answer);
    EXPECT_FALSE(command->isRollbacked());
    EXPECT_EQ(executed, std::vector<int>{0});
    EXPECT_EQ(rollbacked, std::vector<int>{-1});
}

TEST_F(CanonCommands, ExtendedEventInfoSendsOneAndUndoesWithZero)
{
    auto command = make<CPtpCommandCanonSetExtendedEventInfo>(qctCanonSetExtendedEventInfo);
    command->exec();
    EXPECT_EQ(transport->requests().back().code, 0x9115);
    EXPECT_EQ(transport->requests().back().params, std::vector<uint32_t>{1});
    command->rollback();
    EXPECT_EQ(transport->requests().back().params, std::vector<uint32_t>{0});
    command->setExtendedEventInfo(false);
    command->exec();
    EXPECT_EQ(transport->requests().back().params, std::vector<uint32_t>{0});
}

TEST_F(CanonCommands, PropertyWriteBlock)
{
    canon->setDesc(0xD103, 1, {1, 3, 5});
    auto command = make<CPtpCommandCanonSetProperty>(qctCanonSetProperty);
    command->setPropertyId(0xD103);
    command->setData(ZQVariant(3));
    EXPECT_EQ(runToEnd(), 0);
    ASSERT_EQ(transport->requests().size(), 1u);
    const auto& r = transport->requests()[0];
    EXPECT_EQ(r.code, 0x9110);
    EXPECT_TRUE(r.params.empty());
    EXPECT_EQ(r.outData, (std::vector<uint8_t>{0x0C, 0, 0, 0, 0x03, 0xD1, 0, 0, 0x03, 0, 0, 0}));
}

TEST_F(CanonCommands, ImageQualityBlocks)
{
    struct Case
    {
        uint32_t value;
        std::vector<uint32_t> words;
    };
    const Case cases[] = {
        {0x00000302, {28, 0xD120, 1, 16, 2, 3, 0}},
        {0x01100302, {44, 0xD120, 2, 16, 2, 3, 0, 16, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        auto command = make<CPtpCommandCanonSetProperty>(qctCanonSetProperty);
        PtpLogCapture log;
        const CByteArray block = command->imageQualityData(ZQVariant(c.value));
        ASSERT_EQ(block.getSize(), c.words.size() * 4);
        const auto* p = static_cast<const uint8_t*>(block.getData());
        for (size_t i = 0; i < c.words.size(); ++i) {
            const uint32_t w = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16
                               | uint32_t(p[4 * i + 3]) << 24;
            EXPECT_EQ(w, c.words[i]) << "word " << i;
        }
        EXPECT_TRUE(log.contains({"!!!!! set Image Quality: "}));
    }
    // Only a Canon device makes the block.
    auto other = std::make_shared<CPtp>();
    CPtpCommandCanonSetProperty generic(other);
    EXPECT_TRUE(generic.imageQualityData(ZQVariant(0x302)).isEmpty());
}

TEST_F(CanonCommands, PropertyWriteChecks)
{
    canon->setDesc(0xD103, 1, {1, 3});
    canon->setDesc(0xD104, 1, {1, 3}, false);
    canon->setDesc(0xD1B1, 0, {0, 1}, true);
    canon->setDesc(0xD1B8, 0, {0, 4}, false);
    struct Case
    {
        uint16_t code;
        uint32_t value;
        int result;
        bool sent;
        const char* logPiece;
    };
    const Case cases[] = {
        {0xD103, 7, -1, false, "Trying to set unknown value"},
        {0xD104, 3, -3, false, "Trying to assign value to a read-only property"},
        {0xD107, 1, -1, false, ", desc does not exist"},
        {0xD11C, 4, 0, true, nullptr},   // sent without a descriptor
        {0xD1B1, 2, 0, true, "Known values:"},
        {0xD1B8, 4, 0, true, nullptr},   // read-only but always written
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        PtpLogCapture log;
        auto command = make<CPtpCommandCanonSetProperty>(qctCanonSetProperty);
        command->setPropertyId(c.code);
        command->setData(ZQVariant(c.value));
        const size_t before = transport->requests().size();
        EXPECT_EQ(command->exec(), c.result);
        EXPECT_EQ(transport->requests().size() > before, c.sent);
        if (c.logPiece) {
            EXPECT_TRUE(log.contains({c.logPiece}));
        }
    }
}

TEST_F(CanonCommands, PropertyRollbackWritesTheOldValue)
{
    canon->setDesc(0xD103, 1, {1, 3});
    auto command = make<CPtpCommandCanonSetProperty>(qctCanonSetProperty);
    command->setPropertyId(0xD103);
    command->setData(ZQVariant(3));
    command->exec();
    command->rollback();
    ASSERT_EQ(writes().size(), 2u);
    EXPECT_EQ(writes()[0], std::make_pair(0xD103u, 3u));
    EXPECT_EQ(writes()[1], std::make_pair(0xD103u, 1u));
}

TEST_F(CanonCommands, LiveViewFrameAlwaysEndsWithZero)
{
    for (uint16_t rc : {uint16_t(PTP_RC_OK), uint16_t(0xA102), uint16_t(0x2002)}) {
        Answer a;
        a.retCode = rc;
        if (rc == PTP_RC_OK) {
            a.data = {0xFF, 0xD8, 0xFF, 0xD9};
        }
        transport->queueAnswer(0x9153, a);
        auto command = make<CPtpCommandCanonGetLiveViewImage>(qctCanonGetLiveViewImage);
        std::vector<size_t> frames;
        command->setCallback(CCallback<const CByteArray&>([&](const CByteArray& b) { frames.push_back(b.getSize()); }));
        EXPECT_EQ(runToEnd(), 0);
        EXPECT_EQ(transport->requests().back().params, std::vector<uint32_t>{0x00100000});
        EXPECT_EQ(frames, std::vector<size_t>{rc == PTP_RC_OK ? 4u : 0u});
    }
}

TEST_F(CanonCommands, RealViewfinderAnswerIsHandedOverWhole)
{
    const std::string folder = ptpcaptures::folder();
    if (folder.empty()) {
        GTEST_SKIP() << "../shared/ptp-captures is absent (QR_SHARED_DIR): real EOS viewfinder answer not checked";
    }
    const std::vector<uint8_t> raw = ptpcaptures::readFile(folder + "/canon-eos-viewfinder-data.bin");
    ASSERT_EQ(raw.size(), 468583u);
    // The data phase: the records up to and including the 8-byte terminating record.
    Answer frame;
    frame.data.assign(raw.begin(), raw.begin() + 468362);
    transport->queueAnswer(0x9153, frame);
    auto command = make<CPtpCommandCanonGetLiveViewImage>(qctCanonGetLiveViewImage);
    std::vector<uint8_t> got;
    command->setCallback(CCallback<const CByteArray&>([&](const CByteArray& b) {
        const auto* p = static_cast<const uint8_t*>(b.getData());
        got.assign(p, p + b.getSize());
    }));
    EXPECT_EQ(runToEnd(), 0);
    ASSERT_EQ(got.size(), 468362u);
    EXPECT_EQ(got, frame.data);
    // The first record is the JPEG: length 464126, type 1, from FFD8 to FFD9.
    EXPECT_EQ(got[0] | got[1] << 8 | got[2] << 16 | got[3] << 24, 464126);
    EXPECT_EQ(got[4], 1);
    EXPECT_EQ(got[8], 0xFF);
    EXPECT_EQ(got[9], 0xD8);
    EXPECT_EQ(got[464124], 0xFF);
    EXPECT_EQ(got[464125], 0xD9);
}

TEST_F(CanonCommands, StorageInfoIds)
{
    PtpLogCapture log;
    struct Case
    {
        uint32_t id;
        bool sent;
        bool assertion;
    };
    const Case cases[] = {{0x00010001, true, false}, {0xFFFFFFFF, false, false}, {0xBAADF00D, false, false},
                          {0x0BADF00D, true, true}};
    for (const Case& c : cases) {
        auto command = make<CPtpCommandCanonGetStorageInfo>(qctCanonGetStorageInfo);
        if (c.id != 0x0BADF00D) {
            command->setStorageId(c.id);
        }
        log.clear();
        EXPECT_EQ(runToEnd(), 0);
        EXPECT_EQ(transport->requestCount(0x9102) > 0 && transport->requests().back().code == 0x9102
                      && transport->requests().back().params == std::vector<uint32_t>{c.id},
                  c.sent);
        EXPECT_EQ(log.contains({"m_storageId != 0x0badf00d"}), c.assertion);
        EXPECT_EQ(command->rollback(), 0);
        EXPECT_TRUE(command->isRollbacked());
    }
}

} // namespace
