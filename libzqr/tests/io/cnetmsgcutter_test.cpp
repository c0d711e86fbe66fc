#include "io/cnetmsgcutter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

std::vector<unsigned char> frame(uint32_t type, uint32_t seq, const std::string& payload, int64_t length = -1)
{
    std::vector<unsigned char> out(16 + payload.size());
    std::memcpy(out.data(), "ZQPT", 4);
    const uint32_t len = length >= 0 ? static_cast<uint32_t>(length) : static_cast<uint32_t>(out.size());
    for (int i = 0; i < 4; ++i) {
        out[4 + i] = static_cast<unsigned char>(len >> (8 * i));
        out[8 + i] = static_cast<unsigned char>(type >> (8 * i));
        out[12 + i] = static_cast<unsigned char>(seq >> (8 * i));
    }
    std::memcpy(out.data() + 16, payload.data(), payload.size());
    return out;
}

} // namespace

TEST(CNetMsgCutter, CutsMessagesWhateverTheChunking)
{
    std::vector<unsigned char> stream;
    for (uint32_t i = 0; i < 5; ++i) {
        const auto f = frame(i + 1, i, std::string(i * 7, static_cast<char>('a' + i)));
        stream.insert(stream.end(), f.begin(), f.end());
    }
    for (size_t chunk : { size_t(1), size_t(3), size_t(16), size_t(17), stream.size() }) {
        SCOPED_TRACE(chunk);
        CNetMsgCutter cutter;
        std::vector<CNetMsg> got;
        for (size_t pos = 0; pos < stream.size(); pos += chunk) {
            cutter.append(stream.data() + pos, std::min(chunk, stream.size() - pos));
            CNetMsg m;
            while (cutter.next(m) == CNetMsgCutter::Message)
                got.push_back(m);
        }
        ASSERT_EQ(got.size(), 5u);
        for (uint32_t i = 0; i < 5; ++i) {
            NETMSGHDR h = got[i].header();
            EXPECT_EQ(h.type, i + 1);
            EXPECT_EQ(h.sequence, i);
            EXPECT_EQ(got[i].getSize(), 16u + i * 7);
            EXPECT_EQ(got[i].dataLeft(), i * 7) << "reads stay inside the message";
        }
        EXPECT_EQ(cutter.pendingBytes(), 0u);
    }
}

TEST(CNetMsgCutter, ImpossibleLengthsAreMalformed)
{
    const struct
    {
        const char* name;
        uint32_t length;
        uint32_t limit;
        CNetMsgCutter::Result expected;
    } cases[] = {
        { "zero", 0, NETMSG_DEFAULT_MAX_SIZE, CNetMsgCutter::Malformed },
        { "below header", 15, NETMSG_DEFAULT_MAX_SIZE, CNetMsgCutter::Malformed },
        { "negative as signed", 0x80000000u, NETMSG_DEFAULT_MAX_SIZE, CNetMsgCutter::Malformed },
        { "all bits", 0xFFFFFFFFu, NETMSG_DEFAULT_MAX_SIZE, CNetMsgCutter::Malformed },
        { "above limit", 4097, 4096, CNetMsgCutter::Malformed },
        { "at limit", 4096, 4096, CNetMsgCutter::NeedMore },
        { "header only", 16, NETMSG_DEFAULT_MAX_SIZE, CNetMsgCutter::Message },
        { "default limit", NETMSG_DEFAULT_MAX_SIZE, NETMSG_DEFAULT_MAX_SIZE, CNetMsgCutter::NeedMore },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CNetMsgCutter cutter;
        cutter.setMaxMessageSize(c.limit);
        const auto f = frame(1, 0, "", c.length);
        cutter.append(f.data(), f.size());
        CNetMsg m;
        EXPECT_EQ(cutter.next(m), c.expected);
        if (c.expected == CNetMsgCutter::Malformed) {
            EXPECT_TRUE(cutter.isMalformed());
            cutter.append(f.data(), f.size());
            EXPECT_EQ(cutter.pendingBytes(), 0u) << "nothing more is collected";
            EXPECT_EQ(cutter.next(m), CNetMsgCutter::Malformed);
            cutter.reset();
            EXPECT_FALSE(cutter.isMalformed());
        }
    }
}

TEST(CNetMsgCutter, WaitsForTheRestOfAMessage)
{
    CNetMsgCutter cutter;
    const auto f = frame(4, 1, "payload");
    cutter.append(f.data(), 10);
    CNetMsg m;
    EXPECT_EQ(cutter.next(m), CNetMsgCutter::NeedMore);
    cutter.append(f.data() + 10, f.size() - 11);
    EXPECT_EQ(cutter.next(m), CNetMsgCutter::NeedMore);
    EXPECT_EQ(cutter.pendingBytes(), f.size() - 1);
    cutter.append(f.data() + f.size() - 1, 1);
    ASSERT_EQ(cutter.next(m), CNetMsgCutter::Message);
    EXPECT_EQ(m.getSize(), f.size());
    cutter.setMaxMessageSize(3);
    EXPECT_EQ(cutter.maxMessageSize(), 16u);
}

TEST(CNetMsgCutter, ReceivesInPlaceAskingForTheRestOfTheMessage)
{
    CNetMsgCutter cutter;
    const auto f = frame(5, 2, std::string(100000, 'r'));
    // Nothing known yet: the least; a header promising more: its rest, within the bounds.
    EXPECT_EQ(cutter.wantedBytes(4096, 65536), 4096u);
    size_t pos = 0;
    for (size_t part : { size_t(20), size_t(70000), f.size() - 70020 }) {
        const size_t want = cutter.wantedBytes(4096, 65536);
        if (pos == 20) {
            EXPECT_EQ(want, 65536u);
        } else if (pos == 70020) {
            EXPECT_EQ(want, f.size() - 70020);
        }
        unsigned char* space = cutter.appendSpace(std::max(want, part));
        ASSERT_NE(space, nullptr);
        std::memcpy(space, f.data() + pos, part);
        cutter.commit(part);
        pos += part;
    }
    CNetMsg m;
    ASSERT_EQ(cutter.next(m), CNetMsgCutter::Message);
    EXPECT_EQ(m.getSize(), f.size());
    EXPECT_EQ(cutter.pendingBytes(), 0u);

    // A length beyond the limit is never asked for, and a malformed stream takes nothing.
    cutter.setMaxMessageSize(4096);
    const auto big = frame(5, 3, "", 1u << 30);
    cutter.append(big.data(), big.size());
    EXPECT_EQ(cutter.wantedBytes(512, 65536), 512u);
    ASSERT_EQ(cutter.next(m), CNetMsgCutter::Malformed);
    EXPECT_EQ(cutter.appendSpace(16), nullptr);
}
