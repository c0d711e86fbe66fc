// The hyperfocal calculator: its distances against bc's arbitrary-precision arithmetic, the
// pixel pitch of APS-C and full-frame sensors, the texts the window shows, the settings it
// keeps and the hyperfocal texts following the subject distance.
#include "controllers/remote/ccnthyperfocalcalc.h"
#include "controllers/remote/ccnthyperfocalcalc_p.h"

#include "cburststackinghelper.h"
#include "ccamskeleton.h"
#include "controllers/remote/ccontrollersremote.h"
#include "core/csettings.h"

#include "support/cntcorefixture.h"
#include "support/prefsupport.h"
#include "support/steerfixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iomanip>
#include <sstream>

using Hf = CCntHyperFocalCalc;
using HfP = CCntHyperFocalCalcPrivate;

namespace {

// What the window hears, after the controller's queue has been delivered.
struct CalcView
{
    explicit CalcView(Hf& calc) : calc(calc)
    {
        slots += calc.signal_DOFChanged().connect([this](CString t) { dof.push_back(t.toStdString()); });
        slots += calc.signal_HFDistanceChanged().connect([this](CString t) { hf.push_back(t.toStdString()); });
        slots += calc.signal_DofForHfDistanceChanged().connect([this](CString t) { hfDof.push_back(t.toStdString()); });
        slots += calc.signal_distanceChanged().connect([this](double d) { distances.push_back(d); });
        slots += calc.signal_addCBItem().connect([this](Hf::ControlType t, CString text, int id) {
            items[t].push_back(std::to_string(id) + " " + text.toStdString());
        });
        slots += calc.signal_clearCB().connect([this](Hf::ControlType t) { items[t].clear(); });
    }
    void deliver() { calc.privatePart()->onUpdate(0); }
    void clear()
    {
        dof.clear();
        hf.clear();
        hfDof.clear();
        distances.clear();
    }

    Hf& calc;
    std::vector<std::string> dof, hf, hfDof;
    std::vector<double> distances;
    std::map<int, std::vector<std::string>> items;
    CSlotHolder slots;
};

const std::string kInfinity = "\xE2\x88\x9E";

} // namespace

TEST(HyperfocalCalculator, DistancesMatchBc)
{
    PrivateSettings settings;
    struct Case
    {
        double focalMm, fNumber, cocMm, subjectM;
        int coc;
    };
    const Case cases[] = {
        {50, 8, 0.030, 3, Hf::coc030},  {105, 2.8, 0.020, 0.5, Hf::coc020}, {24, 11, 0.015, 10, Hf::coc015},
        {200, 5.6, 0.025, 25, Hf::coc025}, {14, 22, 0.030, 1.2, Hf::coc030},
    };
    std::vector<std::string> expressions;
    for (const Case& c : cases) {
        std::ostringstream f, n, cc, s;
        for (std::ostringstream* o : {&f, &n, &cc, &s})
            *o << std::fixed << std::setprecision(12);
        f << c.focalMm / 1000;
        n << c.fNumber;
        cc << c.cocMm / 1000;
        s << c.subjectM;
        const std::string F = "(" + f.str() + ")", N = "(" + n.str() + ")", C = "(" + cc.str() + ")",
                          S = "(" + s.str() + ")";
        expressions.push_back(F + "^2/(" + N + "*" + C + ")+" + F);                     // hyperfocal
        expressions.push_back(F + "^2*" + S + "/(" + F + "^2+(" + S + "-" + F + ")*" + N + "*" + C + ")"); // near
        expressions.push_back(F + "^2*" + S + "/(" + F + "^2-(" + S + "-" + F + ")*" + N + "*" + C + ")"); // far
    }
    TempDir dir;
    const std::vector<double> reference = qrtest::bcValues(dir.path(), expressions);
    if (reference.empty())
        GTEST_SKIP() << "bc is not installed";
    ASSERT_EQ(reference.size(), expressions.size());

    Hf calc;
    HfP& d = *std::dynamic_pointer_cast<HfP>(calc.privatePart());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        d.m_focalLen = c.focalMm;
        d.m_aperture = c.fNumber;
        d.m_coc = c.coc;
        d.m_distance = c.subjectM;
        d.calcHFDistance();
        EXPECT_NEAR(d.m_hyperfocalDistance, reference[3 * i], 1e-9 * reference[3 * i]);
        const auto [far, near] = d.calcDOF(c.subjectM);
        EXPECT_NEAR(near, reference[3 * i + 1], 1e-9 * reference[3 * i + 1]);
        if (reference[3 * i + 2] > 0)
            EXPECT_NEAR(far, reference[3 * i + 2], 1e-9 * reference[3 * i + 2]);
        else
            EXPECT_TRUE(std::isinf(far)); // beyond the hyperfocal distance the far limit is infinite
    }
}

// The pitch is the sensor's width, 36 mm over the crop factor, over its pixels.
TEST(HyperfocalCalculator, PixelPitchOfApsCAndFullFrameSensors)
{
    struct Case
    {
        const char* what;
        int model, width;
        double pitchMm;
    };
    const Case cases[] = {
        {"D7000, APS-C", 11, 4928, 36.0 / 1.5 / 4928},
        {"D850, full frame", 29, 8256, 36.0 / 8256},
        {"D700, full frame", 4, 4256, 36.0 / 4256},
        {"1D Mark IV, 1.3 crop", 66, 4896, 36.0 / 1.3 / 4896},
        {"unknown model", 72, 6000, 36.0 / 1.5 / 6000},
        {"no width", 29, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(HfP::pixelPitch(c.model, c.width), c.pitchMm, 1e-12);
    }
    EXPECT_EQ(HfP::cropFactor(4), 0);
    EXPECT_EQ(HfP::cropFactor(29), 0);
    EXPECT_EQ(HfP::cropFactor(11), 2);
    EXPECT_EQ(HfP::cropFactor(64), 1);
}

TEST(HyperfocalCalculator, DistanceTexts)
{
    PrivateSettings settings;
    struct Case
    {
        double metres;
        Hf::DistanceUnit unit;
        bool withUnit;
        std::string text;
    };
    const Case cases[] = {
        {12000, Hf::duCentimeter, true, kInfinity},
        {9000, Hf::duCentimeter, false, "900000"},
        {0.05, Hf::duMeter, false, "0.05"},
        {0.055, Hf::duMeter, false, "0.055"},
        {0.00005, Hf::duMeter, true, "0 CC_Unit_Meter"},
        {5.2333, Hf::duMeter, true, "5.23 CC_Unit_Meter"},
        {std::numeric_limits<double>::infinity(), Hf::duFeet, true, kInfinity},
        {1, Hf::duInch, false, "39.37"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HfP::stringFromDistance(c.metres, c.unit, c.withUnit).toStdString(), c.text);
    }
}

TEST(HyperfocalCalculator, NothingStoredAnswersUnknown)
{
    PrivateSettings settings;
    Hf calc;
    CalcView view(calc);
    calc.beginWork();
    view.deliver();
    EXPECT_EQ(calc.aperture(), 0);
    EXPECT_EQ(calc.focalLen(), 0);
    EXPECT_EQ(calc.distance(), 5.0);
    EXPECT_EQ(calc.distanceUnits(), Hf::duMeter);
    ASSERT_FALSE(view.dof.empty());
    EXPECT_EQ(view.dof.back(), "[?]");
    EXPECT_EQ(view.hf, std::vector<std::string>{"[?]"});
    EXPECT_EQ(view.hfDof, std::vector<std::string>{"[?]"});
    // Seven circles of confusion, ids 1 to 7; the full-frame one names its sensor.
    ASSERT_EQ(view.items[Hf::ctCoC].size(), 7u);
    EXPECT_EQ(view.items[Hf::ctCoC][3], "4 0.030 mm (CC_FullFrame)");
    EXPECT_EQ(view.items[Hf::ctAperture].size(), 34u);
    EXPECT_EQ(view.items[Hf::ctAperture][0], "0 0.7");
    EXPECT_EQ(view.items[Hf::ctAperture][18], "18 5.6");
}

// 50 mm at f/8 with 0.030 mm: hyperfocal 10.47 m, and focused there everything from half of
// it to infinity is sharp. The subject distance moves the texts, the unit converts them.
TEST(HyperfocalCalculator, HyperfocalTextsFollowEveryInput)
{
    PrivateSettings settings;
    Hf calc;
    CalcView view(calc);
    calc.beginWork();
    calc.setCoC(Hf::coc030);
    calc.setAperture(8);
    calc.setFocalLen(50);
    view.deliver();
    EXPECT_EQ(view.hf.back(), "10.47 CC_Unit_Meter");
    EXPECT_EQ(view.hfDof.back(), kInfinity + " - 5.23 CC_Unit_Meter = " + kInfinity);
    EXPECT_EQ(view.dof.back(), "9.53 - 3.39 = 6.14 CC_Unit_Meter");

    // A new subject distance recomputes the hyperfocal texts as well.
    view.clear();
    calc.setDistance(3);
    view.deliver();
    EXPECT_EQ(view.dof, std::vector<std::string>{"4.19 - 2.34 = 1.85 CC_Unit_Meter"});
    EXPECT_EQ(view.hf, std::vector<std::string>{"10.47 CC_Unit_Meter"});
    EXPECT_EQ(view.hfDof.size(), 1u);

    view.clear();
    calc.setDistanceUnit(Hf::duFeet);
    view.deliver();
    EXPECT_EQ(view.hf.back(), "34.34 CC_Unit_Feet");
    ASSERT_EQ(view.distances.size(), 1u);
    EXPECT_NEAR(view.distances[0], 3 * 3.2808399, 1e-9);
    // Centimetres still give the hyperfocal distance in metres; the same unit again is ignored.
    view.clear();
    calc.setDistanceUnit(Hf::duCentimeter);
    view.deliver();
    EXPECT_EQ(view.hf.back(), "10.47 CC_Unit_Meter");
    EXPECT_EQ(view.distances, std::vector<double>{300});
    view.clear();
    calc.setDistanceUnit(Hf::duCentimeter);
    view.deliver();
    EXPECT_TRUE(view.distances.empty() && view.hf.empty());

    // An aperture of 0 is ignored; every input is kept for the next start.
    calc.setAperture(0);
    EXPECT_EQ(calc.aperture(), 8);
    CSettings ini(false);
    EXPECT_EQ(ini.value("HyperFocalCalculator/Aperture", ZQVariant(0.0)).toDouble(), 8.0);
    EXPECT_EQ(ini.value("HyperFocalCalculator/FocalLen", ZQVariant(0.0)).toDouble(), 50.0);
    EXPECT_EQ(ini.value("HyperFocalCalculator/CoC", ZQVariant(0)).toInt32(), 4);
    EXPECT_EQ(ini.value("HyperFocalCalculator/Units", ZQVariant(0)).toInt32(), 1);
    EXPECT_EQ(ini.value("HyperFocalCalculator/Distance", ZQVariant(0.0)).toDouble(), 3.0);
    Hf again;
    CalcView second(again);
    again.beginWork();
    second.deliver();
    EXPECT_EQ(again.distanceUnits(), Hf::duCentimeter);
    EXPECT_EQ(second.hf.back(), "10.47 CC_Unit_Meter");
}

// A stored unit outside the four would make every distance -1: it loads as metres.
TEST(HyperfocalCalculator, DamagedUnitLoadsAsMetres)
{
    PrivateSettings settings;
    CSettings(false).setValue("HyperFocalCalculator/Units", ZQVariant(9));
    Hf calc;
    calc.beginWork();
    EXPECT_EQ(calc.distanceUnits(), Hf::duMeter);
}

// While its window is shown, every depth of field goes to the burst-stacking helper, 0 for
// an infinite one.
TEST(HyperfocalCalculator, DepthOfFieldGoesToTheBurstHelperWhileShown)
{
    qrtest::CoreRuntime runtime(true);
    const auto root = runtime.createRootSet();
    ASSERT_TRUE(root);
    const std::shared_ptr<Hf> calc = root->hfCalc();
    const auto helper = std::dynamic_pointer_cast<CBurstStackingHelper>(getBurstStackingHelper());
    ASSERT_TRUE(calc && helper);
    calc->beginWork();
    calc->setCoC(Hf::coc030);
    calc->setAperture(8);
    calc->setFocalLen(50);
    calc->setDistance(3);
    EXPECT_EQ(helper->dof(), 0.0); // not shown yet
    calc->setCoreUpdatesEnabled(true);
    calc->setDistance(2);
    calc->setDistance(3);
    EXPECT_NEAR(helper->dof(), 4.1853 - 2.3379, 1e-3);
    calc->setDistance(20);
    EXPECT_EQ(helper->dof(), 0.0);
}
