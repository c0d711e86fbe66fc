#pragma once
// The scan queue and thread, the watcher and the open writes of CPB_DataSourceFile.

#include "sources/cpb_datasourcefile.h"

#include "io/cfilesystemwatcher.h"
#include "io/cfoldersetwatcher.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>

// One open write: the temporary file, created exclusively in the album's folder, and the
// folder itself held open, so that every later step works in that very folder.
struct CPB_DataSourceFileWrite
{
    int folderFd = -1;
    int fd = -1;
    std::string folder;   // the album's path when the write started
    std::string tempName; // in the folder
    std::string name;     // the name the file is meant to take
    std::weak_ptr<CPB_DS_Album> album;
    int error = 0; // the first failed write's errno
};

class CPB_DataSourceFilePrivate
{
public:
    std::mutex currentMutex;
    std::weak_ptr<CPB_DS_Album> currentAlbum;
    CFileSystemWatcher watcher;
    CSlot watcherSlot;

    // The root's sub-folders and theirs, which the open folder's watcher does not cover, are
    // watched through the kernel's notices; only those that cannot be watched are looked at
    // once an interval. GUI thread, apart from the flag.
    struct WatchedFolder
    {
        std::weak_ptr<CPB_DS_Album> album;
        int depth = 0;      // what a look at it reads below it
        std::string parent; // the root's sub-folder it lies in; empty for one of those
        bool unwatched = false;
    };
    std::unique_ptr<CFolderSetWatcher> folderWatches;
    std::map<std::string, WatchedFolder> watchedFolders;
    // Set by each completed read (a sub-folder may have come, gone or been replaced) and by
    // watches that no longer match their paths: the watches are placed anew at the next look.
    std::atomic<bool> replaceWatches{true};

    // Recursive: the tick and the change handler queue while they hold it.
    std::recursive_mutex scanMutex;
    std::condition_variable_any scanEvent;
    bool scanWake = false;
    std::vector<CPB_DataSourceFile::PathForScan> scanQueue;
    std::atomic<bool> stopScan{false};
    std::thread scanThread;
    // Wakes the scan thread's pause after a folder when the source goes.
    std::mutex pauseMutex;
    std::condition_variable pauseEvent;

    // Files found not to be pictures, by folder and name, with the size and time they had
    // then: they are looked into again only once they change. A folder's table is made anew
    // by each complete read of it.
    struct Checked
    {
        int64_t size = 0;
        int64_t modified = 0; // nanoseconds
    };
    std::mutex notPicturesMutex;
    std::unordered_map<std::string, std::unordered_map<std::string, Checked>> notPictures;

    // A folder's status when it was last read completely. A name that comes, goes or moves
    // changes the folder's times; another folder put under its path has another inode.
    // `settled` is false when its modification time was too recent to tell a later change in
    // the same tick of the file system's clock from this one: such a folder is read again.
    struct FolderStamp
    {
        int64_t modified = 0; // nanoseconds
        int64_t changed = 0;  // nanoseconds
        uint64_t inode = 0;
        uint64_t device = 0;
        bool settled = false;
    };
    std::mutex stampsMutex;
    std::unordered_map<std::string, FolderStamp> folderStamps;
    // GUI thread: time gathered since the last look at the folders shown.
    float msSinceCheck = 0.0f;
    std::atomic<uint64_t> folderChecks{0};
    std::atomic<uint64_t> folderReads{0};

    // Guarded by the base's write mutex.
    std::map<uint32_t, CPB_DataSourceFileWrite> writeFiles;
    std::set<std::string> openTempPaths; // full paths, so that scans leave them out
    // The errno of the last write or new folder that failed.
    std::atomic<int> lastWriteFailure{0};
};

// One read of a folder under way: what its album held and has not been seen again yet,
// what was added, and the files that are no pictures.
struct CPB_FolderRead
{
    std::map<uint32_t, std::shared_ptr<CPB_DS_Item>> items;
    std::map<uint32_t, std::shared_ptr<CPB_DS_Album>> albums;
    std::unordered_map<std::string, CPB_DataSourceFilePrivate::Checked> notPictures;
    std::unordered_map<std::string, CPB_DataSourceFilePrivate::Checked> knownNotPictures;
    bool firstRead = false;
    int added = 0;
    int newAlbums = 0;
    int folderFd = -1;
    // The folder's status before its first entry was read, when it could be taken.
    struct stat folderStatus {};
    bool stamped = false;
};
