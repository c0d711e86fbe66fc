// Animations: progress and finish over ticks, ids handed out and given back, removal and
// restarts from inside the animations' own callbacks (run under ASan), and a script
// animation with a script progress callback.
#include "animate/canimate.h"
#include "script/scripttestenv.h"
#include "support/guitestlog.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

class AnimateTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        for (const CAnimate& animation : started)
            core().removeAnimateById(animation.animId());
        EXPECT_EQ(core().numRunning(), 0u);
    }

    static CAnimateCore& core() { return CAnimateCore::animateCore(); }

    CAnimate& make(float duration)
    {
        started.emplace_back();
        started.back().setDuration(duration);
        return started.back();
    }

    std::deque<CAnimate> started; // references to entries stay valid
};

TEST_F(AnimateTest, ProgressIsLinearAndEndsAtExactlyOne)
{
    struct Case
    {
        float duration;
        std::vector<float> ticks;
        std::vector<float> progress;
    };
    const Case cases[] = {
        {300.0f, {100.0f, 100.0f, 100.0f}, {1.0f / 3.0f, 2.0f / 3.0f, 1.0f}},
        {0.0f, {16.0f}, {1.0f}},
        {300.0f, {1000.0f}, {1.0f}},
    };
    for (const Case& c : cases) {
        std::vector<float> seen;
        int finished = 0;
        CAnimate animation;
        animation.setDuration(c.duration);
        animation.setFuncDuration([&](float p) { seen.push_back(p); });
        animation.setFuncAnimateFinished([&] { ++finished; });
        animation.start();
        for (float tick : c.ticks)
            zqgui::updateStaticData(tick);
        ASSERT_EQ(seen.size(), c.progress.size());
        for (size_t i = 0; i < seen.size(); ++i)
            EXPECT_FLOAT_EQ(seen[i], c.progress[i]);
        EXPECT_EQ(seen.back(), 1.0f);
        EXPECT_EQ(finished, 1);
        EXPECT_FALSE(core().isRunning(animation));
        zqgui::updateStaticData(100.0f);
        EXPECT_EQ(seen.size(), c.progress.size());
    }
}

TEST_F(AnimateTest, FinishedIdIsHandedOutAgain)
{
    CAnimate& first = make(10.0f);
    first.start();
    const unsigned int id = first.animId();
    EXPECT_NE(id, CAnimateData::kNoId);
    zqgui::updateStaticData(20.0f);
    CAnimate& next = make(10.0f);
    next.start();
    EXPECT_EQ(next.animId(), id);

    // An id that nothing runs under changes nothing.
    const size_t running = core().numRunning();
    core().removeAnimateById(0xFFFFFFF0u);
    EXPECT_EQ(core().numRunning(), running);
    CAnimate& other = make(10.0f);
    other.start();
    EXPECT_NE(other.animId(), next.animId());
}

TEST_F(AnimateTest, RemovingItselfFromItsFinishedCallbackFreesItsIdOnce)
{
    CAnimate& self = make(50.0f);
    self.setFuncAnimateFinished([&self] { CAnimateCore::animateCore().removeAnimateById(self.animId()); });
    self.start();
    zqgui::updateStaticData(60.0f);
    EXPECT_FALSE(core().isRunning(self));
    CAnimate& a = make(1000.0f);
    CAnimate& b = make(1000.0f);
    a.start();
    b.start();
    EXPECT_NE(a.animId(), b.animId());
}

TEST_F(AnimateTest, StartingARunningAnimationRestartsItWithoutASecondEntry)
{
    std::vector<float> seen;
    CAnimate& animation = make(100.0f);
    animation.setFuncDuration([&](float p) { seen.push_back(p); });
    animation.start();
    zqgui::updateStaticData(50.0f);
    const size_t running = core().numRunning();
    animation.start();
    EXPECT_EQ(core().numRunning(), running);
    zqgui::updateStaticData(25.0f);
    EXPECT_EQ(seen, (std::vector<float>{0.5f, 0.25f}));
}

TEST_F(AnimateTest, CallbacksStartAndStopOtherAnimations)
{
    std::vector<std::string> journal;
    CAnimate& late = make(1000.0f);
    late.setFuncDuration([&](float) { journal.push_back("late"); });
    CAnimate& victim = make(1000.0f);
    victim.setFuncDuration([&](float) { journal.push_back("victim"); });
    CAnimate& starter = make(1000.0f);
    starter.setFuncDuration([&](float) {
        journal.push_back("starter");
        if (!core().isRunning(late))
            late.start();
        core().removeAnimateById(victim.animId());
    });
    starter.start();
    victim.start();
    zqgui::updateStaticData(10.0f);
    // The new animation waits for the next tick; the stopped one is not advanced any more.
    EXPECT_EQ(journal, (std::vector<std::string>{"starter"}));
    zqgui::updateStaticData(10.0f);
    EXPECT_EQ(journal, (std::vector<std::string>{"starter", "starter", "late"}));
}

TEST_F(AnimateTest, FinishedCallbackMayStartItAgain)
{
    int finished = 0;
    CAnimate& loop = make(10.0f);
    loop.setFuncAnimateFinished([&] {
        if (++finished < 3)
            loop.start();
    });
    loop.start();
    for (int i = 0; i < 5; ++i)
        zqgui::updateStaticData(10.0f);
    EXPECT_EQ(finished, 3);
    EXPECT_FALSE(core().isRunning(loop));
}

TEST_F(AnimateTest, ScriptAnimationCallsItsScriptCallback)
{
    GuiTestLog log;
    ScriptHost host;
    CAnimate::registerInScriptEngine(host.engine);
    std::shared_ptr<CScriptModule> module = host.build(R"(
void onTick(float v) { toLog("tick " + v); }
void run()
{
    CAnimate a;
    a.setDuration(300);
    a.setCallbackDuration(onTick);
    a.start();
}
)");
    ASSERT_TRUE(module);
    const size_t before = core().numRunning();
    ASSERT_TRUE(module->callFunctionByName("run"));
    EXPECT_EQ(core().numRunning(), before + 1);
    for (int i = 0; i < 3; ++i)
        zqgui::updateStaticData(100.0f);
    EXPECT_EQ(log.count("angelScript: tick"), 3u);
    EXPECT_TRUE(log.contains("angelScript: tick 1"));
    EXPECT_EQ(core().numRunning(), before);
}

} // namespace
