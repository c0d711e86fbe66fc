#pragma once
// The browser model of one album of a data source: its sub-albums as folder tiles, its own
// files as the "Photos" group, and each sub-album that holds only files as a group of its
// own. It follows the album's signals, and those of every sub-album it shows, while the
// source scans.

#include "cpb_modelabstract.h"

#include "sources/cpb_datasourceabstract.h"
#include "sources/cpb_ds_album.h"

#include <map>
#include <memory>
#include <vector>

class CPBM_DataSource : public CPB_ModelAbstract
{
public:
    static constexpr unsigned int kFoldersGroup = 0;
    static constexpr unsigned int kPhotosGroup = 1;

    // Tracks one album and the group that shows its files.
    class CAlbumInfo
    {
    public:
        std::weak_ptr<CPBM_DataSource> model;
        // kPhotosGroup for the current album; the album's own id for a sub-album shown as a
        // group of files; kNoId while a sub-album is shown as a folder tile.
        unsigned int groupId = kNoId;
        std::weak_ptr<CPB_DS_Album> album;
        // The current album's record: its group stays, even when empty.
        bool current = false;
        // A sub-album's four signals; empty for the current album's record.
        CSlotHolder connections;

        void itemsAdded(std::vector<unsigned int> ids);
        void albumsAdded(std::vector<unsigned int> ids);
        void albumsRemoved(std::vector<unsigned int> ids);
        void itemsRemoved(std::vector<unsigned int> ids);
    };

    CPBM_DataSource();
    ~CPBM_DataSource() override;

    void setDataSource(const std::shared_ptr<CPB_DataSourceAbstract>& source) { m_dataSource = source; }
    std::shared_ptr<CPB_DataSourceAbstract> dataSource() const { return m_dataSource.lock(); }
    // Rebuilds the model for `album` (not null) and follows it from now on.
    void setCurrentAlbum(const std::shared_ptr<CPB_DS_Album>& album);
    std::shared_ptr<CPB_DS_Album> currentAlbum() const { return m_currentAlbum.lock(); }

    void init() override;
    // The empty "Folders" and "Photos" groups and a fresh record of the current album.
    void initGroups();

    CString name() const override;
    bool canMoveUp() const override;
    std::shared_ptr<CPB_ModelAbstract> moveUp() override;
    bool canImport(const std::shared_ptr<CPB_Clipboard>& clipboard) const override;
    bool canCreateAlbum() const override;
    void importData(const std::shared_ptr<CPB_Clipboard>& clipboard, const std::function<void(bool&)>& cancel) override;
    void importDataIntoGroup(const std::shared_ptr<CPB_Clipboard>& clipboard, unsigned int groupId,
                             const std::function<void(bool&)>& cancel) override;
    bool createAlbum(const CString& name) override;
    bool createAlbumIntoGroup(unsigned int groupId, const CString& name) override;
    uint64_t numItemsToImport(const std::shared_ptr<CPB_Clipboard>& clipboard) override;

    // The album whose files the group shows: the current album for "Photos", else the
    // sub-album with the group's id.
    std::shared_ptr<CPB_DS_Album> albumByGroup(const std::shared_ptr<CPBM_GroupOfItems>& group) const;
    // The sub-album behind a folder tile.
    std::shared_ptr<CPB_DS_Album> albumByItem(const std::shared_ptr<CPBM_GroupItem>& item) const;
    bool canImportIntoGroup(const std::shared_ptr<CPB_Clipboard>& clipboard, unsigned int groupId) const;
    bool canCreateAlbumIntoGroup(unsigned int groupId) const;

    // The current album's signals.
    void albumsAdded(std::vector<unsigned int> ids);
    void albumsRemoved(std::vector<unsigned int> ids);
    void itemsAdded(std::vector<unsigned int> ids);
    void itemsRemoved(std::vector<unsigned int> ids);

    // Sub-albums followed for their changes (for tests and diagnostics).
    std::size_t numAlbumRecords() const { return m_albumRecords.size(); }

private:
    std::shared_ptr<CPBM_DataSource> self() const;
    // A folder tile for `album` in "Folders", unless one is there.
    void addFolderTile(const std::shared_ptr<CPB_DS_Album>& album);

    std::weak_ptr<CPB_DataSourceAbstract> m_dataSource;
    std::weak_ptr<CPB_DS_Album> m_currentAlbum;
    std::shared_ptr<CAlbumInfo> m_currentRecord;
    // Shown sub-albums by id. Kept apart from the current album's record, so that no
    // sub-album id can take its place.
    std::map<unsigned int, std::shared_ptr<CAlbumInfo>> m_albumRecords;
    CSlot m_albumsAddedSlot;
    CSlot m_albumsRemovedSlot;
    CSlot m_itemsAddedSlot;
    CSlot m_itemsRemovedSlot;
};
