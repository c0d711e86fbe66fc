#pragma once
// CDesktop: one full-surface layer of a window manager. It holds the ordinary top-level
// widgets and the picture-in-picture widgets (drawn after them and hit before them), the
// screen density its widgets use, and the mouse and touch captures and the hovered widget.
// Only the current desktop of its window manager gets input, ticks and rendering.

#include "callback/callback.h"
#include "math/point.h"
#include "text/cstring.h"
#include "widgets/cwidgetchildren.h"

#include <atomic>
#include <memory>
#include <thread>

class CWindowManager;
class CWidget;
class CGuiEvent;
class CMouseEvent;
class CTouchEvent;
class CGraphicContext;
class CScriptModule;
class CTapIndicator;

class CDesktop : public enable_shared_from_this_nothrow<CDesktop>
{
public:
    CDesktop();
    virtual ~CDesktop();
    CDesktop(const CDesktop&) = delete;
    CDesktop& operator=(const CDesktop&) = delete;

    void setWindowManager(const std::shared_ptr<CWindowManager>& wm) { m_windowManager = wm; }
    std::shared_ptr<CWindowManager> windowManager() const { return m_windowManager.lock(); }
    void setName(const CString& name) { m_name = name; }
    CString name() const { return m_name; }

    void addWidget(const std::shared_ptr<CWidget>& widget);
    void removeAllWidgets();
    std::size_t numWidgets() const { return m_widgets.numChildren(); }
    std::shared_ptr<CWidget> widgetByOrd(unsigned long index) const { return m_widgets.child(index); }
    CWidgetChildren& children() { return m_widgets; }
    void addPIP(const std::shared_ptr<CWidget>& widget);
    void removePIP(const std::shared_ptr<CWidget>& widget);
    std::size_t numPIPs() const { return m_pips.numChildren(); }
    std::shared_ptr<CWidget> pipByOrd(unsigned long index) const { return m_pips.child(index); }
    // The marker of touches, made on the first call; later calls return the same one.
    std::shared_ptr<CTapIndicator> tapIndicator();

    void doEvent(CGuiEvent* event);
    void doMouseEvent(CMouseEvent* event);
    void doTouchEvent(CTouchEvent* event);
    void runMouseEvent(CMouseEvent* event, bool trackHover);
    void runTouchEvent(CTouchEvent* event);
    std::shared_ptr<CWidget> getMouseWidget(const CPointx<int>& pos) const;
    std::shared_ptr<CWidget> getTouchWidget(const CPointx<int>& pos) const;
    // A capture holds whatever the widget's visibility, state and position.
    void lockMouse(const std::shared_ptr<CWidget>& widget) { m_mouseCapture = widget; }
    void unlockMouse() { m_mouseCapture.reset(); }
    void lockTouch(const std::shared_ptr<CWidget>& widget) { m_touchCapture = widget; }
    void unlockTouch() { m_touchCapture.reset(); }
    std::shared_ptr<CWidget> hoveredWidget() const { return m_hovered.lock(); }
    // A list is removing `widget`: forget it as capture and as hovered widget.
    void onWidgetDestroying(const std::shared_ptr<CWidget>& widget);

    void setScreenDensity(float factor);
    float screenDensity() const { return m_screenDensity; }
    void setScriptModule(const std::shared_ptr<CScriptModule>& module) { m_scriptModule = module; }
    std::shared_ptr<CScriptModule> scriptModule() const { return m_scriptModule.lock(); }

    void onUpdate(float ms);
    void onRender(CGraphicContext& gc);
    void resetAllObjects();
    void needRedraw();

    // Redraw requests made on the calling thread are dropped until the hold ends: a widget
    // that changes what the paint in progress is about to draw needs no second paint.
    // Requests from other threads (a decoder's new frame) still pass. Holds nest.
    class RedrawHold
    {
    public:
        explicit RedrawHold(const std::shared_ptr<CDesktop>& desktop);
        ~RedrawHold();
        RedrawHold(const RedrawHold&) = delete;
        RedrawHold& operator=(const RedrawHold&) = delete;

    private:
        std::shared_ptr<CDesktop> m_desktop;
    };

    // The window manager's notices; they do nothing.
    void onSetCurrentDesktop() {}
    void onHideDesktop() {}

    CSignal<std::shared_ptr<CDesktop>>& signal_needRedraw() { return m_signalNeedRedraw; }
    CSignal<>& signal_onSetCurrent() { return m_signalOnSetCurrent; }
    CSignal<>& signal_onHidden() { return m_signalOnHidden; }

private:
    void adopt(CWidgetChildren& list, const std::shared_ptr<CWidget>& widget);
    static void clearIfRefersTo(std::weak_ptr<CWidget>& ref, const std::shared_ptr<CWidget>& widget);

    std::weak_ptr<CWindowManager> m_windowManager;
    CString m_name;
    CWidgetChildren m_widgets;
    CWidgetChildren m_pips;
    std::shared_ptr<CTapIndicator> m_tapIndicator;
    float m_screenDensity = 1.0f;
    std::weak_ptr<CWidget> m_touchCapture;
    std::weak_ptr<CWidget> m_mouseCapture;
    std::weak_ptr<CWidget> m_hovered;
    std::weak_ptr<CScriptModule> m_scriptModule;
    CSlot m_tapIndicatorSlot;
    CSignal<std::shared_ptr<CDesktop>> m_signalNeedRedraw;
    CSignal<> m_signalOnSetCurrent;
    CSignal<> m_signalOnHidden;
    // The thread whose requests a hold drops (none when no hold lasts), and how deep its
    // holds nest (changed only by that thread while it holds).
    std::atomic<std::thread::id> m_redrawHeldBy {};
    int m_redrawHolds = 0;
};
