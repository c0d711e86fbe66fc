#pragma once
// A folder of a photo-browser source: its sub-albums and items by id, the changes to them
// reported in batches on the update tick, and the paste of a clipboard into it through the
// source's write-file protocol.

#include "sources/cpb_ds_item.h"

#include "callback/callback.h"
#include "text/cstring.h"
#include "thread/cmutex.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class CPB_DataSourceAbstract;
class CPB_DS_Album;
class CPB_DS_LoaderAbstract;

// A file (or a pasted album's folder) that a paste could not write, and why: an errno
// value (ENOSPC for a full disk, EROFS or EACCES for a folder that takes no files, EINVAL
// for a name the folder does not allow), 0 when the source did not say.
struct CPB_ImportFailure
{
    CString name;
    int cause = 0;
};

// What a paste did, for a caller that tells the user: the files copied completely, in
// order (a file of a pasted album as "album/name"), and each file it could not write. A
// failed file does not end the paste: the others are copied still.
struct CPB_ImportReport
{
    std::vector<CString> copied;
    std::vector<CPB_ImportFailure> failed;
    bool stopped = false; // the caller's onFileDone asked to stop
};

// The albums and items held for a paste or an operation. Not locked: it must not change
// while an operation's thread reads it.
class CPB_Clipboard
{
public:
    CPB_Clipboard();
    bool empty() const { return m_albums.empty() && m_items.empty(); }
    void setAlbums(const std::vector<std::shared_ptr<CPB_DS_Album>>& albums);
    void setItems(const std::vector<std::shared_ptr<CPB_DS_Item>>& items);
    std::vector<std::shared_ptr<CPB_DS_Album>> albums() const { return m_albums; }
    std::vector<std::shared_ptr<CPB_DS_Item>> items() const { return m_items; }

private:
    std::vector<std::shared_ptr<CPB_DS_Album>> m_albums;
    std::vector<std::shared_ptr<CPB_DS_Item>> m_items;
};

class CPB_DS_Album : public enable_shared_from_this_nothrow<CPB_DS_Album>
{
public:
    static constexpr uint32_t kNoId = 0xFFFFFFFFu;
    // Changes are reported at most once per this many milliseconds of the update tick.
    static constexpr float kReportIntervalMs = 500.0f;
    // A pasted file whose name is taken gets "_1" to "_98" before its extension.
    static constexpr int kMostNumberedNames = 98;
    // A pasted album whose name is refused gets "_1" to "_99".
    static constexpr int kMostNumberedAlbums = 99;

    CPB_DS_Album();
    virtual ~CPB_DS_Album();
    CPB_DS_Album(const CPB_DS_Album&) = delete;
    CPB_DS_Album& operator=(const CPB_DS_Album&) = delete;

    // What the creating source fills in.
    void setDataSource(const std::weak_ptr<CPB_DataSourceAbstract>& source) { m_dataSource = source; }
    std::shared_ptr<CPB_DataSourceAbstract> dataSource() const { return m_dataSource.lock(); }
    void setParentAlbum(const std::weak_ptr<CPB_DS_Album>& album) { m_parentAlbum = album; }
    std::shared_ptr<CPB_DS_Album> parentAlbum() const { return m_parentAlbum.lock(); }
    void setAlbumId(unsigned int id) { m_id = id; }
    unsigned int albumId() const { return m_id; }
    void setPath(const CString& path);
    CString path() const;
    void setName(const CString& name);
    CString name() const;
    // Set when the folder behind the album cannot be read: it is shown, with a note, but
    // holds nothing.
    void setUnreadable(bool unreadable) { m_unreadable = unreadable; }
    bool unreadable() const { return m_unreadable; }
    void setFlag(bool flag) { m_flag = flag; }
    bool flag() const { return m_flag; }

    // The locks over the sub-album table and the file table; both recursive. A parent's
    // album lock is taken before its sub-albums'.
    CMutex& albumsMutex() const { return m_albumsMutex; }
    CMutex& filesMutex() const { return m_filesMutex; }

    // Sub-albums. Each call holds the album lock throughout.
    void addAlbum(const std::shared_ptr<CPB_DS_Album>& album);
    void removeAlbum(unsigned int id);
    bool existAlbum(unsigned int id) const;
    unsigned int numAlbums() const;
    std::shared_ptr<CPB_DS_Album> albumById(unsigned int id) const;
    // A snapshot of the sub-albums in ascending id order.
    std::map<uint32_t, std::shared_ptr<CPB_DS_Album>> albums() const;
    // The sub-album ids in the order they were added.
    std::vector<uint32_t> albumIds() const;

    // Files. Each call holds the file lock throughout.
    void addFile(const std::shared_ptr<CPB_DS_Item>& item);
    // Makes an item for the path (its id from the data source, see
    // CPB_DataSourceAbstract::pathId) with the source's loader, and adds it.
    void addFile(const CString& path, const CString& name);
    void removeFile(unsigned int id);
    void removeAllFiles();
    size_t numFiles() const;
    std::shared_ptr<CPB_DS_Item> fileById(unsigned int id) const;
    bool existFileWithName(const CString& name) const;
    // A snapshot of the items in ascending id order.
    std::map<uint32_t, std::shared_ptr<CPB_DS_Item>> files() const;
    // The item ids in the order they were added.
    std::vector<uint32_t> fileIds() const;

    // Asks the data source to read this album's contents again, now.
    void updateAllFiles();

    // The update tick (GUI thread): once kReportIntervalMs have gathered, emits the pending
    // changes of this album and of every sub-album, one signal per run of like changes.
    void onUpdate(float ms);
    // Whether this album or one below it holds changes that its next report emits.
    bool hasChangesToReport() const;
    // Any thread: the pending changes of this album go out at the next tick instead of
    // gathering for the rest of the interval (the first screen of a folder being read, a
    // read that has ended).
    void reportSoon();

    CSignal<std::vector<unsigned int>>& signal_albumsAdded() { return m_albumsAdded; }
    CSignal<std::vector<unsigned int>>& signal_albumsRemoved() { return m_albumsRemoved; }
    CSignal<std::vector<unsigned int>>& signal_itemsAdded() { return m_itemsAdded; }
    CSignal<std::vector<unsigned int>>& signal_itemsRemoved() { return m_itemsRemoved; }

    // Paste. onFileDone runs after each file, copied or failed; setting its argument stops.
    // A file or folder that fails does not stop the others; copyItems and copyAlbums return
    // false when one failed or the paste was stopped (the report's `stopped` tells which).
    bool canImportClipboard(const std::shared_ptr<CPB_Clipboard>& clipboard) const;
    // With a report, it is filled with what the paste did.
    void importData(const std::shared_ptr<CPB_Clipboard>& clipboard, const std::function<void(bool&)>& onFileDone,
                    CPB_ImportReport* report = nullptr);
    bool copyItems(const std::vector<std::shared_ptr<CPB_DS_Item>>& items, const std::function<void(bool&)>& onFileDone,
                   CPB_ImportReport* report = nullptr, const CString& prefix = CString());
    bool copyAlbums(const std::vector<std::shared_ptr<CPB_DS_Album>>& albums,
                    const std::function<void(bool&)>& onFileDone, CPB_ImportReport* report = nullptr,
                    const CString& prefix = CString());
    // How many files a paste of the clipboard copies (albums read again first).
    uint64_t calcNumItemsToImportInData(const std::shared_ptr<CPB_Clipboard>& clipboard);
    uint64_t calcNumItemsInAlbums(const std::vector<std::shared_ptr<CPB_DS_Album>>& albums);

    // The name a pasted file takes when `name` is taken in this album: "base_N.ext" with the
    // lowest free N up to kMostNumberedNames; empty when all are taken.
    CString freeFileName(const CString& name) const;

private:
    // Copies one item into this album; false (the failure in the report) when it could not.
    bool copyItem(CPB_DataSourceAbstract& source, const std::shared_ptr<CPB_DS_Album>& self,
                  const std::shared_ptr<CPB_DS_Item>& item, CPB_DS_LoaderAbstract& loader, CPB_ImportReport* report,
                  const CString& prefix);
    using Change = std::pair<uint32_t, bool>; // id, true for an addition
    static void emitChanges(std::vector<Change>& changes, CSignal<std::vector<unsigned int>>& added,
                            CSignal<std::vector<unsigned int>>& removed);

    std::weak_ptr<CPB_DataSourceAbstract> m_dataSource;
    std::weak_ptr<CPB_DS_Album> m_parentAlbum;
    std::atomic<unsigned int> m_id{kNoId};
    mutable std::mutex m_textMutex; // path and name: a moved-up root changes them while scans read
    CString m_path;
    CString m_name;
    std::atomic<bool> m_flag{false};
    std::atomic<bool> m_unreadable{false};
    std::atomic<float> m_accumulatedMs{0.0f};

    std::map<uint32_t, std::shared_ptr<CPB_DS_Album>> m_albums;
    std::vector<uint32_t> m_albumIds;
    std::vector<Change> m_albumChanges;
    mutable CMutex m_albumsMutex;

    std::map<uint32_t, std::shared_ptr<CPB_DS_Item>> m_files;
    std::vector<uint32_t> m_fileIds;
    std::vector<Change> m_fileChanges;
    mutable CMutex m_filesMutex;

    CSignal<std::vector<unsigned int>> m_albumsAdded;
    CSignal<std::vector<unsigned int>> m_albumsRemoved;
    CSignal<std::vector<unsigned int>> m_itemsAdded;
    CSignal<std::vector<unsigned int>> m_itemsRemoved;
};
