#pragma once
// CLayoutHelper: the per-item size bounds that the linear layout's solver works with, and the
// two ways of finding the lengths: a direct solve where it gives the optimiser's answer, and
// the bounded optimiser for the rest.

#include "layout/clayout.h"

#include <dlib/matrix.h>

#include <deque>
#include <optional>
#include <vector>

struct SizeConstraints
{
    using Vector = dlib::matrix<double, 0, 1>;

    explicit SizeConstraints(long n);

    Vector minWidths;
    Vector minHeights;
    Vector maxWidths;
    Vector maxHeights;
    Vector preferredWidths;
    Vector preferredHeights;
};

class CLayoutHelper
{
public:
    using Vector = SizeConstraints::Vector;

    // Minimum and maximum widened by 0.3 pixel each way, so a fixed-size item keeps a
    // non-empty interval and rounding a bound + 0.5 down gives the integer bound back.
    static SizeConstraints sizeConstraintsForItems(const std::deque<CLayout::CLayoutItem>& items);
    // The same bounds and preferences along one axis only (widths when `horizontal`), into
    // vectors the caller keeps; crossed bounds are reported for both axes as above.
    static void axisConstraints(const std::vector<CLayout::CLayoutItem>& items, bool horizontal, Vector& preferred,
                                Vector& lower, Vector& upper);

    // The lengths x within lower <= x <= upper that minimise
    //   (sum(x) - length)^2 + sum over items with a preference of (p - x)^4 / n.
    struct Minimum
    {
        Vector x;
        bool hitIterationLimit = false;
    };

    // The bounded optimiser, started from the preferences clamped to the bounds; it stops when
    // the objective changes by less than 1e-8 or after iterationLimit iterations. Throws what
    // the optimiser throws (non-finite objective values).
    static Minimum minimise(const Vector& p, const Vector& lower, const Vector& upper, double length,
                            unsigned iterationLimit);

    // The same minimum found directly, where it is unique and every length rounds clear of a
    // half pixel, so that its whole-pixel lengths are the optimiser's. Empty where the answer
    // depends on the optimiser's path (several items without a preference share the slack),
    // where a length lies close to a half pixel, for crossed bounds, very large values and
    // layouts of more than MaxDirectItems items.
    static std::optional<Vector> directMinimum(const Vector& p, const Vector& lower, const Vector& upper,
                                               double length);
    // The same into `x`, which keeps its storage from call to call; false where the above is
    // empty (x then holds nothing of use).
    static bool directMinimum(const Vector& p, const Vector& lower, const Vector& upper, double length, Vector& x);
    static constexpr long MaxDirectItems = 64;

    // Whole-pixel lengths: each length rounded, then what they miss of the available length
    // pushed onto the items in order, within their bounds.
    static std::vector<int> roundedLengths(const Vector& x, const Vector& lower, const Vector& upper, double length);
    // The same into `lengths`, which keeps its storage from call to call.
    static void roundedLengths(const Vector& x, const Vector& lower, const Vector& upper, double length,
                               std::vector<int>& lengths);
};
