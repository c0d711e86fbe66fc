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

TEST(CNetMsgCutter, LargeAndSmallMessagesArriveWholeHoweverTheyAreReceived)
{
    // Small messages and large ones (received into storage of their own) in one stream;
    // sizes around the point where a message gets its own storage.
    const std::vector<size_t> payloads = { 100, 16 * 1024 - 17, 16 * 1024 - 16, 20000, 3, 1 << 20, 0, 70000, 5 };
    std::vector<std::vector<unsigned char>> frames;
    std::vector<unsigned char> stream;
    for (size_t i = 0; i < payloads.size(); ++i) {
        std::string payload(payloads[i], '\0');
        for (size_t k = 0; k < payload.size(); ++k)
            payload[k] = static_cast<char>((k * 131 + i * 7 + (k >> 10)) & 0xFF);
        frames.push_back(frame(static_cast<uint32_t>(i + 1), static_cast<uint32_t>(i), payload));
        stream.insert(stream.end(), frames.back().begin(), frames.back().end());
    }
    struct Case
    {
        const char* name;
        bool inPlace;
        size_t least; // appended chunk, or the least a receive asks for
        size_t most;  // 0: the receive ignores wantedBytes and asks for `least`
    };
    const Case cases[] = {
        { "appended byte by byte", false, 1, 0 },
        { "appended in 4 KiB", false, 4096, 0 },
        { "appended whole", false, stream.size(), 0 },
        { "in place, tiny receives", true, 1, 7 },
        { "in place, as a connection asks", true, 64 * 1024, 1024 * 1024 },
        { "in place, rest up to 4 KiB", true, 512, 4096 },
        { "in place, fixed 64 KiB receives", true, 64 * 1024, 0 },
        { "in place, fixed 3-byte receives", true, 3, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNetMsgCutter cutter;
        std::vector<CNetMsg> got;
        for (size_t pos = 0; pos < stream.size();) {
            size_t n = std::min(c.least, stream.size() - pos);
            if (c.inPlace) {
                const size_t want = c.most ? cutter.wantedBytes(c.least, c.most) : c.least;
                n = std::min(want, stream.size() - pos);
                unsigned char* space = cutter.appendSpace(want);
                ASSERT_NE(space, nullptr);
                std::memcpy(space, stream.data() + pos, n);
                cutter.commit(n);
            } else {
                cutter.append(stream.data() + pos, n);
            }
            pos += n;
            CNetMsg m;
            CNetMsgCutter::Result r;
            while ((r = cutter.next(m)) == CNetMsgCutter::Message)
                got.push_back(m);
            ASSERT_EQ(r, CNetMsgCutter::NeedMore);
        }
        ASSERT_EQ(got.size(), frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(got[i].getSize(), frames[i].size());
            EXPECT_EQ(std::memcmp(got[i].getData(), frames[i].data(), frames[i].size()), 0);
            EXPECT_EQ(got[i].header().type, i + 1);
            EXPECT_EQ(got[i].dataLeft(), payloads[i]) << "reads stay inside the message";
        }
        EXPECT_EQ(cutter.pendingBytes(), 0u);
    }
}

TEST(CNetMsgCutter, LargeMessageIsHandedOnInTheStorageItWasReceivedInto)
{
    CNetMsgCutter cutter;
    const auto f = frame(9, 1, std::string(300000, 'L'));
    unsigned char* first = cutter.appendSpace(64 * 1024);
    ASSERT_NE(first, nullptr);
    std::memcpy(first, f.data(), 64 * 1024);
    cutter.commit(64 * 1024);
    CNetMsg m;
    ASSERT_EQ(cutter.next(m), CNetMsgCutter::NeedMore);
    EXPECT_EQ(cutter.pendingBytes(), 64u * 1024u);
    // The rest is asked for exactly, so the receive cannot run into the next message.
    const size_t rest = f.size() - 64 * 1024;
    ASSERT_EQ(cutter.wantedBytes(64 * 1024, 1024 * 1024), rest);
    unsigned char* space = cutter.appendSpace(rest);
    ASSERT_NE(space, nullptr);
    std::memcpy(space, f.data() + 64 * 1024, rest);
    cutter.commit(rest);
    ASSERT_EQ(cutter.next(m), CNetMsgCutter::Message);
    ASSERT_EQ(m.getSize(), f.size());
    EXPECT_EQ(static_cast<const unsigned char*>(m.getData()) + 64 * 1024, space) << "the bytes were not copied";
    EXPECT_EQ(std::memcmp(m.getData(), f.data(), f.size()), 0);

    // A reset in the middle of a large message forgets it.
    cutter.append(f.data(), 1000);
    ASSERT_EQ(cutter.next(m), CNetMsgCutter::NeedMore);
    cutter.reset();
    EXPECT_EQ(cutter.pendingBytes(), 0u);
    const auto small = frame(2, 0, "after");
    cutter.append(small.data(), small.size());
    ASSERT_EQ(cutter.next(m), CNetMsgCutter::Message);
    EXPECT_EQ(m.getSize(), small.size());
}
