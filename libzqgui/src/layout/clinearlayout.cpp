#include "layout/clinearlayout.h"

#include "core/assertfunction.h"
#include "layout/clayouthelper.h"

#include <algorithm>
#include <optional>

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

void CLinearLayout::placingOrder(std::vector<CLayoutItem>& sorted) const
{
    sorted.clear();
    sorted.reserve(items().size());
    for (const CLayoutItem& item : items())
        if (!item.aligned(endAlignment()))
            sorted.push_back(item);
    const std::size_t front = sorted.size();
    for (const CLayoutItem& item : items())
        if (item.aligned(endAlignment()))
            sorted.push_back(item);
    std::reverse(sorted.begin() + static_cast<std::ptrdiff_t>(front), sorted.end());
}

std::deque<CLayout::CLayoutItem> CLinearLayout::itemsSortedByAlignment() const
{
    std::vector<CLayoutItem> sorted;
    placingOrder(sorted);
    return {sorted.begin(), sorted.end()};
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

    // The outermost run uses the kept buffers, and holds the layout for as long as it uses
    // them (a widget's handler may drop the layout's last owner); a handler that runs this
    // layout again while it is placing gets fresh ones, so the outer run goes on with its own.
    const bool outermost = !m_running;
    const std::shared_ptr<CLayout> keep = outermost ? shared_from_this_nothrow() : nullptr;
    RunBuffers nested;
    RunBuffers& buffers = outermost ? m_buffers : nested;
    struct RunningFlag
    {
        bool& running;
        std::vector<CLayoutItem>& order;
        bool outermost;
        ~RunningFlag()
        {
            if (outermost) {
                order.clear();   // holds no item, even weakly, between runs
                running = false;
            }
        }
    } flag{m_running, buffers.order, outermost};
    m_running = true;

    placingOrder(buffers.order);
    const std::vector<CLayoutItem>& sorted = buffers.order;
    if (sorted.size() == 1)
        placeSingle(sorted.front(), rect);
    else if (weightSum != 0)
        placeWeighted(sorted, rect);
    else
        placeSolved(buffers, rect);
}

void CLinearLayout::placeSingle(const CLayoutItem& item, const CRectx<int>& rect) const
{
    const CSizex<int> maximum = item.maximumSize();
    const int w = rect.width() < 0 ? 0 : std::min(rect.width(), maximum.width());
    const int h = rect.height() < 0 ? 0 : std::min(rect.height(), maximum.height());
    item.setGeometry(item.calcItemRect({w, h}, rect).second);
}

void CLinearLayout::placeWeighted(const std::vector<CLayoutItem>& sorted, const CRectx<int>& rect) const
{
    std::vector<unsigned int> weights;
    bool allWeighted = true;
    for (const CLayoutItem& item : sorted) {
        weights.push_back(item.attributes().weight);
        allWeighted = allWeighted && item.attributes().weight > 0;
    }
    if (!allWeighted)
        triggerAssertion_x("all items have a weight above 0", "Either all items should have weights assigned, or none.",
                           QR_ASSERT_FUNCTION, "src/layout/clinearlayout", __LINE__);
    const std::vector<CRectx<int>> cells =
        m_orientation == Horizontal ? rect.splitHorizontally(weights) : rect.splitVertically(weights);
    if (cells.size() != sorted.size())
        triggerAssertion("targetRects.size() == sortedItems.size()", QR_ASSERT_FUNCTION, "src/layout/clinearlayout", __LINE__);
    for (std::size_t i = 0; i < std::min(cells.size(), sorted.size()); ++i)
        sorted[i].setGeometry(sorted[i].calcItemRect({cells[i].width(), cells[i].height()}, cells[i]).second);
}

void CLinearLayout::placeSolved(RunBuffers& buffers, const CRectx<int>& rect)
{
    const std::vector<CLayoutItem>& sorted = buffers.order;
    const bool horizontal = m_orientation == Horizontal;
    const long n = static_cast<long>(sorted.size());
    // Filled into vectors kept from run to run; nothing below reads them once placing starts,
    // which is where a widget's handler might run this layout again.
    CLayoutHelper::axisConstraints(sorted, horizontal, m_preferred, m_lower, m_upper);
    const SizeConstraints::Vector& p = m_preferred;
    const SizeConstraints::Vector& lower = m_lower;
    const SizeConstraints::Vector& upper = m_upper;
    const double length = horizontal ? rect.width() : rect.height();

    std::vector<int>& lengths = buffers.lengths;
    if (m_solved.valid && m_solved.length == length && m_solved.iterationLimit == m_iterationLimit &&
        m_solved.preferred == p && m_solved.lower == lower && m_solved.upper == upper) {
        lengths = m_solved.lengths;
    } else {
        // The optimiser only where the direct solve cannot vouch for giving its answer, and
        // always under a limit other than the default, which asks for the optimiser itself.
        const bool direct = m_iterationLimit == DefaultIterationLimit &&
                            CLayoutHelper::directMinimum(p, lower, upper, length, buffers.x);
        CLayoutHelper::Minimum minimum;
        if (!direct) {
            try {
                minimum = CLayoutHelper::minimise(p, lower, upper, length, m_iterationLimit);
            } catch (const std::exception& e) {
                triggerAssertion_u(CString("Exception caught when calling dlib: ") + CString(e.what()), QR_ASSERT_FUNCTION,
                                   "src/layout/clinearlayout", __LINE__);
                m_solved.valid = false;
                return;
            }
            if (minimum.hitIterationLimit)
                triggerAssertion_x("iterations < limit", "The layout solver stopped at its iteration limit",
                                   QR_ASSERT_FUNCTION, "src/layout/clinearlayout", __LINE__);
        }
        CLayoutHelper::roundedLengths(direct ? buffers.x : minimum.x, lower, upper, length, lengths);
        // What stopped at the limit is solved afresh (and reported) on the next run.
        m_solved.valid = !minimum.hitIterationLimit;
        m_solved.length = length;
        m_solved.iterationLimit = m_iterationLimit;
        m_solved.preferred = p;
        m_solved.lower = lower;
        m_solved.upper = upper;
        m_solved.lengths = lengths;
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
        if (!item.setGeometryAndIsVisible(inner))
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
