#include "cptptransaction.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/zqerrors.h"
#include "support/ptpbytes.h"

namespace {
std::vector<uint8_t> bytesOf(const CByteArray& a)
{
    const auto* p = static_cast<const uint8_t*>(a.getData());
    return p ? std::vector<uint8_t>(p, p + a.getSize()) : std::vector<uint8_t>();
}

struct CommandCase
{
    const char* name;
    uint16_t code;
    int numParams;
    uint32_t params[5];
    uint32_t transactionId;
    std::vector<uint8_t> expected;
};

TEST(PtpTransactionContainer, CommandBlockLayout)
{
    const CommandCase cases[] = {
        {"no parameters", 0x1001, 0, {0, 0, 0, 0, 0}, 0,
         PtpBytes().u32(12).u16(1).u16(0x1001).u32(0)},
        {"three parameters", 0x9110, 3, {0x11111111, 0x22222222, 0x33333333, 0, 0}, 7,
         PtpBytes().u32(24).u16(1).u16(0x9110).u32(7).u32(0x11111111).u32(0x22222222).u32(0x33333333)},
        {"parameters beyond the count are not written", 0x1014, 1, {0xD001, 0xAAAA, 0xBBBB, 0xCCCC, 0xDDDD}, 0,
         PtpBytes().u32(16).u16(1).u16(0x1014).u32(0).u32(0xD001)},
        {"five parameters", 0x101B, 5, {1, 2, 3, 4, 5}, 0x01020304,
         PtpBytes().u32(32).u16(1).u16(0x101B).u32(0x01020304).u32(1).u32(2).u32(3).u32(4).u32(5)},
        {"a count above five is cut to five", 0x101B, 9, {1, 2, 3, 4, 5}, 0,
         PtpBytes().u32(32).u16(1).u16(0x101B).u32(0).u32(1).u32(2).u32(3).u32(4).u32(5)},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        CPtpTransaction t(c.code, c.numParams, c.params[0], c.params[1], c.params[2]);
        t.m_params[3] = c.params[3];
        t.m_params[4] = c.params[4];
        EXPECT_EQ(bytesOf(t.makeCommandBuffer(c.transactionId)), c.expected);
    }
}

TEST(PtpTransactionContainer, ConstructorKeepsOnlyThreeParameters)
{
    CPtpTransaction t(0x1008, 2, 5, 6, 7);
    EXPECT_EQ(t.m_code, 0x1008);
    EXPECT_EQ(t.m_numParams, 2);
    EXPECT_EQ(t.m_params[0], 5u);
    EXPECT_EQ(t.m_params[1], 6u);
    EXPECT_EQ(t.m_params[2], 7u);
    EXPECT_EQ(t.m_params[3], 0u);
    EXPECT_EQ(t.m_params[4], 0u);
    EXPECT_EQ(t.m_retCode, 0);
    EXPECT_TRUE(t.m_inData.isEmpty());
    EXPECT_TRUE(t.m_outData.isEmpty());
    EXPECT_EQ(t.m_context, nullptr);
}

TEST(PtpTransactionContainer, DataBlockWrapsOutData)
{
    CPtpTransaction t(0x1016, 1, 0x5001);
    std::vector<uint8_t> payload(100);
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = uint8_t(i * 7);
    }
    t.m_outData = CByteArray(payload.data(), payload.size());
    const std::vector<uint8_t> block = bytesOf(t.makeDataBuffer(3));
    ASSERT_EQ(block.size(), 112u);
    std::vector<uint8_t> header(block.begin(), block.begin() + 12);
    EXPECT_EQ(header, PtpBytes().u32(112).u16(2).u16(0x1016).u32(3).bytes());
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), block.begin() + 12));

    CPtpTransaction empty(0x1016, 0);
    EXPECT_EQ(bytesOf(empty.makeDataBuffer(0)), PtpBytes().u32(12).u16(2).u16(0x1016).u32(0).bytes());
}

TEST(PtpTransactionContainer, ResponseBlock)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        bool accepted;
        uint16_t retCode;
    };
    const Case cases[] = {
        {"OK", PtpBytes().u32(12).u16(3).u16(0x2001).u32(1), true, 0x2001},
        {"busy with parameters", PtpBytes().u32(16).u16(3).u16(0x2019).u32(1).u32(9), true, 0x2019},
        {"data block is not a response", PtpBytes().u32(12).u16(2).u16(0x2001).u32(1), false, 0},
        {"short block", PtpBytes().u32(12).u16(3).u16(0x2001), false, 0},
        {"length beyond the bytes", PtpBytes().u32(64).u16(3).u16(0x2001).u32(1), false, 0},
        {"length below a header", PtpBytes().u32(4).u16(3).u16(0x2001).u32(1), false, 0},
        {"nothing", {}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPtpTransaction t(0x1001, 0);
        EXPECT_EQ(t.readResponseBuffer(c.bytes.data(), c.bytes.size()), c.accepted);
        EXPECT_EQ(t.m_retCode, c.retCode);
    }
}

TEST(PtpTransactionContainer, ResultOfAnswer)
{
    const struct
    {
        uint16_t retCode;
        int result;
    } cases[] = {
        {0x2001, ZQ_OK}, {0x2019, -12}, {0xA200, -12}, {0xFFF0, -16}, {0x0000, -1}, {0x2002, -1}, {0x02FF, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CPtpTransaction::resultFromResponse(c.retCode), c.result) << std::hex << c.retCode;
    }
}

TEST(PtpTransactionContainer, ObjectInfoTravelsWithTheTransaction)
{
    CPtpTransaction t(0x1009, 1, 42);
    ObjectInfo info(pdtCanon, 42);
    info.objectFormat = 0x3801;
    t.setObjectInfo(info);
    EXPECT_EQ(t.objectInfo().handle, 42u);
    EXPECT_EQ(t.objectInfo().objectFormat, 0x3801);
    EXPECT_EQ(t.objectInfo().deviceType, pdtCanon);
}
} // namespace
