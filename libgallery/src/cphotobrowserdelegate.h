#pragma once
// What a host customises of the photo browser: its answers before closing, selecting and
// drawing a group's header buttons, and the notices of what the browser did. The class
// itself is the plain delegate, which allows everything.

#include "callback/callback.h"

#include <cstdint>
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

    virtual void setPhotoBrowser(const std::shared_ptr<CPhotoBrowser>& browser);
    virtual bool canCloseBrowser() const;
    virtual bool canSelectItem(const std::shared_ptr<CPB_DS_Item>& item) const;
    virtual bool enableSelectAllForGroup(const std::shared_ptr<CPBV_ModelRendererAbstract>& renderer,
                                         uint32_t groupId);
    virtual void browserClosing();
    virtual void onItemSelected(const std::shared_ptr<CPB_DS_Item>& item);
    virtual void photoViewShowed();
    virtual void photoViewHided();
    virtual void startSelectModeClicked(bool& handled);
    virtual void stopSelectModeClicked(bool& handled);

protected:
    std::weak_ptr<CPhotoBrowser> m_photoBrowser;
};
