#pragma once
// CWindowManager: drives the widget trees shown in one OpenGL view. It owns the view's
// desktops, of which at most one is current, follows the display window's surface size, and
// is the single entry for the host's ticks, rendering and input. It tells the host when a
// new frame is wanted and which mouse cursor a widget asks for.

#include "callback/callback.h"
#include "callback/credrawrequests.h"
#include "math/size.h"
#include "text/cstring.h"

#include <memory>
#include <vector>

class CDesktop;
class CDisplayWindow;
class CTickWake;
class CGraphicContext;
class CGuiEvent;
class CMouseEvent;
class CTouchEvent;
class CScriptEngine;

class CWindowManager : public enable_shared_from_this_nothrow<CWindowManager>
{
public:
    // Passed on to the host without being interpreted here.
    enum MouseCursor : int32_t {
        mcArrow = 1,
    };

    struct DESKTOP
    {
        std::shared_ptr<CDesktop> desktop;   // empty after removeAllDesktops
        CSlot redrawConnection;
    };

    CWindowManager();
    virtual ~CWindowManager();
    CWindowManager(const CWindowManager&) = delete;
    CWindowManager& operator=(const CWindowManager&) = delete;

    // Registers the GUI script API with the engine (the events first).
    static void registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);
    // Registers the built-in widget types by name; call it before building any widget tree
    // from GUI XML.
    static void registerAllWidgets();

    // The new desktop, already current.
    std::shared_ptr<CDesktop> createDesktop();
    void removeDesktop(const std::shared_ptr<CDesktop>& desktop);
    // Releases every desktop; the emptied entries stay in the list.
    void removeAllDesktops();
    void setDesktopCurrent(const std::shared_ptr<CDesktop>& desktop);
    void setDesktopCurrent(unsigned long index);
    void setDesktopCurrent(const CString& name);
    std::shared_ptr<CDesktop> desktop() const;
    std::shared_ptr<CDesktop> desktop(const CString& name) const;
    std::size_t numDesktopEntries() const { return m_desktops.size(); }

    void setDisplayWindow(const std::shared_ptr<CDisplayWindow>& display);
    std::shared_ptr<CDisplayWindow> display() const { return m_display.lock(); }
    CSizex<int> windowSize() const { return m_windowSize; }
    float screenDensity() const;
    void onWindowSizeChanged(const CSizex<int>& size);

    // Broadcast to every desktop.
    void doEvent(CGuiEvent* event);
    // To the current desktop only.
    void doMouseEvent(CMouseEvent* event);
    void doTouchEvent(CTouchEvent* event);

    // ms: the time since the previous tick.
    void onUpdate(float ms);
    void onRender(CGraphicContext& gc);
    void onRender();
    void resetAllObjects();

    void needRedraw();
    // Receives the desktops' requests; only the current desktop's are passed on.
    void needRedaw(std::shared_ptr<CDesktop> desktop);
    CSignal<>& signal_needRedraw() { return m_signalNeedRedraw; }
    // Counts every request before signal_needRedraw tells anyone of it: the owners that hear
    // the signal and paint this window manager share it (see CRedrawRequests).
    const std::shared_ptr<CRedrawRequests::Ledger>& redrawLedger() const { return m_redrawLedger; }

    // The host's way to tick at once, for widgets whose work finishes on another thread (a
    // loaded picture); empty without a host that offers one. GUI thread only; the object
    // itself may be used from any thread.
    void setTickWake(const std::shared_ptr<CTickWake>& wake) { m_tickWake = wake; }
    std::shared_ptr<CTickWake> tickWake() const { return m_tickWake; }

    // Emits every time, also when the value does not change.
    void setMouseCursor(MouseCursor cursor);
    MouseCursor mouseCursor() const { return m_mouseCursor; }
    CSignal<MouseCursor>& signal_setMouseCursor() { return m_signalMouseCursor; }

private:
    // Strong copies of the live desktops, in list order: a handler may change the list.
    std::vector<std::shared_ptr<CDesktop>> liveDesktops() const;
    // A request counted in the ledger, then signalled.
    void emitNeedRedraw();

    std::weak_ptr<CDisplayWindow> m_display;
    CSizex<int> m_windowSize;
    std::vector<DESKTOP> m_desktops;
    std::weak_ptr<CDesktop> m_current;
    MouseCursor m_mouseCursor = mcArrow;
    CSignal<> m_signalNeedRedraw;
    std::shared_ptr<CRedrawRequests::Ledger> m_redrawLedger = std::make_shared<CRedrawRequests::Ledger>();
    CSignal<MouseCursor> m_signalMouseCursor;
    std::shared_ptr<CTickWake> m_tickWake;
    CSlot m_sizeConnection;
};
