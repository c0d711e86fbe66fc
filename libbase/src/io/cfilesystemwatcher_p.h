#pragma once
// The watching implementations behind CFileSystemWatcher: a thread per folder that waits for
// the kernel's inotify notices, or lists the folder once a second where those cannot be had.

#include "text/cstring.h"
#include "text/cstringlist.h"
#include "thread/cevent.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CFileSystemWatcherImpl
{
public:
    CFileSystemWatcherImpl(const CString& path, const std::function<void()>& callback);
    virtual ~CFileSystemWatcherImpl() = 0;

    const CString& path() const { return m_path; }
    // Runs the callback when a change is pending, clearing the flag atomically.
    void deliverPendingChange();

    // How often the folder was listed so far; tests read it to see that a quiet folder
    // costs nothing.
    uint64_t listings() const { return m_listings.load(); }
    // Whether the kernel's notices are heard now; the listing watcher never hears them.
    virtual bool hearsKernelNotices() const { return false; }

protected:
    // Lists the folder and raises the change flag when its set of names differs from the
    // one seen last. The first listing of a folder with entries counts as a change.
    void compareListing();
    // The thread: waits `ms` or until stopped; false once stopped.
    bool pauseUnlessStopped(uint32_t ms);
    // The owner: stops the thread's pauses (the thread ends at its next look).
    void requestStop();

    CString m_path;
    std::function<void()> m_callback;
    std::atomic<bool> m_changed{false};
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_listings{0};
    CStringList m_lastListing;

private:
    std::condition_variable m_pauseEnds;
    std::mutex m_pauseMutex;
};

// Lists the folder once per interval on its own thread and raises the change flag when
// the list of names differs from the previous one.
class CFileSystemWatcherGeneric : public CFileSystemWatcherImpl
{
public:
    CFileSystemWatcherGeneric(const CString& path, const std::function<void()>& callback);
    ~CFileSystemWatcherGeneric() override;

    void threadFunc();

private:
    std::thread m_thread;
    uint32_t m_interval = 1000;
};

// Waits in poll() on an inotify descriptor and an event that stops it, with no time-out,
// and lists the folder only after the kernel reported a name coming or going. The folder's
// ancestors are watched for being moved away, so the path is followed as the listing did:
// when the folder (or a folder above it) goes, the nearest existing ancestor is watched
// for the missing name to come back. A symbolic link on the path is watched in its own
// folder for being replaced or re-pointed, and the mount table for a file system mounted
// over the folder (or taken away from it): the path then names another folder, whose
// watches are placed anew. Where a watch cannot be placed any more (out of watches), or
// poll() itself fails, the thread lists once per interval until it can watch again.
class CFileSystemWatcherInotify : public CFileSystemWatcherImpl
{
public:
    // Null when inotify cannot watch `path`, or would only hear of the changes made on this
    // machine (a network file system); `error` then holds the errno and `what` the cause.
    static std::unique_ptr<CFileSystemWatcherInotify> create(const CString& path,
                                                             const std::function<void()>& callback, int& error,
                                                             const char*& what);
    ~CFileSystemWatcherInotify() override;

    // How often the thread woke for something other than being stopped.
    uint64_t wakes() const { return m_wakes.load(); }
    bool hearsKernelNotices() const override { return m_hearing.load(); }

private:
    CFileSystemWatcherInotify(const CString& path, const std::function<void()>& callback, int inotifyFd);

    void threadFunc();
    // Places the watches for the current state of the path: 0, or the errno of a watch
    // that could not be placed for another reason than a missing folder.
    int arm(const char*& what);
    // Reads every queued notice; true when one of them may have changed the folder's
    // names, with `rearm` set when the folder or an ancestor moved, went or came back, and
    // `written` when a file in the folder was written and closed.
    bool drainNotices(bool& rearm, bool& written);
    bool isCurrentWatch(int wd) const;

    int m_inotifyFd = -1;
    // The mount table, which poll() reports changed (-1: not to be had).
    int m_mountsFd = -1;
    // Set to stop the thread; stays set.
    CEvent m_wake{true, false};
    std::thread m_thread;
    // Components of the folder's absolute path with symbolic links resolved, "/" first;
    // made anew each time the watches are placed.
    std::vector<std::string> m_chain;
    // A symbolic link on the path as given: the watch on the folder that holds it, and its
    // name there.
    struct LinkWatch
    {
        int wd = -1;
        std::string name;
    };
    std::vector<LinkWatch> m_linkWatches;
    // Watches on the ancestors, the folder's own one, and the ancestor watched for the
    // missing name to come back (with that name), all touched only by the owner of the
    // descriptor: the constructor, then the thread.
    std::vector<int> m_ancestorWatches;
    int m_folderWatch = -1;
    int m_creationWatch = -1;
    std::string m_missingName;
    bool m_degraded = false;
    bool m_pollFailed = false;
    uint32_t m_interval = 1000;
    std::atomic<uint64_t> m_wakes{0};
    // Neither degraded nor failing to poll: read by the owner's thread.
    std::atomic<bool> m_hearing{true};
};

namespace filewatch {
// Whether `path` lies on a file system whose folders change on other machines too (a
// network or user-space one), where the kernel only hears of the changes made here.
bool changesOnlyPartlyNoticed(const std::string& path);
// The mount table of this thread's mount namespace, to poll for changes (POLLPRI); -1
// without one.
int openMountTable();
} // namespace filewatch

// The inotify watcher where it can be had, else the polling one (the reason logged once).
std::unique_ptr<CFileSystemWatcherImpl> createFileSystemWatcherImpl(const CString& path,
                                                                    const std::function<void()>& callback);

// Tests set these to an errno to make the inotify watcher's creation, or the placing of the
// watch on the folder itself, fail as if the kernel refused it; 0 leaves the kernel to decide.
extern std::atomic<int> g_fileSystemWatcherInotifyFailureForTests;
extern std::atomic<int> g_fileSystemWatcherFolderWatchFailureForTests;
// Tests set this to an errno to make every watch of CFolderSetWatcher fail as if the kernel
// refused it.
extern std::atomic<int> g_folderSetWatchFailureForTests;
// Tests set this to an errno to make the inotify watcher's poll() fail with it.
extern std::atomic<int> g_fileSystemWatcherPollFailureForTests;
