#include "widgets/cpip.h"

#include "core/csettings.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "render/cgraphiccontext.h"
#include "windowmanager/cdesktop.h"

#include <algorithm>
#include <cmath>

namespace {

int roundedScale(int value, float factor)
{
    return int(std::trunc(float(value) * factor + 0.5f));
}

} // namespace

CPip::CPip() = default;

CPip::~CPip() = default;

CSizex<int> CPip::windowSize() const
{
    const std::shared_ptr<CWindowManager> wm = wndManager();
    return wm ? wm->windowSize() : CSizex<int>();
}

void CPip::endMove()
{
    if (!m_moving)
        return;
    m_moving = false;
    storePosition();
}

void CPip::storePosition()
{
    if (m_positionKey.isEmpty())
        return;
    CSettings(false).setValue(m_positionKey, ZQVariant(m_relativePos));
}

void CPip::storeSize(int width, int height)
{
    if (m_sizeKey.isEmpty())
        return;
    CSettings(false).setValue(m_sizeKey, ZQVariant(CSizex<int>(width, height)));
}

void CPip::setSettingsKeyName(const CString& positionKey, const CString& sizeKey)
{
    m_positionKey = positionKey;
    m_sizeKey = sizeKey;
    {
        CSettings settings(false);
        const CPointx<float> stored = settings.value(m_positionKey, ZQVariant()).toPointf();
        m_relativePos = CPointx<float>(std::clamp(stored.x_sc(), 0.0f, 1.0f), std::clamp(stored.y_sc(), 0.0f, 1.0f));
        const CGuiSize minimum = minimumSize();
        const CSizex<int> size =
            settings.value(m_sizeKey, ZQVariant(CSizex<int>(minimum.width(), minimum.height()))).toSize();
        setSize(CGuiSize(float(size.width()), float(size.height()), screenDensity()));
    }
    checkPos();
    if (const std::shared_ptr<CLayout> l = layout()) {
        const CGuiRect g = geometry();
        l->setGeometry(CRectx<int>(g.left(), g.right(), g.top(), g.bottom()));
    }
}

void CPip::checkPos()
{
    const CSizex<int> window = windowSize();
    const int W = window.width();
    const int H = window.height();
    if (!wndManager() || W == 0 || H == 0)
        return;
    int w = size().width();
    int h = size().height();
    if (const std::shared_ptr<CLayout> l = layout(); l && w > 0 && h > 0) {
        const CSizex<int> mn = l->minimumSize();
        const CSizex<int> mx = l->maximumSize();
        const int cw = w < mn.width() ? mn.width() : std::min(w, mx.width());
        const int ch = h < mn.height() ? mn.height() : std::min(h, mx.height());
        const float s = std::min(float(cw) / float(w), float(ch) / float(h));
        w = roundedScale(w, s);
        h = roundedScale(h, s);
    }
    if ((w > W || h > H) && w > 0 && h > 0) {
        const float s = std::min(float(W) / float(w), float(H) / float(h));
        w = roundedScale(w, s);
        h = roundedScale(h, s);
    }
    if (w != size().width() || h != size().height()) {
        setSize(CGuiSize(float(w), float(h), screenDensity()));
        storeSize(w, h);
    }
    int x = std::max(0, int(std::trunc(float(W) * m_relativePos.x_sc())));
    int y = std::max(0, int(std::trunc(float(H) * m_relativePos.y_sc())));
    w = size().width();
    h = size().height();
    if (x + w >= W)
        x = W - w;
    if (y + h >= H)
        y = H - h;
    setPosition(CGuiPoint(x, y, screenDensity()));
    // While a drag moves the overlay its steps are not stored; the drag's end stores the
    // position it leaves behind, so the settings file is written once per drag.
    if (!m_moving)
        storePosition();
}

void CPip::onDraw(CPaintEvent* event)
{
    if (!event || event->isAccepted())
        return;
    CGraphicContext& gc = event->gc();
    const CGuiRect g = geometry();
    gc.setClipRect(CRectx<int>(g.left(), g.right(), g.top(), g.bottom()));
    gc.clear(CColorf(0.0f, 0.0f, 1.0f, 1.0f));
    gc.resetClipRect();
}

void CPip::onPreferencesChanged(CPrefChangedEvent*) {}

void CPip::onSurfSizeChanged(CSurfSizeChangedEvent* event)
{
    CWidget::onSurfSizeChanged(event);
    checkPos();
}

void CPip::moveTo(int left, int top)
{
    const CSizex<int> window = windowSize();
    if (!wndManager() || window.width() == 0 || window.height() == 0)
        return;
    // Unclamped: checkPos keeps the overlay inside, the relative place may lie outside [0, 1].
    m_relativePos = CPointx<float>(float(left) / float(window.width()), float(top) / float(window.height()));
    checkPos();
}

void CPip::onMouseDragBeginEvent(CMouseDragEvent* event)
{
    if (!event)
        return;
    m_dragging = true;
    m_moving = true;
    m_dragOrigin = event->startPosition();
    const CGuiRect g = geometry();
    m_startRect = CRectx<int>(g.left(), g.right(), g.top(), g.bottom());
    if (const std::shared_ptr<CDesktop> d = desktop())
        d->lockMouse(shared_from_this_nothrow());
}

void CPip::onMouseDragEvent(CMouseDragEvent* event)
{
    if (!event)
        return;
    const CPointx<int> delta = event->delta();
    moveTo(m_startRect.left + delta.x_sc(), m_startRect.top + delta.y_sc());
}

void CPip::onMouseDragEndEvent(CMouseDragEvent* event)
{
    if (!event)
        return;
    m_dragging = false;
    endMove();
    if (const std::shared_ptr<CDesktop> d = desktop())
        d->unlockMouse();
}

void CPip::onTouchScrollBegan(CTouchEvent* event)
{
    if (!event)
        return;
    m_moving = true;
    const CPointx<int> pos = event->pos();
    const CGuiPoint local = screenPos2WidgetPos(CGuiPoint(pos.x_sc(), pos.y_sc(), screenDensity()));
    m_dragOrigin = CPointx<int>(pos.x_sc() - local.x(), pos.y_sc() - local.y());
    if (const std::shared_ptr<CDesktop> d = desktop())
        d->lockTouch(shared_from_this_nothrow());
}

void CPip::onTouchScroll(CTouchEvent* event)
{
    if (!event)
        return;
    const CPointx<float> t = event->translation();
    moveTo(m_dragOrigin.x_sc() + int(t.x_sc()), m_dragOrigin.y_sc() + int(t.y_sc()));
}

void CPip::onTouchScrollEnd(CTouchEvent* event)
{
    if (!event)
        return;
    endMove();
    if (const std::shared_ptr<CDesktop> d = desktop())
        d->unlockTouch();
}

void CPip::onTouchEventScaleBegan(CTouchEventScale* event)
{
    if (!event)
        return;
    const CGuiRect g = geometry();
    m_startRect = CRectx<int>(g.left(), g.right(), g.top(), g.bottom());
}

void CPip::growStartRect(int dw, int dh)
{
    const int left = m_startRect.left - dw / 2;
    const int top = m_startRect.top - dh / 2;
    const int right = m_startRect.right + dw / 2;
    const int bottom = m_startRect.bottom + dh / 2;
    storeSize(right - left, bottom - top);
    setGeometry(CGuiRect(left, top, right, bottom, screenDensity()));
}

void CPip::onTouchEventScale(CTouchEventScale* event)
{
    if (!event)
        return;
    const CSizex<int> window = windowSize();
    const int W = window.width();
    const int H = window.height();
    if (!wndManager())
        return;
    const float f = event->scaleFactor();
    int w = int(std::trunc(f * float(m_startRect.width())));
    int h = int(std::trunc(f * float(m_startRect.height())));
    // Only at the window's limits is the ratio fixed, at 2 : 1.
    if (w > W) {
        w = W;
        h = W / 2;
    }
    if (h > H) {
        h = H;
        w = 2 * H;
    }
    const CGuiSize minimum = minimumSize();
    const int dw = (w < minimum.width() ? minimum.width() : w) - m_startRect.width();
    const int dh = (h < minimum.height() ? minimum.height() : h) - m_startRect.height();
    growStartRect(dw, dh);
    checkPos();
}

void CPip::onTouchEventScaleEnd(CTouchEventScale* event)
{
    if (!event)
        return;
    checkPos();
    m_signalSizeChangeFinished.invoke();
}

void CPip::onWheelEvent(CWheelEvent* event)
{
    if (!event)
        return;
    const CSizex<int> window = windowSize();
    const int W = window.width();
    const int H = window.height();
    if (!wndManager())
        return;
    const float step = event->deltaY() > 0.0f ? 0.05f : -0.05f;
    const CGuiRect g = geometry();
    m_startRect = CRectx<int>(g.left(), g.right(), g.top(), g.bottom());
    const int width = m_startRect.width();
    const int height = m_startRect.height();
    int dw = int(std::trunc(float(width) * step + float(width) + 0.5f)) - width;
    int dh = int(std::trunc(float(height) * step + float(height) + 0.5f)) - height;
    if (width + dw > W) {
        const int dwOld = dw;
        dw = W - width;
        if (dw >= dwOld)
            triggerAssertion("deltaX < deltaXOld", QR_ASSERT_FUNCTION, "src/widgets/cpip", __LINE__);
        // A zero change cannot be scaled by; the height change then stays as computed.
        if (dwOld != 0)
            dh = int(std::trunc(float(dh) * float(dw) / float(dwOld) + 0.5f));
    }
    if (height + dh > H) {
        const int dhOld = dh;
        dh = H - height;
        if (dh >= dhOld)
            triggerAssertion("deltaY < deltaYOld", QR_ASSERT_FUNCTION, "src/widgets/cpip", __LINE__);
        if (dhOld != 0)
            dw = int(std::trunc(float(dw) * float(dh) / float(dhOld) + 0.5f));
    }
    const CGuiSize minimum = minimumSize();
    if (width + dw < minimum.width())
        dw = minimum.width() - width;
    if (height + dh < minimum.height())
        dh = minimum.height() - height;
    // Both sides move by a whole pixel.
    if (dw == 1 || dw == -1)
        dw *= 2;
    if (dh == 1 || dh == -1)
        dh *= 2;
    growStartRect(dw, dh);
    checkPos();
    m_signalSizeChangeFinished.invoke();
    const CGuiRect now = geometry();
    m_startRect = CRectx<int>(now.left(), now.right(), now.top(), now.bottom());
}
