#include "widgets/cpopover.h"

#include "2d/cdraw2d.h"
#include "events/ctouchevent.h"
#include "render/cgraphiccontext.h"
#include "windowmanager/cdesktop.h"

#include <cmath>

namespace {

// The frame's margin around the content: pixels when shown at a window point, units when
// placed beside an anchor.
constexpr int kPopoverMargin = 12;
constexpr int kPopoverCornerRadius = 15;
const CColorf kPopoverFrameFill(0.2f, 0.2f, 0.2f, 1.0f);
const CColorf kPopoverFrameLine(0.4f, 0.4f, 0.4f, 1.0f);

// The rectangle grown by the margin in pixels on every side.
CGuiRect popoverFrameAround(const CGuiRect& content, float density)
{
    return CGuiRect(content.left() - kPopoverMargin, content.top() - kPopoverMargin,
                    content.right() + kPopoverMargin, content.bottom() + kPopoverMargin, density);
}

} // namespace

CPopoverDrawer::CPopoverDrawer() : m_backgroundColor(CColorf::red()), m_shadowColor(0.0f, 0.0f, 0.0f, 0.3f) {}

CPopover::CPopover() : m_drawer(std::make_shared<CPopoverDrawer>()) {}

CPopover::~CPopover() = default;

void CPopover::setPopoverDrawer(const std::shared_ptr<CPopoverDrawer>& drawer)
{
    m_drawer = drawer;
    needRedraw();
}

void CPopover::coverWindow(const std::shared_ptr<CWindowManager>& wm, float density)
{
    const CSizex<int> window = wm->windowSize();
    setGeometry(CGuiRect(0, 0, window.width(), window.height(), density));
}

void CPopover::show(const std::shared_ptr<CWindowManager>& wm, const CGuiPoint& point,
                    const std::shared_ptr<CWidget>& content)
{
    if (!wm || !content)
        return;
    children().addChild(content);
    content->setPosition(point);
    const std::weak_ptr<CWidget> followed = content;
    // The slot is the popover's own, so the connection never outlives `this`.
    m_contentSlot = content->signalGeometryChanged().connect([this, followed] {
        if (const std::shared_ptr<CWidget> c = followed.lock())
            m_frameRect = popoverFrameAround(c->geometry(), screenDensity());
    });
    coverWindow(wm, screenDensity());
    m_frameRect = popoverFrameAround(content->geometry(), screenDensity());
    if (const std::shared_ptr<CDesktop> d = wm->desktop())
        d->addPIP(shared_from_this_nothrow());
}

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
    const float anchorDensity = anchor->screenDensity();
    coverWindow(wm, anchorDensity);
    // The placement is redone with the point of this show whenever the content's rectangle
    // changes; the slot is the popover's own.
    m_contentSlot = content->signalGeometryChanged().connect([this, point] { makeContentPosition(point); });
    makeContentPosition(point);
    children().addChild(content);
    if (const std::shared_ptr<CDesktop> d = wm->desktop()) {
        CScreenDensityChangedEvent pointDensity(point.densityFactor());
        runEvent(&pointDensity);
        d->addPIP(shared_from_this_nothrow());
    }
    CScreenDensityChangedEvent density(anchorDensity);
    runEvent(&density);
    children().runEvent(&density);
}

void CPopover::showPopoverWithSize(const std::shared_ptr<CWindowManager>& wm, const CGuiPoint& point,
                                   const CGuiSize& size)
{
    if (size.width() == 0 || size.height() == 0 || !wm)
        return;
    coverWindow(wm, screenDensity());
    m_frameRect = CGuiRect(point, size);
    if (const std::shared_ptr<CDesktop> d = wm->desktop())
        d->addPIP(shared_from_this_nothrow());
}

void CPopover::makeContentPosition(const CGuiPoint& point)
{
    const std::shared_ptr<CWidget> anchor = m_anchor.lock();
    const std::shared_ptr<CWidget> content = m_content.lock();
    if (!anchor || !content)
        return;
    const std::shared_ptr<CWindowManager> wm = anchor->wndManager();
    if (!wm)
        return;
    const int W = wm->windowSize().width();
    const int H = wm->windowSize().height();
    CGuiPoint origin = anchor->geometry().topLeft();
    anchor->toScreen(origin);
    const int ox = origin.x() + point.x();
    const int oy = origin.y() + point.y();

    const float d = screenDensity();
    const float anchorDensity = anchor->screenDensity();
    const CGuiSize s = content->geometry().size();
    const float margin = float(kPopoverMargin);
    const CGuiRect base = CGuiRect::fromUnits(margin, margin, margin + s.unitsWidth() + 2.0f * margin,
                                              margin + s.unitsHeight() + 2.0f * margin, d);
    const int fw = base.width();
    const int fh = base.height();

    // Beside the point: below left, below right, above left, above right.
    const CPointx<int> offsets[] = {{ox - fw, oy}, {ox, oy}, {ox - fw, oy - fh}, {ox, oy - fh}};
    CGuiRect chosen;
    for (int i = 0; i < 4; ++i) {
        const CGuiPoint shift(offsets[i].x_sc(), offsets[i].y_sc(), anchorDensity);
        const float tx = std::trunc(shift.unitsX());
        const float ty = std::trunc(shift.unitsY());
        chosen = CGuiRect::fromUnits(base.unitsLeft() + tx, base.unitsTop() + ty, base.unitsRight() + tx,
                                     base.unitsBottom() + ty, d);
        const int L = chosen.left(), T = chosen.top(), R = chosen.right(), B = chosen.bottom();
        // The sides beside and below the point keep a margin to the window's edges; the one
        // above and to the left needs none; the last is taken whether it fits or not.
        if (i < 2 && L - kPopoverMargin > 0 && R + kPopoverMargin < W && T - kPopoverMargin > 0
            && B + kPopoverMargin < H)
            break;
        if (i == 2 && L > 0 && R < W && T > 0 && B < H)
            break;
    }
    m_frameRect = chosen;
    content->setGeometry(CGuiRect::fromUnits(chosen.unitsLeft() + margin, chosen.unitsTop() + margin,
                                             chosen.unitsRight() - margin, chosen.unitsBottom() - margin, d));
}

void CPopover::hide()
{
    if (const std::shared_ptr<CDesktop> d = desktop())
        d->removePIP(shared_from_this_nothrow());
    m_contentSlot.disconnect();
}

void CPopover::onSurfSizeChanged(CSurfSizeChangedEvent*)
{
    if (const std::shared_ptr<CWindowManager> wm = wndManager())
        coverWindow(wm, screenDensity());
}

void CPopover::onTouchTap(CTouchEvent* event)
{
    if (event)
        hide();
}

void CPopover::onTouchScrollBegan(CTouchEvent*) {}
void CPopover::onTouchScroll(CTouchEvent*) {}
void CPopover::onTouchScrollEnd(CTouchEvent*) {}
void CPopover::onTouchEventScaleBegan(CTouchEventScale*) {}
void CPopover::onTouchEventScale(CTouchEventScale*) {}
void CPopover::onTouchEventScaleEnd(CTouchEventScale*) {}
void CPopover::onMouseMoveEvent(CMouseEvent*) {}
void CPopover::onWheelEvent(CWheelEvent*) {}

void CPopover::onMouseDownEvent(CMouseEvent* event)
{
    if (event)
        m_pressed = true;
}

void CPopover::onMouseUpEvent(CMouseEvent* event)
{
    if (!event || !m_pressed)
        return;
    m_pressed = false;
    hide();
}

void CPopover::onDraw(CPaintEvent* event)
{
    if (!event || !m_drawer || !event->gc().isValid())
        return;
    CGraphicContext& gc = event->gc();
    // Dims the whole window, then the frame over it; the content draws itself afterwards.
    CDraw2D::fillRect(gc, 0.0f, 0.0f, float(width()), float(height()), m_drawer->shadowColor(), nullptr);
    const CRectx<int> frame(m_frameRect.left(), m_frameRect.right(), m_frameRect.top(), m_frameRect.bottom());
    CDraw2D::fillRoundRect(gc, frame, kPopoverCornerRadius, kPopoverFrameFill, nullptr);
    CDraw2D::roundRect(gc, frame, kPopoverCornerRadius, kPopoverFrameLine, nullptr);
}
