#include "server/cclient.h"

#include "core/zqerrors.h"
#include "io/cnetmsg.h"
#include "server/cbasenetobject.h"
#include "server/cserver.h"
#include "socket/csocket.h"
#include "socket/csocketname.h"
#include "support/loopback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

CByteArray wire(uint32_t type, const std::vector<uint32_t>& numbers, const char* text = nullptr,
                const char* byte = nullptr)
{
    CNetMsg msg;
    msg.createHeader(type);
    for (uint32_t n : numbers)
        msg.writeUInt32(n);
    if (text)
        msg << CString(text);
    if (byte)
        msg.write(byte, 1);
    NETMSGHDR h = msg.header();
    std::memcpy(h.magic, "ZQPT", 4);
    h.length = static_cast<uint32_t>(msg.getSize());
    msg.setHeader(h, false);
    return msg.data();
}

// Reads one whole message from a blocking socket.
bool readMessage(CSocket& s, CNetMsg& out)
{
    std::string bytes(16, '\0');
    size_t got = 0;
    while (got < 16) {
        const int r = s.recv(bytes.data() + got, 16 - got);
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    uint32_t length = 0;
    std::memcpy(&length, bytes.data() + 4, 4);
    bytes.resize(length);
    while (got < length) {
        const int r = s.recv(bytes.data() + got, length - got);
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    out = CNetMsg(CByteArray(bytes.data(), bytes.size()));
    return true;
}

struct Events
{
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> seen;
    void add(std::string e)
    {
        {
            std::lock_guard lock(mutex);
            seen.push_back(std::move(e));
        }
        cv.notify_all();
    }
    bool waitFor(size_t n)
    {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= n; });
    }
};

} // namespace

TEST(CClient, ConnectingEndSpeaksFirstAndCutsSplitAndJoinedMessages)
{
    CServer local;
    ASSERT_EQ(local.start(true), ZQ_OK);
    const std::shared_ptr<CSocket> listener = qrtest::makeListener();
    ASSERT_TRUE(listener);
    const CSocketName address(CString("127.0.0.1"), qrtest::localPort(*listener));

    CClient client = local.createClient();
    client.setPassword(CString("pass"));
    Events events;
    CSlotHolder slots;
    slots += client.signal_finishConnecting().connect([&] { events.add("finished"); });
    slots += client.signal_addedBaseNetObjectInfo().connect(
        [&](unsigned int, unsigned int id) { events.add("info " + std::to_string(id)); });

    ASSERT_EQ(client.connect(address), ZQ_OK);
    EXPECT_EQ(client.connect(address), ZQ_ERR_PRECONDITION); // the socket is open
    CSocketName peer;
    const std::shared_ptr<CSocket> far = listener->accept(peer);
    ASSERT_TRUE(far);
    far->setRecvTimeout(10000);

    CNetMsg first;
    ASSERT_TRUE(readMessage(*far, first));
    NETMSGHDR h = first.header();
    EXPECT_EQ(h.type, 1u);
    EXPECT_EQ(h.sequence, 0u);
    EXPECT_EQ(h.length, 16u);

    // Name and acceptance in one piece, with the start of an info behind them.
    const CByteArray info = wire(6, { 4 }, "cams");
    std::string joined;
    for (const CByteArray& part : { wire(2, {}, "far server"), wire(4, {}, nullptr, "\x01") })
        joined.append(static_cast<const char*>(part.getData()), part.getSize());
    joined.append(static_cast<const char*>(info.getData()), 10);
    far->send(joined.data(), joined.size());

    CNetMsg password, enumerate;
    ASSERT_TRUE(readMessage(*far, password));
    EXPECT_EQ(password.header().type, 3u);
    EXPECT_EQ(password.header().sequence, 1u);
    CString sent;
    password >> sent;
    EXPECT_EQ(sent.toStdString(), "pass");
    ASSERT_TRUE(readMessage(*far, enumerate));
    EXPECT_EQ(enumerate.header().type, 5u);
    ASSERT_TRUE(events.waitFor(1));
    EXPECT_EQ(client.serverName().toStdString(), "far server");

    // The rest of the info, the same info again and one without an id: one signal.
    std::string rest(static_cast<const char*>(info.getData()) + 10, info.getSize() - 10);
    for (const CByteArray& part : { info, wire(6, { 0xFFFFFFFFu }, "none"), wire(6, { 5 }, "next") })
        rest.append(static_cast<const char*>(part.getData()), part.getSize());
    far->send(rest.data(), rest.size());
    ASSERT_TRUE(events.waitFor(3));
    EXPECT_EQ(events.seen, (std::vector<std::string> { "finished", "info 4", "info 5" }));
    EXPECT_EQ(client.numBaseObjectInfo(), 2u);
    EXPECT_EQ(client.baseNetObjectInfoById(4).netName.toStdString(), "cams");

    EXPECT_EQ(client.disconnect(), ZQ_OK);
    EXPECT_EQ(client.disconnect(), ZQ_ERR_STATE);
    EXPECT_FALSE(client.connected());
    local.stop();
}

TEST(CClient, ServingEndNeverConnectsOrLinks)
{
    CServer local;
    CClient serving = local.createClient();
    serving.setVirtual(true);
    EXPECT_EQ(serving.connect(CSocketName(CString("127.0.0.1"), qrtest::unusedPort())), ZQ_ERR_STATE);
    auto root = std::make_shared<CBaseNetObject>();
    serving.linkToBaseNetObject(0, root);
    EXPECT_EQ(root->netId(), 0xFFFFFFFFu);

    CClient empty(nullptr);
    EXPECT_EQ(empty.id(), 0xFFFFFFFFu);
    EXPECT_EQ(empty.disconnect(), ZQ_ERR_STATE);
    EXPECT_FALSE(empty.connected());
}

TEST(CClient, FailedConnectIsReportedAndLeavesTheSocketClosed)
{
    CServer local;
    CClient client = local.createClient();
    EXPECT_EQ(client.connect(CSocketName(CString("127.0.0.1"), qrtest::unusedPort())), ZQ_ERR_FAILED);
    EXPECT_FALSE(client.connected());
    EXPECT_FALSE(client.socket()->isOpen());
}
