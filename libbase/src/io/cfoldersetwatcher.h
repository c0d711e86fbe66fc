#pragma once
// Hears the kernel's notices for a set of folders on one thread with one inotify descriptor:
// which of them had a name come or go, a file written and closed or an attribute changed, or
// went themselves. A folder that cannot be watched (no inotify, out of watches, no
// permission, a network file system whose changes on other machines go unheard) is handed
// back, for its owner to look at in its own way.

#include "text/cstring.h"

#include <functional>
#include <memory>
#include <vector>

class CFolderSetWatcherPrivate;

class CFolderSetWatcher
{
public:
    // `wake` is called on the watching thread after a notice, so that the owner's tick
    // takes the change without waiting for its next beat.
    explicit CFolderSetWatcher(std::function<void()> wake = {});
    ~CFolderSetWatcher();
    CFolderSetWatcher(const CFolderSetWatcher&) = delete;
    CFolderSetWatcher& operator=(const CFolderSetWatcher&) = delete;

    struct Placed
    {
        // The folders that are not watched: the owner looks at them itself.
        std::vector<CString> unwatched;
        // The folders whose watch is new (a folder replaced under its path included): what
        // changed in them before the watch was placed went unheard.
        std::vector<CString> added;
    };
    // Watches exactly `folders` from now on, each watch placed anew at its path; the watches
    // of folders no longer named are dropped.
    Placed setFolders(const std::vector<CString>& folders);

    // The watched folders that changed since the last call. `replace` is set when the
    // watches no longer match the paths (a folder moved or removed, notices lost, the mount
    // table changed, the thread could not wait any more): the owner then calls setFolders
    // again, and should look at every folder once.
    std::vector<CString> takeChanged(bool& replace);

private:
    std::unique_ptr<CFolderSetWatcherPrivate> d;
};
