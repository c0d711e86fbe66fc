#include "windowmanager/cdesktop.h"

#include "common/ctapindicator.h"
#include "events/cmouseevent.h"
#include "events/cpaintevent.h"
#include "events/ctouchevent.h"
#include "events/cupdateevent.h"
#include "widgets/cwidget.h"
#include "windowmanager/cwindowmanager.h"

CDesktop::CDesktop() = default;

CDesktop::~CDesktop() = default;

void CDesktop::adopt(CWidgetChildren& list, const std::shared_ptr<CWidget>& widget)
{
    list.addChild(widget);
    widget->setDesktop(shared_from_this_nothrow());
    // The widget's content is laid out at once in its own rectangle; its geometry stays.
    if (const std::shared_ptr<CLayout> layout = widget->layout()) {
        const CGuiRect g = widget->geometry();
        layout->setGeometry(CRectx<int>(g.left(), g.right(), g.top(), g.bottom()));
    }
}

void CDesktop::addWidget(const std::shared_ptr<CWidget>& widget)
{
    if (widget)
        adopt(m_widgets, widget);
}

void CDesktop::addPIP(const std::shared_ptr<CWidget>& widget)
{
    if (!widget)
        return;
    adopt(m_pips, widget);
    needRedraw();
}

void CDesktop::removePIP(const std::shared_ptr<CWidget>& widget)
{
    if (!widget)
        return;
    m_pips.removeChild(widget);
    needRedraw();
}

void CDesktop::removeAllWidgets()
{
    m_widgets.removeAllChildren();
}

void CDesktop::clearIfRefersTo(std::weak_ptr<CWidget>& ref, const std::shared_ptr<CWidget>& widget)
{
    const std::shared_ptr<CWidget> held = ref.lock();
    if (widget ? held == widget : !held)
        ref.reset();
}

void CDesktop::onWidgetDestroying(const std::shared_ptr<CWidget>& widget)
{
    clearIfRefersTo(m_mouseCapture, widget);
    clearIfRefersTo(m_touchCapture, widget);
    clearIfRefersTo(m_hovered, widget);
}

std::shared_ptr<CTapIndicator> CDesktop::tapIndicator()
{
    if (!m_tapIndicator) {
        m_tapIndicator = std::make_shared<CTapIndicator>();
        m_tapIndicator->setWindowManager(windowManager());
        // The slot is the desktop's own and goes before the indicator, so the connection never
        // outlives `this`.
        m_tapIndicatorSlot = m_tapIndicator->signal_needRedraw().connect([this] { needRedraw(); });
    }
    return m_tapIndicator;
}

void CDesktop::needRedraw()
{
    if (m_redrawHeldBy.load(std::memory_order_relaxed) == std::this_thread::get_id())
        return;
    m_signalNeedRedraw.invoke(shared_from_this_nothrow());
}

CDesktop::RedrawHold::RedrawHold(const std::shared_ptr<CDesktop>& desktop) : m_desktop(desktop)
{
    if (!m_desktop)
        return;
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id holder;
    // Taken when free or already this thread's; another thread's hold is left as it is, and
    // this thread's requests then still pass.
    if (!m_desktop->m_redrawHeldBy.compare_exchange_strong(holder, self, std::memory_order_acq_rel)
        && holder != self) {
        m_desktop.reset();
        return;
    }
    ++m_desktop->m_redrawHolds;
}

CDesktop::RedrawHold::~RedrawHold()
{
    if (m_desktop && --m_desktop->m_redrawHolds == 0)
        m_desktop->m_redrawHeldBy.store(std::thread::id(), std::memory_order_release);
}

void CDesktop::doEvent(CGuiEvent* event)
{
    if (!event)
        return;
    const std::shared_ptr<CDesktop> keep = shared_from_this_nothrow();
    if (event->eventType() == CGuiEvent::ScreenDensityFactorChanged)
        if (const auto* density = dynamic_cast<CScreenDensityChangedEvent*>(event))
            m_screenDensity = density->densityFactor();
    m_widgets.runEvent(event);
    m_pips.runEvent(event);
}

void CDesktop::setScreenDensity(float factor)
{
    const std::shared_ptr<CDesktop> keep = shared_from_this_nothrow();
    m_screenDensity = factor;
    CScreenDensityChangedEvent event(factor);
    m_widgets.runEvent(&event);
    m_pips.runEvent(&event);
}

std::shared_ptr<CWidget> CDesktop::getMouseWidget(const CPointx<int>& pos) const
{
    if (std::shared_ptr<CWidget> captured = m_mouseCapture.lock())
        return captured;
    if (std::shared_ptr<CWidget> hit = m_pips.hasMouse(pos))
        return hit;
    return m_widgets.hasMouse(pos);
}

std::shared_ptr<CWidget> CDesktop::getTouchWidget(const CPointx<int>& pos) const
{
    if (std::shared_ptr<CWidget> captured = m_touchCapture.lock())
        return captured;
    if (std::shared_ptr<CWidget> hit = m_pips.hasTouch(pos))
        return hit;
    return m_widgets.hasTouch(pos);
}

void CDesktop::doMouseEvent(CMouseEvent* event)
{
    runMouseEvent(event, !event || event->eventType() != CGuiEvent::Wheel);
}

void CDesktop::runMouseEvent(CMouseEvent* event, bool trackHover)
{
    if (!event)
        return;
    const std::shared_ptr<CDesktop> keep = shared_from_this_nothrow();
    const std::shared_ptr<CWidget> target = getMouseWidget(event->pos());
    if (trackHover) {
        const std::shared_ptr<CWidget> hovered = m_hovered.lock();
        if (target != hovered) {
            CMouseEvent crossing(event->pos(), event->mouseButton(), event->keyModifiers());
            if (event->isAccepted())
                crossing.accept();
            if (hovered) {
                crossing.setEventType(CGuiEvent::MouseLeave);
                hovered->runEvent(&crossing);
            }
            if (target) {
                crossing.setEventType(CGuiEvent::MouseEnter);
                target->runEvent(&crossing);
            }
            m_hovered = target;
        }
    }
    if (target)
        target->runEvent(event);
}

void CDesktop::runTouchEvent(CTouchEvent* event)
{
    if (!event)
        return;
    const std::shared_ptr<CDesktop> keep = shared_from_this_nothrow();
    if (const std::shared_ptr<CWidget> target = getTouchWidget(event->pos()))
        target->runEvent(event);
}

void CDesktop::doTouchEvent(CTouchEvent* event)
{
    runTouchEvent(event);
    // Every touch moves the marker, whether or not a widget got the event.
    if (event && m_tapIndicator)
        m_tapIndicator->setPosition(CGuiPoint(event->pos().x_sc(), event->pos().y_sc(), m_screenDensity));
}

void CDesktop::onUpdate(float ms)
{
    const std::shared_ptr<CDesktop> keep = shared_from_this_nothrow();
    m_widgets.update(ms);
    m_pips.update(ms);
    if (m_tapIndicator) {
        CUpdateEvent update(ms);
        m_tapIndicator->onUpdate(&update);
    }
}

void CDesktop::onRender(CGraphicContext& gc)
{
    const std::shared_ptr<CDesktop> keep = shared_from_this_nothrow();
    m_widgets.redraw(gc);
    m_pips.redraw(gc);
    // Drawn after every widget, so it is on top.
    if (m_tapIndicator) {
        CPaintEvent paint(gc, CGuiRect(0, 0, 0, 0, 1.0f), nullptr);
        m_tapIndicator->onDraw(&paint);
    }
}

void CDesktop::resetAllObjects()
{
    const std::shared_ptr<CDesktop> keep = shared_from_this_nothrow();
    m_widgets.resetAllObjects();
    m_pips.resetAllObjects();
    if (m_tapIndicator)
        m_tapIndicator->onResetAllObjects();
}
