#pragma once
// The folder source: a folder on disk and the folders below it as albums, the images in
// them as items. A scan thread reads folders; the open folder, the sub-folders of the root and
// theirs are watched through the kernel's notices where they can be had, and once a second
// those that cannot be watched are looked at: only one whose names or whose files that were
// no pictures changed is read again. Pasted files are written beside their
// target under a temporary name and renamed into place, never over an existing file.

#include "sources/cpb_datasourceabstract.h"

#include <memory>

class CPB_DataSourceFilePrivate;
struct CPB_FolderRead;

class CPB_DataSourceFile : public CPB_DataSourceAbstract
{
public:
    // One folder to read: `depth` levels of sub-folders below it are read too. With
    // `onlyIfChanged`, each of them is read only when it changed since its last read.
    struct PathForScan
    {
        CString path;
        int depth = 0;
        std::shared_ptr<CPB_DS_Album> album;
        bool onlyIfChanged = false;
    };

    // How often the folders no kernel notices tell of are looked at for changes.
    static constexpr float kCheckIntervalMs = 1000.0f;

    // A pasted file that ends up under a numbered name when its own name is taken gets
    // "_1" up to this before its extension.
    static constexpr int kMostPlacedVariants = 9999;

    CPB_DataSourceFile();
    ~CPB_DataSourceFile() override;

    // Makes the root album and the file loader, and starts the scan thread.
    void init() override;
    // Names the root folder; nothing is read yet. A trailing "/" is dropped, so that the
    // root's paths match what a scan of its parent lists.
    void setPath(const CString& path);

    CString name() const override;
    CString icon() const override;
    CColorf iconColor() const override;

    // Watches the album's folder and queues a scan of it and its sub-folders.
    void setCurrentAlbum(const std::shared_ptr<CPB_DS_Album>& album) override;
    // Reads the album's folder at once, on the calling thread.
    void updateAllItemsInAlbum(const std::shared_ptr<CPB_DS_Album>& album) override;
    void addPathForScan(const CString& path, int depth, const std::shared_ptr<CPB_DS_Album>& album,
                        bool onlyIfChanged = false);
    // Reads one folder into its album: new entries are added, vanished ones removed.
    void enumFilesForPath(const PathForScan& scan);
    // How many folders the scan thread looked at for changes, and how many it read whole
    // (listed, every entry's status taken); tests read them to see what a quiet folder costs.
    uint64_t folderChecks() const;
    uint64_t folderReads() const;
    // Whether the open folder's watcher hears the kernel's notices now.
    bool watcherHearsKernelNotices() const;
    // Adds the file to the album when libzqi recognises it as an image.
    void checkFile(const std::shared_ptr<CPB_DS_Album>& album, const CString& path, const CString& name);

    bool canMoveUp() const override;
    std::shared_ptr<CPB_DS_Album> moveUp() override;

    bool canImportPhotosIntoAlbum(const std::shared_ptr<const CPB_DS_Album>& album) const override;
    bool canImportAlbumsIntoAlbum(const std::shared_ptr<const CPB_DS_Album>& album) const override;
    // `name` must be one plain path component; an empty name asks whether folders can be
    // made in the album at all.
    bool canCreateSystemAlbum(const std::shared_ptr<CPB_DS_Album>& album, const CString& name) const override;
    std::shared_ptr<CPB_DS_Album> createSystemAlbum(const std::shared_ptr<CPB_DS_Album>& parent,
                                                    const CString& name) override;

    // `fileName` must be one plain path component. The file is written as fileName + ".tmp"
    // (or a numbered temporary name when that is taken), created exclusively; finishing
    // flushes it to the disk and renames it to fileName, or to "base_N.ext" when a file of
    // that name exists by then, and adds it to the album when it is an image.
    uint32_t startWriteFile(const std::shared_ptr<CPB_DS_Album>& album, const CString& fileName) override;
    bool writePartOfFile(unsigned int id, const CByteArrayRef& bytes) override;
    bool finishWriteFile(unsigned int id) override;
    void cancelWriteFile(unsigned int id) override;
    int lastWriteFailure() const override;

    void onUpdate(float elapsedMs) override;

    // True for one plain path component: not empty, not "." or "..", no "/", no NUL and no
    // control characters.
    static bool isPlainName(const CString& name);
    // `folder` + "/" + `name`, without doubling a "/" that ends `folder`.
    static CString joinPath(const CString& folder, const CString& name);

    // The folder photos are saved under, where the browser opens: the image-saving
    // preference in the settings file, else the application's own settings, else the
    // user's pictures folder; cleaned as cleanFolderPath does.
    static CString picturesFolder();
    // `path` with "\" as "/", each run of "/" as one, and no "/" at the end.
    static CString cleanFolderPath(const CString& path);
    // The desktop's pictures folder of the user.
    static CString userPicturesFolder();

private:
    void threadEnumFiles();
    // The steps of enumFilesForPath. One entry of the folder: a sub-folder's album, a picture added, a file that is no
    // picture remembered with its size and time.
    void readEntry(const PathForScan& scan, CPB_FolderRead& read, const char* name);
    void readSubFolder(const PathForScan& scan, CPB_FolderRead& read, uint32_t id, const CString& entryName,
                       const CString& path, bool readable);
    // Keeps what a complete read learned: the files that are no pictures and the folder's
    // status, against which later checks tell whether it changed.
    void keepFolderRead(const std::string& folder, CPB_FolderRead& read);
    // Whether the folder changed since its last complete read: its own status, or the
    // status of a file in it that was no picture then.
    bool folderChanged(const std::string& folder);
    void onWatchedFolderChanged();
    // Queues a look at the watched sub-folders that the kernel said changed.
    void followWatchedFolders();
    // Watches the root's sub-folders and theirs when that set changed or the watches must
    // be placed anew; queues a look at the folders whose watch is new.
    void placeFolderWatches();
    std::unique_ptr<CPB_DataSourceFilePrivate> d;
};
