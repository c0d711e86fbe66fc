// STUB TO JOIN AT MERGE: replaced whole by the popover's own branch (see cpopover.h).
#include "widgets/cpopover.h"

#include "2d/cdraw2d.h"
#include "render/cgraphiccontext.h"
#include "windowmanager/cdesktop.h"

CPopover::CPopover() = default;
CPopover::~CPopover() = default;

void CPopover::show(const std::shared_ptr<CWidget>& anchor, const CGuiPoint& point,
                    const std::shared_ptr<CWidget>& content)
{
    m_pressed = false;
    if (!anchor || !content)
        return;
    const std::shared_ptr<CWindowManager> wm = anchor->wndManager();
    if (!wm)
        return;
    m_anchor = anchor;
    m_content = content;
    const float density = anchor->screenDensity();
    setGeometry(CGuiRect(CGuiSize(float(wm->windowSize().width()), float(wm->windowSize().height()), density)));
    m_contentSlot = content->signalGeometryChanged().connect([this, point] { placeContent(point); });
    placeContent(point);
    children().addChild(content);
    if (const std::shared_ptr<CDesktop> desktop = wm->desktop()) {
        CScreenDensityChangedEvent pointDensity(point.densityFactor());
        runEvent(&pointDensity);
        desktop->addPIP(shared_from_this_nothrow());
    }
    CScreenDensityChangedEvent anchorDensity(density);
    runEvent(&anchorDensity);
    children().runEvent(&anchorDensity);
}

void CPopover::placeContent(const CGuiPoint& point)
{
    const std::shared_ptr<CWidget> anchor = m_anchor.lock();
    const std::shared_ptr<CWidget> content = m_content.lock();
    if (!anchor || !content)
        return;
    // Below and to the right of the point, 24 units away, in window coordinates.
    CGuiPoint origin = anchor->position();
    anchor->toScreen(origin);
    const float density = screenDensity();
    const float left = float(point.x() + origin.x()) / density + 24.0f;
    const float top = float(point.y() + origin.y()) / density + 24.0f;
    const CGuiSize size = content->size();
    m_frame = CGuiRect::fromUnits(left - 12.0f, top - 12.0f, left + size.unitsWidth() + 12.0f,
                                  top + size.unitsHeight() + 12.0f, density);
    content->setGeometry(CGuiRect::fromUnits(left, top, left + size.unitsWidth(), top + size.unitsHeight(), density));
}

void CPopover::hide()
{
    const std::shared_ptr<CWidget> keep = shared_from_this_nothrow();   // the desktop may hold the last owner
    if (const std::shared_ptr<CDesktop> d = desktop())
        d->removePIP(shared_from_this_nothrow());
    m_contentSlot.disconnect();
}

void CPopover::onDraw(CPaintEvent* event)
{
    if (!event || !event->gc().isValid())
        return;
    CGraphicContext& gc = event->gc();
    CDraw2D::fillRect(gc, 0.0f, 0.0f, float(width()), float(height()), CColorf(0.0f, 0.0f, 0.0f, 0.3f), nullptr);
    const CRectx<int> frame(m_frame.left(), m_frame.right(), m_frame.top(), m_frame.bottom());
    CDraw2D::fillRoundRect(gc, frame, 15, CColorf(0.2f, 0.2f, 0.2f, 1.0f), nullptr);
    CDraw2D::roundRect(gc, frame, 15, CColorf(0.4f, 0.4f, 0.4f, 1.0f), nullptr);
}

void CPopover::onTouchTap(CTouchEvent*)
{
    hide();
}

void CPopover::onMouseDownEvent(CMouseEvent*)
{
    m_pressed = true;
}

void CPopover::onMouseUpEvent(CMouseEvent*)
{
    if (!m_pressed)
        return;
    m_pressed = false;
    hide();
}
