// Waking a tick driver from other threads: one post until the driver's next tick begins,
// however many threads wake it meanwhile; none once the driver has let go.
#include "core/ctickwake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(CTickWake, PostsOnceUntilTheNextTickAndNeverAfterTheDriverWent)
{
    std::atomic<int> posts{0};
    auto wake = std::make_shared<CTickWake>([&] { ++posts; });
    // Many threads at once before the tick: one post.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([wake] {
            for (int i = 0; i < 50; ++i)
                wake->wake();
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(posts.load(), 1);
    EXPECT_EQ(wake->postsMade(), 1u);
    // The tick began: the next wake posts again, once.
    wake->tickBegins();
    wake->wake();
    wake->wake();
    EXPECT_EQ(posts.load(), 2);
    // The driver went: a thread that still holds the wake posts nothing.
    wake->tickBegins();
    wake->release();
    std::thread([wake] { wake->wake(); }).join();
    EXPECT_EQ(posts.load(), 2);
}
