#pragma once
// CWidget: the base of every element of the widget tree. It keeps the widget's place in the
// tree (parent, desktop, children in z-order), its geometry in units with minimum, maximum
// and preferred sizes, its layout, its flags and background, and delivers events to its
// virtual handlers through the installed event filters.
//
// Every back reference (parent, parent layout, desktop, script module) is weak, so a widget
// may be destroyed at any time, even inside one of its own handlers.

#include "callback/callback.h"
#include "common/ccolor.h"
#include "common/cgeometrydrawer.h"
#include "events/cguievent.h"
#include "events/cmouseevent.h"
#include "events/cpaintevent.h"
#include "events/ctouchevent.h"
#include "events/cupdateevent.h"
#include "layout/clayout.h"
#include "widgets/cguigeometry.h"
#include "widgets/cwidgetchildren.h"
#include "windowmanager/cwindowmanager.h"

#include <memory>
#include <vector>

class asIScriptObject;
class CDesktop;
class CScriptEngine;
class CScriptEventFilter;
class CScriptModule;
class CGraphicContext;
class TiXmlNode;

class CWidget : public enable_shared_from_this_nothrow<CWidget>
{
public:
    // The visual state by which drawers are chosen; the widget base keeps none itself.
    enum States : uint32_t {
        stNormal = 0,
        stFocus = 1,
        stPressed = 2,
        stDisabled = 3,
    };
    // The direction along which a widget such as a slider runs.
    enum Orientation : uint32_t {
        horizontal = 0,
        vertical = 1,
    };

    using EventFilter = CCallback<std::shared_ptr<CWidget>, CGuiEvent*>;

    CWidget();
    virtual ~CWidget();
    CWidget(const CWidget&) = delete;
    CWidget& operator=(const CWidget&) = delete;

    // Makes the widget the owner of its child list; call it once the widget is held by a
    // shared pointer. Subclasses call the base first and make their own children after it.
    virtual void init();

    // Registers the built-in widget types of this library in the class registry under their
    // class names, so GUI XML documents can name them. Calling it again changes nothing.
    static void registerInFabric();

    // Reads the parameters every widget understands from the children of its "widget"
    // element, in document order. A class with elements of its own calls this first, then
    // reads its own, and names them in readsXmlElement.
    virtual void parseXmlParameters(TiXmlNode* node);

    // The widget's own decoration ("frame"), painted over the background.
    CGeometryDrawer& frameDrawer() { return m_frame; }

    // Tree and identity.
    void setName(const CString& name) { m_name = name; }
    CString name() const { return m_name; }
    void setParent(const std::shared_ptr<CWidget>& parent) { m_parent = parent; }
    std::shared_ptr<CWidget> parent() const { return m_parent.lock(); }
    void setParentLayout(const std::shared_ptr<CLayout>& layout) { m_parentLayout = layout; }
    std::shared_ptr<CLayout> parentLayout() const { return m_parentLayout.lock(); }
    void setDesktop(const std::shared_ptr<CDesktop>& desktop) { m_desktop = desktop; }
    // The widget's own desktop if alive, else its parent's, up the tree.
    std::shared_ptr<CDesktop> desktop() const;
    std::shared_ptr<CWindowManager> wndManager() const;
    void setLayout(const std::shared_ptr<CLayout>& layout);
    std::shared_ptr<CLayout> layout() const { return m_layout; }
    CWidgetChildren& children() { return m_children; }
    const CWidgetChildren& children() const { return m_children; }
    // This widget or the first descendant of that name, depth first.
    std::shared_ptr<CWidget> widgetByName(const CString& name) const;
    void setScriptModule(const std::shared_ptr<CScriptModule>& module) { m_scriptModule = module; }
    std::shared_ptr<CScriptModule> scriptModule() const;

    // Geometry, in the parent's coordinates.
    void setGeometry(const CGuiRect& rect);
    CGuiRect geometry() const { return m_geometry; }
    void setPosition(const CGuiPoint& pos);
    CGuiPoint position() const { return m_geometry.topLeft(); }
    void setSize(const CGuiSize& size);
    CGuiSize size() const { return m_geometry.size(); }
    int width() const { return m_geometry.width(); }
    int height() const { return m_geometry.height(); }
    void setMinimumSize(const CGuiSize& size);
    void setMaximumSize(const CGuiSize& size);
    void setMinAndMaxSize(const CGuiSize& minimum, const CGuiSize& maximum);
    virtual CGuiSize minimumSize() const;
    // A width or height of exactly -1.0 means no maximum in that direction.
    CGuiSize maximumSize() const { return m_maximumSize; }
    void setPreferredSize(const CGuiSize& size);
    CGuiSize preferredSize() const;
    // Clamps the rectangle to the minimum and maximum without any event, then updateLayout().
    void checkGeometry();
    bool updateLayout();
    float screenDensity() const;

    // Flags and appearance.
    void setVisible(bool visible);
    bool isVisible() const { return m_visible; }
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }
    void setInputTransparent(bool transparent) { m_inputTransparent = transparent; }
    bool isInputTransparent() const { return m_inputTransparent; }
    void setAlwaysOnTop(bool onTop);
    bool alwaysOnTop() const { return m_alwaysOnTop; }
    void setBackgroundColor(const CColorf& color);
    CColorf backgroundColor() const { return m_backgroundColor; }
    void setMouseCursor(CWindowManager::MouseCursor cursor);
    // The host's way to tick at once (see CWindowManager::tickWake); empty outside a
    // window manager.
    std::shared_ptr<CTickWake> tickWake() const;
    void needRedraw();

    // Coordinates and hit testing.
    // A point in the parent's coordinates becomes desktop coordinates.
    void toScreen(CGuiPoint& point) const;
    // A rectangle in this widget's own coordinates becomes desktop coordinates; each origin
    // added is first truncated to whole units.
    void toScreen(CGuiRect& rect) const;
    CGuiPoint screenPos2WidgetPos(const CGuiPoint& point) const;
    std::shared_ptr<CWidget> hasMouse(const CPointx<int>& pos) const;

    // Events: filters in installation order, then event(); an accepted event stops there.
    virtual void runEvent(CGuiEvent* event);
    virtual void event(CGuiEvent* event);
    virtual void onRender(CGraphicContext& gc);

    // The filter stays installed as long as the widget lives and turns inert when `object`
    // (a callable object) dies.
    template <class T>
    void installEventFilter(T* object, void (T::*method)(std::shared_ptr<CWidget>, CGuiEvent*))
    {
        m_eventFilters.push_back(InstalledFilter{object, EventFilter(object, method)});
    }
    // Removes every filter installed with `object`.
    void removeEventFilter(const void* object);

    // Makes a script object (of a class implementing IWidgetEventFilter) a filter of this
    // widget for the widget's whole life.
    void registerEventFilter(asIScriptObject* object);
    // The script type "CWidget", and the common widget methods on a widget script type.
    static void registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);
    static void registerFuncs(const std::shared_ptr<CScriptEngine>& engine, const char* typeName);

    CSignal<CGuiSize>& signalPreferredSizeChanged() { return m_signalPreferredSize; }
    CSignal<>& signalVisibleChanged() { return m_signalVisible; }
    CSignal<>& signalGeometryChanged() { return m_signalGeometry; }

protected:
    // True for the element names a subclass reads itself; the base reader reports every
    // other name it does not know.
    virtual bool readsXmlElement(const CString& name) const;

    virtual void onDraw(CPaintEvent* event);
    virtual void onUpdate(CUpdateEvent* event);
    virtual void onResetAllObjects(CResetEvent* event);
    virtual void onPreferencesChanged(CPrefChangedEvent* event);
    virtual void onLanguageChanged(CLanguageChangedEvent* event);
    virtual void onSurfSizeChanged(CSurfSizeChangedEvent* event);
    virtual void onSizeChanged(CGuiEvent* event);
    virtual void onScreenDensityChanged(CScreenDensityChangedEvent* event);
    virtual void onTouchTap(CTouchEvent* event);
    virtual void onTouchDblTap(CTouchEvent* event);
    virtual void onTouchLongTap(CTouchEvent* event);
    virtual void onTouchScrollBegan(CTouchEvent* event);
    virtual void onTouchScroll(CTouchEvent* event);
    virtual void onTouchScrollEnd(CTouchEvent* event);
    virtual void onTouchEventScaleBegan(CTouchEventScale* event);
    virtual void onTouchEventScale(CTouchEventScale* event);
    virtual void onTouchEventScaleEnd(CTouchEventScale* event);
    virtual void onMouseMoveEvent(CMouseEvent* event);
    virtual void onMouseDownEvent(CMouseEvent* event);
    virtual void onMouseUpEvent(CMouseEvent* event);
    virtual void onMouseClickEvent(CMouseEvent* event);
    virtual void onMouseDblClickEvent(CMouseEvent* event);
    virtual void onMouseDragBeginEvent(CMouseDragEvent* event);
    virtual void onMouseDragEvent(CMouseDragEvent* event);
    virtual void onMouseDragEndEvent(CMouseDragEvent* event);
    virtual void onMouseEnterEvent(CMouseEvent* event);
    virtual void onMouseLeaveEvent(CMouseEvent* event);
    virtual void onWheelEvent(CWheelEvent* event);

private:
    // The script form of onDraw: the widget class's own drawing.
    static void drawFromScript(std::shared_ptr<CWidget>* self, CPaintEvent* event);
    // A layout item places its widget through these, holding it meanwhile.
    friend class CLayout::CLayoutItem;
    // setGeometry with a rectangle in pixels, for a caller that holds the widget in `self`.
    void setPixelGeometry(const CRectx<int>& rect, const std::shared_ptr<CWidget>& self);
    // setGeometry with the screen's density factor looked up by the caller; `holder` is the
    // caller's reference to the widget, or null to take one when handlers are to run.
    void applyGeometry(const CGuiRect& rect, float density, const std::shared_ptr<CWidget>* holder);
    // checkGeometry's clamping alone, without the layout run.
    void clampGeometry();
    // updateLayout() for a caller that already holds the widget (`self`, null when no shared
    // pointer owns it).
    bool updateLayout(const std::shared_ptr<CWidget>& self);

    CString m_name;
    std::weak_ptr<CWidget> m_parent;
    std::weak_ptr<CLayout> m_parentLayout;
    std::weak_ptr<CDesktop> m_desktop;
    CWidgetChildren m_children;
    bool m_visible = true;
    bool m_enabled = true;
    bool m_inputTransparent = false;
    bool m_alwaysOnTop = false;
    bool m_layoutUpdating = false;
    CGuiSize m_minimumSize;
    CGuiSize m_maximumSize = CGuiSize::fromUnits(100000.0f, 100000.0f, 1.0f);
    CGuiSize m_preferredSize;
    CGuiRect m_geometry;
    std::shared_ptr<CLayout> m_layout;
    struct InstalledFilter
    {
        const void* object;
        EventFilter filter;
    };
    std::vector<InstalledFilter> m_eventFilters;
    std::vector<std::shared_ptr<CScriptEventFilter>> m_scriptEventFilters;
    CColorf m_backgroundColor;
    CGeometryDrawer m_frame;
    CSlot m_frameSlot;
    std::weak_ptr<CScriptModule> m_scriptModule;
    CSignal<CGuiSize> m_signalPreferredSize;
    CSignal<> m_signalVisible;
    CSignal<> m_signalGeometry;
};
