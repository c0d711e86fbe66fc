#include "mdns/cservicemdns.h"

#include <gtest/gtest.h>

TEST(CServiceMdns, NeverStartsAndForwardsWhatItIsGiven)
{
    CServiceMdns mdns;
    int discovered = 0;
    CString name;
    CSocketName address;
    CSlot slot = mdns.signal_serviceDiscovered().connect([&](const CString& n, const CSocketName& a) {
        ++discovered;
        name = n;
        address = a;
    });
    int removed = 0;
    CSlot removedSlot = mdns.signal_serviceRemoved().connect([&](const CSocketName&) { ++removed; });
    mdns.start();
    mdns.onUpdate(0.5f);
    EXPECT_FALSE(mdns.started());
    EXPECT_FALSE(mdns.isCanonByAddress(CString()));
    EXPECT_FALSE(mdns.isCanonByAddress(CString("192.168.1.2")));
    EXPECT_EQ(discovered, 0);
    mdns.serviceDiscovered(CString("cam"), CSocketName(CString("10.0.0.1"), 15740));
    EXPECT_EQ(discovered, 1);
    EXPECT_EQ(name, CString("cam"));
    EXPECT_EQ(address, CSocketName(CString("10.0.0.1"), 15740));
    mdns.serviceRemoved(address);
    EXPECT_EQ(removed, 1);
    mdns.stop();
}
