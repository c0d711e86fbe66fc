// The linear layout's two ways to its lengths: wherever the direct solve answers, its
// whole-pixel lengths are the optimiser's, on many generated layouts of every kind.
#include "layout/clayouthelper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using Vector = CLayoutHelper::Vector;

struct Layout
{
    double length = 0.0;
    Vector p;
    Vector lower;
    Vector upper;
};

enum class Kind {
    Mixed,          // minima, maxima, preferences and items without one
    AllPreferred,   // every item has a preference
    FixedAndFree,   // fixed-size items among stretching ones
    Unbounded,      // many items without a maximum
    NearPreferred,  // a length within a few pixels of the preferences' sum
    ZeroSpace,      // no length at all
    Overflow,       // less length than the minima need
    Many,           // up to the direct solve's item limit
};

Layout generate(Kind kind, std::mt19937& rng)
{
    const auto pick = [&rng](int from, int to) { return std::uniform_int_distribution<int>(from, to)(rng); };
    const int n = kind == Kind::Many ? pick(20, int(CLayoutHelper::MaxDirectItems)) : pick(2, 20);
    Layout l;
    l.p.set_size(n);
    l.lower.set_size(n);
    l.upper.set_size(n);
    long minimumSum = 0;
    double preferredSum = 0;
    for (int i = 0; i < n; ++i) {
        const int minimum = pick(0, 60);
        int maximum = minimum + pick(0, 300);
        if (kind == Kind::FixedAndFree && pick(0, 2) == 0)
            maximum = minimum;
        if (pick(0, kind == Kind::Unbounded ? 1 : 7) == 0)
            maximum = 2147483647;
        int preferred = pick(0, 3) == 0 ? 0 : pick(1, 200);
        if ((kind == Kind::AllPreferred || kind == Kind::NearPreferred) && preferred == 0)
            preferred = pick(1, 100);
        l.lower(i) = minimum - 0.3;
        l.upper(i) = maximum + 0.3;
        l.p(i) = preferred;
        minimumSum += minimum;
        preferredSum += preferred;
    }
    switch (kind) {
    case Kind::NearPreferred: l.length = std::max(0.0, preferredSum + pick(-20, 20)); break;
    case Kind::ZeroSpace: l.length = 0; break;
    case Kind::Overflow: l.length = double(pick(0, int(minimumSum))); break;
    case Kind::Many: l.length = pick(0, 8000); break;
    default: l.length = pick(0, 2000); break;
    }
    return l;
}

std::string describe(const Layout& l)
{
    std::string s = "length " + std::to_string(int(l.length)) + ":";
    for (long i = 0; i < l.p.size(); ++i)
        s += " [" + std::to_string(l.lower(i) + 0.3) + ", " + std::to_string(l.upper(i) - 0.3) + ", " +
             std::to_string(int(l.p(i))) + "]";
    return s;
}

} // namespace

TEST(LayoutLengths, DirectSolveGivesTheOptimisersWholePixelLengths)
{
    struct Family
    {
        Kind kind;
        const char* name;
        int layouts;
        double leastDirectShare;   // the direct solve must answer at least this share
    };
    const Family families[] = {
        {Kind::Mixed, "mixed", 1500, 0.6},
        {Kind::AllPreferred, "all preferred", 1000, 0.8},
        {Kind::FixedAndFree, "fixed and free", 1000, 0.6},
        {Kind::Unbounded, "unbounded", 1000, 0.4},
        {Kind::NearPreferred, "near the preferences", 1000, 0.6},
        {Kind::ZeroSpace, "zero space", 500, 0.8},
        {Kind::Overflow, "overflow", 500, 0.8},
        {Kind::Many, "many items", 300, 0.35},
    };
    std::mt19937 rng(20261215);
    for (const Family& family : families) {
        int direct = 0;
        for (int k = 0; k < family.layouts; ++k) {
            const Layout l = generate(family.kind, rng);
            const std::optional<Vector> x = CLayoutHelper::directMinimum(l.p, l.lower, l.upper, l.length);
            if (!x)
                continue;
            ++direct;
            const CLayoutHelper::Minimum m =
                CLayoutHelper::minimise(l.p, l.lower, l.upper, l.length, 1000);
            ASSERT_FALSE(m.hitIterationLimit) << describe(l);
            ASSERT_EQ(CLayoutHelper::roundedLengths(*x, l.lower, l.upper, l.length),
                      CLayoutHelper::roundedLengths(m.x, l.lower, l.upper, l.length))
                << family.name << ", " << describe(l);
        }
        EXPECT_GE(direct, int(family.leastDirectShare * family.layouts)) << family.name;
    }
}

TEST(LayoutLengths, DirectSolveLeavesPathDependentAndUnclearCasesToTheOptimiser)
{
    const auto vec = [](std::initializer_list<double> v) {
        Vector r(long(v.size()));
        long i = 0;
        for (double d : v)
            r(i++) = d;
        return r;
    };
    struct Case
    {
        const char* name;
        double length;
        Vector p, lower, upper;
        bool direct;
    };
    const Case cases[] = {
        {"two preferences share the overfill", 230, vec({100, 100}), vec({-0.3, -0.3}), vec({1000.3, 1000.3}), true},
        {"preferences fill the length exactly", 200, vec({100, 100}), vec({-0.3, -0.3}), vec({1000.3, 1000.3}), true},
        {"one item without a preference takes the slack", 300, vec({100, 0}), vec({-0.3, -0.3}),
         vec({1000.3, 1000.3}), false},
        {"two items without a preference share the slack", 300, vec({0, 0}), vec({9.7, 49.7}), vec({1000.3, 1000.3}),
         false},
        {"crossed bounds", 100, vec({50, 50}), vec({60.7, -0.3}), vec({40.3, 1000.3}), false},
        {"a length on a half pixel", 101, vec({50, 50}), vec({-0.3, -0.3}), vec({1000.3, 1000.3}), false},
        {"a very large preference", 100, vec({5e6, 50}), vec({-0.3, -0.3}), vec({2147483647.3, 1000.3}), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CLayoutHelper::directMinimum(c.p, c.lower, c.upper, c.length).has_value(), c.direct) << c.name;
}
