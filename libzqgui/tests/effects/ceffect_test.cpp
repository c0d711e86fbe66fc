// Effects: the factory, the move effect's timing (first draw, dropped update, end at the next
// draw), its slide translations, a zero duration, a restart and removal mid-run, and the
// property animation's stages in both directions.
#include "effects/ceffectmove.h"
#include "effects/ceffectpropertyanim.h"
#include "events/cpaintevent.h"
#include "events/cupdateevent.h"
#include "support/ogl2backendfixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Counts what an effect signals while it lives.
struct Watcher
{
    int redraws = 0;
    int finishes = 0;
    std::vector<float> stages;
    CSlotHolder held;

    void watch(const std::shared_ptr<CEffect>& effect)
    {
        held += effect->signal_needRedraw().connect([this] { ++redraws; });
        held += effect->signal_finished().connect([this](std::shared_ptr<CEffect>) { ++finishes; });
        if (auto anim = std::dynamic_pointer_cast<CEffectPropertyAnim>(effect))
            held += anim->signal_effectStage().connect([this](float s) { stages.push_back(s); });
    }
};

} // namespace

TEST(Effect, FactoryMakesTheTwoKindsOnly)
{
    EXPECT_TRUE(std::dynamic_pointer_cast<CEffectMove>(CEffect::createEffect(CEffect::Move)));
    EXPECT_TRUE(std::dynamic_pointer_cast<CEffectPropertyAnim>(CEffect_createEffect(CEffect::PropertyAnim)));
    for (uint32_t other : {0u, 3u, 77u})
        EXPECT_FALSE(CEffect::createEffect(CEffect::EffectType(other))) << other;
}

TEST(Effect, SlideTranslationsTable)
{
    struct Case {
        CEffectMove::MoveType type;
        float oldX, oldY, newX, newY;
    };
    const CSizex<float> slide(0.5f, 0.3f);
    const float s = 0.25f;
    const Case cases[] = {
        {CEffectMove::Left, -0.125f, 0, 0.375f, 0},
        {CEffectMove::Right, 0.125f, 0, -0.375f, 0},
        {CEffectMove::Down, 0, 0.075f, 0, -0.225f},
        {CEffectMove::Up, 0, -0.075f, 0, 0.225f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CEffectMove::slideTranslation(c.type, CEffectMove::Old, s, slide),
                  CMatrix4f::makeTranslate(c.oldX, c.oldY, 0))
            << c.type;
        EXPECT_EQ(CEffectMove::slideTranslation(c.type, CEffectMove::New, s, slide),
                  CMatrix4f::makeTranslate(c.newX, c.newY, 0))
            << c.type;
    }
    EXPECT_EQ(CEffectMove::slideTranslation(CEffectMove::MoveType(9), CEffectMove::Old, s, slide),
              CMatrix4f::identity());
}

TEST(Effect, PropertyAnimationStagesBothWaysAndRestart)
{
    for (auto direction : {CEffectPropertyAnim::Forward, CEffectPropertyAnim::Back}) {
        auto anim = std::make_shared<CEffectPropertyAnim>();
        Watcher w;
        w.watch(anim);
        anim->setEffectTime(150);
        anim->setEffectDirection(direction);
        EXPECT_EQ(anim->stage(), 0.0f);
        anim->start();
        for (float step : {50.0f, 50.0f, 60.0f}) {
            CUpdateEvent e(step);
            anim->onUpdate(&e);
        }
        const bool fwd = direction == CEffectPropertyAnim::Forward;
        ASSERT_EQ(w.stages.size(), 4u);
        EXPECT_FLOAT_EQ(w.stages[0], fwd ? 0.0f : 1.0f);
        EXPECT_FLOAT_EQ(w.stages[1], fwd ? 1.0f / 3 : 2.0f / 3);
        EXPECT_FLOAT_EQ(w.stages[2], fwd ? 2.0f / 3 : 1.0f / 3);
        EXPECT_EQ(w.stages[3], fwd ? 1.0f : 0.0f);
        EXPECT_EQ(w.finishes, 1);
        EXPECT_TRUE(anim->finished());
        EXPECT_EQ(anim->stage(), 0.0f);
        EXPECT_EQ(w.redraws, 0);

        // Started again after finishing, it runs from the beginning and finishes again.
        anim->start();
        CUpdateEvent e(200);
        anim->onUpdate(&e);
        EXPECT_EQ(w.finishes, 2);
        anim->onUpdate(nullptr);
    }

    auto instant = std::make_shared<CEffectPropertyAnim>();
    Watcher w;
    w.watch(instant);
    instant->start();
    CUpdateEvent e(0);
    instant->onUpdate(&e);
    EXPECT_EQ(w.finishes, 1);
}

class EffectMoveDraw : public Ogl2Backend
{
protected:
    void draw(CEffect& effect)
    {
        CPaintEvent e(*gc, CGuiRect(0, 0, kSide, kSide, 1.0f));
        effect.onDraw(&e);
    }
    static void update(CEffect& effect, float ms)
    {
        CUpdateEvent e(ms);
        effect.onUpdate(&e);
    }
};

TEST_F(EffectMoveDraw, TimingFollowsTheFirstDrawAndEndsAtTheNextDraw)
{
    auto move = std::make_shared<CEffectMove>();
    Watcher w;
    w.watch(move);
    move->setEffectTime(300);
    move->start();
    update(*move, 16); // before the first draw: no time passes
    EXPECT_EQ(move->stage(), 0.0f);
    draw(*move);
    update(*move, 16); // dropped: preparing the first frame does not count
    EXPECT_EQ(move->stage(), 0.0f);
    int updates = 0;
    while (move->stage() < 1.0f && updates < 100) {
        update(*move, 16);
        ++updates;
        if (updates == 1) {
            EXPECT_FLOAT_EQ(move->stage(), 16.0f / 300);
        }
    }
    EXPECT_EQ(updates, 19); // 19 x 16 = 304 > 300
    EXPECT_EQ(w.finishes, 0);
    draw(*move);
    EXPECT_EQ(w.finishes, 1);
    EXPECT_TRUE(move->finished());
    EXPECT_FALSE(move->started());
    draw(*move);
    EXPECT_EQ(w.finishes, 1);
    move->onDraw(nullptr);
    move->onUpdate(nullptr);
}

TEST_F(EffectMoveDraw, ZeroDurationFinishesAtTheFirstDraw)
{
    auto move = std::make_shared<CEffectMove>();
    Watcher w;
    w.watch(move);
    move->start();
    update(*move, 16);
    draw(*move);
    EXPECT_EQ(move->stage(), 1.0f);
    EXPECT_EQ(w.finishes, 1);
}

TEST_F(EffectMoveDraw, RestartedEffectRunsAgainAndFinishes)
{
    auto move = std::make_shared<CEffectMove>();
    Watcher w;
    w.watch(move);
    move->setEffectTime(32);
    for (int run = 1; run <= 2; ++run) {
        move->start();
        draw(*move);
        update(*move, 16); // dropped
        update(*move, 16);
        update(*move, 20);
        EXPECT_EQ(move->stage(), 1.0f) << run;
        draw(*move);
        EXPECT_EQ(w.finishes, run);
    }
}

TEST_F(EffectMoveDraw, RemovedMidRunLeavesItsOwnerAndImagesIntact)
{
    Watcher w;
    {
        auto move = std::make_shared<CEffectMove>();
        w.watch(move);
        move->setEffectTime(100);
        move->start();
        draw(*move);
        update(*move, 16);
        update(*move, 16);
    }
    // The effect is gone: its signals went with it and nothing was reported as finished.
    EXPECT_EQ(w.finishes, 0);
    EXPECT_GT(w.redraws, 0);
}
