// A hand-made peer speaks to a serving instance over a plain socket: it gets nothing but
// the test connect and the password exchange until its password is accepted, malformed
// streams close its connection, and the server goes on serving an honest connection.
#include "core/zqerrors.h"
#include "io/cnetmsg.h"
#include "server/cclient.h"
#include "socket/csocket.h"
#include "socket/csocketname.h"
#include "support/nettree.h"
#include "support/rawpeer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace qrtest;

namespace {

struct RawPeerFixture : ::testing::Test
{
    Instance a { CString("pw") };
    Instance b { CString("") };

    void expectHonestClientServed() { EXPECT_TRUE(honestClientServed(a, b, CString("pw"))); }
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
    // After the login an unknown type is skipped by its length; the stream goes on
    // behind it.
    peer.send(join({ message(1), message(3, {}, "pw"), message(77, { 1, 2, 3 }), message(5), message(7, { 0 }),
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
