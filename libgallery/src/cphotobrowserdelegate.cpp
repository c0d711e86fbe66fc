#include "cphotobrowserdelegate.h"

#include "cpb_history.h"
#include "cphotobrowser.h"
#include "widgets/cbutton.h"

namespace {

void enable(const std::weak_ptr<CButton>& button, bool on)
{
    if (const std::shared_ptr<CButton> b = button.lock())
        b->setEnabled(on);
}

} // namespace

CPhotoBrowserDelegate::CPhotoBrowserDelegate() = default;

CPhotoBrowserDelegate::~CPhotoBrowserDelegate() = default;

void CPhotoBrowserDelegate::setPhotoBrowser(const std::shared_ptr<CPhotoBrowser>& browser)
{
    m_photoBrowser = browser;
    if (browser)
        enable(browser->m_buttonMenu, true);
}

bool CPhotoBrowserDelegate::canCloseBrowser() const { return true; }

bool CPhotoBrowserDelegate::canSelectItem(const std::shared_ptr<CPB_DS_Item>&) const { return true; }

bool CPhotoBrowserDelegate::enableSelectAllForGroup(const std::shared_ptr<CPBV_ModelRendererAbstract>&, unsigned int)
{
    return true;
}

void CPhotoBrowserDelegate::browserClosing() {}

void CPhotoBrowserDelegate::onItemSelected(const std::shared_ptr<CPB_DS_Item>&) {}

void CPhotoBrowserDelegate::photoViewShowed()
{
    const std::shared_ptr<CPhotoBrowser> browser = m_photoBrowser.lock();
    if (!browser)
        return;
    if (const std::shared_ptr<CWidget> bar = browser->barWidgetBottom())
        bar->setVisible(false);
    enable(browser->m_buttonBack, true);
    for (const auto* button : {&browser->m_buttonForward, &browser->m_buttonUp, &browser->m_buttonDataSources,
                               &browser->m_buttonStartSelect, &browser->m_buttonStopSelect})
        enable(*button, false);
}

void CPhotoBrowserDelegate::photoViewHided()
{
    const std::shared_ptr<CPhotoBrowser> browser = m_photoBrowser.lock();
    if (!browser)
        return;
    if (const std::shared_ptr<CWidget> bar = browser->barWidgetBottom())
        bar->setVisible(true);
    enable(browser->m_buttonStartSelect, true);
    enable(browser->m_buttonStopSelect, true);
    browser->modelChanged();
    if (browser->m_history)
        browser->m_history->checkUI();
}

void CPhotoBrowserDelegate::startSelectModeClicked(bool& handled) { handled = false; }

void CPhotoBrowserDelegate::stopSelectModeClicked(bool& handled) { handled = false; }
