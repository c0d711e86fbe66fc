#include "cpbm_datasource.h"

#include "core/capplication.h"

#include <mutex>

namespace {

// A sub-album whose files are shown inline as a group: no sub-albums and some files.
bool showsAsPhotoGroup(const CPB_DS_Album& album)
{
    return album.numAlbums() == 0 && album.numFiles() != 0;
}

} // namespace

CPBM_DataSource::CPBM_DataSource() = default;

CPBM_DataSource::~CPBM_DataSource() = default;

std::shared_ptr<CPBM_DataSource> CPBM_DataSource::self() const
{
    return std::static_pointer_cast<CPBM_DataSource>(shared_from_this_nothrow());
}

void CPBM_DataSource::init()
{
    CPB_ModelAbstract::init();
    initGroups();
}

void CPBM_DataSource::initGroups()
{
    addGroupOfItems("Folders", kFoldersGroup);
    addGroupOfItems("Photos", kPhotosGroup);
    m_currentRecord = std::make_shared<CAlbumInfo>();
    m_currentRecord->model = self();
    m_currentRecord->groupId = kPhotosGroup;
    m_currentRecord->album = m_currentAlbum;
    m_currentRecord->current = true;
}

void CPBM_DataSource::setCurrentAlbum(const std::shared_ptr<CPB_DS_Album>& album)
{
    if (!album)
        return;
    clearGroups();
    // The previous album's sub-albums are no longer shown.
    m_albumRecords.clear();
    m_albumsAddedSlot.disconnect();
    m_albumsRemovedSlot.disconnect();
    m_itemsAddedSlot.disconnect();
    m_itemsRemovedSlot.disconnect();
    m_currentAlbum = album;
    initGroups();
    if (const std::shared_ptr<CPB_DataSourceAbstract> source = dataSource())
        source->setCurrentAlbum(album);
    m_albumsAddedSlot = album->signal_albumsAdded().connect(this, &CPBM_DataSource::albumsAdded);
    m_albumsRemovedSlot = album->signal_albumsRemoved().connect(this, &CPBM_DataSource::albumsRemoved);
    m_itemsAddedSlot = album->signal_itemsAdded().connect(this, &CPBM_DataSource::itemsAdded);
    m_itemsRemovedSlot = album->signal_itemsRemoved().connect(this, &CPBM_DataSource::itemsRemoved);
    {
        std::lock_guard<CMutex> guard(album->albumsMutex());
        albumsAdded(album->albumIds());
    }
    std::lock_guard<CMutex> guard(album->filesMutex());
    itemsAdded(album->fileIds());
}

void CPBM_DataSource::addFolderTile(const std::shared_ptr<CPB_DS_Album>& album)
{
    const std::shared_ptr<CPBM_GroupOfItems> folders = groupById(kFoldersGroup);
    if (!folders || !album || folders->itemExist(album->albumId()))
        return;
    auto tile = std::make_shared<CPBM_GroupItem>();
    // A folder that cannot be read says so on its tile.
    tile->name = album->unreadable() ? album->name() + " " + CApplication::translate("CC_Folder_Cannot_Be_Read")
                                     : album->name();
    folders->addItem(album->albumId(), tile);
}

void CPBM_DataSource::albumsAdded(std::vector<unsigned int> ids)
{
    const std::shared_ptr<CPB_DS_Album> current = currentAlbum();
    if (ids.empty() || !current)
        return;
    bool changed = false;
    for (const unsigned int id : ids) {
        const std::shared_ptr<CPB_DS_Album> sub = current->albumById(id);
        if (!sub || groupById(id))
            continue;
        auto record = std::make_shared<CAlbumInfo>();
        record->model = self();
        record->album = sub;
        if (showsAsPhotoGroup(*sub)) {
            addGroupOfItems(sub->name(), id);
            record->groupId = id;
            std::lock_guard<CMutex> guard(sub->filesMutex());
            record->itemsAdded(sub->fileIds());
        } else {
            const std::shared_ptr<CPBM_GroupOfItems> folders = groupById(kFoldersGroup);
            if (folders && folders->itemExist(id))
                continue;
            addFolderTile(sub);
        }
        const std::weak_ptr<CAlbumInfo> weak = record;
        using Handler = void (CAlbumInfo::*)(std::vector<unsigned int>);
        const auto follow = [&](CSignal<std::vector<unsigned int>>& signal, Handler handler) {
            record->connections += signal.connect([weak, handler](std::vector<unsigned int> changed) {
                if (const std::shared_ptr<CAlbumInfo> r = weak.lock())
                    ((*r).*handler)(std::move(changed));
            });
        };
        follow(sub->signal_albumsAdded(), &CAlbumInfo::albumsAdded);
        follow(sub->signal_albumsRemoved(), &CAlbumInfo::albumsRemoved);
        follow(sub->signal_itemsAdded(), &CAlbumInfo::itemsAdded);
        follow(sub->signal_itemsRemoved(), &CAlbumInfo::itemsRemoved);
        m_albumRecords[id] = record;
        changed = true;
    }
    if (changed)
        emitChangedNow();
}

void CPBM_DataSource::albumsRemoved(std::vector<unsigned int> ids)
{
    bool changed = false;
    for (const unsigned int id : ids) {
        // Only sub-albums this model shows: an id that happens to equal "Folders" or
        // "Photos" never removes those. Dropping the record ends its connections.
        const auto record = m_albumRecords.find(id);
        if (record == m_albumRecords.end())
            continue;
        m_albumRecords.erase(record);
        if (groupById(id)) {
            removeGroup(id);
            changed = true;
        } else if (const std::shared_ptr<CPBM_GroupOfItems> folders = groupById(kFoldersGroup)) {
            folders->removeItem(id);
            changed = true;
        }
    }
    if (changed)
        emitChangedNow();
}

void CPBM_DataSource::itemsAdded(std::vector<unsigned int> ids)
{
    if (currentAlbum() && m_currentRecord)
        m_currentRecord->itemsAdded(std::move(ids));
}

void CPBM_DataSource::itemsRemoved(std::vector<unsigned int> ids)
{
    if (currentAlbum() && m_currentRecord)
        m_currentRecord->itemsRemoved(std::move(ids));
}

void CPBM_DataSource::CAlbumInfo::itemsAdded(std::vector<unsigned int> ids)
{
    const std::shared_ptr<CPBM_DataSource> m = model.lock();
    const std::shared_ptr<CPB_DS_Album> a = album.lock();
    if (ids.empty() || !m || !a)
        return;
    // A folder tile does not show its album's files, but its cover shows the first of them:
    // the grid is drawn again at the next tick.
    if (!current && a->numAlbums() != 0) {
        m->markChanged();
        return;
    }
    std::shared_ptr<CPBM_GroupOfItems> group = m->groupById(groupId);
    if (!current) {
        const std::shared_ptr<CPBM_GroupOfItems> folders = m->groupById(kFoldersGroup);
        if (folders && folders->itemExist(a->albumId()))
            folders->removeItem(a->albumId());
    }
    if (!group) {
        const unsigned int id = current ? kPhotosGroup : a->albumId();
        m->addGroupOfItems(current ? CString("Photos") : a->name(), id);
        group = m->groupById(id);
        if (!group)
            return;
        groupId = id;
    }
    for (const unsigned int id : ids) {
        const std::shared_ptr<CPB_DS_Item> file = a->fileById(id);
        if (!file || group->itemExist(id))
            continue;
        auto tile = std::make_shared<CPBM_GroupItem>();
        tile->name = file->name();
        group->addItem(id, tile);
    }
}

void CPBM_DataSource::CAlbumInfo::albumsAdded(std::vector<unsigned int> ids)
{
    const std::shared_ptr<CPBM_DataSource> m = model.lock();
    const std::shared_ptr<CPB_DS_Album> a = album.lock();
    if (ids.empty() || !m || !a)
        return;
    const std::shared_ptr<CPBM_GroupOfItems> folders = m->groupById(kFoldersGroup);
    if (!folders || folders->itemExist(a->albumId()))
        return;
    // The album now holds folders: its group of files becomes a folder tile.
    if (m->groupById(a->albumId())) {
        m->removeGroup(a->albumId());
        groupId = kNoId;
    }
    m->addFolderTile(a);
}

void CPBM_DataSource::CAlbumInfo::albumsRemoved(std::vector<unsigned int> ids)
{
    const std::shared_ptr<CPBM_DataSource> m = model.lock();
    const std::shared_ptr<CPB_DS_Album> a = album.lock();
    if (ids.empty() || !m || !a)
        return;
    if (a->numAlbums() != 0 || a->numFiles() == 0 || !m->groupById(kFoldersGroup))
        return;
    // Only files are left: the tile becomes a group of them, at the end.
    groupId = a->albumId();
    std::lock_guard<CMutex> guard(a->filesMutex());
    itemsAdded(a->fileIds());
}

void CPBM_DataSource::CAlbumInfo::itemsRemoved(std::vector<unsigned int> ids)
{
    const std::shared_ptr<CPBM_DataSource> m = model.lock();
    if (ids.empty() || !m)
        return;
    const std::shared_ptr<CPBM_GroupOfItems> group = m->groupById(groupId);
    if (!group) {
        // A folder tile's album: the pictures of its cover may be among those gone.
        if (!current)
            m->markChanged();
        return;
    }
    for (const unsigned int id : ids)
        group->removeItem(id);
    // The current album's "Photos" stays, empty; a sub-album without files is a folder
    // again. The record keeps its group id, so that files arriving later bring the group
    // back.
    if (current || group->numItems() != 0)
        return;
    m->removeGroup(groupId);
    if (const std::shared_ptr<CPB_DS_Album> a = album.lock())
        m->addFolderTile(a);
}

CString CPBM_DataSource::name() const
{
    const std::shared_ptr<CPB_DS_Album> current = currentAlbum();
    return current ? current->name() : CString();
}

bool CPBM_DataSource::canMoveUp() const
{
    const std::shared_ptr<CPB_DS_Album> current = currentAlbum();
    if (!current)
        return false;
    if (current->parentAlbum())
        return true;
    const std::shared_ptr<CPB_DataSourceAbstract> source = dataSource();
    return source && source->canMoveUp();
}

std::shared_ptr<CPB_ModelAbstract> CPBM_DataSource::moveUp()
{
    const std::shared_ptr<CPB_DS_Album> current = currentAlbum();
    if (!current)
        return nullptr;
    const std::shared_ptr<CPB_DataSourceAbstract> source = dataSource();
    std::shared_ptr<CPB_DS_Album> parent = current->parentAlbum();
    if (!parent && source)
        parent = source->moveUp();
    if (!parent)
        return nullptr;
    auto model = std::make_shared<CPBM_DataSource>();
    model->setDataSource(source);
    model->setCurrentAlbum(parent);
    return model;
}

bool CPBM_DataSource::canImport(const std::shared_ptr<CPB_Clipboard>& clipboard) const
{
    const std::shared_ptr<CPB_DS_Album> current = currentAlbum();
    return current && current->canImportClipboard(clipboard);
}

bool CPBM_DataSource::canCreateAlbum() const
{
    const std::shared_ptr<CPB_DataSourceAbstract> source = dataSource();
    const std::shared_ptr<CPB_DS_Album> current = currentAlbum();
    return source && current && source->canCreateSystemAlbum(current, CString());
}

void CPBM_DataSource::importData(const std::shared_ptr<CPB_Clipboard>& clipboard,
                                 const std::function<void(bool&)>& cancel)
{
    if (!clipboard)
        return;
    if (const std::shared_ptr<CPB_DS_Album> current = currentAlbum())
        current->importData(clipboard, cancel);
}

void CPBM_DataSource::importDataIntoGroup(const std::shared_ptr<CPB_Clipboard>& clipboard, unsigned int groupId,
                                          const std::function<void(bool&)>& cancel)
{
    if (!clipboard)
        return;
    if (const std::shared_ptr<CPB_DS_Album> album = albumByGroup(groupById(groupId)))
        album->importData(clipboard, cancel);
}

bool CPBM_DataSource::createAlbum(const CString& name)
{
    const std::shared_ptr<CPB_DataSourceAbstract> source = dataSource();
    const std::shared_ptr<CPB_DS_Album> current = currentAlbum();
    return source && current && source->createSystemAlbum(current, name) != nullptr;
}

bool CPBM_DataSource::createAlbumIntoGroup(unsigned int groupId, const CString& name)
{
    const std::shared_ptr<CPB_DataSourceAbstract> source = dataSource();
    const std::shared_ptr<CPB_DS_Album> album = albumByGroup(groupById(groupId));
    return source && album && source->createSystemAlbum(album, name) != nullptr;
}

uint64_t CPBM_DataSource::numItemsToImport(const std::shared_ptr<CPB_Clipboard>& clipboard)
{
    const std::shared_ptr<CPB_DS_Album> current = currentAlbum();
    if (!clipboard || !current)
        return 0;
    return current->calcNumItemsToImportInData(clipboard);
}

std::shared_ptr<CPB_DS_Album> CPBM_DataSource::albumByGroup(const std::shared_ptr<CPBM_GroupOfItems>& group) const
{
    const std::shared_ptr<CPB_DS_Album> current = currentAlbum();
    if (!group || !current)
        return nullptr;
    if (group->groupId() == kPhotosGroup)
        return current;
    return current->albumById(group->groupId());
}

std::shared_ptr<CPB_DS_Album> CPBM_DataSource::albumByItem(const std::shared_ptr<CPBM_GroupItem>& item) const
{
    const std::shared_ptr<CPB_DS_Album> current = currentAlbum();
    if (!item || !current)
        return nullptr;
    return current->albumById(item->id);
}

bool CPBM_DataSource::canImportIntoGroup(const std::shared_ptr<CPB_Clipboard>& clipboard, unsigned int groupId) const
{
    const std::shared_ptr<CPB_DS_Album> album = albumByGroup(groupById(groupId));
    return album && album->canImportClipboard(clipboard);
}

bool CPBM_DataSource::canCreateAlbumIntoGroup(unsigned int groupId) const
{
    const std::shared_ptr<CPB_DataSourceAbstract> source = dataSource();
    const std::shared_ptr<CPB_DS_Album> album = albumByGroup(groupById(groupId));
    return source && album && source->canCreateSystemAlbum(album, CString());
}
