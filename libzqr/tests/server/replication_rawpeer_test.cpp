// A hand-made peer speaks to a serving instance over a plain socket: it gets nothing but
// the test connect and the password exchange until its password is accepted, malformed
// streams close its connection, and the server goes on serving an honest connection.
#include "core/zqerrors.h"
#include "io/cnetmsg.h"
#include "server/cclient.h"
#include "socket/csocket.h"
#include "socket/csocketname.h"
#include "support/nettree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace qrtest;

namespace {

CByteArray message(uint32_t type, const std::vector<uint32_t>& numbers = {}, const char* text = nullptr)
{
    CNetMsg msg;
    msg.createHeader(type);
    for (uint32_t n : numbers)
        msg.writeUInt32(n);
    if (text)
        msg << CString(text);
    // Completed as a sender would: magic and length (the sequence stays 0).
    NETMSGHDR h = msg.header();
    std::memcpy(h.magic, "ZQPT", 4);
    h.length = static_cast<uint32_t>(msg.getSize());
    msg.setHeader(h, false);
    return msg.data();
}

CByteArray rawHeader(uint32_t length, uint32_t type)
{
    unsigned char bytes[16] = { 'Z', 'Q', 'P', 'T' };
    const uint32_t fields[3] = { length, type, 0 };
    for (int f = 0; f < 3; ++f)
        for (int i = 0; i < 4; ++i)
            bytes[4 + f * 4 + i] = static_cast<unsigned char>(fields[f] >> (8 * i));
    return CByteArray(bytes, sizeof(bytes));
}

CByteArray join(const std::vector<CByteArray>& parts)
{
    std::string all;
    for (const CByteArray& p : parts)
        all.append(static_cast<const char*>(p.getData()), p.getSize());
    return CByteArray(all.data(), all.size());
}

// A plain TCP peer that sends bytes and cuts what comes back into messages.
class RawPeer
{
public:
    explicit RawPeer(unsigned short port)
    {
        m_socket.createTcp();
        m_connected = m_socket.connect(CSocketName(CString("127.0.0.1"), port), -1) == ZQ_OK;
        m_socket.setRecvTimeout(5000);
    }

    bool connected() const { return m_connected; }
    void send(const CByteArray& bytes) { m_socket.send(bytes.getData(), bytes.getSize()); }
    void close() { m_socket.disconnectAbortive(); }

    // Reads until the server closes (true) or nothing came for five seconds (false).
    bool readUntilClosed(std::vector<CNetMsg>& out)
    {
        std::string pending;
        char chunk[4096];
        for (;;) {
            const int r = m_socket.recv(chunk, sizeof(chunk));
            if (r == 0)
                break;
            if (r < 0)
                return m_socket.lastError() != ZQ_ERR_WOULD_BLOCK && m_socket.lastError() != ZQ_ERR_TIMEOUT;
            pending.append(chunk, static_cast<size_t>(r));
            while (pending.size() >= 16) {
                uint32_t length = 0;
                std::memcpy(&length, pending.data() + 4, 4);
                if (length < 16 || pending.size() < length)
                    break;
                out.emplace_back(CByteArray(pending.data(), length));
                pending.erase(0, length);
            }
        }
        return true;
    }

    // Reads exactly `count` messages (false on a close or a time-out before).
    bool readMessages(size_t count, std::vector<CNetMsg>& out)
    {
        std::string pending;
        char chunk[4096];
        while (out.size() < count) {
            const int r = m_socket.recv(chunk, sizeof(chunk));
            if (r <= 0)
                return false;
            pending.append(chunk, static_cast<size_t>(r));
            while (pending.size() >= 16) {
                uint32_t length = 0;
                std::memcpy(&length, pending.data() + 4, 4);
                if (length < 16 || pending.size() < length)
                    break;
                out.emplace_back(CByteArray(pending.data(), length));
                pending.erase(0, length);
            }
        }
        return true;
    }

private:
    CSocket m_socket;
    bool m_connected = false;
};

std::vector<uint32_t> typesOf(std::vector<CNetMsg>& msgs)
{
    std::vector<uint32_t> types;
    for (CNetMsg& m : msgs)
        types.push_back(m.header().type);
    return types;
}

size_t virtualClients(CServer& server)
{
    size_t n = 0;
    for (size_t i = 0; i < server.numClients(); ++i)
        n += server.clientByOrd(static_cast<int>(i)).isVirtualClient() ? 1 : 0;
    return n;
}

struct RawPeerFixture : ::testing::Test
{
    Instance a { CString("pw") };
    Instance b { CString("") };

    // The honest connection still gets the whole tree.
    void expectHonestClientServed()
    {
        Mirror m(b, CString("pw"));
        ASSERT_EQ(m.connectTo(a), ZQ_OK);
        EXPECT_TRUE(b.waiter.waitFor([&] {
            const auto child = objectAt(m.root, { 0, 0 });
            return m.root->numNetObjects() == 2 && child && child->value() == 33;
        }));
    }
};

} // namespace

TEST_F(RawPeerFixture, UnauthorisedOrMalformedTrafficIsRefusedAndClosed)
{
    struct Case
    {
        const char* name;
        CByteArray bytes;
        std::vector<uint32_t> answers; // types the server sends before it closes
    };
    const Case cases[] = {
        { "enumeration before the password", join({ message(1), message(5) }), { 2 } },
        { "enumeration alone", message(5), {} },
        { "link before the password", message(7, { 0 }), {} },
        { "object message before the password", message(9, { 0, 1 }), {} },
        { "wrong password, then enumeration", join({ message(3, {}, "PW"), message(5) }), { 4 } },
        { "password of huge promised length", join({ rawHeader(24, 3), CByteArray("\xff\xff\xff\xff" "abcd", 8) }), { 4 } },
        { "length below the header", rawHeader(8, 1), {} },
        { "negative length", rawHeader(0x80000000u, 1), {} },
        { "huge length", rawHeader(0xFFFFFFF0u, 5), {} },
        { "large message before the password", join({ rawHeader(100000, 3), CByteArray(std::string(4000, 'x').data(), 4000) }), {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawPeer peer(a.port);
        ASSERT_TRUE(peer.connected());
        peer.send(c.bytes);
        std::vector<CNetMsg> got;
        ASSERT_TRUE(peer.readUntilClosed(got)) << "the server did not close the connection";
        EXPECT_EQ(typesOf(got), c.answers);
        for (CNetMsg& m : got) {
            if (m.header().type == 4) {
                unsigned char flag = 0xAA;
                m.read(&flag, 1);
                EXPECT_EQ(flag, 0);
            }
        }
    }
    EXPECT_TRUE(a.waiter.waitFor([&] { return virtualClients(a.server) == 0; }));
    EXPECT_EQ(a.root->numClients(), 0u);
    expectHonestClientServed();
}

TEST_F(RawPeerFixture, PeerClosingMidMessageIsDropped)
{
    const CByteArray link = message(7, { 0 });
    for (size_t cut : { size_t(3), size_t(16), link.getSize() - 1 }) {
        SCOPED_TRACE(cut);
        RawPeer peer(a.port);
        ASSERT_TRUE(peer.connected());
        peer.send(join({ message(1), message(3, {}, "pw"), CByteArray(link.getData(), cut) }));
        std::vector<CNetMsg> answers;
        ASSERT_TRUE(peer.readMessages(2, answers));
        peer.close();
        EXPECT_TRUE(a.waiter.waitFor([&] { return virtualClients(a.server) == 0; }));
    }
    EXPECT_EQ(a.root->numClients(), 0u);
    expectHonestClientServed();
}

TEST_F(RawPeerFixture, AuthorisedPeerSeesTheWireFormat)
{
    RawPeer peer(a.port);
    ASSERT_TRUE(peer.connected());
    // An unknown type is skipped by its length; the stream goes on behind it.
    peer.send(join({ message(77, { 1, 2, 3 }), message(1), message(3, {}, "pw"), message(5), message(7, { 0 }),
                     message(7, { 0 }), message(7, { 42 }) }));
    std::vector<CNetMsg> got;
    // Name, accepted, one base object, linked, then the root's state and its two infos.
    ASSERT_TRUE(peer.readMessages(7, got));
    EXPECT_EQ(typesOf(got), (std::vector<uint32_t> { 2, 4, 6, 8, 9, 9, 9 }));
    for (size_t i = 0; i < got.size(); ++i) {
        const NETMSGHDR h = got[i].header();
        EXPECT_EQ(std::string(h.magic, 4), "ZQPT");
        EXPECT_EQ(h.length, got[i].getSize());
        EXPECT_EQ(h.sequence, i);
    }
    CString name;
    got[0] >> name;
    EXPECT_EQ(name.toStdString(), "Test instance");
    unsigned char flag = 0;
    got[1].read(&flag, 1);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(got[2].readUInt32(), 0u);
    CString netName, netType;
    got[2] >> netName >> netType;
    EXPECT_EQ(netName.toStdString(), "cameras");
    EXPECT_EQ(netType.toStdString(), "TestTree");
    EXPECT_EQ(got[3].readUInt32(), 0u);
    // Base object 0: state (sub-type 0), then an info (2) per top-level object.
    EXPECT_EQ(got[4].readUInt32(), 0u);
    EXPECT_EQ(got[4].readUInt32(), 0u);
    EXPECT_EQ(got[5].readUInt32(), 0u);
    EXPECT_EQ(got[5].readUInt32(), 2u);
    EXPECT_EQ(got[5].readUInt32(), objectAt(a.root, { 0 })->netId());
    EXPECT_EQ(got[5].readUInt32(), TestObject::kType);
    // The repeated link and the unknown base object got no answer.
    peer.send(message(1));
    std::vector<CNetMsg> more;
    ASSERT_TRUE(peer.readMessages(1, more));
    EXPECT_EQ(typesOf(more), std::vector<uint32_t> { 2 });
    EXPECT_EQ(a.root->numClients(), 1u);
}
