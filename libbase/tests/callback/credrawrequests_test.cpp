// Redraw requests shared by two owners that hear one source: a request the source counted
// is drawn by whichever owner paints first, and a ledger taken on keeps a request that the
// owner's old one still held undrawn.
#include <gtest/gtest.h>

#include "callback/credrawrequests.h"

#include <memory>

TEST(RedrawRequests, ARequestTheSourceCountedIsCoveredByEitherOwnersPaint)
{
    auto ledger = std::make_shared<CRedrawRequests::Ledger>();
    CRedrawRequests host, controller;
    host.share(ledger);
    controller.share(ledger);
    // The source counts, the controller hears it and paints before the host hears it.
    ledger->count();
    ASSERT_TRUE(controller.queueCheck());
    ASSERT_TRUE(controller.takeCheck());
    controller.paintBegins();
    ASSERT_TRUE(host.queueCheck());
    EXPECT_FALSE(host.takeCheck()) << "the host would draw the painted request again";
    // A request after the paint is outstanding for both.
    ledger->count();
    EXPECT_TRUE(host.outstanding());
    EXPECT_TRUE(controller.outstanding());
}

TEST(RedrawRequests, ALedgerTakenOnKeepsARequestNotDrawnYet)
{
    const struct
    {
        const char* name;
        bool drawnBefore;
        bool outstandingAfter;
    } cases[] = {{"undrawn request", false, true}, {"drawn request", true, false}};
    for (const auto& c : cases) {
        CRedrawRequests owner;
        owner.ask();
        if (c.drawnBefore)
            owner.paintBegins();
        owner.share(std::make_shared<CRedrawRequests::Ledger>());
        EXPECT_EQ(owner.outstanding(), c.outstandingAfter) << c.name;
        owner.share(nullptr);
        EXPECT_EQ(owner.outstanding(), c.outstandingAfter) << c.name << ", back to a ledger of its own";
    }
}
