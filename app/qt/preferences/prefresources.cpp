#include "qt/preferences/prefresources.h"

#include "qt/tools/toolresources.h"

#include <QtGlobal>

#include <mutex>

static void registerPreferencesBundles()
{
    Q_INIT_RESOURCE(preferences);
    Q_INIT_RESOURCE(mainwindow);
}

void initPreferencesResources()
{
    static std::once_flag once;
    std::call_once(once, registerPreferencesBundles);
    initToolPanelResources();
}
