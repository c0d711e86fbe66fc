#pragma once
// The photo browser's customisation interface, and the plain delegate every browser has:
// it allows everything and sets the browser's bars and buttons for the grid and for the
// single-photo view. A host derives from it to turn the browser to a purpose of its own.

#include "callback/callback.h"

#include <memory>

class CPB_DS_Item;
class CPBV_ModelRendererAbstract;
class CPhotoBrowser;

class CPhotoBrowserDelegate : public enable_shared_from_this_nothrow<CPhotoBrowserDelegate>
{
public:
    CPhotoBrowserDelegate();
    virtual ~CPhotoBrowserDelegate();
    CPhotoBrowserDelegate(const CPhotoBrowserDelegate&) = delete;
    CPhotoBrowserDelegate& operator=(const CPhotoBrowserDelegate&) = delete;

    // Keeps the browser weakly and enables its "Menu" button.
    virtual void setPhotoBrowser(const std::shared_ptr<CPhotoBrowser>& browser);
    virtual bool canCloseBrowser() const;
    virtual bool canSelectItem(const std::shared_ptr<CPB_DS_Item>& item) const;
    // Whether a group's header shows its check-all and copy buttons in select mode.
    virtual bool enableSelectAllForGroup(const std::shared_ptr<CPBV_ModelRendererAbstract>& renderer,
                                         unsigned int groupId);
    virtual void browserClosing();
    virtual void onItemSelected(const std::shared_ptr<CPB_DS_Item>& item);
    // The bars for the single-photo view: no bottom bar, only "Back" enabled.
    virtual void photoViewShowed();
    // The bars for the grid again, the title and the history's buttons included.
    virtual void photoViewHided();
    // A delegate that sets `handled` keeps the browser from changing select mode.
    virtual void startSelectModeClicked(bool& handled);
    virtual void stopSelectModeClicked(bool& handled);

protected:
    std::weak_ptr<CPhotoBrowser> m_photoBrowser;
};
