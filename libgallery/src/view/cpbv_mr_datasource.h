#pragma once
// The grid renderer of one album of a data source: folder tiles with a cover of up to four
// of the folder's pictures, photo tiles with their thumbnails, and the tiles mapped back to
// the albums and files behind them for selection, copy and moving up.

#include "view/cpbv_itemdrawer.h"
#include "view/cpbv_modelrendererabstract.h"

#include <memory>

class CPB_DS_Album;
class CPB_DS_Item;

class CPBV_MR_DataSource : public CPBV_ModelRendererAbstract
{
public:
    CPBV_MR_DataSource();
    ~CPBV_MR_DataSource() override;

    void setView(const std::shared_ptr<CPB_View>& view) override;
    // Square; "PhotoBrowser/PB_AlbumItemSize" for the folders group, else
    // "PhotoBrowser/PB_ImageItemSize", times the screen density.
    CSizex<int> itemSize(unsigned int groupId) const override;
    std::shared_ptr<CPB_Clipboard> makeClipboardFromSelection() const override;
    std::shared_ptr<CPB_Clipboard> makeClipboardForGroup(unsigned int groupId) const override;
    std::shared_ptr<CPBV_ModelRendererAbstract> moveUp() override;
    // Nothing is inserted here.
    bool insertDataIntoSource(const std::shared_ptr<CPB_Clipboard>& clipboard) override;
    void renderItem(CGraphicContext& gc, const std::shared_ptr<CPBM_GroupItem>& tile, int pass) override;
    void onItemSelected(const std::shared_ptr<CPBM_GroupItem>& tile) override;

    void renderAlbumCover(CGraphicContext& gc, const std::shared_ptr<CPBM_GroupItem>& tile);
    // The file behind a photo tile, the album behind a folder tile; null when there is none.
    std::shared_ptr<CPB_DS_Item> item(const std::shared_ptr<CPBM_GroupItem>& tile) const;
    std::shared_ptr<CPB_DS_Album> album(const std::shared_ptr<CPBM_GroupItem>& tile) const;

    CPBV_ItemDrawer& itemDrawer() { return m_itemDrawer; }

private:
    // The selected tiles of one group's record, as albums (folders group) or files.
    void collectSelection(const GroupInfo& info, std::vector<std::shared_ptr<CPB_DS_Album>>& albums,
                          std::vector<std::shared_ptr<CPB_DS_Item>>& files) const;

    CPBV_ItemDrawer m_itemDrawer;
};
