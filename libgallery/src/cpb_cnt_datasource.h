#pragma once
// The input controller of one album of a data source: it opens folders and photos, selects
// tiles, collapses groups, and offers each group's header menu (new folder, copy as folder,
// paste). Entering an album makes a new level; this controller always shows the same album.

#include "cpb_controllerabstract.h"

#include "callback/callback.h"
#include "math/point.h"

#include <memory>

class CPB_DS_Item;
class CPB_View;
class CPBM_DataSource;
struct CPBM_GroupItem;
class CPopupMenu;

class CPB_Cnt_DataSource : public CPB_ControllerAbstract, public enable_shared_from_this_nothrow<CPB_Cnt_DataSource>
{
public:
    struct ClickParams
    {
        int button = 0; // CMouseEvent::MouseButtons; 0 for touches
        bool longTap = false;
        // The right button and a long tap are secondary; anything else primary.
        bool secondary() const;
    };

    // The menu ids of the header menu's items.
    enum HeaderMenuItem : unsigned int {
        hmPaste = 1,
        hmCopyAsFolder = 2,
        hmCreateFolder = 3,
    };

    // The id the header menu is kept under.
    static unsigned int headerMenuId();
    // A screen position in the view's own pixels.
    static CPointx<int> viewPoint(const CPB_View& view, const CPointx<int>& screenPos);
    // A new level for the model: renderer and controller.
    static std::shared_ptr<CPB_Cnt_DataSource> makeLevel(const std::shared_ptr<CPBM_DataSource>& model);

    std::shared_ptr<CPB_ControllerAbstract> moveUp() override;
    void onMouseMove(CMouseEvent* event, float offset) override;
    void onMouseClick(CMouseEvent* event, float offset) override;
    void onTap(CTouchEvent* event, float offset) override;
    void onLongTap(CTouchEvent* event, float offset) override;

    void onClick(const CPointx<int>& screenPos, float offset, const ClickParams& params);
    void showHeaderMenu(const CPointx<int>& pos, unsigned int groupId);
    std::shared_ptr<CPopupMenu> makeHeaderMenu();
    bool canSelectItem(const std::shared_ptr<CPB_DS_Item>& item) const;
    void enterInAlbum(const std::shared_ptr<CPBM_GroupItem>& tile);
    void enterInItem(const std::shared_ptr<CPBM_GroupItem>& tile);
    bool canPasteIntoGroup(unsigned int groupId) const;
    bool canCreateFolderIntoGroup(unsigned int groupId) const;
    void pasteIntoGroup(unsigned int groupId);
    void copyAsFolder(unsigned int groupId);
    void createNewAlbum(unsigned int groupId);

private:
    void headerClick(unsigned int groupId, const CPointx<int>& p, const ClickParams& params);
    std::shared_ptr<CPBM_DataSource> dataSourceModel() const;
    // Starts the browser's file operation of that kind on the group's album.
    template <class Operation>
    void startFileOperation(unsigned int groupId, bool (Operation::*start)(unsigned int));
};
