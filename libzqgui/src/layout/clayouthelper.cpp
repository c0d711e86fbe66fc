#include "layout/clayouthelper.h"

#include "core/assertfunction.h"

#include <dlib/optimization.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Ends the search when the objective changes by less than the minimum delta from one
// iteration to the next, or when the iteration limit is reached. dlib takes the strategy by
// value, so what it found is written to a state that the caller keeps.
class DeltaStopWithLimit
{
public:
    struct State
    {
        unsigned iterations = 0;
        bool started = false;
        bool hitLimit = false;
        double previous = 0.0;
    };

    DeltaStopWithLimit(double minDelta, unsigned limit, State* state)
        : m_minDelta(minDelta), m_limit(limit), m_state(state)
    {
    }

    template <typename T>
    bool should_continue_search(const T&, const double value, const T&)
    {
        if (m_state->iterations >= m_limit) {
            m_state->hitLimit = true;
            return false;
        }
        ++m_state->iterations;
        if (m_state->started && std::abs(m_state->previous - value) < m_minDelta)
            return false;
        m_state->started = true;
        m_state->previous = value;
        return true;
    }

private:
    double m_minDelta;
    unsigned m_limit;
    State* m_state;
};

int truncateToInt(double v)
{
    if (!(v < 2147483647.0))
        return 2147483647;
    if (!(v > -2147483648.0))
        return -2147483647 - 1;
    return static_cast<int>(v);
}

double clamp(double v, double lo, double hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// Beyond this the direct solve is not trusted to round as the optimiser does; an unbounded
// maximum (2147483647 widened) is fine as a bound.
constexpr double kLargestPlainValue = 1e6;
constexpr double kUnboundedMaximum = 2147483647.0;
// The optimiser stops within a few thousandths of a pixel of the minimum near a half pixel
// (a fifth of the distance at most, measured on many random layouts); lengths closer than
// this to a half pixel are left to it.
constexpr double kRoundingMargin = 0.05;
// With a small shift the objective is nearly flat along trading length between the items
// without a preference and the free ones, and the optimiser stops up to a pixel short of the
// minimum there (seen with shifts below a third of a pixel, never above); such layouts are
// left to it. Without those items it stays within a hundredth of a pixel at any shift.
constexpr double kSmallestShift = 0.5;

} // namespace

SizeConstraints::SizeConstraints(long n)
{
    for (Vector* v : {&minWidths, &minHeights, &maxWidths, &maxHeights, &preferredWidths, &preferredHeights})
        v->set_size(n);
}

namespace {

// Minimum and maximum widened by 0.3 each way, with crossed bounds reported per axis.
struct WidenedBounds
{
    double minWidth, minHeight, maxWidth, maxHeight;
};

WidenedBounds widenedBounds(const CLayout::CLayoutItem::Sizes& sizes)
{
    const WidenedBounds b{sizes.minimum.width() - 0.3, sizes.minimum.height() - 0.3, sizes.maximum.width() + 0.3,
                          sizes.maximum.height() + 0.3};
    if (!(b.minHeight < b.maxHeight))
        triggerAssertion("constraints.minHeights(i) < constraints.maxHeights(i)", QR_ASSERT_FUNCTION, "src/layout/clayouthelper",
                         __LINE__);
    if (!(b.minWidth < b.maxWidth))
        triggerAssertion("constraints.minWidths(i) < constraints.maxWidths(i)", QR_ASSERT_FUNCTION, "src/layout/clayouthelper",
                         __LINE__);
    return b;
}

} // namespace

SizeConstraints CLayoutHelper::sizeConstraintsForItems(const std::deque<CLayout::CLayoutItem>& items)
{
    SizeConstraints constraints(static_cast<long>(items.size()));
    long i = 0;
    for (const CLayout::CLayoutItem& item : items) {
        const CLayout::CLayoutItem::Sizes sizes = item.sizes();
        const WidenedBounds b = widenedBounds(sizes);
        constraints.minWidths(i) = b.minWidth;
        constraints.minHeights(i) = b.minHeight;
        constraints.maxWidths(i) = b.maxWidth;
        constraints.maxHeights(i) = b.maxHeight;
        constraints.preferredWidths(i) = sizes.preferred.width();
        constraints.preferredHeights(i) = sizes.preferred.height();
        ++i;
    }
    return constraints;
}

void CLayoutHelper::axisConstraints(const std::vector<CLayout::CLayoutItem>& items, bool horizontal,
                                    Vector& preferred, Vector& lower, Vector& upper)
{
    const long n = static_cast<long>(items.size());
    preferred.set_size(n);
    lower.set_size(n);
    upper.set_size(n);
    for (long i = 0; i < n; ++i) {
        const CLayout::CLayoutItem::Sizes sizes = items[std::size_t(i)].sizes();
        const WidenedBounds b = widenedBounds(sizes);
        lower(i) = horizontal ? b.minWidth : b.minHeight;
        upper(i) = horizontal ? b.maxWidth : b.maxHeight;
        preferred(i) = horizontal ? sizes.preferred.width() : sizes.preferred.height();
    }
}

CLayoutHelper::Minimum CLayoutHelper::minimise(const Vector& p, const Vector& lower, const Vector& upper,
                                               double length, unsigned iterationLimit)
{
    const long n = p.size();
    Minimum result;
    result.x.set_size(n);
    for (long i = 0; i < n; ++i)
        result.x(i) = p(i) < lower(i) ? lower(i) : p(i) > upper(i) ? upper(i) : p(i);

    // The first term fills the length; the fourth power keeps each length near its preferred
    // one, tolerating small deviations. Items without a preference only meet their bounds.
    const auto objective = [&p, length, n](const Vector& v) {
        double sum = 0.0;
        double deviation = 0.0;
        for (long i = 0; i < n; ++i) {
            sum += v(i);
            if (p(i) != 0.0) {
                const double d = p(i) - v(i);
                deviation += d * d * d * d;
            }
        }
        return (sum - length) * (sum - length) + deviation / double(n);
    };
    // Its gradient, exact and in one pass over the items: a numerical derivative evaluates
    // the objective twice per item, n * n work per step for n items.
    const auto gradient = [&p, length, n](const Vector& v) {
        double sum = 0.0;
        for (long i = 0; i < n; ++i)
            sum += v(i);
        Vector g(n);
        for (long i = 0; i < n; ++i) {
            g(i) = 2.0 * (sum - length);
            if (p(i) != 0.0) {
                const double d = p(i) - v(i);
                g(i) -= 4.0 * d * d * d / double(n);
            }
        }
        return g;
    };

    DeltaStopWithLimit::State stopState;
    DeltaStopWithLimit stop(1e-8, iterationLimit, &stopState);
    // The limited-memory form keeps a few vectors instead of an n x n matrix: a layout of
    // thousands of items would otherwise need gigabytes.
    dlib::find_min_box_constrained(dlib::lbfgs_search_strategy(10), stop, objective, gradient, result.x, lower,
                                   upper);
    result.hitIterationLimit = stopState.hitLimit;
    return result;
}

namespace {

// The shift t of every free length with a preference from where it prefers to be, when not
// all preferences can be met: the root of h(t) = 2 (sum(t) - length) - 4 t^3 / n, which falls
// strictly with t. `fixedSum` is what the items without a preference add (their lower bounds
// when the lengths are too long, their upper bounds else). Nothing when the root is not found.
std::optional<double> layoutShift(const CLayoutHelper::Vector& p, const CLayoutHelper::Vector& lower,
                                  const CLayoutHelper::Vector& upper, double length, double fixedSum, bool tooLong)
{
    const long n = p.size();
    const double nd = double(n);
    const auto h = [&](double t, double* slope) {
        double sum = fixedSum;
        long free = 0;
        for (long i = 0; i < n; ++i) {
            if (p(i) == 0.0)
                continue;
            const double v = p(i) - t;
            if (v <= lower(i)) {
                sum += lower(i);
            } else if (v >= upper(i)) {
                sum += upper(i);
            } else {
                sum += v;
                ++free;
            }
        }
        if (slope)
            *slope = -2.0 * double(free) - 12.0 * t * t / nd;
        return 2.0 * (sum - length) - 4.0 * t * t * t / nd;
    };

    // Newton from zero towards the root, inside a bracket that starts open on the root's side
    // and closes once a step overshoots; a step that leaves the bracket bisects it.
    const double infinity = std::numeric_limits<double>::infinity();
    double a = tooLong ? 0.0 : -infinity;
    double b = tooLong ? infinity : 0.0;
    double t = 0.0;
    {
        // First guess: the root of the cubic for the items free at zero, which is the answer
        // unless the shift carries an item onto a bound. With S = S(0) - k t the condition
        // reads t^3 + P t + Q = 0, P = n k / 2, Q = -n (S(0) - length) / 2 (one real root).
        double slope = 0.0;
        const double value = h(0.0, &slope);
        const double P = -slope * nd / 4.0;
        const double Q = -value * nd / 4.0;
        const double root = std::sqrt(Q * Q / 4.0 + P * P * P / 27.0);
        const double guess = std::cbrt(-Q / 2.0 + root) + std::cbrt(-Q / 2.0 - root);
        if (std::isfinite(guess) && guess > a && guess < b)
            t = guess;
    }
    bool settled = false;
    for (int iteration = 0; iteration < 200 && !settled; ++iteration) {
        double slope = 0.0;
        const double value = h(t, &slope);
        if (value == 0.0) {
            settled = true;
            break;
        }
        if (value > 0.0)
            a = t;
        else
            b = t;
        double next = slope < 0.0 ? t - value / slope : t + (tooLong ? 1.0 : -1.0);
        if (!(next > a && next < b))
            next = std::isfinite(a) && std::isfinite(b) ? 0.5 * (a + b) : 2.0 * t + (tooLong ? 1.0 : -1.0);
        settled = std::abs(next - t) <= 1e-13 * std::max(1.0, std::abs(t));
        t = next;
    }
    if (!settled || !(std::abs(t) < 1e9))
        return std::nullopt;
    return t;
}

} // namespace


std::optional<CLayoutHelper::Vector> CLayoutHelper::directMinimum(const Vector& p, const Vector& lower,
                                                                   const Vector& upper, double length)
{
    Vector x;
    if (!directMinimum(p, lower, upper, length, x))
        return std::nullopt;
    return x;
}

bool CLayoutHelper::directMinimum(const Vector& p, const Vector& lower, const Vector& upper, double length, Vector& x)
{
    const long n = p.size();
    if (n == 0 || n > MaxDirectItems || !(std::abs(length) <= kLargestPlainValue))
        return false;

    // At the minimum the derivative of every free length vanishes:
    //   2 (sum - length) = 4 (p - x)^3 / n,
    // so all free lengths with a preference sit at p - t for one shift t, with
    // 2 (sum - length) = 4 t^3 / n. Items without a preference sit at their lower bound when
    // t > 0 (too long) and at their upper bound when t < 0.
    double clampedPreferred = 0.0;
    double freeLower = 0.0;
    double freeUpper = 0.0;
    long withoutPreference = 0;
    for (long i = 0; i < n; ++i) {
        if (!(lower(i) < upper(i)) || !(std::abs(lower(i)) <= kLargestPlainValue) ||
            !(std::abs(p(i)) <= kLargestPlainValue) ||
            !(upper(i) <= kLargestPlainValue || upper(i) >= kUnboundedMaximum))
            return false;
        if (p(i) != 0.0) {
            clampedPreferred += clamp(p(i), lower(i), upper(i));
        } else {
            freeLower += lower(i);
            freeUpper += upper(i);
            ++withoutPreference;
        }
    }

    x.set_size(n);
    if (clampedPreferred + freeLower <= length && length <= clampedPreferred + freeUpper) {
        // Every preference can be met. Items without one then share the slack, and how they
        // share it depends on the optimiser's path.
        if (withoutPreference != 0)
            return false;
        for (long i = 0; i < n; ++i)
            x(i) = clamp(p(i), lower(i), upper(i));
        return true;
    }

    const bool tooLong = length < clampedPreferred + freeLower;
    const std::optional<double> shift = layoutShift(p, lower, upper, length, tooLong ? freeLower : freeUpper, tooLong);
    if (!shift)
        return false;
    const double t = *shift;
    if (withoutPreference != 0 && std::abs(t) < kSmallestShift)
        return false;
    for (long i = 0; i < n; ++i) {
        if (p(i) == 0.0) {
            x(i) = tooLong ? lower(i) : upper(i);
            continue;
        }
        const double v = p(i) - t;
        if (v <= lower(i) || v >= upper(i)) {
            x(i) = clamp(v, lower(i), upper(i));
            continue;
        }
        x(i) = v;
        const double fraction = (v + 0.5) - std::floor(v + 0.5);
        if (std::min(fraction, 1.0 - fraction) < kRoundingMargin)
            return false;
    }
    return true;
}

std::vector<int> CLayoutHelper::roundedLengths(const Vector& x, const Vector& lower, const Vector& upper,
                                               double length)
{
    std::vector<int> lengths;
    roundedLengths(x, lower, upper, length, lengths);
    return lengths;
}

void CLayoutHelper::roundedLengths(const Vector& x, const Vector& lower, const Vector& upper, double length,
                                   std::vector<int>& lengths)
{
    const long n = x.size();
    lengths.resize(static_cast<std::size_t>(n));
    int64_t remainder = truncateToInt(length);
    for (long i = 0; i < n; ++i) {
        lengths[std::size_t(i)] = truncateToInt(x(i) + 0.5);
        remainder -= lengths[std::size_t(i)];
    }
    for (long i = 0; i < n && remainder != 0; ++i) {
        const int lo = truncateToInt(lower(i) + 0.5);
        const int hi = truncateToInt(upper(i) + 0.5);
        const int64_t c = lengths[std::size_t(i)] + remainder;
        const int64_t s = c < lo ? lo : std::min<int64_t>(c, hi);
        lengths[std::size_t(i)] = static_cast<int>(s);
        remainder = c - s;
    }
}
