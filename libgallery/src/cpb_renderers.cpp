#include "cpb_renderers.h"

#include "cpb_view.h"
#include "cpbm_datasource.h"
#include "sources/cpb_ds_album.h"

#include "core/capplication.h"
#include "core/csettings.h"

namespace {

int sideSetting(const char* key, int fallback)
{
    CApplication* app = cApp();
    const int value = app ? app->settings().value(key, ZQVariant(fallback)).toInt32() : fallback;
    return value > 0 ? value : fallback;
}

CSizex<int> square(const CPBV_ModelRendererAbstract& renderer, const char* key, int fallback)
{
    if (!renderer.view())
        return CSizex<int>(0, 0);
    const int side = int(float(sideSetting(key, fallback)) * renderer.density());
    return CSizex<int>(side, side);
}

} // namespace

CSizex<int> CPB_DataSourceRenderer::itemSize(unsigned int groupId) const
{
    return groupId == CPBM_DataSource::kFoldersGroup ? square(*this, "PhotoBrowser/PB_AlbumItemSize", 150)
                                                     : square(*this, "PhotoBrowser/PB_ImageItemSize", 120);
}

std::shared_ptr<CPBV_ModelRendererAbstract> CPB_DataSourceRenderer::moveUp()
{
    const std::shared_ptr<CPB_ModelAbstract> current = model();
    if (!current || !current->canMoveUp())
        return nullptr;
    const std::shared_ptr<CPB_ModelAbstract> parent = current->moveUp();
    if (!parent)
        return nullptr;
    auto renderer = std::make_shared<CPB_DataSourceRenderer>();
    renderer->init();
    renderer->setModel(parent);
    return renderer;
}

void CPB_DataSourceRenderer::collectSelected(unsigned int groupId, std::vector<std::shared_ptr<CPB_DS_Album>>& albums,
                                             std::vector<std::shared_ptr<CPB_DS_Item>>& items) const
{
    const std::shared_ptr<CPB_ModelAbstract> m = model();
    const std::shared_ptr<CPBM_GroupOfItems> group = m ? m->groupById(groupId) : nullptr;
    if (!group)
        return;
    for (const unsigned int id : group->itemIds()) {
        const std::shared_ptr<CPBM_GroupItem> tile = group->itemById(id);
        if (!tile || !itemSelected(tile))
            continue;
        if (groupId == CPBM_DataSource::kFoldersGroup) {
            if (const std::shared_ptr<CPB_DS_Album> a = album(tile))
                albums.push_back(a);
        } else if (const std::shared_ptr<CPB_DS_Item> file = item(tile)) {
            items.push_back(file);
        }
    }
}

std::shared_ptr<CPB_Clipboard> CPB_DataSourceRenderer::clipboardOf(
    const std::vector<std::shared_ptr<CPB_DS_Album>>& albums, const std::vector<std::shared_ptr<CPB_DS_Item>>& items)
{
    auto clipboard = std::make_shared<CPB_Clipboard>();
    clipboard->setAlbums(albums);
    clipboard->setItems(items);
    return clipboard;
}

std::shared_ptr<CPB_Clipboard> CPB_DataSourceRenderer::makeClipboardFromSelection() const
{
    std::vector<std::shared_ptr<CPB_DS_Album>> albums;
    std::vector<std::shared_ptr<CPB_DS_Item>> items;
    if (const std::shared_ptr<CPB_ModelAbstract> m = model())
        for (unsigned long ord = 0; ord < m->numGroups(); ++ord)
            collectSelected(m->groupIdByOrd(ord), albums, items);
    return clipboardOf(albums, items);
}

std::shared_ptr<CPB_Clipboard> CPB_DataSourceRenderer::makeClipboardForGroup(unsigned int groupId) const
{
    std::vector<std::shared_ptr<CPB_DS_Album>> albums;
    std::vector<std::shared_ptr<CPB_DS_Item>> items;
    collectSelected(groupId, albums, items);
    return clipboardOf(albums, items);
}

std::shared_ptr<CPB_DS_Item> CPB_DataSourceRenderer::item(const std::shared_ptr<CPBM_GroupItem>& tile) const
{
    const auto m = std::dynamic_pointer_cast<CPBM_DataSource>(model());
    const std::shared_ptr<CPBM_GroupOfItems> group = tile ? tile->group.lock() : nullptr;
    const std::shared_ptr<CPB_DS_Album> album = m && group ? m->albumByGroup(group) : nullptr;
    return album ? album->fileById(tile->id) : nullptr;
}

std::shared_ptr<CPB_DS_Album> CPB_DataSourceRenderer::album(const std::shared_ptr<CPBM_GroupItem>& tile) const
{
    const auto m = std::dynamic_pointer_cast<CPBM_DataSource>(model());
    const std::shared_ptr<CPBM_GroupOfItems> group = tile ? tile->group.lock() : nullptr;
    const std::shared_ptr<CPB_DS_Album> current = m && group ? m->currentAlbum() : nullptr;
    return current ? current->albumById(tile->id) : nullptr;
}

CSizex<int> CPB_SourcesRenderer::itemSize(unsigned int) const
{
    return square(*this, "PhotoBrowser/PB_AlbumItemSize", 150);
}
