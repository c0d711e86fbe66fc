#include "widgets/cwidgetchildren.h"

#include "events/cguievent.h"
#include "events/cupdateevent.h"
#include "widgets/cwidget.h"
#include "windowmanager/cdesktop.h"

#include <algorithm>
#include <unordered_map>

// A walk goes by index over the live list while nobody changes it. The first change made
// during the walk gives it its own copy of the widgets it has not reached yet; from then on
// it visits those that are still in the list.
struct CWidgetChildren::Walk
{
    std::size_t next = 0;
    std::size_t end = 0;
    bool detached = false;
    bool listGone = false;
    std::vector<std::shared_ptr<CWidget>> rest;
};

namespace {

// The owners whose layouts wait for the outermost open batch of this thread, in the order
// they were first marked.
struct PendingLayouts
{
    int depth = 0;
    std::vector<std::weak_ptr<CWidget>> owners;
    std::unordered_map<const CWidget*, std::size_t> index;
};

PendingLayouts& pendingLayouts()
{
    thread_local PendingLayouts pending;
    return pending;
}

void runLayout(const std::shared_ptr<CWidget>& owner)
{
    if (const std::shared_ptr<CLayout> layout = owner->layout()) {
        const CGuiRect g = owner->geometry();
        layout->setGeometry(CRectx<int>(g.left(), g.right(), g.top(), g.bottom()));
    }
}

// Runs the owner's layout now, or once when the outermost batch closes. Each run uses the
// owner's rectangle at that moment; a later change of the rectangle runs the layout again
// (CWidget::setGeometry), so the order of the deferred runs does not change the result.
void layOutOwner(const std::shared_ptr<CWidget>& owner)
{
    if (!owner || !owner->layout())
        return;
    PendingLayouts& pending = pendingLayouts();
    if (pending.depth == 0) {
        runLayout(owner);
        return;
    }
    const auto [it, added] = pending.index.emplace(owner.get(), pending.owners.size());
    // An address met again belongs to the same widget unless that one has died since.
    if (!added && !pending.owners[it->second].expired())
        return;
    it->second = pending.owners.size();
    pending.owners.push_back(owner);
}

} // namespace

CWidgetChildren::LayoutBatch::LayoutBatch()
{
    ++pendingLayouts().depth;
}

CWidgetChildren::LayoutBatch::~LayoutBatch()
{
    PendingLayouts& pending = pendingLayouts();
    if (--pending.depth > 0)
        return;
    // A layout run may add children again: those run at once, the batch being closed.
    std::vector<std::weak_ptr<CWidget>> owners;
    owners.swap(pending.owners);
    pending.index.clear();
    for (const std::weak_ptr<CWidget>& weak : owners)
        if (const std::shared_ptr<CWidget> owner = weak.lock())
            runLayout(owner);
}

CWidgetChildren::~CWidgetChildren()
{
    for (Walk* w : m_walks)
        w->listGone = true;
    m_walks.clear();
    removeAllChildren();
}

template <class F>
void CWidgetChildren::walk(F&& visit)
{
    Walk w;
    w.end = m_children.size();
    m_walks.push_back(&w);
    for (;;) {
        std::shared_ptr<CWidget> c;
        if (!w.detached) {
            if (w.next >= w.end || w.next >= m_children.size())
                break;
            c = m_children[w.next++];
        } else {
            if (w.next >= w.rest.size())
                break;
            c = std::move(w.rest[w.next++]);
            if (!isChildExist(c))
                continue;
        }
        if (!c)
            continue;
        visit(c);
        if (w.listGone)
            return;   // the list died inside the call: touch nothing of it
    }
    m_walks.erase(std::find(m_walks.begin(), m_walks.end(), &w));
}

void CWidgetChildren::detachWalks()
{
    for (Walk* w : m_walks) {
        if (w->detached)
            continue;
        const std::size_t end = std::min(w->end, m_children.size());
        if (w->next < end)
            w->rest.assign(m_children.begin() + long(w->next), m_children.begin() + long(end));
        w->next = 0;
        w->detached = true;
    }
}

void CWidgetChildren::setOwner(const std::shared_ptr<CWidget>& owner)
{
    m_owner = owner;
}

std::shared_ptr<CWidget> CWidgetChildren::owner() const
{
    return m_owner.lock();
}

void CWidgetChildren::addChild(const std::shared_ptr<CWidget>& widget)
{
    if (!widget || isChildExist(widget))
        return;
    const std::shared_ptr<CWidget> own = owner();
    widget->setParent(own);
    if (own) {
        widget->setDesktop(own->desktop());
        CScreenDensityChangedEvent density(own->screenDensity());
        widget->runEvent(&density);
    }
    detachWalks();
    m_members.insert(widget.get());
    // A list without an owner (a desktop's) is not told when a widget's always-on-top flag
    // changes: it is sorted whole, as its lists are short.
    if (!m_ordered || !own) {
        m_children.push_back(widget);
        resortWidgets();
    } else {
        // The list is in order: an ordinary widget goes before the always-on-top ones at the
        // end, which is where a stable re-sort of the whole list would put it.
        auto at = m_children.end();
        if (!widget->alwaysOnTop())
            while (at != m_children.begin() && (*(at - 1))->alwaysOnTop())
                --at;
        m_children.insert(at, widget);
    }
    layOutOwner(own);
}

bool CWidgetChildren::removeChild(std::size_t index)
{
    if (index >= m_children.size())
        return false;
    const std::shared_ptr<CWidget> c = m_children[index];
    if (c) {
        if (const std::shared_ptr<CDesktop> desktop = c->desktop())
            desktop->onWidgetDestroying(c);
    }
    // The desktop's notice may have changed the list: erase the widget where it is now.
    const auto it = std::find(m_children.begin(), m_children.end(), c);
    if (it == m_children.end())
        return true;
    detachWalks();
    m_children.erase(it);
    m_members.erase(c.get());
    return true;
}

bool CWidgetChildren::removeChild(const std::shared_ptr<CWidget>& widget)
{
    const long index = childOrd(widget);
    return index >= 0 && removeChild(std::size_t(index));
}

void CWidgetChildren::removeAllChildren()
{
    // The list is taken out whole and its widgets told to their desktop front to back:
    // erasing them one by one from the front would move all the others each time. A widget
    // a notice adds meanwhile goes the same way.
    while (!m_children.empty()) {
        detachWalks();
        std::vector<std::shared_ptr<CWidget>> gone;
        gone.swap(m_children);
        m_members.clear();
        for (const std::shared_ptr<CWidget>& c : gone)
            if (c)
                if (const std::shared_ptr<CDesktop> desktop = c->desktop())
                    desktop->onWidgetDestroying(c);
    }
}

void CWidgetChildren::moveToTop(const std::shared_ptr<CWidget>& widget)
{
    if (!widget || !isChildExist(widget))
        return;
    detachWalks();
    m_children.erase(std::remove(m_children.begin(), m_children.end(), widget), m_children.end());
    m_children.push_back(widget);
    m_ordered = false;
}

void CWidgetChildren::resortWidgets()
{
    std::vector<std::shared_ptr<CWidget>> sorted;
    sorted.reserve(m_children.size());
    for (const auto& c : m_children)
        if (c && !c->alwaysOnTop())
            sorted.push_back(c);
    for (const auto& c : m_children)
        if (c && c->alwaysOnTop())
            sorted.push_back(c);
    m_ordered = true;
    if (sorted == m_children)
        return;
    detachWalks();
    m_children.swap(sorted);
}

std::shared_ptr<CWidget> CWidgetChildren::child(std::size_t index) const
{
    return index < m_children.size() ? m_children[index] : nullptr;
}

long CWidgetChildren::childOrd(const std::shared_ptr<CWidget>& widget) const
{
    if (!widget)
        return -1;
    const auto it = std::find(m_children.begin(), m_children.end(), widget);
    return it == m_children.end() ? -1 : long(it - m_children.begin());
}

bool CWidgetChildren::isChildExist(const std::shared_ptr<CWidget>& widget) const
{
    return widget && m_members.count(widget.get()) != 0;
}

std::shared_ptr<CWidget> CWidgetChildren::widgetByName(const CString& name) const
{
    for (const auto& c : m_children)
        if (c)
            if (std::shared_ptr<CWidget> found = c->widgetByName(name))
                return found;
    return nullptr;
}

void CWidgetChildren::runEvent(CGuiEvent* event)
{
    walk([event](const std::shared_ptr<CWidget>& c) {
        c->runEvent(event);
        c->children().runEvent(event);
    });
}

void CWidgetChildren::update(float elapsedMs)
{
    CUpdateEvent event(elapsedMs);
    runEvent(&event);
}

void CWidgetChildren::resetAllObjects()
{
    CResetEvent event;
    runEvent(&event);
}

void CWidgetChildren::redraw(CGraphicContext& gc)
{
    walk([&gc](const std::shared_ptr<CWidget>& c) {
        if (c->isVisible())
            c->onRender(gc);
    });
}

std::shared_ptr<CWidget> CWidgetChildren::hasMouse(const CPointx<int>& pos) const
{
    const std::vector<std::shared_ptr<CWidget>> copy = m_children;
    for (auto it = copy.rbegin(); it != copy.rend(); ++it) {
        const std::shared_ptr<CWidget>& c = *it;
        if (!c || !c->isEnabled() || !c->isVisible())
            continue;
        if (std::shared_ptr<CWidget> hit = c->hasMouse(pos))
            return hit;
    }
    return nullptr;
}
