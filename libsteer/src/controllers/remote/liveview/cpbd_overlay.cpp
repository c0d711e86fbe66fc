#include "controllers/remote/liveview/cpbd_overlay.h"

#include "controllers/remote/liveview/ccntliveview_p.h"
#include "cpb_imageview.h"
#include "cpb_view.h"
#include "cphotobrowser.h"
#include "widgets/cbutton.h"

CPBD_Overlay::CPBD_Overlay(const std::shared_ptr<CCntLiveViewPrivate>& owner) : m_owner(owner) {}

CPBD_Overlay::~CPBD_Overlay() = default;

void CPBD_Overlay::setPhotoBrowser(const std::shared_ptr<CPhotoBrowser>& browser)
{
    CPhotoBrowserDelegate::setPhotoBrowser(browser);
    if (const std::shared_ptr<CButton> menu = browser ? browser->m_buttonMenu.lock() : nullptr)
        menu->setEnabled(false);
}

bool CPBD_Overlay::canSelectItem(const std::shared_ptr<CPB_DS_Item>& item) const
{
    return item != nullptr;
}

bool CPBD_Overlay::enableSelectAllForGroup(const std::shared_ptr<CPBV_ModelRendererAbstract>&, unsigned int)
{
    return false;
}

void CPBD_Overlay::browserClosing()
{
    const std::shared_ptr<CCntLiveViewPrivate> owner = m_owner.lock();
    if (!owner || m_photoBrowser.expired())
        return;
    // Handing the browser its earlier delegate drops the browser's reference to this one.
    const std::shared_ptr<CPhotoBrowserDelegate> self = shared_from_this_nothrow();
    owner->overlayPickerClosing();
}

void CPBD_Overlay::pick(const std::shared_ptr<CPB_DS_Item>& item)
{
    m_pickedItem = item;
    if (m_onItemPicked)
        m_onItemPicked(item);
}

void CPBD_Overlay::onItemSelected(const std::shared_ptr<CPB_DS_Item>& item)
{
    if (!item)
        return;
    const std::shared_ptr<CPhotoBrowserDelegate> self = shared_from_this_nothrow();
    pick(item);
    const std::shared_ptr<CPhotoBrowser> browser = m_photoBrowser.lock();
    if (!browser)
        return;
    if (const std::shared_ptr<CPB_View> grid = browser->m_view.lock()) {
        grid->clearSelection();
        grid->setEnableSelectMode(false);
    }
    if (const std::shared_ptr<CButton> close = browser->m_buttonClose.lock())
        close->signal_clicked().invoke();
}

void CPBD_Overlay::photoViewShowed()
{
    CPhotoBrowserDelegate::photoViewShowed();
    const std::shared_ptr<CPhotoBrowser> browser = m_photoBrowser.lock();
    if (const std::shared_ptr<CButton> select = browser ? browser->m_buttonStartSelect.lock() : nullptr)
        select->setEnabled(true);
}

void CPBD_Overlay::photoViewHided()
{
    CPhotoBrowserDelegate::photoViewHided();
}

void CPBD_Overlay::startSelectModeClicked(bool& handled)
{
    handled = false;
    const std::shared_ptr<CPhotoBrowser> browser = m_photoBrowser.lock();
    if (!browser || !browser->showedPhotoView())
        return;
    handled = true;
    const std::shared_ptr<CPB_ImageView> photo = browser->m_photoView.lock();
    const std::shared_ptr<CPB_DS_Item> item = photo ? photo->currentItem() : nullptr;
    if (!item)
        return;
    const std::shared_ptr<CPhotoBrowserDelegate> self = shared_from_this_nothrow();
    pick(item);
    if (const std::shared_ptr<CButton> close = browser->m_buttonClose.lock())
        close->signal_clicked().invoke();
}
