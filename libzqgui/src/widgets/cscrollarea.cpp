#include "widgets/cscrollarea.h"

#include "common/cguicreator.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "script/cscriptbind.h"
#include "script/cscriptcontext.h"
#include "widgets/cscrollbar.h"
#include "widgets/cwidgetscriptsupport.h"
#include "windowmanager/cdesktop.h"

#include <algorithm>
#include <cmath>

#include <tinyxml.h>

namespace {

const char* const kScrollAreaSource = "src/widgets/cscrollarea";

// A size that is negative (or no number) counts as 0.
float atLeastZero(float value)
{
    return value > 0.0f ? value : 0.0f;
}

// Wheel values whose whole part is a multiple of 120 come from a notched wheel; they scroll
// 10 pixels per notch. Any other value (a trackpad's) scrolls by itself.
bool isNotchValue(float value)
{
    return std::fmod(std::trunc(std::fabs(double(value))), 120.0) == 0.0;
}

float notchesToPixels(float value)
{
    return value / 12.0f;
}

// The script methods whose arguments or results differ from the C++ ones.
void scriptSetContentSize(std::shared_ptr<CScrollArea>* self, float width, float height)
{
    if (!self || !*self)
        return spw::nullResult<void>();
    (*self)->setContentSize(CSizex<float>(width, height), true);
}

float scriptContentSizeWidth(std::shared_ptr<CScrollArea>* self)
{
    return self && *self ? (*self)->contentSize().width() : spw::nullResult<float>();
}

float scriptContentSizeHeight(std::shared_ptr<CScrollArea>* self)
{
    return self && *self ? (*self)->contentSize().height() : spw::nullResult<float>();
}

float scriptContentPosX(std::shared_ptr<CScrollArea>* self)
{
    return self && *self ? (*self)->contentPosition().x_sc() : spw::nullResult<float>();
}

float scriptContentPosY(std::shared_ptr<CScrollArea>* self)
{
    return self && *self ? (*self)->contentPosition().y_sc() : spw::nullResult<float>();
}

} // namespace

CScrollAreaScriptListner::CScrollAreaScriptListner(const std::shared_ptr<CScriptObject>& object, CScrollArea* area,
                                                   const CString& function)
    : m_object(object), m_function(function)
{
    if (area)
        m_slot = area->signal_contentPositionChanged().connect([this](CPointx<float> position) {
            if (m_object)
                m_object->callFunctionByName(m_function.toStdString().c_str(), position.x_sc(), position.y_sc());
        });
}

CScrollArea::CScrollArea() = default;

CScrollArea::~CScrollArea()
{
    // The content widget's filter is bound to this area: no call may start once it goes.
    releaseCallbacks();
}

void CScrollArea::init()
{
    CWidget::init();
    createGUI();
}

void CScrollArea::createGUI()
{
    const auto makeBar = [this](CWidget::Orientation orientation, float range, CSlot& slot,
                                void (CScrollArea::*changed)(float)) {
        auto bar = std::make_shared<CScrollBar>();
        bar->setOrientation(orientation);
        bar->setContentSize(range);
        bar->setCurrentPosition(0.0f);
        slot = CSlot(bar->signal_positionChanged().connect(this, changed));
        children().addChild(bar);
        return bar;
    };
    m_verticalBar = makeBar(CWidget::vertical, m_contentSize.height(), m_verticalSlot,
                            &CScrollArea::scrollVPositionChanged);
    m_horizontalBar = makeBar(CWidget::horizontal, m_contentSize.width(), m_horizontalSlot,
                              &CScrollArea::scrollHPositionChanged);
}

void CScrollArea::prepareGui()
{
    const std::shared_ptr<CScrollBar> vertical = m_verticalBar.lock();
    const std::shared_ptr<CScrollBar> horizontal = m_horizontalBar.lock();
    if (!vertical || !horizontal)
        return;
    const int t = vertical->size().width();
    const int w = geometry().width();
    const int h = geometry().height();
    const float d = screenDensity();
    horizontal->setGeometry(CGuiRect(0, h - t, w - t, h, d));
    vertical->setGeometry(CGuiRect(w - t, 0, w, h - t, d));
    const std::shared_ptr<CWidget> content = contentWidget();
    if (!content)
        return;
    if (m_autoHideScrolls) {
        content->setGeometry(CGuiRect(0, 0, w, h, d));
        horizontal->setVisible(false);
        vertical->setVisible(false);
        setContentSize(m_contentSize, true);
        return;
    }
    if (w < t || h < t)
        return;
    content->setGeometry(CGuiRect(0, 0, w - t, h - t, d));
    setContentSize(m_contentSize, true);
}

void CScrollArea::setContentWidget(const std::shared_ptr<CWidget>& widget)
{
    if (const std::shared_ptr<CWidget> old = contentWidget()) {
        old->removeEventFilter(this);
        children().removeChild(old);
        m_contentWidget.reset();
    }
    m_contentWidget = widget;
    if (widget) {
        children().addChild(widget);
        if (const std::shared_ptr<CScrollBar> horizontal = m_horizontalBar.lock())
            children().moveToTop(horizontal);
        if (const std::shared_ptr<CScrollBar> vertical = m_verticalBar.lock())
            children().moveToTop(vertical);
        widget->installEventFilter(this, &CScrollArea::contentWidgetEventFilter);
    }
    prepareGui();
    needRedraw();
}

void CScrollArea::setContentSize(const CSizex<float>& size, bool subtractViewport)
{
    m_contentSize = CSizex<float>(atLeastZero(size.width()), atLeastZero(size.height()));
    float viewportWidth = 0.0f;
    float viewportHeight = 0.0f;
    if (const std::shared_ptr<CWidget> content = contentWidget()) {
        viewportWidth = float(content->size().width());
        viewportHeight = float(content->size().height());
    }
    float horizontalRange = m_contentSize.width();
    float verticalRange = m_contentSize.height();
    if (subtractViewport) {
        horizontalRange -= viewportWidth;
        verticalRange -= viewportHeight;
    }
    if (const std::shared_ptr<CScrollBar> horizontal = m_horizontalBar.lock())
        horizontal->setContentSize(std::max(0.0f, horizontalRange));
    if (const std::shared_ptr<CScrollBar> vertical = m_verticalBar.lock())
        vertical->setContentSize(std::max(0.0f, verticalRange));
}

void CScrollArea::setContentPosition(const CPointx<float>& position)
{
    const std::shared_ptr<CScrollBar> horizontal = m_horizontalBar.lock();
    const std::shared_ptr<CScrollBar> vertical = m_verticalBar.lock();
    if (!horizontal || !vertical)
        return;
    // Each bar that moves re-enters here through its slot with its new value; the last
    // emission below carries the final position.
    horizontal->setCurrentPosition(position.x_sc());
    vertical->setCurrentPosition(position.y_sc());
    m_signalContentPositionChanged.invoke(
        CPointx<float>(horizontal->currentPosition(), vertical->currentPosition()));
    needRedraw();
}

CPointx<float> CScrollArea::contentPosition() const
{
    const std::shared_ptr<CScrollBar> horizontal = m_horizontalBar.lock();
    const std::shared_ptr<CScrollBar> vertical = m_verticalBar.lock();
    if (!horizontal || !vertical)
        return CPointx<float>(0.0f, 0.0f);
    return CPointx<float>(horizontal->currentPosition(), vertical->currentPosition());
}

void CScrollArea::scrollVPositionChanged(float y)
{
    if (const std::shared_ptr<CScrollBar> horizontal = m_horizontalBar.lock())
        setContentPosition(CPointx<float>(horizontal->currentPosition(), y));
}

void CScrollArea::scrollHPositionChanged(float x)
{
    if (const std::shared_ptr<CScrollBar> vertical = m_verticalBar.lock())
        setContentPosition(CPointx<float>(x, vertical->currentPosition()));
}

void CScrollArea::contentWidgetEventFilter(std::shared_ptr<CWidget> widget, CGuiEvent* event)
{
    if (!event || !widget)
        return;
    switch (event->eventType()) {
    case CGuiEvent::TouchScrollBegan:
        contentWidgetTouchScrollBegan(dynamic_cast<CTouchEvent*>(event));
        break;
    case CGuiEvent::TouchScroll:
        contentWidgetTouchScroll(dynamic_cast<CTouchEvent*>(event));
        break;
    case CGuiEvent::TouchScrollEnded:
        contentWidgetTouchScrollEnded(dynamic_cast<CTouchEvent*>(event));
        break;
    case CGuiEvent::MouseDragBegin:
        contentWidgetMouseDragBegin(dynamic_cast<CMouseDragEvent*>(event));
        break;
    case CGuiEvent::MouseDrag:
        contentWidgetMouseDrag(dynamic_cast<CMouseDragEvent*>(event));
        break;
    case CGuiEvent::MouseDragEnd:
        contentWidgetMouseDragEnd(dynamic_cast<CMouseDragEvent*>(event));
        break;
    case CGuiEvent::Wheel:
        contentWidgetWheel(dynamic_cast<CWheelEvent*>(event));
        break;
    default:
        break;
    }
}

void CScrollArea::contentWidgetTouchScrollBegan(CTouchEvent* event)
{
    if (!event)
        return;
    event->accept();
    if (m_horizontalBar.expired() || m_verticalBar.expired())
        return;
    m_scrolling = true;
    m_startPosition = contentPosition();
    if (const std::shared_ptr<CDesktop> d = desktop())
        d->lockTouch(contentWidget());
    m_signalScrollBegan.invoke();
}

void CScrollArea::contentWidgetTouchScroll(CTouchEvent* event)
{
    if (!event)
        return;
    event->accept();
    if (!m_scrolling)
        return;
    const CPointx<float> moved = event->translation();
    setContentPosition(
        CPointx<float>(m_startPosition.x_sc() - moved.x_sc(), m_startPosition.y_sc() - moved.y_sc()));
}

void CScrollArea::contentWidgetTouchScrollEnded(CTouchEvent* event)
{
    if (!event)
        return;
    event->accept();
    m_scrolling = false;
    if (const std::shared_ptr<CDesktop> d = desktop())
        d->unlockTouch();
    m_signalScrollEnded.invoke();
}

void CScrollArea::contentWidgetMouseDragBegin(CMouseDragEvent* event)
{
    if (!event)
        return;
    event->accept();
    if (m_horizontalBar.expired() || m_verticalBar.expired())
        return;
    m_startPosition = contentPosition();
    m_scrolling = true;
    m_signalScrollBegan.invoke();
    if (const std::shared_ptr<CDesktop> d = desktop())
        d->lockMouse(contentWidget());
}

void CScrollArea::contentWidgetMouseDrag(CMouseDragEvent* event)
{
    if (!event)
        return;
    event->accept();
    if (!m_scrolling)
        return;
    const CPointx<int> moved = event->delta();
    setContentPosition(CPointx<float>(m_startPosition.x_sc() - float(moved.x_sc()),
                                      m_startPosition.y_sc() - float(moved.y_sc())));
}

void CScrollArea::contentWidgetMouseDragEnd(CMouseDragEvent* event)
{
    if (!event)
        return;
    event->accept();
    m_scrolling = false;
    m_signalScrollEnded.invoke();
    if (const std::shared_ptr<CDesktop> d = desktop())
        d->unlockMouse();
}

void CScrollArea::contentWidgetWheel(CWheelEvent* event)
{
    if (!event)
        return;
    const float dx = event->deltaX();
    const float dy = event->deltaY();
    float x = dx;
    float y = dy;
    if (isNotchValue(dy)) {
        y = notchesToPixels(dy);
        // A vertical wheel over content without height scrolls it sideways.
        if (dx == 0.0f && m_contentSize.height() == 0.0f) {
            x = y;
            y = 0.0f;
        }
    }
    if (isNotchValue(x))
        x = notchesToPixels(x);
    const CPointx<float> p = contentPosition();
    const float s = screenDensity();
    setContentPosition(CPointx<float>(p.x_sc() - x * s, p.y_sc() - y * s));
    event->accept();
}

bool CScrollArea::readsXmlElement(const CString& name) const
{
    return name == CString("contentView") || name == CString("autoHideScroll") || name == CString("contentSize");
}

void CScrollArea::parseXmlParameters(TiXmlNode* node)
{
    if (!node)
        return;
    CWidget::parseXmlParameters(node);
    CGuiCreator::childrenEnumerator(node, [this](TiXmlNode* child) {
        const TiXmlElement* element = child->ToElement();
        if (!element)
            return;
        const CString name(child->Value() ? child->Value() : "");
        if (name == CString("contentView")) {
            if (TiXmlNode* first = child->FirstChild())
                setContentWidget(CGuiCreator::parseWidget(first, nullptr));
        } else if (name == CString("autoHideScroll")) {
            m_autoHideScrolls = xmlAttribute(element, "value").toBool();
        } else if (name == CString("contentSize")) {
            const float width = float(xmlAttribute(element, "width").toDouble());
            const float height = float(xmlAttribute(element, "height").toDouble());
            setContentSize(CSizex<float>(width, height), true);
        }
    });
}

void CScrollArea::onUpdate(CUpdateEvent*) {}

void CScrollArea::onSizeChanged(CGuiEvent* event)
{
    if (event)
        prepareGui();
}

void CScrollArea::addListner(asIScriptObject* object, const CString& function)
{
    if (object)
        m_listeners.push_back(
            std::make_shared<CScrollAreaScriptListner>(widgetscript::listenerObject(object, *this), this, function));
}

void CScrollArea::removeListner(asIScriptObject* object)
{
    if (object)
        widgetscript::removeListenersOf(m_listeners, object);
}

void CScrollArea::registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    const bool gen = engine && engine->isUseGeneric();
    widgetscript::registerType<CScrollArea>(
        engine, "CScrollArea", QR_ASSERT_FUNCTION, kScrollAreaSource,
        {
            {"void addListner(IWidgetEventFilter &, const CString &in)", QRAS_SPCALL(gen, &CScrollArea::addListner)},
            {"void removeListner(IWidgetEventFilter &)", QRAS_SPCALL(gen, &CScrollArea::removeListner)},
            {"CWidget contentWidget() const", QRAS_SPCALL(gen, &CScrollArea::contentWidget)},
            {"void setContentSize(float, float)", QRAS_OBJFIRST(gen, scriptSetContentSize)},
            {"float contentSizeWidth() const", QRAS_OBJFIRST(gen, scriptContentSizeWidth)},
            {"float contentSizeHeight() const", QRAS_OBJFIRST(gen, scriptContentSizeHeight)},
            {"float contentPosX() const", QRAS_OBJFIRST(gen, scriptContentPosX)},
            {"float contentPosY() const", QRAS_OBJFIRST(gen, scriptContentPosY)},
        });
}
