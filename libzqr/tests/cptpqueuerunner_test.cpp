// Runner scenarios: success, retry then success, failure with reverse rollback, cancel,
// and the retry limits, over scripted commands that record what the runner asked of them.

#include "cptpqueuerunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "command/cptpcommand_common.h"
#include "core/zqerrors.h"
#include "support/ptplogcapture.h"

namespace {
// One scripted attempt: what exec()/rollback() returns and, when it returns 0, the result
// it then reports through its signal (synchronously or on a later update).
struct Attempt
{
    int returned = 0;
    int reported = 0;
    bool deferred = false; // report on the next onUpdate instead of inside exec()
    int retryAfterMs = 0;  // ask for a delayed retry instead of reporting
};

class ScriptedCommand : public CPtpQueueCommand
{
public:
    ScriptedCommand(std::string name, std::vector<std::string>* journal)
        : CPtpQueueCommand(std::shared_ptr<CPtp>()), m_name(std::move(name)), m_journal(journal)
    {
    }

    std::deque<Attempt> execScript;
    std::deque<Attempt> rollbackScript;

    int exec() override { return run("exec", execScript, false); }
    int rollback() override { return run("rollback", rollbackScript, true); }
    CString description() const override { return CString(m_name); }
    void onUpdate(float ms) override
    {
        CPtpQueueCommand::onUpdate(ms);
        if (m_pendingReport) {
            m_pendingReport = false;
            report(m_pendingResult, m_pendingRollback);
        }
    }

private:
    int run(const char* what, std::deque<Attempt>& script, bool isRollback)
    {
        m_journal->push_back(std::string(what) + " " + m_name);
        Attempt a;
        if (!script.empty()) {
            a = script.front();
            script.pop_front();
        }
        if (a.returned != 0) {
            return a.returned;
        }
        if (a.retryAfterMs > 0) {
            setPauseBefoNextTry(a.retryAfterMs);
            return 0;
        }
        if (a.deferred) {
            m_pendingReport = true;
            m_pendingResult = a.reported;
            m_pendingRollback = isRollback;
        } else {
            report(a.reported, isRollback);
        }
        return 0;
    }

    void report(int result, bool isRollback)
    {
        if (isRollback) {
            finishRollback(result);
        } else {
            finishExecution(result);
        }
    }

    std::string m_name;
    std::vector<std::string>* m_journal;
    bool m_pendingReport = false;
    int m_pendingResult = 0;
    bool m_pendingRollback = false;
};

class RunnerFixture : public ::testing::Test
{
protected:
    std::shared_ptr<ScriptedCommand> add(const std::string& name)
    {
        auto c = std::make_shared<ScriptedCommand>(name, &journal);
        EXPECT_EQ(runner->addCommand(c), ZQ_OK);
        return c;
    }

    // Ticks until the runner reports, at most `limit` updates; returns the reported result.
    bool runToFinish(int limit = 200)
    {
        for (int i = 0; i < limit && results.empty(); ++i) {
            runner->onUpdate(10);
        }
        return !results.empty();
    }

    void SetUp() override
    {
        runner = std::make_shared<CPtpQueueRunner>();
        slot = runner->signalFinished().connect(std::function<void(int)>([this](int r) { results.push_back(r); }));
        runner->addFinishedCallback(CCallback<int>(std::function<void(int)>([this](int r) { callbackResults.push_back(r); })));
    }

    std::vector<std::string> journal;
    std::shared_ptr<CPtpQueueRunner> runner;
    std::vector<int> results;
    std::vector<int> callbackResults;
    CSlot slot;
};

TEST_F(RunnerFixture, RunsEveryCommandInOrderThenReportsSuccess)
{
    add("A");
    auto b = add("B");
    b->execScript = {Attempt{0, 0, true}};
    add("C");
    runner->start();
    ASSERT_TRUE(runToFinish());
    EXPECT_EQ(results, std::vector<int>{0});
    EXPECT_EQ(callbackResults, std::vector<int>{0});
    EXPECT_EQ(journal, (std::vector<std::string>{"exec A", "exec B", "exec C"}));
    // The report repeats on every later update for as long as the owner keeps ticking.
    runner->onUpdate(10);
    EXPECT_EQ(results.size(), 2u);
}

TEST_F(RunnerFixture, EmptyStartedRunnerReportsAtOnceAndUnstartedNever)
{
    auto unstarted = std::make_shared<CPtpQueueRunner>();
    int reports = 0;
    CSlot s = unstarted->signalFinished().connect(std::function<void(int)>([&](int) { ++reports; }));
    unstarted->onUpdate(10);
    EXPECT_EQ(reports, 0);

    runner->start();
    runner->onUpdate(10);
    EXPECT_EQ(results, std::vector<int>{0});
}

TEST_F(RunnerFixture, RetryThenSuccessKeepsTheFailureUnlessReset)
{
    auto a = add("A");
    a->execScript = {Attempt{0, -12}, Attempt{0, 0}};
    runner->start();
    ASSERT_TRUE(runToFinish());
    EXPECT_EQ(journal, (std::vector<std::string>{"exec A", "exec A"}));
    EXPECT_EQ(results, std::vector<int>{-12});

    // The same with resetLastError() from the step that expected the failure.
    journal.clear();
    results.clear();
    runner->reset();
    a->execScript = {Attempt{0, -12}, Attempt{0, 0}};
    a->setExecutionStartingCallback(CCallback<>(std::function<void()>([this] { runner->resetLastError(); })));
    runner->start();
    ASSERT_TRUE(runToFinish());
    EXPECT_EQ(results, std::vector<int>{0});
}

TEST_F(RunnerFixture, TwentiethFailureRollsBackExecutedCommandsInReverseOrder)
{
    add("A");
    add("B");
    auto c = add("C");
    add("D");
    c->execScript.assign(20, Attempt{0, -7});
    runner->start();
    ASSERT_TRUE(runToFinish());
    std::vector<std::string> expected = {"exec A", "exec B"};
    for (int i = 0; i < 20; ++i) {
        expected.push_back("exec C");
    }
    expected.push_back("rollback B");
    expected.push_back("rollback A");
    EXPECT_EQ(journal, expected);
    EXPECT_EQ(results, std::vector<int>{-7});
    EXPECT_TRUE(runner->isRollbackMode());
}

TEST_F(RunnerFixture, CommandThatCannotStartReportsItsErrorAfterRollback)
{
    add("A");
    auto b = add("B");
    b->execScript.assign(20, Attempt{-5, 0});
    runner->start();
    ASSERT_TRUE(runToFinish());
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "exec B"), 20);
    EXPECT_EQ(journal.back(), "rollback A");
    // The runner gave up because exec() kept failing: that error is its result, not 0.
    EXPECT_EQ(results, std::vector<int>{-5});
}

TEST_F(RunnerFixture, RollbackThatCannotStartEndsTheRunnerWithItsError)
{
    auto a = add("A");
    auto b = add("B");
    a->rollbackScript.assign(25, Attempt{-11, 0});
    b->execScript.assign(20, Attempt{0, -1});
    runner->start();
    ASSERT_TRUE(runToFinish());
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "rollback A"), 20);
    EXPECT_EQ(results, std::vector<int>{-1});

    // With no forward failure before it, the failed undo is the result.
    auto r2 = std::make_shared<CPtpQueueRunner>();
    std::vector<int> r2results;
    CSlot s2 = r2->signalFinished().connect(std::function<void(int)>([&](int r) { r2results.push_back(r); }));
    auto x = std::make_shared<ScriptedCommand>("X", &journal);
    auto y = std::make_shared<ScriptedCommand>("Y", &journal);
    x->rollbackScript.assign(25, Attempt{-11, 0});
    y->execScript.assign(20, Attempt{-3, 0});
    r2->addCommand(x);
    r2->addCommand(y);
    r2->start();
    for (int i = 0; i < 100 && r2results.empty(); ++i) {
        r2->onUpdate(10);
    }
    ASSERT_FALSE(r2results.empty());
    EXPECT_NE(r2results.front(), 0);
}

TEST_F(RunnerFixture, RollbackFailingTwentyTimesGivesUp)
{
    PtpLogCapture log;
    auto a = add("A");
    auto b = add("B");
    a->rollbackScript.assign(20, Attempt{0, -1});
    b->execScript.assign(20, Attempt{0, -4});
    runner->start();
    ASSERT_TRUE(runToFinish());
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "rollback A"), 20);
    EXPECT_TRUE(runner->finishedExecuting());
    EXPECT_EQ(results, std::vector<int>{-4});
    EXPECT_TRUE(log.contains({"CPtpQueueRunner::commandRollbacked", ": error rollback"}));
}

TEST_F(RunnerFixture, CancelWhileTheFirstCommandRunsRollsBackNothing)
{
    auto a = add("A");
    a->execScript = {Attempt{0, 0, true}};
    add("B");
    runner->start();
    runner->onUpdate(10); // A started, its report pending
    EXPECT_EQ(runner->terminate(), ZQ_OK);
    EXPECT_TRUE(runner->finishedExecuting());
    ASSERT_TRUE(runToFinish());
    EXPECT_EQ(journal, std::vector<std::string>{"exec A"});
    EXPECT_TRUE(runner->allValidCommands().empty());
}

TEST_F(RunnerFixture, CancelAfterExecutedCommandsWalksBack)
{
    add("A");
    add("B");
    auto c = add("C");
    c->execScript = {Attempt{0, 0, true}};
    runner->start();
    for (int i = 0; i < 3; ++i) {
        runner->onUpdate(10);
    }
    ASSERT_EQ(journal.back(), "exec C");
    runner->terminate();
    ASSERT_TRUE(runToFinish());
    EXPECT_EQ(journal, (std::vector<std::string>{"exec A", "exec B", "exec C", "rollback B", "rollback A"}));
}

TEST_F(RunnerFixture, TerminateBeforeStartIsReportedOnceStarted)
{
    add("A");
    EXPECT_EQ(runner->terminate(), ZQ_ERR_PRECONDITION);
    runner->start();
    runner->onUpdate(10);
    EXPECT_EQ(results.size(), 1u);
    EXPECT_TRUE(journal.empty());
}

TEST_F(RunnerFixture, PauseBeforeNextTryDelaysTheRetryWithoutCountingIt)
{
    auto a = add("A");
    Attempt retry;
    retry.retryAfterMs = 35;
    a->execScript = {retry};
    runner->start();
    runner->onUpdate(10); // exec A: it asks for a retry instead of reporting
    EXPECT_FALSE(a->isStarted());
    EXPECT_EQ(a->pauseBeforeNextTry(), 35u);
    runner->onUpdate(10);
    runner->onUpdate(10);
    runner->onUpdate(10);
    EXPECT_EQ(journal.size(), 1u);
    runner->onUpdate(10); // 40 ms counted: the pause is over
    EXPECT_EQ(a->pauseBeforeNextTry(), 0u);
    runner->onUpdate(10);
    EXPECT_EQ(journal.size(), 2u);
}

TEST_F(RunnerFixture, ListOperations)
{
    auto a = add("A");
    EXPECT_EQ(runner->addCommand(nullptr), ZQ_ERR_ARGUMENT);
    EXPECT_EQ(runner->numCommands(), 1u);
    EXPECT_EQ(runner->commandByOrd(0), nullptr); // not started: no current position
    EXPECT_EQ(runner->currentCommand(), nullptr);
    runner->start();
    EXPECT_EQ(runner->commandByOrd(0), a);
    EXPECT_EQ(runner->commandByOrd(1), nullptr);
    EXPECT_EQ(runner->currentCommand(), a);

    EXPECT_EQ(runner->createCommand(QueueCommandType(19), nullptr), nullptr);
    EXPECT_EQ(runner->createCommand(QueueCommandType(-1), nullptr), nullptr);
    EXPECT_EQ(runner->numCommands(), 1u);

    auto pause = runner->createCommand(qctPause, nullptr);
    ASSERT_NE(std::dynamic_pointer_cast<CPtpCommonPause>(pause), nullptr);
    auto tx = std::dynamic_pointer_cast<CPtpGenericPtpTransaction>(runner->createCommand(qctGenericPtpTransaction, nullptr));
    ASSERT_NE(tx, nullptr);
    tx->setTransactionParam(0x9116, 0);
    EXPECT_EQ(runner->numCommands(), 3u);
    EXPECT_TRUE(runner->containsCommand(0x9116));
    EXPECT_FALSE(runner->containsCommand(0x1001));
    auto open = runner->createCommand(qctOpenDevice, nullptr);
    ASSERT_NE(std::dynamic_pointer_cast<CPtpCommonOpenDevice>(open), nullptr);
    EXPECT_FALSE(runner->containsCommand(0)); // pause and open-device never match
    runner->clear();
    EXPECT_EQ(runner->numCommands(), 0u);
}

TEST_F(RunnerFixture, NamedRunnerLogsItsProgress)
{
    PtpLogCapture log;
    runner->setName(CString("shoot"));
    add("A");
    runner->start();
    ASSERT_TRUE(runToFinish());
    runner->reset();
    EXPECT_TRUE(log.contains({"CPtpQueueRunner: starting the queue", "\"shoot\""}));
    EXPECT_TRUE(log.contains({"CPtpQueueRunner: the queue", "\"shoot\"", "has finished"}));
    EXPECT_TRUE(log.contains({"CPtpQueueRunner: resetting the queue", "\"shoot\""}));

    PtpLogCapture quiet;
    auto unnamed = std::make_shared<CPtpQueueRunner>();
    unnamed->start();
    unnamed->onUpdate(1);
    EXPECT_EQ(quiet.count("CPtpQueueRunner"), 0u);
}

TEST_F(RunnerFixture, ResetRunsTheCommandsAgain)
{
    add("A");
    runner->start();
    ASSERT_TRUE(runToFinish());
    runner->reset();
    results.clear();
    runner->start();
    ASSERT_TRUE(runToFinish());
    EXPECT_EQ(journal, (std::vector<std::string>{"exec A", "exec A"}));
}
} // namespace
