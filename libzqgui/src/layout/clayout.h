#pragma once
// CLayout: places the children of a widget inside the widget's rectangle, in integer pixels.
// This is the abstract base with its items, their attributes and the parent; the concrete
// layouts (overlay, linear) derive from it.

#include "callback/callback.h"
#include "math/rect.h"
#include "math/size.h"
#include "text/cstring.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

class CWidget;
class TiXmlNode;

class CLayout : public enable_shared_from_this_nothrow<CLayout>
{
public:
    // The size that stands for "no bound".
    static constexpr int Unbounded = 2147483647;

    // Per-item attributes; margins are device pixels.
    struct ItemAttributes
    {
        enum Alignment : uint32_t {
            Left = 1,
            Right = 2,
            Top = 4,
            Bottom = 8,
            CenterHorizontal = 16,
            CenterVertical = 32,
        };
        static constexpr uint32_t HorizontalMask = Left | Right | CenterHorizontal;
        static constexpr uint32_t VerticalMask = Top | Bottom | CenterVertical;

        uint32_t alignment = 0;
        int32_t marginTop = 0;
        int32_t marginBottom = 0;
        int32_t marginLeft = 0;
        int32_t marginRight = 0;
        uint32_t weight = 0;
        bool fixedSize = false;
    };

    // One entry of a layout: a widget (held weakly: the widget tree owns widgets) or a nested
    // layout (shared), or neither (an empty parent). A parent item names its layout weakly, so
    // a nested layout and the layout that holds it never keep each other alive.
    class CLayoutItem
    {
    public:
        CLayoutItem() = default;
        explicit CLayoutItem(const std::shared_ptr<CWidget>& widget) : m_widget(widget) {}
        explicit CLayoutItem(const std::shared_ptr<CLayout>& layout) : m_layout(layout) {}
        // An item that names `layout` without owning it (the parent of a nested layout).
        static CLayoutItem weakLayout(const std::shared_ptr<CLayout>& layout);

        std::shared_ptr<CWidget> widget() const { return m_widget.lock(); }
        std::shared_ptr<CLayout> layout() const { return m_layout ? m_layout : m_weakLayout.lock(); }
        bool isLayout() const { return layout() != nullptr; }
        bool isEmpty() const { return !isLayout() && !widget(); }
        bool isVisible() const;

        ItemAttributes& attributes() { return m_attributes; }
        const ItemAttributes& attributes() const { return m_attributes; }

        // Sizes in pixels, margins included.
        CSizex<int> minimumSize() const;
        CSizex<int> maximumSize() const;
        CSizex<int> preferredSize() const;
        // The preferred size with each component of 0 replaced by the minimum's.
        CSizex<int> sizeHint() const;
        // The three sizes above at once, reaching the widget or nested layout only once.
        struct Sizes
        {
            CSizex<int> minimum;
            CSizex<int> maximum;
            CSizex<int> preferred;
        };
        Sizes sizes() const;

        // Same layout and same live widget; an expired widget counts as none.
        bool operator==(const CLayoutItem& other) const;
        bool operator!=(const CLayoutItem& other) const { return !(*this == other); }

        // A nested layout runs with the rectangle; a live widget is given it as its geometry.
        void setGeometry(const CRectx<int>& rect) const;
        // setGeometry, then whether the item is visible, as isVisible() would tell right after
        // it: false for a widget that its own handlers let die meanwhile.
        bool setGeometryAndIsVisible(const CRectx<int>& rect) const;
        CRectx<int> geometry() const;
        CString name() const;

        CRectx<int> includeMarginsToGeometryRect(const CRectx<int>& r) const;
        // The outer rectangle (margins included) and the inner one the item is given, for an
        // item of `size` aligned inside `rect`.
        std::pair<CRectx<int>, CRectx<int>> calcItemRect(const CSizex<int>& size, const CRectx<int>& rect) const;

        bool aligned(uint32_t alignment) const { return (m_attributes.alignment & alignment) != 0; }
        bool horizontalAlignmentSpecified() const { return aligned(ItemAttributes::HorizontalMask); }
        bool verticalAlignmentSpecified() const { return aligned(ItemAttributes::VerticalMask); }

        // Reads a "layoutAttr" element into the attributes.
        void parseXmlParameters(TiXmlNode* node);

    private:
        CSizex<int> ownSize(int which) const;
        CSizex<int> withMargins(const CSizex<int>& size, bool keepZero) const;

        ItemAttributes m_attributes;
        std::shared_ptr<CLayout> m_layout;
        std::weak_ptr<CLayout> m_weakLayout;
        std::weak_ptr<CWidget> m_widget;
    };

    CLayout() = default;
    explicit CLayout(const CLayoutItem& parent) : m_parent(parent) {}
    virtual ~CLayout() = default;

    void setParent(const CLayoutItem& parent) { m_parent = parent; }
    CLayoutItem parent() const { return m_parent; }
    CString name() const { return m_name; }
    void setName(const CString& name) { m_name = name; }

    virtual void addItem(const CLayoutItem& item);
    // Adds the widget and makes this layout its parent layout.
    void addItem(const std::shared_ptr<CWidget>& widget);
    // Adds the nested layout and makes this layout its (weakly held) parent.
    void addItem(const std::shared_ptr<CLayout>& layout);
    // Inserts after the first direct item equal to `after`, or appends when there is none.
    void insertItem(const CLayoutItem& item, const CLayoutItem& after);
    bool removeItem(const CLayoutItem& item);

    std::size_t numItems() const { return m_items.size(); }
    const CLayoutItem& itemAt(std::size_t index) const { return m_items.at(index); }
    const std::vector<CLayoutItem>& items() const { return m_items; }
    // A direct item equal to `item`; with `recursive`, also inside nested layouts, depth first.
    bool containsItem(const CLayoutItem& item, bool recursive) const;
    // containsItem for the item of a live widget, looked up by its address alone.
    bool containsWidget(const CWidget* widget, bool recursive) const;

    // Hands a "layoutAttr" node to the item that holds the widget (or the nested layout).
    void parseXmlParameters(TiXmlNode* node, const std::shared_ptr<CWidget>& widget);
    void parseXmlParameters(TiXmlNode* node, const std::shared_ptr<CLayout>& layout);

    virtual CSizex<int> minimumSize() const = 0;
    virtual CSizex<int> maximumSize() const = 0;
    virtual CSizex<int> preferredSize() const = 0;
    virtual void updateLayout(const CRectx<int>& rect) = 0;

    // Runs the layout with `rect`, in the owner's pixel coordinates.
    void setGeometry(const CRectx<int>& rect) { updateLayout(rect); }
    // The union of the items' rectangles widened by their margins; always contains (0, 0).
    CRectx<int> geometry() const;

    // A 32-bit sum that gives the unbounded size when it overflows either way.
    static int saturatingSum(int a, int b);

private:
    bool reportDuplicate(const CLayoutItem& item, const char* function) const;

    // The widget or layout an item stands for, untyped; none for an empty item.
    static std::shared_ptr<const void> itemObject(const CLayoutItem& item);
    void rememberItem(const CLayoutItem& item);
    void forgetItem(const CLayoutItem& item);
    // Whether one of the direct items equals `item`, without a walk of the list for an item
    // that stands for a live widget or layout.
    bool holdsDirectly(const CLayoutItem& item) const;

    // The object of each item by its address: an entry whose object has died matches
    // nothing, and a live object is the only one at its address. Adding or finding an item
    // among n siblings then costs no walk of n items (a widget asks whether its parent's
    // layout holds it each time its geometry changes).
    std::unordered_multimap<const void*, std::weak_ptr<const void>> m_held;
    // Items that are nested layouts: only these are searched by a recursive look-up.
    std::size_t m_nestedLayouts = 0;
    std::vector<CLayoutItem> m_items;
    CLayoutItem m_parent;
    CString m_name;
};
