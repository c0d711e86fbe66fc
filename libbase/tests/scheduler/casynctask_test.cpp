#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "scheduler/casynctask.h"
#include "support/logcapture.h"
#include "thread/cevent.h"

namespace {
constexpr int kWaitMs = 10000;

// Fulfils its promise when the thread it was armed on ends, after all that thread ran.
struct ThreadEndSignal {
    std::shared_ptr<std::promise<void>> ended;
    ~ThreadEndSignal()
    {
        if (ended)
            ended->set_value();
    }
};
thread_local ThreadEndSignal t_threadEnd;

struct Receiver : CCallableObject<enable_shared_from_this_nothrow<Receiver>> {
    std::atomic<int> calls{0};
    void hit() { ++calls; }
};
} // namespace

TEST(CAsyncTaskScheduler, InvokesOnceAfterTheDelayOnAnotherThread)
{
    // Shared with the task, which may still be finishing when the test ends.
    struct State {
        CEvent called{false, false};
        std::atomic<int> calls{0};
        std::thread::id where;
    };
    auto state = std::make_shared<State>();
    const auto start = std::chrono::steady_clock::now();
    CAsyncTaskScheduler::schedule(CCallback<>([state] {
        state->where = std::this_thread::get_id();
        ++state->calls;
        state->called.set();
    }),
                                  130);
    ASSERT_TRUE(state->called.wait(kWaitMs));
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(elapsed, 128);
    EXPECT_NE(state->where, std::this_thread::get_id());
    EXPECT_FALSE(state->called.wait(0));
    EXPECT_EQ(state->calls.load(), 1);
}

TEST(CAsyncTask, CallbackOfADestroyedObjectIsNotCalled)
{
    auto receiver = std::make_shared<Receiver>();
    std::atomic<int> calls{0};
    CCallback<> callback(receiver.get(), [&] { ++calls; });
    CCallback<> method(receiver.get(), &Receiver::hit);
    receiver.reset();
    {
        CAsyncTask<void> task(callback, 20, false);
        CAsyncTask<void> methodTask(method, 0, false);
    }   // joined: both callbacks have had their turn
    EXPECT_EQ(calls.load(), 0);
}

TEST(CAsyncTask, ZeroDelayRunsAtOnceAndTheDestructorWaits)
{
    CEvent entered(true, false), release(true, false);
    std::atomic<bool> done{false};
    std::thread::id where;
    {
        CAsyncTask<void> task(CCallback<>([&] {
                                  where = std::this_thread::get_id();
                                  entered.set();
                                  release.wait(kWaitMs);
                                  done = true;
                              }),
                              0, false);
        ASSERT_TRUE(entered.wait(kWaitMs));
        EXPECT_FALSE(task.isFinished());
        release.set();
    }
    EXPECT_TRUE(done.load());
    EXPECT_NE(where, std::this_thread::get_id());
}

TEST(CAsyncTask, ExceptionInTheCallbackIsReported)
{
    LogCapture log;
    {
        CAsyncTask<void> task(CCallback<>(std::function<void()>()), 0, false);
    }
    EXPECT_TRUE(log.contains("Assertion failed: std::exception caught: bad_function_call"));
}

TEST(CAsyncTask, CallbackMayDeleteItsOwnTask)
{
    // Whatever the task's thread does after the callback happens before the thread ends;
    // AddressSanitizer sees any write to the deleted task.
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> threadEnded = ended->get_future();
    auto deleted = std::make_shared<CEvent>(true, false);
    auto stored = std::make_shared<CEvent>(true, false);
    auto task = std::make_shared<CAsyncTask<void>*>(nullptr);
    *task = new CAsyncTask<void>(CCallback<>([=] {
                                     t_threadEnd.ended = ended;
                                     if (!stored->wait(kWaitMs))
                                         return;
                                     delete *task;
                                     deleted->set();
                                 }),
                                 0, false);
    stored->set();
    ASSERT_TRUE(deleted->wait(kWaitMs));
    ASSERT_EQ(threadEnded.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
}
