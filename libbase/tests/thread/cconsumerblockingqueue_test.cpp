#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "thread/cconsumerblockingqueue.h"
#include "thread/cevent.h"

TEST(CConsumerBlockingQueue, FirstInFirstOut)
{
    CConsumerBlockingQueue<int> queue;
    for (int i = 1; i <= 3; ++i)
        queue.push(i);
    int out = 0;
    for (int i = 1; i <= 3; ++i) {
        queue.pop(out);
        EXPECT_EQ(out, i);
    }
    EXPECT_EQ(queue.size(), 0u);
}

TEST(CConsumerBlockingQueue, PopWokenWithNothingLeavesTheOutputUntouched)
{
    CConsumerBlockingQueue<int> queue;
    int out = 42;
    CEvent done(true, false);
    std::thread consumer([&] {
        queue.pop(out);
        done.set();
    });
    // The consumer may not be waiting yet: wake until it has returned.
    bool returned = false;
    for (int i = 0; i < 10000 && !returned; ++i) {
        queue.wakeAll();
        returned = done.wait(1);
    }
    consumer.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(out, 42);
}

TEST(CConsumerBlockingQueue, InterruptiblePopEndsOnTheFlag)
{
    CConsumerBlockingQueue<int> queue;
    std::atomic<bool> interrupt{false};
    std::atomic<bool> gotItem{true};
    std::thread consumer([&] {
        int out = 0;
        gotItem = queue.pop(out, interrupt);
    });
    interrupt = true;
    queue.wakeAll();
    consumer.join();
    EXPECT_FALSE(gotItem.load());
}

TEST(CConsumerBlockingQueue, PushWaitsWhileTheQueueIsOverItsMaximum)
{
    CConsumerBlockingQueue<int> queue(1);
    queue.push(1);
    queue.push(2);   // one over the maximum is still accepted
    CEvent pushed(true, false);
    std::thread producer([&] {
        queue.push(3);
        pushed.set();
    });
    EXPECT_FALSE(pushed.wait(50));
    int out = 0;
    queue.pop(out);
    EXPECT_TRUE(pushed.wait(10000));
    producer.join();
    EXPECT_EQ(queue.size(), 2u);
}
