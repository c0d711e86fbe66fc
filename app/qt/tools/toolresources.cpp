#include "qt/tools/toolresources.h"

#include <QtGlobal>

#include <mutex>

static void registerPanelsBundle()
{
    Q_INIT_RESOURCE(panels);
    Q_INIT_RESOURCE(toolwindows);
}

void initToolPanelResources()
{
    static std::once_flag once;
    std::call_once(once, registerPanelsBundle);
}
