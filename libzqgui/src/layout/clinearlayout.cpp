#include "layout/clinearlayout.h"

#include "layout/clayouthelper.h"

#include <dlib/optimization.h>

#include <algorithm>
#include <cmath>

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

} // namespace

CLinearLayout::CLinearLayout(Orientation orientation) : m_orientation(orientation)
{
    setName(orientation == Horizontal ? "Horizontal layout" : "Vertical layout");
}

CLinearLayout::CLinearLayout(Orientation orientation, const CLayoutItem& parent)
    : CLayout(parent), m_orientation(orientation)
{
    setName(orientation == Horizontal ? "Horizontal layout" : "Vertical layout");
}

uint32_t CLinearLayout::endAlignment() const
{
    return m_orientation == Horizontal ? ItemAttributes::Right : ItemAttributes::Bottom;
}

CSizex<int> CLinearLayout::sumSizes(SizeKind kind) const
{
    int length = 0;
    int breadth = 0;
    for (const CLayoutItem& item : items()) {
        const CSizex<int> s =
            kind == kMinimum ? item.minimumSize() : kind == kMaximum ? item.maximumSize() : item.preferredSize();
        const bool horizontal = m_orientation == Horizontal;
        length = saturatingSum(length, horizontal ? s.width() : s.height());
        breadth = std::max(breadth, horizontal ? s.height() : s.width());
    }
    return m_orientation == Horizontal ? CSizex<int>(length, breadth) : CSizex<int>(breadth, length);
}

CSizex<int> CLinearLayout::minimumSize() const
{
    return sumSizes(kMinimum);
}

CSizex<int> CLinearLayout::maximumSize() const
{
    return sumSizes(kMaximum);
}

CSizex<int> CLinearLayout::preferredSize() const
{
    return sumSizes(kPreferred);
}

std::deque<CLayout::CLayoutItem> CLinearLayout::itemsSortedByAlignment() const
{
    std::deque<CLayoutItem> sorted;
    for (const CLayoutItem& item : items())
        if (!item.aligned(endAlignment()))
            sorted.push_back(item);
    const std::size_t front = sorted.size();
    for (const CLayoutItem& item : items())
        if (item.aligned(endAlignment()))
            sorted.insert(sorted.begin() + static_cast<std::ptrdiff_t>(front), item);
    return sorted;
}

bool CLinearLayout::alignmentForLayoutOrientationSpecified(const CLayoutItem& item) const
{
    return m_orientation == Vertical ? item.verticalAlignmentSpecified() : item.horizontalAlignmentSpecified();
}

void CLinearLayout::updateLayout(const CRectx<int>& rect)
{
    if (int64_t(rect.width()) * rect.height() == 0 || numItems() == 0)
        return;
    uint32_t weightSum = 0;
    for (const CLayoutItem& item : items())
        weightSum += item.attributes().weight;
    const std::deque<CLayoutItem> sorted = itemsSortedByAlignment();
    if (sorted.size() == 1)
        placeSingle(sorted.front(), rect);
    else if (weightSum != 0)
        placeWeighted(sorted, rect);
    else
        placeSolved(sorted, rect);
}

void CLinearLayout::placeSingle(const CLayoutItem& item, const CRectx<int>& rect) const
{
    const CSizex<int> maximum = item.maximumSize();
    const int w = rect.width() < 0 ? 0 : std::min(rect.width(), maximum.width());
    const int h = rect.height() < 0 ? 0 : std::min(rect.height(), maximum.height());
    item.setGeometry(item.calcItemRect({w, h}, rect).second);
}

void CLinearLayout::placeWeighted(const std::deque<CLayoutItem>& sorted, const CRectx<int>& rect) const
{
    std::vector<unsigned int> weights;
    bool allWeighted = true;
    for (const CLayoutItem& item : sorted) {
        weights.push_back(item.attributes().weight);
        allWeighted = allWeighted && item.attributes().weight > 0;
    }
    static const char* const function = "virtual void CLinearLayout::updateLayout(const CRectx<int>&)";
    if (!allWeighted)
        triggerAssertion_x("all items have a weight above 0", "Either all items should have weights assigned, or none.",
                           function, "src/layout/clinearlayout", __LINE__);
    const std::vector<CRectx<int>> cells =
        m_orientation == Horizontal ? rect.splitHorizontally(weights) : rect.splitVertically(weights);
    if (cells.size() != sorted.size())
        triggerAssertion("targetRects.size() == sortedItems.size()", function, "src/layout/clinearlayout", __LINE__);
    for (std::size_t i = 0; i < std::min(cells.size(), sorted.size()); ++i)
        sorted[i].setGeometry(sorted[i].calcItemRect({cells[i].width(), cells[i].height()}, cells[i]).second);
}

void CLinearLayout::placeSolved(const std::deque<CLayoutItem>& sorted, const CRectx<int>& rect) const
{
    static const char* const function = "virtual void CLinearLayout::updateLayout(const CRectx<int>&)";
    const bool horizontal = m_orientation == Horizontal;
    const long n = static_cast<long>(sorted.size());
    const SizeConstraints constraints = CLayoutHelper::sizeConstraintsForItems(sorted);
    const SizeConstraints::Vector p = horizontal ? constraints.preferredWidths : constraints.preferredHeights;
    const SizeConstraints::Vector lower = horizontal ? constraints.minWidths : constraints.minHeights;
    const SizeConstraints::Vector upper = horizontal ? constraints.maxWidths : constraints.maxHeights;
    const double length = horizontal ? rect.width() : rect.height();

    SizeConstraints::Vector x(n);
    for (long i = 0; i < n; ++i)
        x(i) = p(i) < lower(i) ? lower(i) : p(i) > upper(i) ? upper(i) : p(i);

    // The first term fills the length; the fourth power keeps each length near its preferred
    // one, tolerating small deviations. Items without a preference only meet their bounds.
    const auto objective = [&p, length, n](const SizeConstraints::Vector& v) {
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
    const auto gradient = [&p, length, n](const SizeConstraints::Vector& v) {
        double sum = 0.0;
        for (long i = 0; i < n; ++i)
            sum += v(i);
        SizeConstraints::Vector g(n);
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
    DeltaStopWithLimit stop(1e-8, m_iterationLimit, &stopState);
    try {
        // The limited-memory form keeps a few vectors instead of an n x n matrix: a layout of
        // thousands of items would otherwise need gigabytes.
        dlib::find_min_box_constrained(dlib::lbfgs_search_strategy(10), stop, objective, gradient, x, lower, upper);
    } catch (const std::exception& e) {
        triggerAssertion_u(CString("Exception caught when calling dlib: ") + CString(e.what()), function,
                           "src/layout/clinearlayout", __LINE__);
        return;
    }
    if (stopState.hitLimit)
        triggerAssertion_x("iterations < limit", "The layout solver stopped at its iteration limit", function,
                           "src/layout/clinearlayout", __LINE__);

    std::vector<int> lengths(static_cast<std::size_t>(n));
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

    const uint32_t end = endAlignment();
    const uint32_t centre = horizontal ? ItemAttributes::CenterHorizontal : ItemAttributes::CenterVertical;
    CRectx<int> remaining = rect;
    for (long i = 0; i < n; ++i) {
        const CLayoutItem& item = sorted[std::size_t(i)];
        int breadth = horizontal ? rect.height() : rect.width();
        if (horizontal ? item.verticalAlignmentSpecified() : item.horizontalAlignmentSpecified())
            breadth = horizontal ? item.sizeHint().height() : item.sizeHint().width();
        const int s = lengths[std::size_t(i)];
        const CSizex<int> size = horizontal ? CSizex<int>(s, breadth) : CSizex<int>(breadth, s);
        const auto [outer, inner] = item.calcItemRect(size, remaining);
        item.setGeometry(inner);
        if (!item.isVisible())
            continue;
        const bool fromEnd = item.aligned(end);
        int cut = horizontal ? outer.width() : outer.height();
        // A centred item sits inside what remains; the cut reaches its far edge so that the
        // next item starts after it instead of overlapping it.
        if (!fromEnd && item.aligned(centre))
            cut = horizontal ? outer.right - remaining.left : outer.bottom - remaining.top;
        if (horizontal)
            remaining.chopVerticalSlice(fromEnd, cut);
        else
            remaining.chopHorizontalSlice(fromEnd, cut);
    }
}
