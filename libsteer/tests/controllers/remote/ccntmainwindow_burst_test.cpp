// A burst stack shot from the main window: before the program starts the controller checks
// the speed the rail must move at against the rail's range. A speed it cannot know, or one
// below the rail's slowest, tells the user why and starts nothing; one above its fastest asks
// whether to go on, and only the answer "continue" starts the stack; a speed in range starts
// it at once.

#include "controllers/remote/ccntfocusbracketing.h"
#include "controllers/remote/ccntmainwindow.h"
#include "cstackinfo.h"
#include "program/cprogramrunner.h"

#include "support/focusnode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qrtest::FocusNode;

// A Canon camera with a StackShot rail, a known burst rate and burst stacking switched on,
// 10 shots 40 steps apart.
struct BurstStack
{
    BurstStack()
    {
        fixture.camera->canon = true;
        rail = fixture.useFocusDevice(FocusNode::kStackShot);
        fixture.startSession();
        plan = fixture.node->stackInfo();
        window = fixture.root->mainWindow();
        plan->setAutoDistanceMode(false);
        fixture.helper->saveFpsForCurrentCamera(6.0);
        const std::shared_ptr<CCntFocusBracketing> bracketing = fixture.root->focusBracketing();
        bracketing->setInterval(40);
        bracketing->setBurstBracketingEnabled(true);
        fixture.drain();
        plan->setAutoDistanceMode(false);
        plan->setNumSteps(40, false);
        plan->setNumShots(10, false);
        fixture.drain();
        m_slot = window->signal_showDialog().connect(
            std::function<void(CMessageShower::Dialog)>([this](CMessageShower::Dialog d) { dialogs.push_back(d); }));
    }
    ~BurstStack()
    {
        if (fixture.node->runner()->isRunningProgram())
            fixture.node->runner()->terminateProgram();
        fixture.runPrograms();
    }
    bool running() const { return fixture.node->runner()->isRunningProgram(); }
    // The dialogs the take-stack command brought, after the GUI tick.
    std::vector<CMessageShower::Dialog> takeStack()
    {
        dialogs.clear();
        window->takeStack();
        fixture.drain();
        return dialogs;
    }
    const CMessageShower::DialogButton* button(const CMessageShower::Dialog& d, CMessageShower::DialogButtonRole role)
    {
        for (const auto& b : d.buttons)
            if (b.role == role)
                return &b;
        return nullptr;
    }

    FocusNode fixture{true};
    std::shared_ptr<qrtest::ScriptedFocusDevice> rail;
    std::shared_ptr<CStackInfo> plan;
    std::shared_ptr<CCntMainWindow> window;
    std::vector<CMessageShower::Dialog> dialogs;

private:
    CSlot m_slot;
};

} // namespace

TEST(MainWindowBurstStack, TheRailsSpeedRangeDecidesWhetherTheStackStarts)
{
    enum Expect { Refused, Asks, Starts };
    struct Case
    {
        const char* what;
        double minFactor, maxFactor; // the rail's range as multiples of the needed speed
        Expect expect;
    };
    const Case cases[] = {
        {"in range", 0.5, 2.0, Starts},
        {"rail slower than needed at its fastest", 0.1, 0.5, Asks},
        {"rail faster than needed at its slowest", 2.0, 4.0, Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BurstStack b;
        ASSERT_TRUE(b.fixture.helper->burstBracketingEnabled());
        const double needed = b.fixture.helper->movementSpeedForCurrentStack();
        ASSERT_GT(needed, 0.0);
        b.rail->minSpeed = needed * c.minFactor;
        b.rail->maxSpeed = needed * c.maxFactor;
        const std::vector<CMessageShower::Dialog> shown = b.takeStack();
        switch (c.expect) {
        case Starts:
            EXPECT_TRUE(shown.empty());
            EXPECT_TRUE(b.running());
            break;
        case Refused:
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].type, CMessageShower::mtWarning);
            EXPECT_EQ(b.button(shown[0], CMessageShower::drAccept), nullptr);
            EXPECT_FALSE(b.running());
            break;
        case Asks: {
            ASSERT_EQ(shown.size(), 1u);
            const auto* cancel = b.button(shown[0], CMessageShower::drReject);
            const auto* go = b.button(shown[0], CMessageShower::drAccept);
            ASSERT_TRUE(cancel && go);
            EXPECT_FALSE(b.running()) << "nothing starts before the answer";
            cancel->action();
            b.fixture.drain();
            EXPECT_FALSE(b.running());
            const std::vector<CMessageShower::Dialog> again = b.takeStack();
            ASSERT_EQ(again.size(), 1u);
            b.button(again[0], CMessageShower::drAccept)->action();
            b.fixture.drain();
            EXPECT_TRUE(b.running());
            EXPECT_EQ(b.plan->numShots(), 10) << "a Canon burst keeps its count";
            break;
        }
        }
    }
}

// Without a burst rate the speed is unknown: the user is told the settings are missing.
TEST(MainWindowBurstStack, AnUnknownSpeedAsksForTheSettings)
{
    BurstStack b;
    ASSERT_TRUE(b.fixture.helper->burstBracketingEnabled());
    b.fixture.helper->saveFpsForCurrentCamera(0.0);
    ASSERT_EQ(b.fixture.helper->movementSpeedForCurrentStack(), 0.0);
    const std::vector<CMessageShower::Dialog> shown = b.takeStack();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].type, CMessageShower::mtInfo);
    EXPECT_FALSE(b.running());
}
