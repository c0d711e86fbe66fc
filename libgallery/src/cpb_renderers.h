#pragma once
// The renderers the browser's controllers make for a data source's albums and for the list
// of sources. Until the grid's own renderers are in the tree these are the small ones
// below: they lay tiles out at the configured sizes, so that hit tests and navigation work,
// and resolve a tile to the file or album behind it. They draw nothing of their own.

#include "view/cpbv_modelrendererabstract.h"

#include <memory>
#include <vector>

class CPB_DS_Album;
class CPB_DS_Item;

class CPB_DataSourceRenderer : public CPBV_ModelRendererAbstract
{
public:
    CSizex<int> itemSize(unsigned int groupId) const override;
    std::shared_ptr<CPBV_ModelRendererAbstract> moveUp() override;
    // The selected folders and files of every group, or of one group.
    std::shared_ptr<CPB_Clipboard> makeClipboardFromSelection() const override;
    std::shared_ptr<CPB_Clipboard> makeClipboardForGroup(unsigned int groupId) const override;
    // The file behind a photo tile; null for a folder tile or a tile whose group is gone.
    std::shared_ptr<CPB_DS_Item> item(const std::shared_ptr<CPBM_GroupItem>& tile) const;
    // The album behind a folder tile.
    std::shared_ptr<CPB_DS_Album> album(const std::shared_ptr<CPBM_GroupItem>& tile) const;

private:
    // Adds the group's selected tiles: folders to `albums`, files to `items`.
    void collectSelected(unsigned int groupId, std::vector<std::shared_ptr<CPB_DS_Album>>& albums,
                         std::vector<std::shared_ptr<CPB_DS_Item>>& items) const;
    static std::shared_ptr<CPB_Clipboard> clipboardOf(const std::vector<std::shared_ptr<CPB_DS_Album>>& albums,
                                                      const std::vector<std::shared_ptr<CPB_DS_Item>>& items);
};

class CPB_SourcesRenderer : public CPBV_ModelRendererAbstract
{
public:
    CSizex<int> itemSize(unsigned int groupId) const override;
};
