#include "layout/clayouthelper.h"

SizeConstraints::SizeConstraints(long n)
{
    for (Vector* v : {&minWidths, &minHeights, &maxWidths, &maxHeights, &preferredWidths, &preferredHeights})
        v->set_size(n);
}

SizeConstraints CLayoutHelper::sizeConstraintsForItems(const std::deque<CLayout::CLayoutItem>& items)
{
    SizeConstraints constraints(static_cast<long>(items.size()));
    long i = 0;
    for (const CLayout::CLayoutItem& item : items) {
        const CSizex<int> minimum = item.minimumSize();
        const CSizex<int> maximum = item.maximumSize();
        const CSizex<int> preferred = item.preferredSize();
        constraints.minWidths(i) = minimum.width() - 0.3;
        constraints.minHeights(i) = minimum.height() - 0.3;
        constraints.maxWidths(i) = maximum.width() + 0.3;
        constraints.maxHeights(i) = maximum.height() + 0.3;
        if (!(constraints.minHeights(i) < constraints.maxHeights(i)))
            triggerAssertion("constraints.minHeights(i) < constraints.maxHeights(i)",
                             "static SizeConstraints CLayoutHelper::sizeConstraintsForItems(const "
                             "std::deque<CLayout::CLayoutItem>&)",
                             "src/layout/clayouthelper", __LINE__);
        if (!(constraints.minWidths(i) < constraints.maxWidths(i)))
            triggerAssertion("constraints.minWidths(i) < constraints.maxWidths(i)",
                             "static SizeConstraints CLayoutHelper::sizeConstraintsForItems(const "
                             "std::deque<CLayout::CLayoutItem>&)",
                             "src/layout/clayouthelper", __LINE__);
        constraints.preferredWidths(i) = preferred.width();
        constraints.preferredHeights(i) = preferred.height();
        ++i;
    }
    return constraints;
}
