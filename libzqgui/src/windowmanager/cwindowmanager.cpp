#include "windowmanager/cwindowmanager.h"

#include "animate/canimate.h"
#include "events/cguievent.h"
#include "events/cmouseevent.h"
#include "events/ctouchevent.h"
#include "render/cdisplaywindow.h"
#include "render/cgraphiccontext.h"
#include "script/bind/scriptbindings.h"
#include "widgets/cwidget.h"
#include "windowmanager/cdesktop.h"

CWindowManager::CWindowManager() = default;

CWindowManager::~CWindowManager()
{
    // Listeners may get one last redraw request while the window manager goes.
    setDesktopCurrent(std::shared_ptr<CDesktop>());
    for (DESKTOP& entry : m_desktops)
        entry.desktop.reset();
}

void CWindowManager::registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    CGuiEvent::registerInScriptEngine(engine);
    registerEffectsInScriptEngine(engine);
    CWidget::registerInScriptEngine(engine);
    CAnimate::registerInScriptEngine(engine);
}

void CWindowManager::registerAllWidgets()
{
    CWidget::registerInFabric();
}

std::shared_ptr<CDesktop> CWindowManager::createDesktop()
{
    auto desktop = std::make_shared<CDesktop>();
    DESKTOP entry;
    entry.desktop = desktop;
    entry.redrawConnection = desktop->signal_needRedraw().connect(
        [this](std::shared_ptr<CDesktop> requester) { needRedaw(std::move(requester)); });
    desktop->setWindowManager(shared_from_this_nothrow());
    m_desktops.push_back(std::move(entry));
    setDesktopCurrent(desktop);
    return desktop;
}

void CWindowManager::removeDesktop(const std::shared_ptr<CDesktop>& desktop)
{
    if (!desktop)
        return;
    if (m_current.lock() == desktop)
        setDesktopCurrent(std::shared_ptr<CDesktop>());
    // Entries are moved out first, so that a desktop destroyed with its entry finds the
    // list already consistent.
    std::vector<DESKTOP> removed;
    for (auto it = m_desktops.begin(); it != m_desktops.end();) {
        if (it->desktop == desktop) {
            removed.push_back(std::move(*it));
            it = m_desktops.erase(it);
        } else {
            ++it;
        }
    }
}

void CWindowManager::removeAllDesktops()
{
    setDesktopCurrent(std::shared_ptr<CDesktop>());
    std::vector<std::shared_ptr<CDesktop>> released;
    for (DESKTOP& entry : m_desktops)
        released.push_back(std::move(entry.desktop));
}

void CWindowManager::setDesktopCurrent(const std::shared_ptr<CDesktop>& desktop)
{
    if (const std::shared_ptr<CDesktop> previous = m_current.lock())
        previous->onHideDesktop();
    m_current = desktop;
    if (desktop)
        desktop->onSetCurrentDesktop();
    emitNeedRedraw();
}

void CWindowManager::setDesktopCurrent(unsigned long index)
{
    if (index >= m_desktops.size())
        return;
    const std::shared_ptr<CDesktop> chosen = m_desktops[index].desktop;
    setDesktopCurrent(chosen);
}

void CWindowManager::setDesktopCurrent(const CString& name)
{
    if (name.isEmpty())
        return;
    if (const std::shared_ptr<CDesktop> chosen = desktop(name))
        setDesktopCurrent(chosen);
}

std::shared_ptr<CDesktop> CWindowManager::desktop() const
{
    return m_current.lock();
}

std::shared_ptr<CDesktop> CWindowManager::desktop(const CString& name) const
{
    if (name.isEmpty())
        return nullptr;
    for (const DESKTOP& entry : m_desktops)
        if (entry.desktop && entry.desktop->name() == name)
            return entry.desktop;
    return nullptr;
}

void CWindowManager::setDisplayWindow(const std::shared_ptr<CDisplayWindow>& display)
{
    m_display = display;
    if (!display)
        return;
    m_windowSize = display->size();
    m_sizeConnection = display->signalSurfaceSizeChanged().connect(
        [this](CSizex<int> size) { onWindowSizeChanged(size); });
}

float CWindowManager::screenDensity() const
{
    const std::shared_ptr<CDisplayWindow> display = m_display.lock();
    return display ? display->screenDensityFactor() : 1.0f;
}

std::vector<std::shared_ptr<CDesktop>> CWindowManager::liveDesktops() const
{
    std::vector<std::shared_ptr<CDesktop>> live;
    live.reserve(m_desktops.size());
    for (const DESKTOP& entry : m_desktops)
        if (entry.desktop)
            live.push_back(entry.desktop);
    return live;
}

void CWindowManager::onWindowSizeChanged(const CSizex<int>& size)
{
    m_windowSize = size;
    CSurfSizeChangedEvent event(size.width(), size.height());
    for (const std::shared_ptr<CDesktop>& d : liveDesktops())
        d->doEvent(&event);
}

void CWindowManager::doEvent(CGuiEvent* event)
{
    if (!event)
        return;
    for (const std::shared_ptr<CDesktop>& d : liveDesktops())
        d->doEvent(event);
}

void CWindowManager::doMouseEvent(CMouseEvent* event)
{
    if (!event)
        return;
    if (const std::shared_ptr<CDesktop> current = m_current.lock())
        current->doMouseEvent(event);
}

void CWindowManager::doTouchEvent(CTouchEvent* event)
{
    if (!event)
        return;
    if (const std::shared_ptr<CDesktop> current = m_current.lock())
        current->doTouchEvent(event);
}

void CWindowManager::onUpdate(float ms)
{
    if (const std::shared_ptr<CDesktop> current = m_current.lock())
        current->onUpdate(ms);
}

void CWindowManager::onRender(CGraphicContext& gc)
{
    gc.pushMatrixModelView();
    gc.setMatrixModelView(CMatrix4f::identity());
    if (const std::shared_ptr<CDesktop> current = m_current.lock())
        current->onRender(gc);
    gc.popMatrixModelView();
}

void CWindowManager::onRender()
{
    if (const std::shared_ptr<CDisplayWindow> display = m_display.lock())
        onRender(display->gc());
}

void CWindowManager::resetAllObjects()
{
    for (const std::shared_ptr<CDesktop>& d : liveDesktops())
        d->resetAllObjects();
}

void CWindowManager::emitNeedRedraw()
{
    m_redrawLedger->count();
    m_signalNeedRedraw.invoke();
}

void CWindowManager::needRedraw()
{
    emitNeedRedraw();
}

void CWindowManager::needRedaw(std::shared_ptr<CDesktop> desktop)
{
    if (desktop && desktop == m_current.lock())
        emitNeedRedraw();
}

void CWindowManager::setMouseCursor(MouseCursor cursor)
{
    m_mouseCursor = cursor;
    m_signalMouseCursor.invoke(cursor);
}
