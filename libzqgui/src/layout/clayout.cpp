#include "layout/clayout.h"

#include "core/assertfunction.h"
#include "widgets/cwidget.h"

#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

enum SizeKind { kMinimum, kMaximum, kPreferred };

// A widget's maximum of -1 means no bound in that direction.
int pixelsOrUnbounded(float units, int pixels)
{
    return units == -1.0f ? CLayout::Unbounded : pixels;
}

// A decimal attribute truncated toward zero; an absent or empty one keeps `value`.
void readMargin(const TiXmlElement* element, const char* name, int32_t& value)
{
    const char* text = element->Attribute(name);
    if (!text || !*text)
        return;
    const double number = CString(text).toDouble();
    if (std::isfinite(number) && number < 2147483648.0 && number > -2147483649.0)
        value = static_cast<int32_t>(number);
    else
        value = 0;
}

} // namespace

int CLayout::saturatingSum(int a, int b)
{
    const int64_t sum = int64_t(a) + int64_t(b);
    if (sum > Unbounded || sum < -int64_t(Unbounded) - 1)
        return Unbounded;
    return static_cast<int>(sum);
}

CLayout::CLayoutItem CLayout::CLayoutItem::weakLayout(const std::shared_ptr<CLayout>& layout)
{
    CLayoutItem item;
    item.m_weakLayout = layout;
    return item;
}

bool CLayout::CLayoutItem::operator==(const CLayoutItem& other) const
{
    return layout() == other.layout() && widget() == other.widget();
}

bool CLayout::CLayoutItem::isVisible() const
{
    if (const std::shared_ptr<CWidget> w = widget())
        return w->isVisible();
    if (const std::shared_ptr<CLayout> l = layout())
        for (const CLayoutItem& item : l->items())
            if (item.isVisible())
                return true;
    return false;
}

CSizex<int> CLayout::CLayoutItem::ownSize(int which) const
{
    if (const std::shared_ptr<CWidget> w = widget()) {
        if (!w->isVisible())
            return {0, 0};
        if (which == kMinimum) {
            const CGuiSize s = w->minimumSize();
            return {s.width(), s.height()};
        }
        if (which == kMaximum) {
            const CGuiSize s = w->maximumSize();
            return {pixelsOrUnbounded(s.unitsWidth(), s.width()), pixelsOrUnbounded(s.unitsHeight(), s.height())};
        }
        const CGuiSize s = w->preferredSize();
        return {s.width(), s.height()};
    }
    if (const std::shared_ptr<CLayout> l = layout())
        return which == kMinimum ? l->minimumSize() : which == kMaximum ? l->maximumSize() : l->preferredSize();
    return {0, 0};
}

CSizex<int> CLayout::CLayoutItem::withMargins(const CSizex<int>& size, bool keepZero) const
{
    const ItemAttributes& a = m_attributes;
    int w = size.width();
    int h = size.height();
    if (!keepZero || w != 0)
        w = saturatingSum(w, a.marginLeft + a.marginRight);
    if (!keepZero || h != 0)
        h = saturatingSum(h, a.marginTop + a.marginBottom);
    return {w, h};
}

CSizex<int> CLayout::CLayoutItem::minimumSize() const
{
    return withMargins(ownSize(kMinimum), false);
}

CSizex<int> CLayout::CLayoutItem::maximumSize() const
{
    if (m_attributes.fixedSize)
        return minimumSize();
    return withMargins(ownSize(kMaximum), false);
}

CSizex<int> CLayout::CLayoutItem::preferredSize() const
{
    if (m_attributes.fixedSize)
        return minimumSize();
    return withMargins(ownSize(kPreferred), true);
}

CLayout::CLayoutItem::Sizes CLayout::CLayoutItem::sizes() const
{
    Sizes own;
    if (const std::shared_ptr<CWidget> w = widget()) {
        if (w->isVisible()) {
            const CGuiSize minimum = w->minimumSize();
            own.minimum = {minimum.width(), minimum.height()};
            if (!m_attributes.fixedSize) {
                const CGuiSize maximum = w->maximumSize();
                own.maximum = {pixelsOrUnbounded(maximum.unitsWidth(), maximum.width()),
                               pixelsOrUnbounded(maximum.unitsHeight(), maximum.height())};
                const CGuiSize preferred = w->preferredSize();
                own.preferred = {preferred.width(), preferred.height()};
            }
        }
    } else if (const std::shared_ptr<CLayout> l = layout()) {
        own.minimum = l->minimumSize();
        if (!m_attributes.fixedSize) {
            own.maximum = l->maximumSize();
            own.preferred = l->preferredSize();
        }
    }
    Sizes result;
    result.minimum = withMargins(own.minimum, false);
    result.maximum = m_attributes.fixedSize ? result.minimum : withMargins(own.maximum, false);
    result.preferred = m_attributes.fixedSize ? result.minimum : withMargins(own.preferred, true);
    return result;
}

CSizex<int> CLayout::CLayoutItem::sizeHint() const
{
    CSizex<int> hint = preferredSize();
    if (hint.width() == 0 || hint.height() == 0) {
        const CSizex<int> minimum = minimumSize();
        if (hint.width() == 0)
            hint.setWidth(minimum.width());
        if (hint.height() == 0)
            hint.setHeight(minimum.height());
    }
    return hint;
}

void CLayout::CLayoutItem::setGeometry(const CRectx<int>& rect) const
{
    if (const std::shared_ptr<CLayout> l = layout()) {
        l->setGeometry(rect);
        return;
    }
    if (const std::shared_ptr<CWidget> w = widget())
        w->setPixelGeometry(rect, w);
}

bool CLayout::CLayoutItem::setGeometryAndIsVisible(const CRectx<int>& rect) const
{
    if (const std::shared_ptr<CLayout> l = layout()) {
        l->setGeometry(rect);
        return isVisible();
    }
    if (const std::shared_ptr<CWidget> w = widget()) {
        w->setPixelGeometry(rect, w);
        // One reference less than a second look-up: a widget only this one holds has no other
        // owner left and dies with it, where the look-up would find it gone.
        return w.use_count() > 1 && w->isVisible();
    }
    return false;
}

CRectx<int> CLayout::CLayoutItem::geometry() const
{
    if (const std::shared_ptr<CLayout> l = layout())
        return l->geometry();
    if (const std::shared_ptr<CWidget> w = widget()) {
        const CGuiRect g = w->geometry();
        return {g.left(), g.right(), g.top(), g.bottom()};
    }
    return {};
}

CString CLayout::CLayoutItem::name() const
{
    if (const std::shared_ptr<CLayout> l = layout())
        return l->name();
    if (const std::shared_ptr<CWidget> w = widget())
        return w->name();
    return CString();
}

CRectx<int> CLayout::CLayoutItem::includeMarginsToGeometryRect(const CRectx<int>& r) const
{
    const ItemAttributes& a = m_attributes;
    return {r.left - a.marginLeft, r.right + a.marginRight, r.top - a.marginTop, r.bottom + a.marginBottom};
}

std::pair<CRectx<int>, CRectx<int>> CLayout::CLayoutItem::calcItemRect(const CSizex<int>& size,
                                                                       const CRectx<int>& rect) const
{
    uint32_t flags = m_attributes.alignment;
    if (flags == 0)
        flags = ItemAttributes::Left | ItemAttributes::Top;
    // One axis: the far-edge bit wins over the centre bit, which wins over the near edge.
    auto place = [flags](int& lo, int& hi, int length, uint32_t farBit, uint32_t centreBit) {
        if (int64_t(hi) - lo <= length)
            return;
        if (flags & farBit) {
            lo = hi - length;
        } else if (flags & centreBit) {
            lo = lo + (hi - lo - length) / 2;
            hi = lo + length;
        } else {
            hi = lo + length;
        }
    };
    CRectx<int> outer = rect;
    place(outer.left, outer.right, size.width(), ItemAttributes::Right, ItemAttributes::CenterHorizontal);
    place(outer.top, outer.bottom, size.height(), ItemAttributes::Bottom, ItemAttributes::CenterVertical);
    const ItemAttributes& a = m_attributes;
    const CRectx<int> inner(outer.left + a.marginLeft, outer.right - a.marginRight, outer.top + a.marginTop,
                            outer.bottom - a.marginBottom);
    return {outer, inner};
}

void CLayout::CLayoutItem::parseXmlParameters(TiXmlNode* node)
{
    if (!node || std::strcmp(node->Value(), "layoutAttr") != 0)
        return;
    for (TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
        const TiXmlElement* element = child->ToElement();
        if (!element)
            continue;
        const std::string name = element->Value();
        if (name == "margin") {
            readMargin(element, "left", m_attributes.marginLeft);
            readMargin(element, "top", m_attributes.marginTop);
            readMargin(element, "right", m_attributes.marginRight);
            readMargin(element, "bottom", m_attributes.marginBottom);
        } else if (name == "alignment") {
            static const std::pair<const char*, uint32_t> words[] = {
                {"left", ItemAttributes::Left},
                {"right", ItemAttributes::Right},
                {"top", ItemAttributes::Top},
                {"bottom", ItemAttributes::Bottom},
                {"center_horizontal", ItemAttributes::CenterHorizontal},
                {"center_vertical", ItemAttributes::CenterVertical},
            };
            const char* value = element->Attribute("value");
            for (const auto& [word, bit] : words)
                if (value && std::strcmp(value, word) == 0)
                    m_attributes.alignment |= bit;
        } else if (name == "fixedSize") {
            const char* value = element->Attribute("value");
            m_attributes.fixedSize = value && std::strcmp(value, "true") == 0;
        }
    }
}

std::shared_ptr<const void> CLayout::itemObject(const CLayoutItem& item)
{
    if (std::shared_ptr<const void> layout = item.layout())
        return layout;
    return item.widget();
}

void CLayout::rememberItem(const CLayoutItem& item)
{
    if (item.isLayout())
        ++m_nestedLayouts;
    if (const std::shared_ptr<const void> object = itemObject(item))
        m_held.emplace(object.get(), object);
}

void CLayout::forgetItem(const CLayoutItem& item)
{
    if (item.isLayout() && m_nestedLayouts > 0)
        --m_nestedLayouts;
    const std::shared_ptr<const void> object = itemObject(item);
    if (!object)
        return;   // its entry has died with its object and matches nothing
    const auto [first, last] = m_held.equal_range(object.get());
    for (auto it = first; it != last; ++it)
        if (!it->second.expired()) {
            m_held.erase(it);
            return;
        }
}

bool CLayout::holdsDirectly(const CLayoutItem& item) const
{
    const std::shared_ptr<const void> object = itemObject(item);
    if (!object)
        return std::any_of(m_items.begin(), m_items.end(), [&](const CLayoutItem& own) { return own == item; });
    const auto [first, last] = m_held.equal_range(object.get());
    return std::any_of(first, last, [](const auto& entry) { return !entry.second.expired(); });
}

bool CLayout::reportDuplicate(const CLayoutItem& item, const char* function) const
{
    if (!holdsDirectly(item))
        return false;
    triggerAssertion_x("!containsItem(item, false)", "This item is already in the layout", function,
                       "src/layout/clayout", __LINE__);
    return true;
}

void CLayout::addItem(const CLayoutItem& item)
{
    reportDuplicate(item, QR_ASSERT_FUNCTION);
    m_items.push_back(item);
    rememberItem(item);
}

void CLayout::addItem(const std::shared_ptr<CWidget>& widget)
{
    if (!widget)
        return;
    addItem(CLayoutItem(widget));
    widget->setParentLayout(shared_from_this_nothrow());
}

void CLayout::addItem(const std::shared_ptr<CLayout>& layout)
{
    if (!layout)
        return;
    addItem(CLayoutItem(layout));
    layout->setParent(CLayoutItem::weakLayout(shared_from_this_nothrow()));
}

void CLayout::insertItem(const CLayoutItem& item, const CLayoutItem& after)
{
    reportDuplicate(item, QR_ASSERT_FUNCTION);
    const auto it = std::find(m_items.begin(), m_items.end(), after);
    if (it == m_items.end())
        m_items.push_back(item);
    else
        m_items.insert(it + 1, item);
    rememberItem(item);
}

bool CLayout::removeItem(const CLayoutItem& item)
{
    const auto it = std::find(m_items.begin(), m_items.end(), item);
    if (it == m_items.end())
        return false;
    forgetItem(*it);
    m_items.erase(it);
    return true;
}

bool CLayout::containsItem(const CLayoutItem& item, bool recursive) const
{
    if (holdsDirectly(item))
        return true;
    if (recursive && m_nestedLayouts > 0)
        for (const CLayoutItem& own : m_items)
            if (const std::shared_ptr<CLayout> nested = own.layout(); nested && nested->containsItem(item, true))
                return true;
    return false;
}

bool CLayout::containsWidget(const CWidget* widget, bool recursive) const
{
    // The key an item's widget is remembered under: its address as a CWidget.
    const auto [first, last] = m_held.equal_range(static_cast<const void*>(widget));
    if (std::any_of(first, last, [](const auto& entry) { return !entry.second.expired(); }))
        return true;
    if (recursive && m_nestedLayouts > 0)
        for (const CLayoutItem& own : m_items)
            if (const std::shared_ptr<CLayout> nested = own.layout(); nested && nested->containsWidget(widget, true))
                return true;
    return false;
}

void CLayout::parseXmlParameters(TiXmlNode* node, const std::shared_ptr<CWidget>& widget)
{
    if (!node || !widget)
        return;
    for (CLayoutItem& item : m_items)
        if (item.widget() == widget) {
            item.parseXmlParameters(node);
            return;
        }
}

void CLayout::parseXmlParameters(TiXmlNode* node, const std::shared_ptr<CLayout>& layout)
{
    if (!node || !layout)
        return;
    for (CLayoutItem& item : m_items)
        if (item.layout() == layout) {
            item.parseXmlParameters(node);
            return;
        }
}

CRectx<int> CLayout::geometry() const
{
    CRectx<int> result;
    for (const CLayoutItem& item : m_items) {
        const CRectx<int> r = item.includeMarginsToGeometryRect(item.geometry());
        result.left = std::min(result.left, r.left);
        result.right = std::max(result.right, r.right);
        result.top = std::min(result.top, r.top);
        result.bottom = std::max(result.bottom, r.bottom);
    }
    return result;
}
