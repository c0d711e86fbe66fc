#include "layout/clayout.h"

#include "widgets/cwidget.h"

bool CLayout::CLayoutItem::operator==(const CLayoutItem& other) const
{
    return m_layout == other.m_layout && widget() == other.widget();
}

void CLayout::CLayoutItem::setGeometry(const CRectx<int>& rect) const
{
    if (m_layout) {
        m_layout->setGeometry(rect);
        return;
    }
    if (const std::shared_ptr<CWidget> w = widget())
        w->setGeometry(CGuiRect(rect.left, rect.top, rect.right, rect.bottom, w->screenDensity()));
}

void CLayout::addItem(const CLayoutItem& item)
{
    if (containsItem(item, false))
        triggerAssertion_x("!containsItem(item, false)", "This item is already in the layout",
                           "void CLayout::addItem(const CLayout::CLayoutItem&)", "src/layout/clayout", __LINE__);
    m_items.push_back(item);
}

void CLayout::addItem(const std::shared_ptr<CWidget>& widget)
{
    if (!widget)
        return;
    addItem(CLayoutItem(widget));
    widget->setParentLayout(shared_from_this_nothrow());
}

bool CLayout::containsItem(const CLayoutItem& item, bool recursive) const
{
    for (const CLayoutItem& own : m_items)
        if (own == item)
            return true;
    if (recursive)
        for (const CLayoutItem& own : m_items)
            if (own.layout() && own.layout()->containsItem(item, true))
                return true;
    return false;
}
