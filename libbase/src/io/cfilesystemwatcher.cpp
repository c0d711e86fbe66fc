#include "io/cfilesystemwatcher.h"

#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "io/cdir.h"
#include "io/cfilesystemwatcher_p.h"
#include "io/inotifynotices.h"

#include "io/cfilesystemengine.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <utility>

std::atomic<int> g_fileSystemWatcherInotifyFailureForTests{0};
std::atomic<int> g_fileSystemWatcherFolderWatchFailureForTests{0};
std::atomic<int> g_fileSystemWatcherPollFailureForTests{0};

namespace {

// Names coming and going, the folder itself going, and a file written and closed (a file
// whose name came while it was still empty has its contents then). Single writes are not
// asked for: a stack writing its pictures wakes the thread a few times per file, not per write.
constexpr uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                 IN_MOVE_SELF | IN_CLOSE_WRITE | IN_ONLYDIR;
// An ancestor moved away or removed takes the folder's path with it.
constexpr uint32_t kAncestorMask = IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;
// The nearest existing ancestor of a missing folder: its missing name may come back.
constexpr uint32_t kCreationMask = kAncestorMask | IN_CREATE | IN_MOVED_TO;
// The folder that holds a symbolic link of the path: the link replaced, removed or made.
// Added to whatever else watches that folder.
constexpr uint32_t kLinkMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_MASK_ADD;

bool isMissingPathError(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

// "/", "/a", "/a/b" for "/a/b".
std::vector<std::string> pathChain(const std::string& path)
{
    std::vector<std::string> chain{"/"};
    size_t start = 0;
    while (start < path.size()) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start)
            chain.push_back((chain.size() == 1 ? std::string() : chain.back()) + "/" + path.substr(start, end - start));
        start = end + 1;
    }
    return chain;
}

std::string lastPathComponent(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

// The symbolic links on `path` (absolute, not resolved) as the folder that holds each and
// its name there: "/a/l" and "l" for a link "/a/l" on "/a/l/w".
std::vector<std::pair<std::string, std::string>> linksOn(const std::string& path)
{
    std::vector<std::pair<std::string, std::string>> links;
    const std::vector<std::string> chain = pathChain(path);
    for (size_t i = 1; i < chain.size(); ++i) {
        struct stat st {};
        if (::lstat(chain[i].c_str(), &st) != 0)
            break;
        if (S_ISLNK(st.st_mode))
            links.emplace_back(chain[i - 1], lastPathComponent(chain[i]));
    }
    return links;
}

// The path as given, absolute, with "." and ".." taken out as text: its links unresolved.
std::string unresolvedAbsolute(const CString& path)
{
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path.toStdString(), ec);
    return ec ? path.toStdString() : absolute.lexically_normal().string();
}

void logListingInstead(const CString& path, const char* what, int error)
{
    Logger() << "CFileSystemWatcher"
             << CString("Cannot watch ") + path + CString(" through inotify (") + CString(what, -1) +
                    CString(": ") + CString(strerror(error), -1) + CString("), listing it once a second");
}

} // namespace

namespace filewatch {

// File systems whose folders change on other machines too, where the kernel only hears of
// the changes made here: those are listed instead.
bool changesOnlyPartlyNoticed(const std::string& path)
{
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0)
        return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0x6969UL:     // NFS
    case 0x517BUL:     // SMB
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case 0x65735546UL: // FUSE
    case 0x01021997UL: // 9P
    case 0x00C36400UL: // Ceph
    case 0x5346414FUL: // AFS
    case 0x73757245UL: // Coda
        return true;
    default:
        return false;
    }
}

// The mount table of this thread's mount namespace, to poll for changes; -1 without one.
int openMountTable()
{
    int fd = ::open("/proc/thread-self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    return fd;
}

} // namespace filewatch

CFileSystemWatcherImpl::CFileSystemWatcherImpl(const CString& path, const std::function<void()>& callback)
    : m_path(path)
    , m_callback(callback)
{
}

CFileSystemWatcherImpl::~CFileSystemWatcherImpl() = default;

void CFileSystemWatcherImpl::deliverPendingChange()
{
    if (m_changed.exchange(false) && m_callback)
        m_callback();
}

bool CFileSystemWatcherImpl::pauseUnlessStopped(uint32_t ms)
{
    std::unique_lock<std::mutex> lock(m_pauseMutex);
    m_pauseEnds.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
    return !m_stop;
}

void CFileSystemWatcherImpl::requestStop()
{
    {
        // Setting the flag under the mutex means the thread either sees it before it
        // pauses or is already pausing and gets the notification.
        std::lock_guard<std::mutex> guard(m_pauseMutex);
        m_stop = true;
    }
    m_pauseEnds.notify_all();
}

void CFileSystemWatcherImpl::compareListing()
{
    CStringList listing = CDir(m_path, CString("*")).fileList(false, true);
    ++m_listings;
    // The order of a listing follows the file system, not the names.
    std::sort(listing.begin(), listing.end());
    if (listing != m_lastListing) {
        m_lastListing = std::move(listing);
        m_changed = true;
    }
}

CFileSystemWatcherGeneric::CFileSystemWatcherGeneric(const CString& path, const std::function<void()>& callback)
    : CFileSystemWatcherImpl(path, callback)
{
    // Started last, once every field it reads is in place.
    m_thread = std::thread(&CFileSystemWatcherGeneric::threadFunc, this);
}

CFileSystemWatcherGeneric::~CFileSystemWatcherGeneric()
{
    requestStop();
    if (m_thread.joinable())
        m_thread.join();
}

void CFileSystemWatcherGeneric::threadFunc()
{
    do {
        compareListing();
    } while (pauseUnlessStopped(m_interval));
}

CFileSystemWatcherInotify::CFileSystemWatcherInotify(const CString& path, const std::function<void()>& callback,
                                                     int inotifyFd)
    : CFileSystemWatcherImpl(path, callback)
    , m_inotifyFd(inotifyFd)
    , m_mountsFd(filewatch::openMountTable())
{
}

std::unique_ptr<CFileSystemWatcherInotify> CFileSystemWatcherInotify::create(const CString& path,
                                                                             const std::function<void()>& callback,
                                                                             int& error, const char*& what)
{
    what = "inotify_init1";
    if ((error = g_fileSystemWatcherInotifyFailureForTests.load()) != 0)
        return nullptr;
    if (filewatch::changesOnlyPartlyNoticed(CFileSystemEngine::absolutePath(path).toStdString())) {
        what = "a network or user-space file system";
        error = EREMOTE;
        return nullptr;
    }
    const int inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd < 0) {
        error = errno;
        return nullptr;
    }
    std::unique_ptr<CFileSystemWatcherInotify> watcher(new CFileSystemWatcherInotify(path, callback, inotifyFd));
    if (watcher->m_wake.descriptor() < 0) {
        // Nothing could end the thread's wait.
        what = "the stop event";
        error = EMFILE;
        return nullptr;
    }
    if ((error = watcher->arm(what)) != 0)
        return nullptr;
    // Started last, once the watches are in place: nothing that happens after the
    // constructor returned goes unnoticed.
    watcher->m_thread = std::thread(&CFileSystemWatcherInotify::threadFunc, watcher.get());
    return watcher;
}

CFileSystemWatcherInotify::~CFileSystemWatcherInotify()
{
    if (m_thread.joinable()) {
        requestStop();
        m_wake.set();
        m_thread.join();
    }
    ::close(m_inotifyFd);
    if (m_mountsFd >= 0)
        ::close(m_mountsFd);
}

int CFileSystemWatcherInotify::arm(const char*& what)
{
    what = "inotify_add_watch";
    // A missing name that keeps coming and going while the watches are placed is given up
    // on after a while: the thread then lists the folder once per interval.
    for (int attempt = 0; attempt < 64; ++attempt) {
        // The folder the path names now: a link on it may point elsewhere, a file system
        // may have been mounted over it.
        m_chain = pathChain(CFileSystemEngine::absolutePath(m_path).toStdString());
        std::vector<int> ancestors;
        int folder = -1;
        int creation = -1;
        std::string missing;
        int failure = 0;
        bool cameBack = false;
        for (size_t i = 0; i < m_chain.size(); ++i) {
            const bool last = i + 1 == m_chain.size();
            const int refused = last ? g_fileSystemWatcherFolderWatchFailureForTests.load() : 0;
            if (refused != 0)
                errno = refused;
            const int wd = refused != 0 ? -1
                                        : ::inotify_add_watch(m_inotifyFd, m_chain[i].c_str(),
                                                              last ? kFolderMask : kAncestorMask);
            if (wd >= 0) {
                if (last)
                    folder = wd;
                else
                    ancestors.push_back(wd);
                continue;
            }
            const int error = errno;
            if (isMissingPathError(error) && i > 0) {
                // Placed on the parent after the name was found missing, so a name that
                // came back meanwhile is seen by looking again.
                creation = ::inotify_add_watch(m_inotifyFd, m_chain[i - 1].c_str(), kCreationMask);
                if (creation < 0) {
                    failure = errno;
                } else {
                    missing = lastPathComponent(m_chain[i]);
                    struct stat st {};
                    cameBack = ::stat(m_chain[i].c_str(), &st) == 0 && S_ISDIR(st.st_mode);
                }
                break;
            }
            // An ancestor that may not be read cannot be watched; only its moves go unseen.
            if (!last && error == EACCES)
                continue;
            failure = error;
            break;
        }

        // Placed last, added to what else watches the link's folder.
        std::vector<LinkWatch> links;
        for (const auto& [folderOfLink, name] : linksOn(unresolvedAbsolute(m_path))) {
            const int wd = ::inotify_add_watch(m_inotifyFd, folderOfLink.c_str(), kLinkMask);
            if (wd >= 0)
                links.push_back({wd, name});
            else if (failure == 0 && errno != EACCES && !isMissingPathError(errno))
                failure = errno;
        }

        // Watches of the previous state that are not part of this one are dropped.
        std::vector<int> kept = ancestors;
        kept.push_back(folder);
        kept.push_back(creation);
        for (const LinkWatch& link : links)
            kept.push_back(link.wd);
        std::vector<int> previous = m_ancestorWatches;
        previous.push_back(m_folderWatch);
        previous.push_back(m_creationWatch);
        for (const LinkWatch& link : m_linkWatches)
            previous.push_back(link.wd);
        for (const int wd : previous) {
            if (wd >= 0 && std::find(kept.begin(), kept.end(), wd) == kept.end())
                ::inotify_rm_watch(m_inotifyFd, wd);
        }
        m_ancestorWatches = std::move(ancestors);
        m_folderWatch = folder;
        m_creationWatch = creation;
        m_missingName = std::move(missing);
        m_linkWatches = std::move(links);
        if (!cameBack)
            return failure;
    }
    return EAGAIN;
}

bool CFileSystemWatcherInotify::isCurrentWatch(int wd) const
{
    return wd == m_folderWatch || wd == m_creationWatch ||
           std::find(m_ancestorWatches.begin(), m_ancestorWatches.end(), wd) != m_ancestorWatches.end() ||
           std::any_of(m_linkWatches.begin(), m_linkWatches.end(), [wd](const LinkWatch& l) { return l.wd == wd; });
}

bool CFileSystemWatcherInotify::drainNotices(bool& rearm, bool& written)
{
    constexpr uint32_t kWatchEnded = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;
    bool names = false;
    readInotifyNotices(m_inotifyFd, [&](const struct inotify_event& event, std::string_view name) {
        if (event.mask & IN_Q_OVERFLOW) {
            // Notices were lost: nothing about the watches can be assumed.
            rearm = true;
            return;
        }
        // Notices of watches dropped earlier may still be queued.
        if (!isCurrentWatch(event.wd))
            return;
        if (event.wd == m_folderWatch) {
            if (event.mask & IN_CLOSE_WRITE) {
                written = true;
                return;
            }
            names = true;
            if (event.mask & kWatchEnded)
                rearm = true;
            return;
        }
        const std::string named(name);
        if (event.mask & kWatchEnded)
            rearm = true;
        else if (event.wd == m_creationWatch && !named.empty() && named == m_missingName)
            rearm = true;
        else if (!named.empty() && std::any_of(m_linkWatches.begin(), m_linkWatches.end(), [wd = event.wd, &named](const LinkWatch& l) {
                     return l.wd == wd && l.name == named;
                 }))
            rearm = true; // a link of the path replaced or removed
    });
    return names || rearm;
}

void CFileSystemWatcherInotify::threadFunc()
{
    compareListing();
    // A change of the mount table is reported as an exceptional condition.
    struct pollfd fds[3] = {{m_inotifyFd, POLLIN, 0}, {m_wake.descriptor(), POLLIN, 0}, {m_mountsFd, POLLPRI, 0}};
    const nfds_t count = m_mountsFd >= 0 ? 3 : 2;
    while (!m_stop) {
        // No time-out while the watches are in place: only a notice or the stop wakes us.
        const int failure = g_fileSystemWatcherPollFailureForTests.load();
        const int ready = failure != 0 ? (errno = failure, -1) : ::poll(fds, count, m_degraded ? int(m_interval) : -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            // Nothing can be waited for: the folder is listed once per interval, and poll()
            // tried again after each, until it works.
            const int error = errno;
            if (!m_pollFailed)
                Logger() << QR_LOG_FUNCTION << "poll() failed while watching" << m_path
                         << ":" << CString(strerror(error), -1) << "; listing the folder once a second";
            m_pollFailed = true;
            m_hearing = false;
            compareListing();
            if (!pauseUnlessStopped(m_interval))
                return;
            continue;
        }
        if (m_stop || (fds[1].revents & POLLIN))
            return;
        ++m_wakes;
        // Notices may have been missed while poll() failed, and the watches may be stale
        // after a mount came or went.
        bool rearm = m_degraded || m_pollFailed || (count == 3 && (fds[2].revents & (POLLPRI | POLLERR)));
        m_pollFailed = false;
        bool written = false;
        bool names = (fds[0].revents & POLLIN) ? drainNotices(rearm, written) : false;
        if (rearm) {
            const char* what = nullptr;
            const int error = arm(what);
            if (error != 0 && !m_degraded)
                logListingInstead(m_path, what, error);
            m_degraded = error != 0;
            names = true;
        }
        m_hearing = !m_degraded;
        if (names)
            compareListing();
        // The names may be the same: the owner looks at what was written.
        if (written)
            m_changed = true;
    }
}

std::unique_ptr<CFileSystemWatcherImpl> createFileSystemWatcherImpl(const CString& path,
                                                                    const std::function<void()>& callback)
{
    int error = 0;
    const char* what = "";
    if (auto watcher = CFileSystemWatcherInotify::create(path, callback, error, what))
        return watcher;
    logListingInstead(path, what, error);
    return std::make_unique<CFileSystemWatcherGeneric>(path, callback);
}

CFileSystemWatcher::CFileSystemWatcher(const CString& path)
{
    setPathToWatch(path);
}

CFileSystemWatcher::CFileSystemWatcher(const CFileSystemWatcher& other)
{
    setPathToWatch(other.watchingPath());
}

CFileSystemWatcher& CFileSystemWatcher::operator=(const CFileSystemWatcher& other)
{
    if (this != &other)
        setPathToWatch(other.watchingPath());
    return *this;
}

CFileSystemWatcher::~CFileSystemWatcher()
{
    m_impl.reset();
}

void CFileSystemWatcher::setPathToWatch(const CString& path)
{
    m_impl.reset();
    if (path.isEmpty())
        return;
    if (!CDir(path, CString("*")).exists()) {
        triggerAssertion_x("CDir(pathToWatch).exists()", CString("Path does not exist: ") + path,
                           QR_ASSERT_FUNCTION, "src/io/cfilesystemwatcher", 33);
        return;
    }
    m_impl = createFileSystemWatcherImpl(path, [this] { m_signalChangeDetected.invoke(); });
}

bool CFileSystemWatcher::watching() const
{
    return m_impl != nullptr;
}

bool CFileSystemWatcher::hearsKernelNotices() const
{
    return m_impl && m_impl->hearsKernelNotices();
}

CString CFileSystemWatcher::watchingPath() const
{
    return m_impl ? m_impl->path() : CString();
}

void CFileSystemWatcher::onUpdate()
{
    if (m_impl)
        m_impl->deliverPendingChange();
}

CSignal<>& CFileSystemWatcher::signalChangeDetected()
{
    return m_signalChangeDetected;
}
