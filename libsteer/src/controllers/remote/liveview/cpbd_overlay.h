#pragma once
// CPBD_Overlay: the photo-browser delegate that turns the live-view window's browser into a
// picker of one image for the reference overlay. The picked item goes to m_onItemPicked and
// the browser closes; on closing, the browser gets its earlier delegate back.

#include "cphotobrowserdelegate.h"

#include <functional>
#include <memory>

class CCntLiveViewPrivate;
class CPB_DS_Item;

class CPBD_Overlay : public CPhotoBrowserDelegate
{
public:
    explicit CPBD_Overlay(const std::shared_ptr<CCntLiveViewPrivate>& owner);
    ~CPBD_Overlay() override;

    // Keeps the browser and disables its "Menu" button.
    void setPhotoBrowser(const std::shared_ptr<CPhotoBrowser>& browser) override;
    bool canSelectItem(const std::shared_ptr<CPB_DS_Item>& item) const override;
    // Whole groups cannot be picked.
    bool enableSelectAllForGroup(const std::shared_ptr<CPBV_ModelRendererAbstract>& renderer,
                                 unsigned int groupId) override;
    void browserClosing() override;
    // In the grid's selection mode: the selected item is picked.
    void onItemSelected(const std::shared_ptr<CPB_DS_Item>& item) override;
    // In the single-photo view "StartSelect" picks the photo on screen.
    void photoViewShowed() override;
    void photoViewHided() override;
    void startSelectModeClicked(bool& handled) override;

    std::shared_ptr<CPB_DS_Item> pickedItem() const { return m_pickedItem.lock(); }

    std::weak_ptr<CCntLiveViewPrivate> m_owner;
    std::weak_ptr<CPB_DS_Item> m_pickedItem;
    std::function<void(const std::shared_ptr<CPB_DS_Item>&)> m_onItemPicked;

private:
    void pick(const std::shared_ptr<CPB_DS_Item>& item);
};
