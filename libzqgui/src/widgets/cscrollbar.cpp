#include "widgets/cscrollbar.h"

#include "common/cguicreator.h"
#include "core/assertfunction.h"
#include "core/logger.h"
#include "core/tickdue.h"
#include "render/cgraphiccontext.h"
#include "script/cscriptcontext.h"
#include "widgets/cmodelviewspace.h"
#include "widgets/cwidgetscriptsupport.h"
#include "windowmanager/cdesktop.h"

#include <algorithm>
#include <cmath>

#include <tinyxml.h>

namespace {

const char* const kScrollBarSource = "src/widgets/cscrollbar";

// Track and handle colours: dark grey and grey.
const CColorf kTrackColor(64.0f / 255.0f, 64.0f / 255.0f, 64.0f / 255.0f, 1.0f);
const CColorf kHandleColor(127.0f / 255.0f, 127.0f / 255.0f, 127.0f / 255.0f, 1.0f);

// The bar is 8 units thick and may grow to 100000 units along its orientation.
constexpr float kBarThickness = 8.0f;
constexpr float kBarMaxLength = 100000.0f;

// The first repeat of track paging comes after this much update time, later ones faster.
constexpr float kFirstRepeatMs = 500.0f;
constexpr float kRepeatMs = 200.0f;

} // namespace

CScrollBarScriptListner::CScrollBarScriptListner(const std::shared_ptr<CScriptObject>& object, CScrollBar* bar,
                                                 const CString& function)
    : m_object(object), m_function(function)
{
    if (bar)
        m_slot = bar->signal_positionChanged().connect([this](float position) {
            if (m_object)
                m_object->callFunctionByName(m_function.toStdString().c_str(), position);
        });
}

CScrollBar::CScrollBar()
{
    setMinAndMaxSize(CGuiSize(kBarThickness, kBarThickness, 1.0f), CGuiSize(kBarThickness, kBarMaxLength, 1.0f));
    const CGeometryDrawer::Value radius{0.5f, CGeometryDrawer::ctRelative};
    frameDrawer().addFillRoundRect(CRectx<float>(0.0f, 1.0f, 0.0f, 1.0f), radius, kTrackColor,
                                   CGeometryDrawer::ctRelative);
    m_handle.addFillRoundRect(CRectx<float>(0.0f, 1.0f, 0.0f, 1.0f), radius, kHandleColor,
                              CGeometryDrawer::ctRelative);
    // The slot is the bar's own, so the connection never outlives `this`.
    m_handleSlot = CSlot(m_handle.signalNeedRedraw().connect([this] { needRedraw(); }));
}

CScrollBar::~CScrollBar() = default;

bool CScrollBar::readsXmlElement(const CString& name) const
{
    return name == CString("orientation") || name == CString("content");
}

void CScrollBar::parseXmlParameters(TiXmlNode* node)
{
    if (!node)
        return;
    CWidget::parseXmlParameters(node);
    CGuiCreator::childrenEnumerator(node, [this](TiXmlNode* child) {
        const TiXmlElement* element = child->ToElement();
        if (!element)
            return;
        const CString name(child->Value() ? child->Value() : "");
        if (name == CString("orientation")) {
            const CString value = xmlAttribute(element, "value");
            setOrientation(value == CString("horizontal") ? CWidget::horizontal : CWidget::vertical);
        } else if (name == CString("content")) {
            // Size, page and position apply in that order; a value that is no number drops
            // the rest of the element.
            const auto number = [element](const char* attribute, float& value) {
                const CString text = xmlAttribute(element, attribute);
                if (text.isEmpty())
                    return 0;
                bool ok = false;
                value = float(text.toDouble(&ok));
                if (ok)
                    return 1;
                triggerAssertion_u("invalid value in xml", QR_ASSERT_FUNCTION,
                                   kScrollBarSource, __LINE__);
                return -1;
            };
            float value = 0.0f;
            int read = number("size", value);
            if (read < 0)
                return;
            if (read > 0)
                setContentSize(value);
            read = number("page", value);
            if (read < 0)
                return;
            if (read > 0)
                setPageSize(value);
            read = number("pos", value);
            if (read > 0)
                setCurrentPosition(value);
        }
    });
}

void CScrollBar::setOrientation(const CWidget::Orientation& orientation)
{
    m_orientation = orientation;
    if (orientation == CWidget::horizontal)
        setMinAndMaxSize(CGuiSize(kBarThickness, kBarThickness, 1.0f), CGuiSize(kBarMaxLength, kBarThickness, 1.0f));
    else if (orientation == CWidget::vertical)
        setMinAndMaxSize(CGuiSize(kBarThickness, kBarThickness, 1.0f), CGuiSize(kBarThickness, kBarMaxLength, 1.0f));
    needRedraw();
}

void CScrollBar::setContentSize(float size)
{
    m_contentSize = size;
    if (m_currentPosition > size)
        m_currentPosition = size;
    if (m_pressed && !m_handleDrag)
        calcFinalPositionForScroll(CGuiPoint(m_lastPointer.x_sc(), m_lastPointer.y_sc(), screenDensity()), false);
    needRedraw();
}

void CScrollBar::setPageSize(float size)
{
    m_pageSize = size;
    needRedraw();
}

void CScrollBar::setCurrentPosition(float position)
{
    // A position that is no number would spread into the handle's place and every listener.
    if (std::isnan(position))
        return;
    if (std::fabs(double(m_currentPosition) - double(position)) < 0.01)
        return;
    if (position < 0.0f)
        m_currentPosition = 0.0f;
    else if (position > m_contentSize)
        m_currentPosition = m_contentSize;
    else
        m_currentPosition = position;
    m_signalPositionChanged.invoke(m_currentPosition);
    needRedraw();
}

float CScrollBar::barLength() const
{
    return m_orientation == CWidget::vertical ? size().heightf() : size().widthf();
}

float CScrollBar::calcHandleSize() const
{
    if (m_contentSize == 0.0f)
        return 0.0f;
    if (m_pageSize == 0.0f)
        return float(std::min(geometry().width(), geometry().height()));
    if (m_orientation != CWidget::horizontal && m_orientation != CWidget::vertical) {
        triggerAssertion_u("unknown orientation", QR_ASSERT_FUNCTION, kScrollBarSource,
                           __LINE__);
        return 0.0f;
    }
    return barLength() / (m_contentSize / m_pageSize);
}

float CScrollBar::calcHandlePos(float handleSize) const
{
    if (handleSize == 0.0f || m_contentSize == 0.0f)
        return 0.0f;
    return (m_currentPosition / m_contentSize) * (barLength() - handleSize);
}

float CScrollBar::pagingStep() const
{
    return m_pageSize > 0.0f ? m_pageSize : m_contentSize / 10.0f;
}

void CScrollBar::calcFinalPositionForScroll(const CGuiPoint& point, bool force)
{
    if (m_contentSize == 0.0f)
        return;
    CGuiRect track(size());
    toScreen(track);
    const bool vertical = m_orientation == CWidget::vertical;
    const int length = vertical ? track.height() : track.width();
    // A bar without length has no place on it to page to.
    if (length <= 0)
        return;
    const int along = vertical ? point.y() - track.top() : point.x() - track.left();
    const float v = float(along) * m_contentSize / float(length);
    if (!force) {
        if (m_pageStep > 0.0f && v > m_pageTarget && !(v < m_currentPosition))
            return;
        if (m_pageStep <= 0.0f && v < m_pageTarget && !(v > m_currentPosition))
            return;
    }
    m_pageTarget = v;
}

void CScrollBar::onDraw(CPaintEvent* event)
{
    if (!event)
        return;
    CWidget::onDraw(event);
    if (m_contentSize == 0.0f)
        return;
    CGraphicContext& gc = event->gc();
    gc.pushMatrixModelView();
    const float h = calcHandleSize();
    const float p = calcHandlePos(h);
    const bool vertical = m_orientation == CWidget::vertical;
    const CPointx<float> at = pixelsToModelView(gc, vertical ? 0.0f : p, vertical ? p : 0.0f);
    gc.setMatrixModelView(gc.matrixModelView().translate(at.x_sc(), at.y_sc(), 0.0f));
    const CGuiSize handleSize = vertical ? CGuiSize(size().widthf(), h, screenDensity())
                                         : CGuiSize(h, size().heightf(), screenDensity());
    CPaintEvent paint(gc, CGuiRect(handleSize), nullptr);
    m_handle.onRender(&paint);
    gc.popMatrixModelView();
}

void CScrollBar::onUpdate(CUpdateEvent* event)
{
    if (!event || !m_pressed || m_handleDrag)
        return;
    if (std::trunc(m_currentPosition) == std::trunc(m_pageTarget))
        return;
    m_repeatMs += event->elapsed();
    const float repeatMs = m_repeatStarted ? kRepeatMs : kFirstRepeatMs;
    if (m_repeatMs < repeatMs) {
        coretickpace::noteHostDueWithin(repeatMs - m_repeatMs);
        return;
    }
    m_repeatStarted = true;
    m_repeatMs = 0.0f;
    float next = m_currentPosition - m_pageStep;
    if (m_pageTarget > m_currentPosition)
        next = std::min(next, m_pageTarget);
    else if (m_pageTarget < m_currentPosition)
        next = std::max(next, m_pageTarget);
    setCurrentPosition(next);
}

void CScrollBar::onResetAllObjects(CResetEvent* event)
{
    CWidget::onResetAllObjects(event);
    m_handle.onResetAllObjects();
}

void CScrollBar::onSurfSizeChanged(CSurfSizeChangedEvent* event)
{
    CWidget::onSurfSizeChanged(event);
    m_handle.onSurfaceSizeChanged();
}

void CScrollBar::onScreenDensityChanged(CScreenDensityChangedEvent* event)
{
    CWidget::onScreenDensityChanged(event);
    if (event)
        m_handle.onScreenDensityChanged(event->densityFactor());
}

void CScrollBar::onMouseDownEvent(CMouseEvent* event)
{
    if (!event || m_contentSize == 0.0f)
        return;
    m_pressed = true;
    if (const std::shared_ptr<CDesktop> d = desktop())
        d->lockMouse(shared_from_this_nothrow());
    m_dragStartPosition = m_currentPosition;

    const float h = calcHandleSize();
    const float p = calcHandlePos(h);
    const int first = int(std::trunc(p));
    const int last = int(std::trunc(p + h));
    CGuiRect handle = m_orientation == CWidget::vertical ? CGuiRect(0, first, size().width(), last, screenDensity())
                                                         : CGuiRect(first, 0, last, size().height(), screenDensity());
    toScreen(handle);
    const CPointx<int> pos = event->pos();
    m_handleDrag = pos.x_sc() >= handle.left() && pos.x_sc() <= handle.right() && pos.y_sc() >= handle.top()
                   && pos.y_sc() <= handle.bottom();
    if (m_handleDrag)
        return;
    // A press on the track pages towards the pointer, one step per repeat, until the
    // handle reaches it or the button is released.
    m_lastPointer = pos;
    calcFinalPositionForScroll(CGuiPoint(pos.x_sc(), pos.y_sc(), screenDensity()), true);
    m_pageStep = m_pageTarget < m_currentPosition ? pagingStep() : -pagingStep();
    m_repeatStarted = false;
    m_repeatMs = 0.0f;
}

void CScrollBar::onMouseUpEvent(CMouseEvent* event)
{
    if (!event)
        return;
    if (const std::shared_ptr<CDesktop> d = desktop())
        d->unlockMouse();
    m_pressed = false;
    m_handleDrag = false;
}

void CScrollBar::onMouseDragEvent(CMouseDragEvent* event)
{
    if (!event || !m_pressed)
        return;
    if (!m_handleDrag) {
        m_lastPointer = event->pos();
        calcFinalPositionForScroll(CGuiPoint(m_lastPointer.x_sc(), m_lastPointer.y_sc(), screenDensity()), false);
        return;
    }
    const bool vertical = m_orientation == CWidget::vertical;
    const double track = vertical ? geometry().height() : geometry().width();
    const double room = track - double(calcHandleSize());
    // A handle that fills the track (or overhangs it) has nowhere to go: the position stays.
    if (room <= 0.0)
        return;
    const double delta = vertical ? event->delta().y_sc() : event->delta().x_sc();
    setCurrentPosition(float(double(m_dragStartPosition) + std::ceil(delta * (double(m_contentSize) / room))));
}

void CScrollBar::onWheelEvent(CWheelEvent* event)
{
    if (!event)
        return;
    const float d = event->deltaY() != 0.0f ? event->deltaY() : event->deltaX();
    setCurrentPosition(d < 0.0f ? m_currentPosition + 1.0f : m_currentPosition - 1.0f);
}

void CScrollBar::addListner(asIScriptObject* object, const CString& function)
{
    if (object)
        m_listeners.push_back(
            std::make_shared<CScrollBarScriptListner>(widgetscript::listenerObject(object, *this), this, function));
}

void CScrollBar::removeListner(asIScriptObject* object)
{
    if (object)
        widgetscript::removeListenersOf(m_listeners, object);
}

void CScrollBar::registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    const bool gen = engine && engine->isUseGeneric();
    widgetscript::registerType<CScrollBar>(
        engine, "CScrollBar", QR_ASSERT_FUNCTION, kScrollBarSource,
        {
            {"void addListner(IWidgetEventFilter &, const CString &in)", QRAS_SPCALL(gen, &CScrollBar::addListner)},
            {"void removeListner(IWidgetEventFilter &)", QRAS_SPCALL(gen, &CScrollBar::removeListner)},
            {"void setContentSize(float)", QRAS_SPCALL(gen, &CScrollBar::setContentSize)},
            {"float contentSize() const", QRAS_SPCALL(gen, &CScrollBar::contentSize)},
            {"void setPageSize(float)", QRAS_SPCALL(gen, &CScrollBar::setPageSize)},
            {"float pageSize() const", QRAS_SPCALL(gen, &CScrollBar::pageSize)},
            {"void setCurrentPosition(float)", QRAS_SPCALL(gen, &CScrollBar::setCurrentPosition)},
            {"float currentPosition() const", QRAS_SPCALL(gen, &CScrollBar::currentPosition)},
        });
}
