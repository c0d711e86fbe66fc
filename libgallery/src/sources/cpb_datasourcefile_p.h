#pragma once
// The scan queue and thread, the watcher and the open writes of CPB_DataSourceFile.

#include "sources/cpb_datasourcefile.h"

#include "io/cfilesystemwatcher.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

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

    // Files found not to be pictures, by path, with the size and time they had then: they
    // are looked into again only once they change.
    struct Checked
    {
        int64_t size = 0;
        int64_t modified = 0; // nanoseconds
    };
    std::mutex notPicturesMutex;
    std::unordered_map<std::string, Checked> notPictures;

    // Guarded by the base's write mutex.
    std::map<uint32_t, CPB_DataSourceFileWrite> writeFiles;
    std::set<std::string> openTempPaths; // full paths, so that scans leave them out
    // The errno of the last write or new folder that failed.
    std::atomic<int> lastWriteFailure{0};
};
