#include "controllers/viewer/ccontrollersviewer.h"

#include "controllers/viewer/ccntviewermain.h"

CControllersViewer::CControllersViewer() = default;

CControllersViewer::~CControllersViewer()
{
    CControllersViewer::deinit();
}

void CControllersViewer::init()
{
    CControllersBase::init();
    // Not attached to the set: it follows no device.
    m_main = std::make_shared<CCntViewerMain>();
}

void CControllersViewer::deinit()
{
    CControllersBase::deinit();
    m_main.reset();
}

void CControllersViewer::onUpdate(float ms)
{
    CControllersBase::onUpdate(ms);
    updateController(m_main, ms);
}

void CControllersViewer::onUpdateCore(float ms)
{
    CControllersBase::onUpdateCore(ms);
    updateCoreController(m_main, ms);
}
