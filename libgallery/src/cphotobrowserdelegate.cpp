#include "cphotobrowserdelegate.h"

#include "cphotobrowser.h"

CPhotoBrowserDelegate::CPhotoBrowserDelegate() = default;

CPhotoBrowserDelegate::~CPhotoBrowserDelegate() = default;

void CPhotoBrowserDelegate::setPhotoBrowser(const std::shared_ptr<CPhotoBrowser>& browser) { m_photoBrowser = browser; }

bool CPhotoBrowserDelegate::canCloseBrowser() const { return true; }

bool CPhotoBrowserDelegate::canSelectItem(const std::shared_ptr<CPB_DS_Item>&) const { return true; }

bool CPhotoBrowserDelegate::enableSelectAllForGroup(const std::shared_ptr<CPBV_ModelRendererAbstract>&, uint32_t)
{
    return true;
}

void CPhotoBrowserDelegate::browserClosing() {}

void CPhotoBrowserDelegate::onItemSelected(const std::shared_ptr<CPB_DS_Item>&) {}

void CPhotoBrowserDelegate::photoViewShowed() {}

void CPhotoBrowserDelegate::photoViewHided() {}

void CPhotoBrowserDelegate::startSelectModeClicked(bool& handled) { handled = false; }

void CPhotoBrowserDelegate::stopSelectModeClicked(bool& handled) { handled = false; }
