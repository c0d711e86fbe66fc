#include "layout/coverlaylayout.h"

#include <algorithm>

CSizex<int> COverlayLayout::minimumSize() const
{
    CSizex<int> result(0, 0);
    for (const CLayoutItem& item : items()) {
        const CSizex<int> s = item.minimumSize();
        result = {std::max(result.width(), s.width()), std::max(result.height(), s.height())};
    }
    return result;
}

CSizex<int> COverlayLayout::preferredSize() const
{
    CSizex<int> result(0, 0);
    for (const CLayoutItem& item : items()) {
        const CSizex<int> s = item.preferredSize();
        result = {std::max(result.width(), s.width()), std::max(result.height(), s.height())};
    }
    return result;
}

CSizex<int> COverlayLayout::maximumSize() const
{
    CSizex<int> result(Unbounded, Unbounded);
    for (const CLayoutItem& item : items()) {
        const CSizex<int> s = item.maximumSize();
        result = {std::min(result.width(), s.width()), std::min(result.height(), s.height())};
    }
    const CSizex<int> minimum = minimumSize();
    return {std::max(result.width(), minimum.width()), std::max(result.height(), minimum.height())};
}

void COverlayLayout::updateLayout(const CRectx<int>& rect)
{
    for (const CLayoutItem& item : items()) {
        const CSizex<int> minimum = item.minimumSize();
        const CSizex<int> maximum = item.maximumSize();
        int w = rect.width();
        w = w < minimum.width() ? minimum.width() : std::min(w, maximum.width());
        int h = rect.height();
        h = h < minimum.height() ? minimum.height() : std::min(h, maximum.height());
        item.setGeometry(item.calcItemRect({w, h}, rect).second);
    }
}
