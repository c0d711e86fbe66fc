// The depth-of-field step calculator: its step against bc for both vendors' scalings, the
// interval it writes into the stack plan, the inputs it ignores, the fast preview's shutter
// that reveals a Canon lens's focal length, and its comparison with the camera's values.
#include "controllers/remote/ccntdofcalculator.h"
#include "controllers/remote/ccntdofcalculator_p.h"

#include "core/csettings.h"
#include "cstackinfo.h"
#include "program/cprogramrunner.h"

#include "support/focusnode.h"
#include "support/prefsupport.h"
#include "support/steerfixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <sstream>

using qrtest::FocusNode;
using Dof = CCntDofCalculator;
using DofP = CCntDofCalculatorPrivate;

namespace {

// What the dialog hears, after the controller's queue has been delivered.
struct DofView
{
    explicit DofView(Dof& calc)
    {
        slots += calc.signal_stepSizeChanged().connect([this](double v) { steps.push_back(v); });
        slots += calc.signal_focalLenChanged().connect([this](double v) { focal.push_back(v); });
        slots += calc.signal_apertureChanged().connect([this](double v) { apertures.push_back(v); });
        slots += calc.signal_corrFactorChanged().connect([this](double v) { factors.push_back(v); });
    }
    void clear()
    {
        steps.clear();
        focal.clear();
        apertures.clear();
        factors.clear();
    }
    std::vector<double> steps, focal, apertures, factors;
    CSlotHolder slots;
};

// A camera whose lens moves focus, its session started, the plan in the mode asked for.
class DofCalculator : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CSettings(false).setValue("Focusbracketing/DoFCalcAutoMode", ZQVariant(true));
        fixture = std::make_unique<FocusNode>();
        calc = fixture->root->dofCalculator();
        ASSERT_TRUE(calc);
        view = std::make_unique<DofView>(*calc);
        fixture->camera->canon = canon;
        fixture->useFocusDevice(FocusNode::kLens);
        fixture->startSession();
        plan = fixture->node->stackInfo();
        ASSERT_TRUE(plan);
        view->clear();
    }
    void TearDown() override
    {
        view.reset();
        fixture.reset();
    }
    void deliver() { fixture->drain(); }

    bool canon = false;
    std::unique_ptr<FocusNode> fixture;
    std::shared_ptr<Dof> calc;
    std::unique_ptr<DofView> view;
    std::shared_ptr<CStackInfo> plan;
};

std::string number(double v)
{
    std::ostringstream out;
    out << std::setprecision(17) << v;
    return "(" + out.str() + ")";
}

} // namespace

// The step for apertures, focal lengths and correction factors of both vendors, against bc:
// N·77·corr·100/f², then ×0.25×3 for a Canon lens in fine steps (×3 in coarse ones) and
// ×(15/setting)×0.5625 for a Nikon lens. The plan in auto-distance mode gets the whole steps.
TEST_F(DofCalculator, StepOfBothVendorsMatchesBc)
{
    using V = DofP::Vendor;
    struct Case
    {
        double fNumber, focalMm, factor;
        V vendor;
        int canonSetting;
        double nikonSetting;
    };
    const Case cases[] = {
        {8, 100, 1, V::Canon, 1, 15},     {2.8, 60, 1, V::Canon, 1, 15},   {16, 105, 1.3, V::Canon, 1, 15},
        {5.6, 180, 0.7, V::Canon, 2, 15}, {11, 65, 2.5, V::Canon, 3, 15},  {8, 100, 1, V::Nikon, 1, 15},
        {4, 200, 1, V::Nikon, 1, 15},     {22, 90, 0.5, V::Nikon, 1, 10},  {5.6, 40, 1.25, V::Nikon, 1, 30},
        {3.5, 100, 1, V::Other, 1, 15},   {8, 50, 1.1, V::Other, 1, 15},
    };
    std::vector<std::string> expressions;
    for (const Case& c : cases) {
        const std::string base = number(c.fNumber) + "*77*" + number(c.factor) + "*100/(" + number(c.focalMm) + "^2)";
        switch (c.vendor) {
        case V::Canon: expressions.push_back(base + (c.canonSetting == 1 ? "*0.25*3" : "*3")); break;
        case V::Nikon: expressions.push_back(base + "*(15/" + number(c.nikonSetting) + ")*0.5625"); break;
        case V::Other: expressions.push_back(base); break;
        }
    }
    TempDir dir;
    const std::vector<double> reference = qrtest::bcValues(dir.path(), expressions);
    if (reference.empty())
        GTEST_SKIP() << "bc is not installed";
    ASSERT_EQ(reference.size(), std::size(cases));

    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(expressions[i]);
        const double step = DofP::stepFor(c.fNumber, c.focalMm, c.factor, c.vendor, c.canonSetting, c.nikonSetting);
        EXPECT_NEAR(step, reference[i], 1e-12 * reference[i]);

        // The same through the controller, on a camera of that vendor.
        fixture->camera->canon = c.vendor == V::Canon;
        fixture->camera->nikon = c.vendor == V::Nikon;
        CSettings ini(false);
        ini.setValue("Preferences/General/StepSize", ZQVariant(c.canonSetting));
        ini.setValue("Preferences/General/StepSizeNikon", ZQVariant(c.nikonSetting));
        calc->setFocalLen(0);
        calc->setCorrFactor(c.factor);
        calc->setAperture(c.fNumber);
        calc->setFocalLen(c.focalMm);
        EXPECT_NEAR(calc->stepSize(), reference[i], 1e-12 * reference[i]);
        EXPECT_EQ(plan->numSteps(), std::max(1, int(std::floor(reference[i]))));
    }
    // The worked example: f/8 at 100 mm gives 6.16, 4.62 on a Canon and 3.465 on a Nikon.
    EXPECT_NEAR(DofP::stepFor(8, 100, 1, V::Canon, 1, 15), 4.62, 1e-12);
    EXPECT_NEAR(DofP::stepFor(8, 100, 1, V::Nikon, 1, 15), 3.465, 1e-12);
    EXPECT_EQ(DofP::stepFor(8, 0, 1, V::Nikon, 1, 15), 0.0);
    EXPECT_EQ(DofP::stepFor(0, 100, 1, V::Canon, 1, 15), 0.0);
}

// Inputs the calculator ignores, and what a step of 0 or below 1 does to the plan.
TEST_F(DofCalculator, IgnoredInputsAndTheSmallestSteps)
{
    calc->setAperture(8);
    calc->setFocalLen(100);
    deliver();
    EXPECT_EQ(view->steps, std::vector<double>{6.16});
    EXPECT_EQ(plan->numSteps(), 6);
    view->clear();

    // An aperture of 0 is ignored; a focal length of 0 gives a step of 0, and the plan in
    // auto-distance mode 0 steps, not 1.
    calc->setAperture(0);
    EXPECT_EQ(calc->aperture(), 8);
    calc->setFocalLen(0);
    deliver();
    EXPECT_EQ(view->steps, std::vector<double>{0.0});
    EXPECT_EQ(plan->numSteps(), 0);
    // Once 0, another unknown input signals nothing more.
    calc->reset();
    calc->setFocalLen(0);
    deliver();
    EXPECT_EQ(view->steps, std::vector<double>{0.0});
    view->clear();

    // The correction factor: within 0.001 of the current one, 0 and below are ignored; a
    // new one is kept in the settings and never echoed.
    calc->setCorrFactor(1.0005);
    calc->setCorrFactor(0);
    calc->setCorrFactor(-2);
    EXPECT_EQ(calc->corrFactor(), 1.0);
    calc->setCorrFactor(0.1);
    EXPECT_EQ(calc->corrFactor(), 0.1);
    EXPECT_EQ(CSettings(false).value("Focusbracketing/DoFCalcCorrFactor", ZQVariant(0.0)).toDouble(), 0.1);

    // f/4 at 100 mm with 0.1 on a camera of neither vendor: 0.308, kept and signalled; the
    // plan gets 1.
    calc->setAperture(4);
    calc->setFocalLen(100);
    deliver();
    ASSERT_EQ(view->steps.size(), 1u);
    EXPECT_NEAR(view->steps[0], 0.308, 1e-12);
    EXPECT_EQ(plan->numSteps(), 1);
    EXPECT_TRUE(view->factors.empty() && view->apertures.empty() && view->focal.empty());
}

// Outside auto-distance mode the plan is written only while it has no interval; the same
// step again signals only when the plan holds another count.
TEST_F(DofCalculator, ManualModePlanIsWrittenOnlyWhileEmpty)
{
    plan->setAutoDistanceMode(false);
    plan->setNumSteps(0, true);
    calc->setAperture(8);
    calc->setFocalLen(100);
    EXPECT_EQ(plan->numSteps(), 6) << "a plan without an interval takes the step";
    plan->setNumSteps(9, true);
    calc->setCorrFactor(2);
    EXPECT_NEAR(calc->stepSize(), 12.32, 1e-12);
    EXPECT_EQ(plan->numSteps(), 9) << "a manual interval stays";
    deliver();
    view->clear();

    // The camera reports the same focal length again, the same step follows: with the plan
    // at its whole steps nothing is signalled; with another count the step is signalled
    // again and the manual count stays.
    plan->setNumSteps(12, true);
    fixture->setCameraValue(ptFocalLength, "100");
    deliver();
    EXPECT_EQ(view->focal, std::vector<double>{100});
    EXPECT_TRUE(view->steps.empty());
    plan->setNumSteps(9, true);
    fixture->setCameraValue(ptFocalLength, "100");
    deliver();
    EXPECT_EQ(view->steps, std::vector<double>{12.32});
    EXPECT_EQ(plan->numSteps(), 9);
}

// With a rail (or no device at all) the values are kept but the step and the plan stay.
TEST_F(DofCalculator, RailLeavesStepAndPlanAlone)
{
    fixture->useFocusDevice(FocusNode::kTrinamic);
    plan->setNumSteps(5, true);
    view->clear();
    calc->setAperture(8);
    calc->setFocalLen(100);
    calc->setCorrFactor(1.5);
    deliver();
    EXPECT_EQ(calc->aperture(), 8);
    EXPECT_EQ(calc->focalLen(), 100);
    EXPECT_EQ(calc->corrFactor(), 1.5);
    EXPECT_EQ(calc->stepSize(), 0.0);
    EXPECT_EQ(plan->numSteps(), 5);
    EXPECT_TRUE(view->steps.empty());
}

// The camera's values: the focal length is signalled at every report (0 for an empty
// text), the aperture only when it is a new non-zero one; each computes the step.
TEST_F(DofCalculator, FollowsTheCameraValues)
{
    fixture->camera->nikon = true;
    fixture->setCameraValue(ptFocalLength, "100");
    fixture->setCameraValue(ptAperture, "8");
    fixture->setCameraValue(ptAperture, "0");
    fixture->setCameraValue(ptFocalLength, "100");
    deliver();
    EXPECT_EQ(view->focal, (std::vector<double>{100, 100}));
    EXPECT_EQ(view->apertures, std::vector<double>{8});
    EXPECT_EQ(view->steps, std::vector<double>{3.465});
    EXPECT_EQ(plan->numSteps(), 3);
    EXPECT_FALSE(calc->userSetParameters());
    fixture->setCameraValue(ptAperture, "8");

    // The user types another focal length: the values now differ from the camera's.
    calc->setFocalLen(60);
    EXPECT_TRUE(calc->userSetParameters());
    calc->setFocalLen(100);
    calc->setAperture(11);
    EXPECT_TRUE(calc->userSetParameters());
    // A camera that says its aperture is 0: only the focal length is compared.
    CapturedLog log;
    fixture->setCameraValue(ptAperture, "0");
    EXPECT_FALSE(calc->userSetParameters());
    EXPECT_TRUE(log.contains(": camera says aperture is 0"));

    // The session ends: the focal length is forgotten and the step goes to 0; the aperture
    // stays for the next session.
    deliver();
    view->clear();
    fixture->closeSession();
    EXPECT_EQ(calc->focalLen(), 0);
    EXPECT_EQ(calc->aperture(), 11);
    EXPECT_EQ(view->steps, std::vector<double>{0.0});
}

// A Canon body reports no focal length until an image arrives: a session starts with 0, and
// reading it again needs a fast preview, which waits while a program runs.
class CanonDofCalculator : public DofCalculator
{
protected:
    void SetUp() override
    {
        canon = true;
        DofCalculator::SetUp();
    }
};

TEST_F(CanonDofCalculator, FocalLengthIsUnknownUntilAnImageArrives)
{
    EXPECT_EQ(calc->focalLen(), 0.0);
    EXPECT_EQ(calc->stepSize(), 0.0);

    // A program runs: nothing at all, not even a read.
    std::shared_ptr<CCameraProgram> hold = fixture->node->creator()->createDefaultProgram();
    hold->pause(1000000);
    ASSERT_EQ(hold->execAsync(), 0);
    calc->maybeRereadFocalLen();
    deliver();
    EXPECT_TRUE(view->focal.empty());
    fixture->node->runner()->terminateProgram();
    ASSERT_TRUE(fixture->runPrograms());

    // The preview's image brings the focal length; the step follows.
    fixture->setCameraValue(ptAperture, "8");
    fixture->setCameraValue(ptFocalLength, "100");
    deliver();
    EXPECT_EQ(view->focal.back(), 100);
    EXPECT_NEAR(calc->stepSize(), 4.62, 1e-12);
    EXPECT_EQ(plan->numSteps(), 4);
    // Known now: no second preview.
    view->clear();
    calc->maybeRereadFocalLen();
    deliver();
    EXPECT_TRUE(view->focal.empty());
}

// The fast preview's shutter speed, from a Canon list of (seconds, id) in the camera's order.
TEST(DofCalculatorShutterWalk, FastestUsableSpeedWithoutBulbOrUnknown)
{
    using Items = std::vector<std::pair<float, uint32_t>>;
    struct Case
    {
        const char* what;
        Items items;
        int64_t id;
    };
    const Case cases[] = {
        {"30 s to 1/4000 s: 1/125 s", {{30, 0x10}, {2, 0x30}, {0.5f, 0x48}, {1.0f / 60, 0x68}, {0.008f, 0x70},
                                       {1.0f / 250, 0x78}, {1.0f / 4000, 0x98}}, 0x70},
        {"shortest 1/60 s: the last of 2 s or less", {{30, 0x10}, {4, 0x28}, {2, 0x30}, {0.25f, 0x50},
                                                      {1.0f / 60, 0x68}}, 0x68},
        {"bulb and unknown at the end never win", {{30, 0x10}, {1, 0x38}, {1.0f / 60, 0x68}, {-1, 0x0C},
                                                   {0, 0xFFFFFFFF}}, 0x68},
        {"bulb first, then 1/200 s", {{-1, 0x0C}, {0.005f, 0x75}}, 0x75},
        {"only bulb and unknown: the camera's own", {{-1, 0x0C}, {0, 0xFFFFFFFF}}, -1},
        {"only long speeds: the camera's own", {{30, 0x10}, {8, 0x20}}, -1},
        {"no list", {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DofP::previewShutterId(c.items), c.id);
    }
}
