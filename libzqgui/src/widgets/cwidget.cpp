#include "widgets/cwidget.h"

#include "2d/cdraw2d.h"
#include "common/cguiclassfabric.h"
#include "common/cguicreator.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "render/cgraphiccontext.h"
#include "widgets/cbutton.h"
#include "widgets/cimageview.h"
#include "widgets/clabel.h"
#include "widgets/cpeakindicator.h"
#include "widgets/cprogressbar.h"
#include "widgets/cprogressround.h"
#include "widgets/cscrollarea.h"
#include "widgets/cscrollbar.h"
#include "widgets/cslider.h"
#include "widgets/cspinbox.h"
#include "widgets/csplitter.h"
#include "widgets/cswitch.h"
#include "widgets/ctableview.h"
#include "windowmanager/cdesktop.h"

#include <algorithm>
#include <cmath>

#include <tinyxml.h>

namespace {

bool differs(float a, float b)
{
    return std::fabs(a - b) > 1e-6f;
}

// -1.0 in a maximum width or height means that direction has no maximum.
bool hasMaximum(float value)
{
    return value != -1.0f;
}

// The factory of a built-in type: every call makes a new widget and initialises it, which
// its constructor cannot do because no shared pointer to it exists yet.
template <class T>
std::shared_ptr<CWidget> makeBuiltInWidget()
{
    auto widget = std::make_shared<T>();
    widget->init();
    return widget;
}

} // namespace

CWidget::CWidget()
{
    // The slot is the widget's own, so the connection never outlives `this`.
    m_frameSlot = CSlot(m_frame.signalNeedRedraw().connect([this] { needRedraw(); }));
}

CWidget::~CWidget() = default;

void CWidget::init()
{
    m_children.setOwner(shared_from_this_nothrow());
}

void CWidget::registerInFabric()
{
    // One line per built-in type, in a fixed order; a name already registered keeps its
    // first factory, so calling this again changes nothing.
    CGuiClassFabric* fabric = CGuiClassFabric::instance();
    fabric->registerNewWidgetClass("CWidget", makeBuiltInWidget<CWidget>);
    fabric->registerNewWidgetClass("CLabel", makeBuiltInWidget<CLabel>);
    fabric->registerNewWidgetClass("CButton", makeBuiltInWidget<CButton>);
    fabric->registerNewWidgetClass("CSpinBox", makeBuiltInWidget<CSpinBox>);
    fabric->registerNewWidgetClass("CProgressBar", makeBuiltInWidget<CProgressBar>);
    fabric->registerNewWidgetClass("CScrollBar", makeBuiltInWidget<CScrollBar>);
    fabric->registerNewWidgetClass("CScrollArea", makeBuiltInWidget<CScrollArea>);
    fabric->registerNewWidgetClass("CSlider", makeBuiltInWidget<CSlider>);
    fabric->registerNewWidgetClass("CPeakIndicator", makeBuiltInWidget<CPeakIndicator>);
    fabric->registerNewWidgetClass("CImageView", makeBuiltInWidget<CImageView>);
    fabric->registerNewWidgetClass("CSwitch", makeBuiltInWidget<CSwitch>);
    fabric->registerNewWidgetClass("CSplitter", makeBuiltInWidget<CSplitter>);
    fabric->registerNewWidgetClass("CProgressRound", makeBuiltInWidget<CProgressRound>);
    fabric->registerNewWidgetClass("CTableView", makeBuiltInWidget<CTableView>);
}

bool CWidget::readsXmlElement(const CString&) const
{
    return false;
}

void CWidget::parseXmlParameters(TiXmlNode* node)
{
    if (!node)
        return;
    const std::shared_ptr<CWidget> self = shared_from_this_nothrow();
    if (const TiXmlElement* element = node->ToElement())
        setName(xmlAttribute(element, "name"));
    CGuiCreator::childrenEnumerator(node, [&](TiXmlNode* child) {
        const char* value = child->Value();
        const CString name(value ? value : "");
        if (name == CString("geometry")) {
            setGeometry(CGuiCreator::parseGeometry(child));
        } else if (name == CString("minimumSize")) {
            setMinimumSize(CGuiCreator::parseSize(child));
        } else if (name == CString("maximumSize")) {
            setMaximumSize(CGuiCreator::parseSize(child));
        } else if (name == CString("preferredSize")) {
            setPreferredSize(CGuiCreator::parseSize(child));
            CGuiRect rect = m_geometry;
            rect.setSize(preferredSize());
            setGeometry(rect);
        } else if (name == CString("keepProportions")) {
            setPreferredSize(CGuiCreator::parseSize(child));
        } else if (name == CString("children")) {
            // Children and layout items hold the widget strongly: without an owner there
            // is nothing to attach them to.
            if (self)
                CGuiCreator::parseChildren(child, self);
        } else if (name == CString("layout")) {
            if (self)
                CGuiCreator::parseLayout(child, self);
        } else if (name == CString("flags")) {
            const TiXmlElement* flags = child->ToElement();
            const auto flag = [&](const char* attribute, const std::function<void(bool)>& apply) {
                const CString text = xmlAttribute(flags, attribute);
                bool ok = false;
                const bool on = text.toBool(&ok);
                if (!text.isEmpty() && ok)
                    apply(on);
            };
            flag("transparentForInput", [this](bool on) { setInputTransparent(on); });
            flag("visible", [this](bool on) { setVisible(on); });
            flag("enable", [this](bool on) { setEnabled(on); });
            flag("alwaysOnTop", [this](bool on) { setAlwaysOnTop(on); });
        } else if (name == CString("frame")) {
            m_frame.parseXmlParameters(child);
        } else if (name == CString("layoutAttr")) {
            if (const std::shared_ptr<CLayout> holder = parentLayout(); holder && self)
                holder->parseXmlParameters(child, self);
        } else if (name == CString("backgroundColor")) {
            // Set without a redraw: the widget is normally not shown yet.
            m_backgroundColor = CGuiCreator::parseColorElem(child);
        } else if (!readsXmlElement(name)) {
            CGuiCreator::reportUnknownElement(child, "widget");
        }
    });
    if (m_layout)
        updateLayout();
}

std::shared_ptr<CDesktop> CWidget::desktop() const
{
    if (std::shared_ptr<CDesktop> own = m_desktop.lock())
        return own;
    if (const std::shared_ptr<CWidget> p = parent())
        return p->desktop();
    return nullptr;
}

std::shared_ptr<CWindowManager> CWidget::wndManager() const
{
    if (const std::shared_ptr<CDesktop> own = m_desktop.lock())
        return own->windowManager();
    if (const std::shared_ptr<CWidget> p = parent())
        return p->wndManager();
    return nullptr;
}

void CWidget::setLayout(const std::shared_ptr<CLayout>& layout)
{
    if (m_layout)
        m_layout->setParent(CLayout::CLayoutItem());
    m_layout = layout;
    if (m_layout)
        m_layout->setParent(CLayout::CLayoutItem(shared_from_this_nothrow()));
}

std::shared_ptr<CWidget> CWidget::widgetByName(const CString& name) const
{
    if (m_name == name)
        return shared_from_this_nothrow();
    return m_children.widgetByName(name);
}

std::shared_ptr<CScriptModule> CWidget::scriptModule() const
{
    if (std::shared_ptr<CScriptModule> own = m_scriptModule.lock())
        return own;
    if (const std::shared_ptr<CWidget> p = parent())
        return p->scriptModule();
    if (const std::shared_ptr<CDesktop> d = m_desktop.lock())
        return d->scriptModule();
    return nullptr;
}

void CWidget::setGeometry(const CGuiRect& rect)
{
    applyGeometry(rect, screenDensity(), nullptr);
}

void CWidget::setPixelGeometry(const CRectx<int>& rect, const std::shared_ptr<CWidget>& self)
{
    const float density = screenDensity();
    applyGeometry(CGuiRect(rect.left, rect.top, rect.right, rect.bottom, density), density, &self);
}

void CWidget::applyGeometry(const CGuiRect& rect, float density, const std::shared_ptr<CWidget>* holder)
{
    const bool changed = differs(rect.unitsLeft(), m_geometry.unitsLeft())
                         || differs(rect.unitsTop(), m_geometry.unitsTop())
                         || differs(rect.unitsRight(), m_geometry.unitsRight())
                         || differs(rect.unitsBottom(), m_geometry.unitsBottom());
    if (!changed && !m_layout) {
        // Nothing runs that could drop the last owner: no reference is taken.
        m_geometry = rect;
        m_geometry.setDensityFactor(density);
        return;
    }
    // A handler may drop the last owner: the widget is held through them, by the caller's
    // reference where it passed one.
    const std::shared_ptr<CWidget> own = holder ? nullptr : shared_from_this_nothrow();
    const std::shared_ptr<CWidget>& keep = holder ? *holder : own;
    m_geometry = rect;
    m_geometry.setDensityFactor(density);
    if (m_layout)
        m_layout->setGeometry(CRectx<int>(0, width(), 0, height()));
    if (!changed)
        return;
    clampGeometry();
    updateLayout(keep);
    CSizeChangedEvent sizeEvent(size());
    runEvent(&sizeEvent);
    m_signalGeometry.invoke();
    needRedraw();
}

void CWidget::setPosition(const CGuiPoint& pos)
{
    if (pos == position())
        return;
    setGeometry(CGuiRect(pos, size()));
}

void CWidget::setSize(const CGuiSize& size)
{
    CGuiRect rect = m_geometry;
    rect.setSize(size);
    setGeometry(rect);
}

void CWidget::setMinimumSize(const CGuiSize& size)
{
    if (size.unitsWidth() == m_minimumSize.unitsWidth() && size.unitsHeight() == m_minimumSize.unitsHeight())
        return;
    m_minimumSize = size;
    checkGeometry();
}

void CWidget::setMaximumSize(const CGuiSize& size)
{
    if (size.unitsWidth() == m_maximumSize.unitsWidth() && size.unitsHeight() == m_maximumSize.unitsHeight())
        return;
    m_maximumSize = size;
    checkGeometry();
}

void CWidget::setMinAndMaxSize(const CGuiSize& minimum, const CGuiSize& maximum)
{
    if (minimum.unitsWidth() == m_minimumSize.unitsWidth() && minimum.unitsHeight() == m_minimumSize.unitsHeight()
        && maximum.unitsWidth() == m_maximumSize.unitsWidth()
        && maximum.unitsHeight() == m_maximumSize.unitsHeight())
        return;
    m_minimumSize = minimum;
    m_maximumSize = maximum;
    checkGeometry();
}

CGuiSize CWidget::minimumSize() const
{
    if (m_layout && m_layout->numItems() > 0) {
        const CSizex<int> fromLayout = m_layout->minimumSize();
        const int w = std::max(fromLayout.width(), m_minimumSize.width());
        const int h = std::max(fromLayout.height(), m_minimumSize.height());
        return CGuiSize(float(w), float(h), screenDensity());
    }
    return m_minimumSize;
}

void CWidget::setPreferredSize(const CGuiSize& size)
{
    if (m_layout)
        triggerAssertion("!m_layout.get()", QR_ASSERT_FUNCTION, "src/widgets/cwidget",
                         __LINE__);
    float w = std::max(m_minimumSize.unitsWidth(), size.unitsWidth());
    float h = std::max(m_minimumSize.unitsHeight(), size.unitsHeight());
    // Without a maximum (-1.0) nothing caps the size.
    if (hasMaximum(m_maximumSize.unitsWidth()))
        w = std::min(m_maximumSize.unitsWidth(), w);
    if (hasMaximum(m_maximumSize.unitsHeight()))
        h = std::min(m_maximumSize.unitsHeight(), h);
    m_preferredSize = CGuiSize::fromUnits(w, h, screenDensity());
    updateLayout();
    m_signalPreferredSize.invoke(m_preferredSize);
}

CGuiSize CWidget::preferredSize() const
{
    if (m_layout) {
        const CSizex<int> fromLayout = m_layout->preferredSize();
        return CGuiSize(float(fromLayout.width()), float(fromLayout.height()), screenDensity());
    }
    return m_preferredSize;
}

void CWidget::checkGeometry()
{
    clampGeometry();
    updateLayout();
}

void CWidget::clampGeometry()
{
    const CGuiSize minimum = minimumSize();
    const float left = m_geometry.unitsLeft();
    const float top = m_geometry.unitsTop();
    float right = m_geometry.unitsRight();
    float bottom = m_geometry.unitsBottom();
    bool clamped = false;
    if (minimum.unitsWidth() > right - left) {
        right = left + minimum.unitsWidth();
        clamped = true;
    }
    if (minimum.unitsHeight() > bottom - top) {
        bottom = top + minimum.unitsHeight();
        clamped = true;
    }
    // The maximum wins over the minimum.
    if (hasMaximum(m_maximumSize.unitsWidth()) && right - left > m_maximumSize.unitsWidth()) {
        right = left + m_maximumSize.unitsWidth();
        clamped = true;
    }
    if (hasMaximum(m_maximumSize.unitsHeight()) && bottom - top > m_maximumSize.unitsHeight()) {
        bottom = top + m_maximumSize.unitsHeight();
        clamped = true;
    }
    if (clamped) {
        m_geometry.setUnits(left, top, right, bottom);
        m_geometry.setDensityFactor(screenDensity());
    }
}

bool CWidget::updateLayout()
{
    if (m_layoutUpdating)
        return false;
    return updateLayout(shared_from_this_nothrow());
}

bool CWidget::updateLayout(const std::shared_ptr<CWidget>& self)
{
    if (m_layoutUpdating)
        return false;
    m_layoutUpdating = true;
    const std::shared_ptr<CWidget> p = parent();
    // The parent's own layout pointer, not a copy: nothing below replaces it before the look-up.
    if (p && p->m_layout && (self ? p->m_layout->containsWidget(self.get(), true)
                                  : p->m_layout->containsItem(CLayout::CLayoutItem(self), true))
        && p->updateLayout()) {
        m_layoutUpdating = false;
        return true;
    }
    if (m_layout && m_layout->numItems() > 0)
        m_layout->setGeometry(CRectx<int>(0, width(), 0, height()));
    m_layoutUpdating = false;
    return true;
}

float CWidget::screenDensity() const
{
    const std::shared_ptr<CDesktop> d = desktop();
    return d ? d->screenDensity() : 1.0f;
}

void CWidget::setVisible(bool visible)
{
    if (visible == m_visible)
        return;
    const std::shared_ptr<CWidget> keep = shared_from_this_nothrow();
    m_visible = visible;
    m_signalVisible.invoke();
    updateLayout();
    needRedraw();
}

void CWidget::setEnabled(bool enabled)
{
    m_enabled = enabled;
    needRedraw();
}

void CWidget::setAlwaysOnTop(bool onTop)
{
    if (onTop == m_alwaysOnTop)
        return;
    m_alwaysOnTop = onTop;
    if (const std::shared_ptr<CWidget> p = parent())
        p->children().resortWidgets();
    needRedraw();
}

void CWidget::setBackgroundColor(const CColorf& color)
{
    m_backgroundColor = color;
    needRedraw();
}

void CWidget::setMouseCursor(CWindowManager::MouseCursor cursor)
{
    if (const std::shared_ptr<CWindowManager> wm = wndManager())
        wm->setMouseCursor(cursor);
}

std::shared_ptr<CTickWake> CWidget::tickWake() const
{
    const std::shared_ptr<CDesktop> d = desktop();
    const std::shared_ptr<CWindowManager> wm = d ? d->windowManager() : nullptr;
    return wm ? wm->tickWake() : nullptr;
}

void CWidget::needRedraw()
{
    if (const std::shared_ptr<CDesktop> d = desktop())
        d->needRedraw();
}

void CWidget::toScreen(CGuiPoint& point) const
{
    for (std::shared_ptr<CWidget> w = parent(); w; w = w->parent())
        point += w->position();
}

void CWidget::toScreen(CGuiRect& rect) const
{
    std::shared_ptr<const CWidget> w = shared_from_this_nothrow();
    if (!w)
        return;
    float left = rect.unitsLeft();
    float top = rect.unitsTop();
    float right = rect.unitsRight();
    float bottom = rect.unitsBottom();
    for (; w; w = w->parent()) {
        const float dx = std::trunc(w->m_geometry.unitsLeft());
        const float dy = std::trunc(w->m_geometry.unitsTop());
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
    }
    rect.setUnits(left, top, right, bottom);
}

CGuiPoint CWidget::screenPos2WidgetPos(const CGuiPoint& point) const
{
    float x = point.unitsX() - m_geometry.unitsLeft();
    float y = point.unitsY() - m_geometry.unitsTop();
    for (std::shared_ptr<CWidget> w = parent(); w; w = w->parent()) {
        x -= w->m_geometry.unitsLeft();
        y -= w->m_geometry.unitsTop();
    }
    return CGuiPoint::fromUnits(x, y, screenDensity());
}

std::shared_ptr<CWidget> CWidget::hasMouse(const CPointx<int>& pos) const
{
    if (std::shared_ptr<CWidget> hit = m_children.hasMouse(pos))
        return hit;
    if (m_inputTransparent)
        return nullptr;
    const CGuiPoint local = screenPos2WidgetPos(CGuiPoint(pos.x_sc(), pos.y_sc(), screenDensity()));
    const CGuiSize extent = size();
    const auto within = [](float v, float extent) {
        return extent >= 0.0f ? (v >= 0.0f && v <= extent) : (v >= extent && v <= 0.0f);
    };
    if (within(local.unitsX(), extent.unitsWidth()) && within(local.unitsY(), extent.unitsHeight()))
        return shared_from_this_nothrow();
    return nullptr;
}

void CWidget::runEvent(CGuiEvent* event)
{
    if (m_eventFilters.empty()) {
        this->event(event);
        return;
    }
    // A filter may destroy the widget's last owner or install another filter: hold the
    // widget, and read the list by index each time.
    const std::shared_ptr<CWidget> self = shared_from_this_nothrow();
    for (std::size_t i = 0; i < m_eventFilters.size(); ++i) {
        const EventFilter filter = m_eventFilters[i].filter;
        filter.invoke(self, event);
        if (event && event->isAccepted())
            return;
    }
    this->event(event);
}

void CWidget::removeEventFilter(const void* object)
{
    // runEvent reads the list by index and copies each filter before calling it, so a filter
    // may remove itself or another one while it runs.
    std::erase_if(m_eventFilters, [object](const InstalledFilter& installed) { return installed.object == object; });
}

void CWidget::event(CGuiEvent* event)
{
    if (!event)
        return;
    switch (event->eventType()) {
    case CGuiEvent::Paint:
        onDraw(dynamic_cast<CPaintEvent*>(event));
        break;
    case CGuiEvent::Update:
        onUpdate(dynamic_cast<CUpdateEvent*>(event));
        break;
    case CGuiEvent::Reset:
        onResetAllObjects(dynamic_cast<CResetEvent*>(event));
        break;
    case CGuiEvent::PrefChanged:
        onPreferencesChanged(dynamic_cast<CPrefChangedEvent*>(event));
        break;
    case CGuiEvent::LanguageChanged:
        onLanguageChanged(dynamic_cast<CLanguageChangedEvent*>(event));
        break;
    case CGuiEvent::SurfSizeChanged:
        onSurfSizeChanged(dynamic_cast<CSurfSizeChangedEvent*>(event));
        break;
    case CGuiEvent::SizeChanged:
        onSizeChanged(dynamic_cast<CSizeChangedEvent*>(event));
        break;
    case CGuiEvent::ScreenDensityFactorChanged:
        onScreenDensityChanged(dynamic_cast<CScreenDensityChangedEvent*>(event));
        break;
    case CGuiEvent::TouchTap:
        onTouchTap(dynamic_cast<CTouchEvent*>(event));
        break;
    case CGuiEvent::TouchDblTap:
        onTouchDblTap(dynamic_cast<CTouchEvent*>(event));
        break;
    case CGuiEvent::TouchLongTap:
        onTouchLongTap(dynamic_cast<CTouchEvent*>(event));
        break;
    case CGuiEvent::TouchScrollBegan:
        onTouchScrollBegan(dynamic_cast<CTouchEvent*>(event));
        break;
    case CGuiEvent::TouchScroll:
        onTouchScroll(dynamic_cast<CTouchEvent*>(event));
        break;
    case CGuiEvent::TouchScrollEnded:
        onTouchScrollEnd(dynamic_cast<CTouchEvent*>(event));
        break;
    case CGuiEvent::TouchScaleBegan:
        onTouchEventScaleBegan(dynamic_cast<CTouchEventScale*>(event));
        break;
    case CGuiEvent::TouchScale:
        onTouchEventScale(dynamic_cast<CTouchEventScale*>(event));
        break;
    case CGuiEvent::TouchScaleEnded:
        onTouchEventScaleEnd(dynamic_cast<CTouchEventScale*>(event));
        break;
    case CGuiEvent::MouseMove:
        onMouseMoveEvent(dynamic_cast<CMouseEvent*>(event));
        break;
    case CGuiEvent::MouseDown:
        onMouseDownEvent(dynamic_cast<CMouseEvent*>(event));
        break;
    case CGuiEvent::MouseUp:
        onMouseUpEvent(dynamic_cast<CMouseEvent*>(event));
        break;
    case CGuiEvent::MouseClick:
        onMouseClickEvent(dynamic_cast<CMouseEvent*>(event));
        break;
    case CGuiEvent::MouseDblClick:
        onMouseDblClickEvent(dynamic_cast<CMouseEvent*>(event));
        break;
    case CGuiEvent::MouseDragBegin:
        onMouseDragBeginEvent(dynamic_cast<CMouseDragEvent*>(event));
        break;
    case CGuiEvent::MouseDrag:
        onMouseDragEvent(dynamic_cast<CMouseDragEvent*>(event));
        break;
    case CGuiEvent::MouseDragEnd:
        onMouseDragEndEvent(dynamic_cast<CMouseDragEvent*>(event));
        break;
    case CGuiEvent::MouseEnter:
        onMouseEnterEvent(dynamic_cast<CMouseEvent*>(event));
        break;
    case CGuiEvent::MouseLeave:
        onMouseLeaveEvent(dynamic_cast<CMouseEvent*>(event));
        break;
    case CGuiEvent::Wheel:
        onWheelEvent(dynamic_cast<CWheelEvent*>(event));
        break;
    default:
        break;   // Unknown, or a value outside the enumeration
    }
}

void CWidget::onRender(CGraphicContext& gc)
{
    const std::shared_ptr<CWidget> keep = shared_from_this_nothrow();
    CPaintEvent paint(gc, m_geometry, nullptr);
    gc.pushMatrixModelView();
    float x = m_geometry.leftf();
    float y = m_geometry.topf();
    // Model-view space spans 1.0 along the longer side of the window.
    const CSizex<float> window = gc.windowSize();
    if (window.width() != 0.0f && window.height() != 0.0f) {
        const float longer = std::max(window.width(), window.height());
        x /= longer;
        y /= longer;
    }
    gc.setMatrixModelView(gc.matrixModelView().translate(x, y, 0.0f));
    runEvent(&paint);
    m_children.redraw(gc);
    gc.popMatrixModelView();
}

void CWidget::onDraw(CPaintEvent* event)
{
    if (!event)
        return;
    if (!m_backgroundColor.isNull())
        CDraw2D::fillRect(event->gc(), 0.0f, 0.0f, float(width()), float(height()), m_backgroundColor, nullptr);
    // The frame draws over the background in the same translated space.
    m_frame.onRender(event);
}

void CWidget::onUpdate(CUpdateEvent* event)
{
    if (event)
        m_frame.onUpdate(event->elapsed());
}

void CWidget::onResetAllObjects(CResetEvent*)
{
    m_frame.onResetAllObjects();
}

void CWidget::onPreferencesChanged(CPrefChangedEvent*) {}
void CWidget::onLanguageChanged(CLanguageChangedEvent*) {}

void CWidget::onSurfSizeChanged(CSurfSizeChangedEvent*)
{
    m_frame.onSurfaceSizeChanged();
}
void CWidget::onSizeChanged(CGuiEvent*) {}

void CWidget::onScreenDensityChanged(CScreenDensityChangedEvent* event)
{
    if (!event)
        return;
    const float factor = event->densityFactor();
    m_geometry.setDensityFactor(factor);
    m_minimumSize.setDensityFactor(factor);
    m_maximumSize.setDensityFactor(factor);
    m_preferredSize.setDensityFactor(factor);
    m_frame.onScreenDensityChanged(factor);
    needRedraw();
}

void CWidget::onTouchTap(CTouchEvent*) {}
void CWidget::onTouchDblTap(CTouchEvent*) {}
void CWidget::onTouchLongTap(CTouchEvent*) {}
void CWidget::onTouchScrollBegan(CTouchEvent*) {}
void CWidget::onTouchScroll(CTouchEvent*) {}
void CWidget::onTouchScrollEnd(CTouchEvent*) {}
void CWidget::onTouchEventScaleBegan(CTouchEventScale*) {}
void CWidget::onTouchEventScale(CTouchEventScale*) {}
void CWidget::onTouchEventScaleEnd(CTouchEventScale*) {}
void CWidget::onMouseMoveEvent(CMouseEvent*) {}
void CWidget::onMouseDownEvent(CMouseEvent*) {}
void CWidget::onMouseUpEvent(CMouseEvent*) {}
void CWidget::onMouseClickEvent(CMouseEvent*) {}
void CWidget::onMouseDblClickEvent(CMouseEvent*) {}
void CWidget::onMouseDragBeginEvent(CMouseDragEvent*) {}
void CWidget::onMouseDragEvent(CMouseDragEvent*) {}
void CWidget::onMouseDragEndEvent(CMouseDragEvent*) {}
void CWidget::onMouseEnterEvent(CMouseEvent*) {}
void CWidget::onMouseLeaveEvent(CMouseEvent*) {}
void CWidget::onWheelEvent(CWheelEvent*) {}
