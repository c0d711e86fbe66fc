#pragma once
// CLayout: places the children of a widget inside the widget's rectangle, in integer pixels.
// This is the abstract base with its items and parent; the concrete layouts derive from it.

#include "callback/callback.h"
#include "math/rect.h"
#include "math/size.h"

#include <memory>
#include <vector>

class CWidget;

class CLayout : public enable_shared_from_this_nothrow<CLayout>
{
public:
    // One entry of a layout: a widget (held weakly: the widget tree owns widgets) or a nested
    // layout (shared), or neither (an empty parent).
    class CLayoutItem
    {
    public:
        CLayoutItem() = default;
        explicit CLayoutItem(const std::shared_ptr<CWidget>& widget) : m_widget(widget) {}
        explicit CLayoutItem(const std::shared_ptr<CLayout>& layout) : m_layout(layout) {}

        std::shared_ptr<CWidget> widget() const { return m_widget.lock(); }
        const std::shared_ptr<CLayout>& layout() const { return m_layout; }
        bool isEmpty() const { return !m_layout && !widget(); }

        // Same layout and same live widget; an expired widget counts as none.
        bool operator==(const CLayoutItem& other) const;
        bool operator!=(const CLayoutItem& other) const { return !(*this == other); }

        // A nested layout runs with the rectangle; a live widget is given it as its geometry.
        void setGeometry(const CRectx<int>& rect) const;

    private:
        std::shared_ptr<CLayout> m_layout;
        std::weak_ptr<CWidget> m_widget;
    };

    CLayout() = default;
    explicit CLayout(const CLayoutItem& parent) : m_parent(parent) {}
    virtual ~CLayout() = default;

    void setParent(const CLayoutItem& parent) { m_parent = parent; }
    CLayoutItem parent() const { return m_parent; }

    virtual void addItem(const CLayoutItem& item);
    // Adds the widget and makes this layout its parent layout.
    void addItem(const std::shared_ptr<CWidget>& widget);

    std::size_t numItems() const { return m_items.size(); }
    const CLayoutItem& itemAt(std::size_t index) const { return m_items.at(index); }
    // A direct item equal to `item`; with `recursive`, also inside nested layouts, depth first.
    bool containsItem(const CLayoutItem& item, bool recursive) const;

    virtual CSizex<int> minimumSize() const = 0;
    virtual CSizex<int> maximumSize() const = 0;
    virtual CSizex<int> preferredSize() const = 0;
    virtual void updateLayout(const CRectx<int>& rect) = 0;

    // Runs the layout with `rect`, in the owner's pixel coordinates.
    void setGeometry(const CRectx<int>& rect) { updateLayout(rect); }

private:
    std::vector<CLayoutItem> m_items;
    CLayoutItem m_parent;
};
