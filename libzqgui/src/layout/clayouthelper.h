#pragma once
// CLayoutHelper: the per-item size bounds that the linear layout's solver works with.

#include "layout/clayout.h"

#include <dlib/matrix.h>

#include <deque>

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
    // Minimum and maximum widened by 0.3 pixel each way, so a fixed-size item keeps a
    // non-empty interval and rounding a bound + 0.5 down gives the integer bound back.
    static SizeConstraints sizeConstraintsForItems(const std::deque<CLayout::CLayoutItem>& items);
};
