#include "widgets/cslider.h"

#include "2d/cdraw2d.h"
#include "common/cguicreator.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "render/cgraphiccontext.h"
#include "script/cscriptbind.h"
#include "widgets/cmodelviewspace.h"
#include "windowmanager/cdesktop.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <tinyxml.h>

namespace {

std::shared_ptr<CWidget> sliderFromWidget(const std::shared_ptr<CWidget>* self)
{
    return self && std::dynamic_pointer_cast<CSlider>(*self) ? *self : std::shared_ptr<CWidget>();
}

std::shared_ptr<CWidget> widgetFromSlider(const std::shared_ptr<CWidget>* self)
{
    return self ? *self : std::shared_ptr<CWidget>();
}

} // namespace

CSlider::CSlider()
{
    // The slots are the slider's own, so no connection outlives `this`.
    for (HandleDrawer& handle : m_handles)
        handle.slot = CSlot(handle.drawer.signalNeedRedraw().connect([this] { needRedraw(); }));
}

CSlider::~CSlider() = default;

bool CSlider::readsXmlElement(const CString& name) const
{
    return name == CString("value") || name == CString("background") || name == CString("orientation")
           || name == CString("handle");
}

void CSlider::parseXmlParameters(TiXmlNode* node)
{
    if (!node)
        return;
    CGuiCreator::childrenEnumerator(node, [this](TiXmlNode* child) {
        const char* text = child->Value();
        const CString name(text ? text : "");
        const TiXmlElement* element = child->ToElement();
        if (name == CString("value")) {
            bool ok = false;
            int minimum = m_rangeMin;
            int maximum = m_rangeMax;
            if (const int v = xmlAttribute(element, "min").toInt(&ok); ok)
                minimum = v;
            if (const int v = xmlAttribute(element, "max").toInt(&ok); ok)
                maximum = v;
            setRange(minimum, maximum);
            if (const int v = xmlAttribute(element, "cur").toInt(&ok); ok)
                setValue(v);
        } else if (name == CString("background")) {
            CGuiCreator::childrenEnumerator(child, [this](TiXmlNode* inner) {
                if (inner->Value() && CString(inner->Value()) == CString("color"))
                    setBackgroundColor(CGuiCreator::parseColorElem(inner));
            });
        } else if (name == CString("orientation")) {
            const CString value = xmlAttribute(element, "value");
            if (value == CString("horizontal"))
                setOrientation(CWidget::horizontal);
            else if (value == CString("vertical"))
                setOrientation(CWidget::vertical);
        } else if (name == CString("handle")) {
            CGuiCreator::childrenEnumerator(child, [this](TiXmlNode* part) {
                const CString partName(part->Value() ? part->Value() : "");
                if (partName == CString("size")) {
                    m_handleSize = CGuiCreator::parseSize(part);
                } else if (partName == CString("offset")) {
                    m_handleOffset = CGuiCreator::parsePoint(part);
                } else if (partName == CString("state")) {
                    const CString type = xmlAttribute(part->ToElement(), "type");
                    // The disabled look is never drawn, so it is not read either.
                    if (type == CString("normal"))
                        m_handles[stNormal].drawer.parseXmlParameters(part);
                    else if (type == CString("focus"))
                        m_handles[stFocus].drawer.parseXmlParameters(part);
                    else if (type == CString("pressed"))
                        m_handles[stPressed].drawer.parseXmlParameters(part);
                }
            });
        }
    });
    CWidget::parseXmlParameters(node);
}

void CSlider::setValue(int value)
{
    int candidate = value < m_rangeMin ? m_rangeMin : value;
    if (candidate > m_rangeMax)
        candidate = m_rangeMax;
    const bool changed = candidate != m_value;
    m_value = candidate;
    // In 64 bits: a range may be wider than an int holds.
    if (m_rangeMax != m_rangeMin)
        m_position = float(double(int64_t(m_value) - m_rangeMin) / double(int64_t(m_rangeMax) - m_rangeMin));
    if (!changed)
        return;
    m_signalValueChanged.invoke(std::dynamic_pointer_cast<CSlider>(shared_from_this_nothrow()), m_value);
    needRedraw();
}

void CSlider::setRange(int minimum, int maximum)
{
    m_rangeMin = minimum;
    m_rangeMax = maximum;
}

void CSlider::setOrientation(CWidget::Orientation orientation)
{
    if (orientation == m_orientation)
        return;
    m_orientation = orientation;
    needRedraw();
}

CGeometryDrawer* CSlider::handleImageSetForState(CWidget::States state)
{
    return state < m_handles.size() ? &m_handles[state].drawer : nullptr;
}

CGuiPoint CSlider::calcPointerPos() const
{
    const CGuiRect rect = geometry();
    const float width = rect.unitsRight() - rect.unitsLeft();
    const float height = rect.unitsBottom() - rect.unitsTop();
    if (m_orientation == CWidget::horizontal)
        return CGuiPoint::fromUnits(std::trunc(width * m_position), 0.0f, screenDensity());
    return CGuiPoint::fromUnits(0.0f, std::trunc(height * (1.0f - m_position)), screenDensity());
}

CGuiRect CSlider::calcPointerRect() const
{
    const CGuiPoint p = calcPointerPos();
    const float w = m_handleSize.unitsWidth();
    const float h = m_handleSize.unitsHeight();
    if (m_orientation == CWidget::horizontal) {
        const float left = p.unitsX() - w / 2.0f;
        return CGuiRect::fromUnits(left, 0.0f, left + w, h, screenDensity());
    }
    const float top = p.unitsY() - h / 2.0f;
    return CGuiRect::fromUnits(0.0f, top, w, top + h, screenDensity());
}

void CSlider::setValueFromPointer(const CPointx<int>& pos)
{
    const CGuiPoint local = screenPos2WidgetPos(CGuiPoint(pos.x_sc(), pos.y_sc(), screenDensity()));
    const CGuiRect rect = geometry();
    // The position is not clamped: setValue clamps the value and puts the handle back.
    if (m_orientation == CWidget::horizontal)
        m_position = float(local.x()) / float(rect.width());
    else
        m_position = 1.0f - float(local.y()) / float(rect.height());
    if (std::isnan(m_position))
        return;   // a track of no size: no position on it
    const double span = double(int64_t(m_rangeMax) - m_rangeMin);
    const double target = std::trunc(span * double(m_position)) + double(m_rangeMin);
    // A position off the track lies beyond the int range on a wide track: bring it back
    // into the range before the conversion, setValue clamps it the rest of the way.
    constexpr double lowest = std::numeric_limits<int>::min();
    constexpr double highest = std::numeric_limits<int>::max();
    setValue(int(std::clamp(target, lowest, highest)));
}

void CSlider::updateHandleHover(const CPointx<int>& pos)
{
    CGuiRect handle = calcPointerRect();
    toScreen(handle);
    const CGuiPoint point(pos.x_sc(), pos.y_sc(), screenDensity());
    const bool inside = point.unitsX() >= handle.unitsLeft() && point.unitsX() <= handle.unitsRight()
                        && point.unitsY() >= handle.unitsTop() && point.unitsY() <= handle.unitsBottom();
    m_handleState = inside ? stFocus : stNormal;
}

void CSlider::onDraw(CPaintEvent* event)
{
    if (!event)
        return;
    CGraphicContext& gc = event->gc();
    CGuiRect area(size());
    toScreen(area);
    gc.setClipRect(CRectx<int>(area.left(), area.right(), area.top(), area.bottom()));

    // The track: the middle fifth of the slider's height, across its width.
    const int w = area.width();
    const int h = area.height();
    const int t = 3 * h / 5;
    CDraw2D::fillRect(gc, 0.0f, float(t), float(w), float(h - t), backgroundColor(), nullptr);

    CGuiRect handle = calcPointerRect();
    const float dx = std::trunc(m_handleOffset.unitsX());
    const float dy = std::trunc(m_handleOffset.unitsY());
    handle.setUnits(handle.unitsLeft() + dx, handle.unitsTop() + dy, handle.unitsRight() + dx,
                    handle.unitsBottom() + dy);

    gc.pushMatrixModelView();
    const CPointx<float> at = pixelsToModelView(gc, float(handle.left()), float(handle.top()));
    gc.setMatrixModelView(gc.matrixModelView().translate(at.x_sc(), at.y_sc(), 0.0f));
    CPaintEvent paint(gc, CGuiRect(handle.size()), nullptr);
    m_handles[m_handleState].drawer.onRender(&paint);
    gc.popMatrixModelView();
    gc.resetClipRect();
}

void CSlider::onResetAllObjects(CResetEvent* event)
{
    CWidget::onResetAllObjects(event);
    for (HandleDrawer& handle : m_handles)
        handle.drawer.onResetAllObjects();
}

void CSlider::onSurfSizeChanged(CSurfSizeChangedEvent* event)
{
    CWidget::onSurfSizeChanged(event);
    for (HandleDrawer& handle : m_handles)
        handle.drawer.onSurfaceSizeChanged();
}

void CSlider::onScreenDensityChanged(CScreenDensityChangedEvent* event)
{
    CWidget::onScreenDensityChanged(event);
    if (!event)
        return;
    for (HandleDrawer& handle : m_handles)
        handle.drawer.onScreenDensityChanged(event->densityFactor());
}

void CSlider::onTouchTap(CTouchEvent* event)
{
    if (event)
        setValueFromPointer(event->pos());
}

void CSlider::onTouchScrollBegan(CTouchEvent* event)
{
    if (!event)
        return;
    if (const std::shared_ptr<CDesktop> d = desktop())
        d->lockTouch(shared_from_this_nothrow());
}

void CSlider::onTouchScroll(CTouchEvent* event)
{
    if (event)
        setValueFromPointer(event->pos());
}

void CSlider::onTouchScrollEnd(CTouchEvent* event)
{
    if (!event)
        return;
    if (const std::shared_ptr<CDesktop> d = desktop())
        d->unlockTouch();
}

void CSlider::onMouseDownEvent(CMouseEvent* event)
{
    if (!event)
        return;
    m_dragging = true;
    m_handleState = stPressed;
    if (const std::shared_ptr<CDesktop> d = desktop())
        d->lockMouse(shared_from_this_nothrow());
}

void CSlider::onMouseUpEvent(CMouseEvent* event)
{
    if (!event)
        return;
    m_dragging = false;
    updateHandleHover(event->pos());
    if (const std::shared_ptr<CDesktop> d = desktop())
        d->unlockMouse();
}

void CSlider::onMouseDragEvent(CMouseDragEvent* event)
{
    if (!event)
        return;
    if (m_dragging)
        setValueFromPointer(event->pos());
    else
        updateHandleHover(event->pos());
    needRedraw();
}

void CSlider::onMouseEnterEvent(CMouseEvent* event)
{
    if (event)
        setMouseCursor(CWindowManager::mcArrow);
}

void CSlider::onMouseLeaveEvent(CMouseEvent* event)
{
    if (!event)
        return;
    m_handleState = stNormal;
    needRedraw();
}

void CSlider::onWheelEvent(CWheelEvent* event)
{
    if (!event)
        return;
    const int64_t next = int64_t(m_value) + (event->deltaY() > 0.0f ? 1 : -1);
    setValue(int(std::clamp<int64_t>(next, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())));
    updateHandleHover(event->pos());
}

void CSlider::registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    if (!engine)
        return;
    asIScriptEngine* native = engine->nativeEngine();
    if (!(native != nullptr)) {
        triggerAssertion("native_engine != nullptr", QR_ASSERT_FUNCTION, "src/widgets/cslider", __LINE__);
        return;
    }
    const bool gen = engine->isUseGeneric();
    // A slider's script value holds it as a CWidget pointer, so the common widget methods
    // work on it unchanged; the cast from "CWidget" checks the class.
    if (scriptbind::registerSharedPointerType<CWidget>(native, gen, "CSlider") < asSUCCESS) {
        triggerAssertion("result >= asSUCCESS", QR_ASSERT_FUNCTION, "src/widgets/cslider", __LINE__);
        return;
    }
    if (native->RegisterObjectMethod("CWidget", "const CSlider opImplCast() const", QRAS_OBJLAST(gen, sliderFromWidget))
            < asSUCCESS
        || native->RegisterObjectMethod("CSlider", "const CWidget opImplCast() const",
                                        QRAS_OBJLAST(gen, widgetFromSlider))
               < asSUCCESS) {
        triggerAssertion("result >= asSUCCESS", QR_ASSERT_FUNCTION, "src/widgets/cslider", __LINE__);
        return;
    }
    CWidget::registerFuncs(engine, "CSlider");
}
