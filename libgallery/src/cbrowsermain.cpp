#include "cbrowsermain.h"

#include "core/assertfunction.h"
#include "cphotobrowser.h"

#include "common/cguicreator.h"
#include "core/capplication.h"
#include "script/cscriptbind.h"
#include "script/cscriptengine.h"
#include "script/cscriptmodule.h"
#include "script/cscriptproject.h"
#include "windowmanager/cdesktop.h"
#include "windowmanager/cwindowmanager.h"

namespace {

constexpr const char* kSource = "src/cbrowsermain";

struct DefaultSetting
{
    const char* key;
    int value;
};

const DefaultSetting kDefaults[] = {
    {"PhotoBrowser/PB_AlbumItemSize", 150},
    {"PhotoBrowser/PB_ImageItemSize", 120},
    {"PhotoBrowser/PB_MinIndent", 5},
};

} // namespace

CBrowserMain::CBrowserMain()
{
    CPhotoBrowser::registerInFabric();
}

CBrowserMain::~CBrowserMain() = default;

void CBrowserMain::init()
{
    CApplication* app = cApp();
    if (!app)
        return;
    for (const DefaultSetting& setting : kDefaults)
        if (app->settings().value(setting.key, ZQVariant(0)).toInt32() == 0)
            app->settings().setValue(setting.key, ZQVariant(setting.value));
}

void CBrowserMain::registerInScript(const std::shared_ptr<CScriptEngine>& engine)
{
    if (!engine)
        return;
    asIScriptEngine* native = engine->nativeEngine();
    if (!native) {
        triggerAssertion("native_engine != nullptr", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    if (scriptbind::registerSharedPointerType<CBrowserMain>(native, engine->isUseGeneric(), "CBrowserMain")
        < asSUCCESS) {
        triggerAssertion("result >= asSUCCESS", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    CPhotoBrowser::registerInScript(engine);
}

void CBrowserMain::setWindowManager(const std::shared_ptr<CWindowManager>& windowManager)
{
    m_windowManager = windowManager;
    if (!windowManager)
        return;
    const std::shared_ptr<CDesktop> previous = windowManager->desktop();
    const std::shared_ptr<CDesktop> desktop = windowManager->createDesktop();
    if (!desktop)
        return;
    m_desktop = desktop;
    desktop->setName(CString(kDesktopName));
    const auto browser = std::dynamic_pointer_cast<CPhotoBrowser>(CGuiCreator::createWidgetFromFile(CString(kDescription)));
    if (!browser)
        return;
    const std::weak_ptr<CBrowserMain> weak = weak_from_this();
    m_slots += browser->signal_closeRequested().connect([weak] {
        if (const std::shared_ptr<CBrowserMain> self = weak.lock())
            self->needCloseBrowser();
    });
    desktop->addWidget(browser);
    m_photoBrowser = browser;
    windowManager->setDesktopCurrent(previous);
}

void CBrowserMain::setScriptProject(const std::shared_ptr<CScriptProject>& project)
{
    m_scriptProject = project;
    const std::shared_ptr<CPhotoBrowser> browser = m_photoBrowser.lock();
    if (!browser)
        return;
    browser->setScriptModule(project ? project->makeModule() : nullptr);
}

void CBrowserMain::show()
{
    const std::shared_ptr<CDesktop> desktop = m_desktop.lock();
    const std::shared_ptr<CWindowManager> wm = m_windowManager.lock();
    if (!desktop || !wm || wm->desktop() == desktop)
        return;
    if (const std::shared_ptr<CPhotoBrowser> browser = m_photoBrowser.lock())
        browser->onStart();
    m_previousDesktop = wm->desktop();
    wm->setDesktopCurrent(desktop);
}

void CBrowserMain::close()
{
    if (const std::shared_ptr<CPhotoBrowser> browser = m_photoBrowser.lock())
        browser->onStop();
}

void CBrowserMain::needCloseBrowser()
{
    const std::shared_ptr<CPhotoBrowser> browser = m_photoBrowser.lock();
    if (browser && !browser->canCloseBrowser())
        return;
    if (const std::shared_ptr<CWindowManager> wm = m_windowManager.lock())
        wm->setDesktopCurrent(m_previousDesktop.lock());
    m_previousDesktop.reset();
    m_signalClosed.invoke();
    close();
}

bool CBrowserMain::showed() const
{
    const std::shared_ptr<CWindowManager> wm = m_windowManager.lock();
    return wm && wm->desktop() == m_desktop.lock();
}

void CBrowserMain::moveUp()
{
    if (const std::shared_ptr<CPhotoBrowser> browser = m_photoBrowser.lock())
        browser->backClicked();
}
