#pragma once
// The one object through which a host puts the photo browser on screen: it writes the
// browser's default settings, builds the browser's widget tree on a desktop of its own in
// the host's window manager, switches to that desktop and back, starts and stops the data
// sources, and hands the browser a script module.

#include "callback/callback.h"

#include <memory>

class CDesktop;
class CPhotoBrowser;
class CScriptEngine;
class CScriptProject;
class CWindowManager;

class CBrowserMain : public enable_shared_from_this_nothrow<CBrowserMain>
{
public:
    static constexpr const char* kDescription = "#/libgallery/src/xml/photobrowser.xml";
    static constexpr const char* kDesktopName = "photoBrowser_desktop";

    CBrowserMain();
    // Leaves the process's image worker pool alone: stacking operations and other browsers
    // may be using it, and the core runtime stops it when the program ends.
    virtual ~CBrowserMain();
    CBrowserMain(const CBrowserMain&) = delete;
    CBrowserMain& operator=(const CBrowserMain&) = delete;

    // Writes each tile-size setting that is missing or 0 with its default.
    static void init();
    static void registerInScript(const std::shared_ptr<CScriptEngine>& engine);

    // Builds the browser on a new desktop; the current desktop stays current.
    void setWindowManager(const std::shared_ptr<CWindowManager>& windowManager);
    std::shared_ptr<CWindowManager> windowManager() const { return m_windowManager.lock(); }
    std::shared_ptr<CPhotoBrowser> photoBrowser() const { return m_photoBrowser.lock(); }
    void setScriptProject(const std::shared_ptr<CScriptProject>& project);
    // Starts the sources and switches to the browser's desktop.
    void show();
    // Stops the sources; the desktop stays.
    void close();
    // The browser asked to close: back to the earlier desktop, unless the browser refuses.
    void needCloseBrowser();
    bool showed() const;
    // Leaves the single-photo view, or goes one step back.
    void moveUp();
    CSignal<>& signal_closed() { return m_signalClosed; }

private:
    std::weak_ptr<CWindowManager> m_windowManager;
    std::weak_ptr<CDesktop> m_desktop;
    std::weak_ptr<CPhotoBrowser> m_photoBrowser;
    std::weak_ptr<CDesktop> m_previousDesktop;
    std::shared_ptr<CScriptProject> m_scriptProject;
    CSlotHolder m_slots;
    CSignal<> m_signalClosed;
};
