#pragma once
// CWidgetChildren: the ordered child list of a widget (or a top-level list of a desktop).
// Index 0 is drawn first and hit last. It routes broadcast events, ticks, drawing and hit
// tests through the subtree, and stays consistent when a handler changes the list mid-walk.

#include "math/point.h"
#include "text/cstring.h"

#include <memory>
#include <unordered_set>
#include <vector>

class CWidget;
class CGuiEvent;
class CGraphicContext;

class CWidgetChildren
{
public:
    CWidgetChildren() = default;
    // Removes the children, telling their desktop about each, front to back.
    ~CWidgetChildren();
    CWidgetChildren(const CWidgetChildren&) = delete;
    CWidgetChildren& operator=(const CWidgetChildren&) = delete;

    void setOwner(const std::shared_ptr<CWidget>& owner);
    std::shared_ptr<CWidget> owner() const;

    // Null or already held: ignored. Sets parent and desktop, hands the child the owner's
    // density, appends it and keeps always-on-top widgets last, then runs the owner's layout
    // (at the end of the batch when a LayoutBatch is open). Constant time apart from the
    // layout run and the always-on-top siblings it has to step over.
    void addChild(const std::shared_ptr<CWidget>& widget);
    // Tells the child's desktop first, then erases it; the child keeps its parent reference.
    bool removeChild(std::size_t index);
    bool removeChild(const std::shared_ptr<CWidget>& widget);
    void removeAllChildren();
    // Puts the widget last without re-sorting, so it may stand above always-on-top siblings.
    void moveToTop(const std::shared_ptr<CWidget>& widget);
    // Stable: ordinary widgets, then always-on-top ones; empty entries dropped.
    void resortWidgets();

    std::size_t numChildren() const { return m_children.size(); }
    std::shared_ptr<CWidget> child(std::size_t index) const;
    long childOrd(const std::shared_ptr<CWidget>& widget) const;
    bool isChildExist(const std::shared_ptr<CWidget>& widget) const;
    std::shared_ptr<CWidget> widgetByName(const CString& name) const;

    // Subtree delivery, depth first, a widget before its own children. Every widget gets the
    // event whatever its visibility or the accepted flag; redraw draws visible ones only.
    void update(float elapsedMs);
    void redraw(CGraphicContext& gc);
    void resetAllObjects();
    void runEvent(CGuiEvent* event);

    // The deepest enabled, visible widget under a desktop position in pixels, topmost first.
    std::shared_ptr<CWidget> hasMouse(const CPointx<int>& pos) const;
    std::shared_ptr<CWidget> hasTouch(const CPointx<int>& pos) const { return hasMouse(pos); }

    // While one is open on this thread, adding a child runs the owner's layout only once, when
    // the outermost batch closes: a document with n siblings lays them out once instead of
    // n times (each run places every sibling). Batches nest.
    class LayoutBatch
    {
    public:
        LayoutBatch();
        ~LayoutBatch();
        LayoutBatch(const LayoutBatch&) = delete;
        LayoutBatch& operator=(const LayoutBatch&) = delete;
    };

private:
    struct Walk;
    template <class F>
    void walk(F&& visit);
    // Called before every change of the list: each walk in progress keeps the widgets it has
    // still to visit, so a change skips nobody and a removed widget is not visited.
    void detachWalks();

    std::weak_ptr<CWidget> m_owner;
    std::vector<std::shared_ptr<CWidget>> m_children;
    // The widgets of m_children, for a membership test that does not walk the list.
    std::unordered_set<const CWidget*> m_members;
    // Whether m_children is known to hold ordinary widgets before always-on-top ones;
    // moveToTop may break the order on purpose.
    bool m_ordered = true;
    std::vector<Walk*> m_walks;
};
