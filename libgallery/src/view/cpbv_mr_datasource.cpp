#include "view/cpbv_mr_datasource.h"

#include "cpb_view.h"
#include "cpbm_datasource.h"
#include "cphotobrowser.h"
#include "cphotobrowserdelegate.h"
#include "sources/cpb_ds_album.h"

#include "2d/cdraw2d.h"
#include "core/capplication.h"
#include "render/cgraphiccontext.h"

#include <array>
#include <mutex>

namespace {

constexpr unsigned int kFoldersGroup = CPBM_DataSource::kFoldersGroup;
constexpr float kDefaultAlbumItemSize = 150.0f;
constexpr float kDefaultImageItemSize = 120.0f;
constexpr float kPhotoInset = 5.0f;
// A cover shows at most this many of the folder's pictures.
constexpr size_t kCoverCells = 4;

const CColorf kFolderTint(243.0f / 255.0f, 125.0f / 255.0f, 13.0f / 255.0f, 1.0f);

float settingOf(const char* key, float fallback)
{
    CApplication* app = cApp();
    return app ? app->settings().value(key, ZQVariant(fallback)).toFloat() : fallback;
}

} // namespace

CPBV_MR_DataSource::CPBV_MR_DataSource() = default;

CPBV_MR_DataSource::~CPBV_MR_DataSource() = default;

void CPBV_MR_DataSource::setView(const std::shared_ptr<CPB_View>& v)
{
    CPBV_ModelRendererAbstract::setView(v);
    m_itemDrawer.setPhotoBrowserView(v);
}

CSizex<int> CPBV_MR_DataSource::itemSize(unsigned int groupId) const
{
    const std::shared_ptr<CPB_View> v = view();
    if (!v)
        return CSizex<int>(0, 0);
    const float setting = groupId == kFoldersGroup ? settingOf("PhotoBrowser/PB_AlbumItemSize", kDefaultAlbumItemSize)
                                                   : settingOf("PhotoBrowser/PB_ImageItemSize", kDefaultImageItemSize);
    const int side = int(v->screenDensity() * setting);
    return CSizex<int>(side, side);
}

std::shared_ptr<CPB_DS_Item> CPBV_MR_DataSource::item(const std::shared_ptr<CPBM_GroupItem>& tile) const
{
    const std::shared_ptr<CPBM_GroupOfItems> group = tile ? tile->group.lock() : nullptr;
    const auto source = std::dynamic_pointer_cast<CPBM_DataSource>(model());
    if (!group || !source)
        return nullptr;
    const std::shared_ptr<CPB_DS_Album> owner = source->albumByGroup(group);
    return owner ? owner->fileById(tile->id) : nullptr;
}

std::shared_ptr<CPB_DS_Album> CPBV_MR_DataSource::album(const std::shared_ptr<CPBM_GroupItem>& tile) const
{
    const std::shared_ptr<CPBM_GroupOfItems> group = tile ? tile->group.lock() : nullptr;
    const auto source = std::dynamic_pointer_cast<CPBM_DataSource>(model());
    if (!group || !source)
        return nullptr;
    const std::shared_ptr<CPB_DS_Album> current = source->currentAlbum();
    return current ? current->albumById(tile->id) : nullptr;
}

void CPBV_MR_DataSource::renderItem(CGraphicContext& gc, const std::shared_ptr<CPBM_GroupItem>& tile, int pass)
{
    const std::shared_ptr<CPBM_GroupOfItems> group = tile ? tile->group.lock() : nullptr;
    if (!gc.isValid() || !group || !view() || !existGroupInfo(group->groupId()))
        return;
    if (group->groupId() == kFoldersGroup) {
        if (pass == 0) {
            m_itemDrawer.renderItemFrame(gc, itemSize(kFoldersGroup));
            renderAlbumCover(gc, tile);
        }
        return;
    }
    if (pass == 0) {
        m_itemDrawer.renderItemFrame(gc, itemSize(1));
    } else if (pass == 1) {
        const std::shared_ptr<CPB_DS_Item> file = item(tile);
        if (file && m_itemDrawer.requestThumbnail(gc, file)) {
            const int inset = int(density() * kPhotoInset);
            const CSizex<int> size = itemSize(1);
            m_itemDrawer.drawItem(gc, tile->id,
                                  CRectx<int>(inset, size.width() - inset, inset, size.height() - inset),
                                  CColorf::white());
        }
    }
}

void CPBV_MR_DataSource::renderAlbumCover(CGraphicContext& gc, const std::shared_ptr<CPBM_GroupItem>& tile)
{
    const auto source = std::dynamic_pointer_cast<CPBM_DataSource>(model());
    if (!tile || !source)
        return;
    const std::shared_ptr<CPB_DS_Album> folder = source->albumByItem(tile);
    const std::shared_ptr<CPB_View> v = view();
    if (!folder || !v)
        return;
    const std::shared_ptr<CPhotoBrowser> browser = v->photoBrowser();
    if (browser)
        browser->m_uiSequences.unbind(gc);
    const CSizex<int> size = itemSize(kFoldersGroup);
    const int W = size.width();
    const int H = size.height();

    // What the cover shows is copied under the folder's file lock and drawn without it: the
    // source's scanner fills the folder under that lock and must not wait for the drawing.
    size_t n = 0;
    std::array<std::shared_ptr<CPB_DS_Item>, kCoverCells> shown;
    {
        std::lock_guard<CMutex> guard(folder->filesMutex());
        n = folder->numFiles();
        const std::vector<uint32_t> ids = folder->fileIds();
        for (size_t k = 0; k < kCoverCells && k < ids.size(); ++k)
            shown[k] = folder->fileById(ids[k]);
    }

    if (n == 0) {
        const float hw = float(W / 2);
        const float hh = float(H / 2);
        const CString picture("folder_128");
        if (browser && browser->m_uiSequences.isFrameOpen()) {
            CPBV_UiSequences& ui = browser->m_uiSequences;
            ui.queueScratch(gc, {CDraw2D::drawTexture(gc, 0.5f * hw, 0.5f * hh, 1.5f * hw, 1.5f * hh, picture,
                                                      kFolderTint, ui.scratch())});
        } else {
            CDraw2D::drawTexture(gc, 0.5f * hw, 0.5f * hh, 1.5f * hw, 1.5f * hh, picture, kFolderTint);
        }
        return;
    }
    const int m = int(float(W) * 10.0f / 100.0f);
    const int mh = int(float(H) * 10.0f / 100.0f);
    const int cw = int(float(W / 2) - float(m) * 1.5f);
    const int ch = int(float(H / 2) - float(mh) * 1.5f);
    std::array<CPointx<int>, kCoverCells> cells;
    size_t cellCount = 0;
    switch (n) {
    case 1:
        cells[0] = CPointx<int>(W / 2 - cw / 2, H / 2 - ch / 2);
        cellCount = 1;
        break;
    case 2:
        cells[0] = CPointx<int>(m, H / 2 - ch / 2);
        cells[1] = CPointx<int>(cw + 2 * m, H / 2 - ch / 2);
        cellCount = 2;
        break;
    case 3:
        cells[0] = CPointx<int>(m, mh);
        cells[1] = CPointx<int>(cw + 2 * m, mh);
        cells[2] = CPointx<int>(W / 2 - cw / 2, ch + 2 * mh);
        cellCount = 3;
        break;
    default:
        cells[0] = CPointx<int>(m, mh);
        cells[1] = CPointx<int>(cw + 2 * m, mh);
        cells[2] = CPointx<int>(m, ch + 2 * mh);
        cells[3] = CPointx<int>(cw + 2 * m, ch + 2 * mh);
        cellCount = 4;
        break;
    }
    const int bm = int(float(cw) * 10.0f / 100.0f);
    const int bmh = int(float(ch) * 10.0f / 100.0f);
    for (size_t k = 0; k < cellCount; ++k) {
        const std::shared_ptr<CPB_DS_Item>& file = shown[k];
        if (!file || !m_itemDrawer.requestThumbnail(gc, file))
            continue;
        const CPointx<int> at = cells[k];
        m_itemDrawer.drawItem(gc, file->itemId(),
                              CRectx<int>(at.x + bm, at.x + cw - bm, at.y + bmh, at.y + ch - bmh), CColorf::white());
    }
}

void CPBV_MR_DataSource::collectSelection(const GroupInfo& info, std::vector<std::shared_ptr<CPB_DS_Album>>& albums,
                                          std::vector<std::shared_ptr<CPB_DS_Item>>& files) const
{
    const std::shared_ptr<CPBM_GroupOfItems> group = model() ? model()->groupById(info.groupId) : nullptr;
    if (!group)
        return;
    for (const auto& [itemId, record] : info.items) {
        if (!record.selected)
            continue;
        const std::shared_ptr<CPBM_GroupItem> tile = group->itemById(itemId);
        if (!tile)
            continue;
        if (info.groupId == kFoldersGroup) {
            if (std::shared_ptr<CPB_DS_Album> a = album(tile))
                albums.push_back(std::move(a));
        } else if (std::shared_ptr<CPB_DS_Item> f = item(tile)) {
            files.push_back(std::move(f));
        }
    }
}

std::shared_ptr<CPB_Clipboard> CPBV_MR_DataSource::makeClipboardFromSelection() const
{
    const std::shared_ptr<CPB_ModelAbstract> m = model();
    if (!m)
        return nullptr;
    std::vector<std::shared_ptr<CPB_DS_Album>> albums;
    std::vector<std::shared_ptr<CPB_DS_Item>> files;
    for (const auto& [groupId, info] : groups()) {
        if (!m->groupById(groupId) || info.items.empty())
            continue;
        collectSelection(info, albums, files);
    }
    auto clipboard = std::make_shared<CPB_Clipboard>();
    clipboard->setAlbums(albums);
    clipboard->setItems(files);
    return clipboard;
}

std::shared_ptr<CPB_Clipboard> CPBV_MR_DataSource::makeClipboardForGroup(unsigned int groupId) const
{
    const std::shared_ptr<CPB_ModelAbstract> m = model();
    if (!m || !existGroupInfo(groupId) || groupInfo(groupId).items.empty() || !m->groupById(groupId))
        return nullptr;
    std::vector<std::shared_ptr<CPB_DS_Album>> albums;
    std::vector<std::shared_ptr<CPB_DS_Item>> files;
    collectSelection(groupInfo(groupId), albums, files);
    auto clipboard = std::make_shared<CPB_Clipboard>();
    clipboard->setAlbums(albums);
    clipboard->setItems(files);
    return clipboard;
}

std::shared_ptr<CPBV_ModelRendererAbstract> CPBV_MR_DataSource::moveUp()
{
    const std::shared_ptr<CPB_ModelAbstract> m = model();
    if (!m || !m->canMoveUp())
        return nullptr;
    const std::shared_ptr<CPB_ModelAbstract> above = m->moveUp();
    if (!above)
        return nullptr;
    auto renderer = std::make_shared<CPBV_MR_DataSource>();
    renderer->setModel(above);
    return renderer;
}

bool CPBV_MR_DataSource::insertDataIntoSource(const std::shared_ptr<CPB_Clipboard>&) { return false; }

void CPBV_MR_DataSource::onItemSelected(const std::shared_ptr<CPBM_GroupItem>& tile)
{
    const std::shared_ptr<CPB_View> v = view();
    const std::shared_ptr<CPhotoBrowser> browser = v ? v->photoBrowser() : nullptr;
    if (browser && browser->m_delegate)
        browser->m_delegate->onItemSelected(item(tile));
}
