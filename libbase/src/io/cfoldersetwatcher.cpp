#include "io/cfoldersetwatcher.h"

#include "core/logger.h"
#include "io/cfilesystemwatcher_p.h"
#include "io/inotifynotices.h"
#include "thread/cevent.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

std::atomic<int> g_folderSetWatchFailureForTests{0};

namespace {

// Names coming, going or moving, a file written and closed, an attribute of the folder or of
// a file in it changed (a permission given), and the folder itself going.
constexpr uint32_t kSetFolderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                    IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The watch no longer stands for its path.
constexpr uint32_t kSetWatchEnded = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

} // namespace

class CFolderSetWatcherPrivate
{
public:
    explicit CFolderSetWatcherPrivate(std::function<void()> wake)
        : wake(std::move(wake))
        , inotifyFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
        , mountsFd(filewatch::openMountTable())
    {
        if (inotifyFd >= 0 && stop.descriptor() >= 0)
            thread = std::thread(&CFolderSetWatcherPrivate::threadFunc, this);
        else
            broken = true;
    }

    ~CFolderSetWatcherPrivate()
    {
        stop.set();
        if (thread.joinable())
            thread.join();
        if (inotifyFd >= 0)
            ::close(inotifyFd);
        if (mountsFd >= 0)
            ::close(mountsFd);
    }

    void threadFunc();
    // Reads every queued notice into `changed`; true when one was about a current watch.
    bool drain();
    void markAllChanged();

    std::function<void()> wake;
    const int inotifyFd;
    const int mountsFd;
    CEvent stop{true, false};
    std::thread thread;

    std::mutex mutex;
    // Guarded by the mutex: the paths each watch stands for (one folder reached through two
    // paths, a link and its target, has one watch), the changes not taken yet, and whether
    // the watches must be placed anew.
    std::map<int, std::set<std::string>> paths;
    std::set<std::string> changed;
    bool replace = false;
    // Set once nothing can be waited for any more: every folder is then handed back.
    std::atomic<bool> broken{false};
    // The first refusal is logged, not one per folder and placing.
    bool refusalLogged = false;
};

void CFolderSetWatcherPrivate::markAllChanged()
{
    for (const auto& [wd, names] : paths)
        changed.insert(names.begin(), names.end());
    replace = true;
}

bool CFolderSetWatcherPrivate::drain()
{
    bool any = false;
    std::lock_guard<std::mutex> guard(mutex);
    readInotifyNotices(inotifyFd, [&](const struct inotify_event& event, std::string_view) {
        if (event.mask & IN_Q_OVERFLOW) {
            markAllChanged();
            any = true;
            return;
        }
        // Notices of watches dropped earlier may still be queued.
        const auto watch = paths.find(event.wd);
        if (watch == paths.end())
            return;
        changed.insert(watch->second.begin(), watch->second.end());
        if ((event.mask & kSetWatchEnded) && event.len == 0)
            replace = true;
        any = true;
    });
    return any;
}

void CFolderSetWatcherPrivate::threadFunc()
{
    // A change of the mount table is reported as an exceptional condition: a file system
    // mounted over a watched folder (or taken away) leaves its watch on the folder below.
    struct pollfd fds[3] = {{inotifyFd, POLLIN, 0}, {stop.descriptor(), POLLIN, 0}, {mountsFd, POLLPRI, 0}};
    const nfds_t count = mountsFd >= 0 ? 3 : 2;
    for (;;) {
        const int ready = ::poll(fds, count, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            Logger() << "CFolderSetWatcher" << "poll() failed:" << CString(strerror(errno), -1)
                     << "; its folders are handed back to be looked at";
            {
                std::lock_guard<std::mutex> guard(mutex);
                broken = true;
                markAllChanged();
            }
            if (wake)
                wake();
            return;
        }
        if (fds[1].revents & POLLIN)
            return;
        bool any = (fds[0].revents & POLLIN) && drain();
        if (count == 3 && (fds[2].revents & (POLLPRI | POLLERR))) {
            std::lock_guard<std::mutex> guard(mutex);
            markAllChanged();
            any = true;
        }
        if (any && wake)
            wake();
    }
}

CFolderSetWatcher::CFolderSetWatcher(std::function<void()> wake)
    : d(std::make_unique<CFolderSetWatcherPrivate>(std::move(wake)))
{
}

CFolderSetWatcher::~CFolderSetWatcher() = default;

CFolderSetWatcher::Placed CFolderSetWatcher::setFolders(const std::vector<CString>& folders)
{
    Placed placed;
    std::map<int, std::set<std::string>> next;
    for (const CString& folder : folders) {
        const std::string path = folder.toStdString();
        int error = g_folderSetWatchFailureForTests.load();
        const char* what = "inotify_add_watch";
        int wd = -1;
        if (d->broken) {
            error = d->inotifyFd < 0 ? EMFILE : EIO;
            what = "the watching thread";
        } else if (error == 0 && filewatch::changesOnlyPartlyNoticed(path)) {
            error = EREMOTE;
            what = "a network or user-space file system";
        } else if (error == 0) {
            wd = ::inotify_add_watch(d->inotifyFd, path.c_str(), kSetFolderMask);
            error = wd < 0 ? errno : 0;
        }
        if (wd < 0) {
            placed.unwatched.push_back(folder);
            if (!d->refusalLogged) {
                d->refusalLogged = true;
                Logger() << "CFolderSetWatcher" << CString("Cannot watch ") + folder + CString(" (") +
                                                       CString(what, -1) + CString(": ") +
                                                       CString(strerror(error), -1) +
                                                       CString("); it is looked at by its owner instead");
            }
            continue;
        }
        next[wd].insert(path);
    }
    std::lock_guard<std::mutex> guard(d->mutex);
    for (const auto& [wd, names] : next) {
        const auto before = d->paths.find(wd);
        for (const std::string& name : names)
            if (before == d->paths.end() || !before->second.count(name))
                placed.added.push_back(CString(name));
    }
    for (const auto& [wd, names] : d->paths)
        if (!next.count(wd))
            ::inotify_rm_watch(d->inotifyFd, wd);
    d->paths = std::move(next);
    d->replace = false;
    return placed;
}

std::vector<CString> CFolderSetWatcher::takeChanged(bool& replace)
{
    std::lock_guard<std::mutex> guard(d->mutex);
    replace = d->replace;
    std::vector<CString> result;
    result.reserve(d->changed.size());
    for (const std::string& path : d->changed)
        result.push_back(CString(path));
    d->changed.clear();
    return result;
}
