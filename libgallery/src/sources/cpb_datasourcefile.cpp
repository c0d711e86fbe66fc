#include "sources/cpb_datasourcefile.h"

#include "sources/cpb_datasourcefile_p.h"
#include "sources/loaders/cpb_ds_loaderfile.h"

#include "core/capplication.h"
#include "core/csettings.h"
#include "core/logger.h"
#include "core/logvisible.h"
#include "core/logfunction.h"
#include "core/tickdue.h"
#include "core/tickpace.h"
#include "io/cfilesystemengine.h"
#include "zqimagefile.h"

#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace {

const char* const kWriteFunction = "CPB_DataSourceFile write-file";
const char* const kParentFolderKey = "Preferences/General/ParentFolder";
// The scan thread's pause after each folder: background rescans read at most ten folders a
// second.
constexpr std::chrono::milliseconds kScanPause(100);
// How many numbered temporary names a write tries when fileName + ".tmp" is taken.
constexpr int kMostTemporaryNames = 100;
// A folder whose time is closer to now than this may change again within the same tick of
// its file system's clock (two seconds on FAT cards), unseen in its status: it is read again.
// A time far in the future (a tree copied with a camera's wrong clock) is settled: a change
// now gives the folder another time.
constexpr int64_t kUnsettledNs = 3'000'000'000;
// A first read of a folder shows its first files once it has found this many (more than a
// screen of tiles), without waiting for the rest of the folder or the album's interval.
constexpr int kFirstReport = 256;

int64_t nanoseconds(const struct timespec& time)
{
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

CString systemErrorText(int code)
{
    return CString(std::strerror(code), -1);
}

// The process's file-creation mask, read without changing it.
mode_t creationMask()
{
    static const mode_t mask = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Umask:", 0) == 0)
                return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
        }
        return static_cast<mode_t>(022);
    }();
    return mask;
}

// Whether this process may read the entry, by the status taken (links followed) and,
// when the owner bits do not settle it, by asking the kernel.
bool readableEntry(int folderFd, const char* name, const struct stat& status)
{
    const uid_t self = ::geteuid();
    if (self == 0)
        return true; // permission bits do not hold the superuser back
    if (status.st_uid == self)
        return (status.st_mode & S_IRUSR) != 0;
    return ::faccessat(folderFd, name, R_OK, AT_EACCESS) == 0;
}

// Whether this process may create files in the folder. A folder it may not write into is
// offered no paste and no new folder.
bool writableFolder(const CString& path)
{
    const std::string folder = path.toStdString();
    return !folder.empty() && ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// "IMG.JPG" as "IMG" and ".JPG"; a name without a dot has no extension.
void splitExtension(const std::string& name, std::string& base, std::string& extension)
{
    const size_t dot = name.rfind('.');
    base = dot == std::string::npos ? name : name.substr(0, dot);
    extension = dot == std::string::npos ? std::string() : name.substr(dot);
}

// Moves `from` to `to` in the folder without ever replacing a file: false with errno
// EEXIST when `to` is taken.
bool renameNoReplace(int folderFd, const std::string& from, const std::string& to)
{
    if (::renameat2(folderFd, from.c_str(), folderFd, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    // A file system without no-replace renames: a hard link never replaces either.
    if (::linkat(folderFd, from.c_str(), folderFd, to.c_str(), 0) != 0)
        return false;
    ::unlinkat(folderFd, from.c_str(), 0);
    return true;
}

// The folder's listing, or null (with a log line, and the album marked unreadable when the
// folder is there but cannot be read).
DIR* openListing(const CPB_DataSourceFile::PathForScan& scan)
{
    DIR* listing = ::opendir(scan.path.toStdString().c_str());
    if (listing)
        return listing;
    if (errno == ENOENT || errno == ENOTDIR) {
        Logger() << QR_LOG_FUNCTION << "directory does not exist: " << logVisible(scan.path);
    } else {
        Logger() << QR_LOG_FUNCTION << "directory cannot be read: " << logVisible(scan.path) << ":"
                 << systemErrorText(errno);
        scan.album->setUnreadable(true);
    }
    return nullptr;
}

} // namespace

CPB_DataSourceFile::CPB_DataSourceFile() : d(std::make_unique<CPB_DataSourceFilePrivate>())
{
    d->watcherSlot = d->watcher.signalChangeDetected().connect([this] { onWatchedFolderChanged(); });
    d->folderWatches = std::make_unique<CFolderSetWatcher>([this] { wakeTick(); });
}

CPB_DataSourceFile::~CPB_DataSourceFile()
{
    // Its thread wakes this source's tick.
    d->folderWatches.reset();
    d->stopScan = true;
    {
        std::lock_guard<std::recursive_mutex> guard(d->scanMutex);
        d->scanWake = true;
    }
    d->scanEvent.notify_all();
    {
        std::lock_guard<std::mutex> guard(d->pauseMutex);
    }
    d->pauseEvent.notify_all();
    if (d->scanThread.joinable())
        d->scanThread.join();
    d->watcherSlot.disconnect();
    // Writes still open are abandoned: their partial files go with them.
    std::vector<uint32_t> open;
    {
        std::lock_guard<CMutex> guard(writeMutex());
        for (const auto& [id, write] : d->writeFiles)
            open.push_back(id);
    }
    for (const uint32_t id : open)
        cancelWriteFile(id);
}

void CPB_DataSourceFile::init()
{
    CPB_DataSourceAbstract::init();
    auto loader = std::make_shared<CPB_DS_LoaderFile>();
    setLoader(loader);
    loader->init();
    if (!d->scanThread.joinable())
        d->scanThread = std::thread(&CPB_DataSourceFile::threadEnumFiles, this);
}

void CPB_DataSourceFile::setPath(const CString& path)
{
    const std::shared_ptr<CPB_DS_Album> root = rootAlbum();
    if (!root)
        return;
    std::string normal = path.toStdString();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    root->setPath(CString(normal));
    struct stat status {};
    if (!normal.empty() && ::stat(normal.c_str(), &status) == 0) {
        const size_t slash = normal.rfind('/');
        const std::string base = slash == std::string::npos || normal.size() == 1 ? normal : normal.substr(slash + 1);
        root->setName(CString(base));
    }
}

CString CPB_DataSourceFile::name() const
{
    return CString("Browse...");
}

CString CPB_DataSourceFile::icon() const
{
    return CString("folder_128");
}

CColorf CPB_DataSourceFile::iconColor() const
{
    return CColorf(0.9529412f, 0.49019608f, 0.050980393f, 1.0f);
}

bool CPB_DataSourceFile::isPlainName(const CString& name)
{
    const char* bytes = name.data();
    const size_t size = bytes ? static_cast<size_t>(name.dataSize()) : 0;
    if (size == 0)
        return false;
    const std::string text(bytes, size);
    if (text == "." || text == "..")
        return false;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '/' || byte < 0x20 || byte == 0x7F)
            return false;
    }
    return true;
}

CString CPB_DataSourceFile::joinPath(const CString& folder, const CString& name)
{
    return folder.endsWith(CString("/")) ? folder + name : folder + "/" + name;
}

CString CPB_DataSourceFile::picturesFolder()
{
    CString folder = CSettings(false).value(kParentFolderKey, ZQVariant(CString())).toString();
    if (folder.isEmpty())
        if (CApplication* app = cApp())
            folder = app->settings().value(kParentFolderKey, ZQVariant(CString())).toString();
    if (folder.isEmpty())
        folder = userPicturesFolder();
    return cleanFolderPath(folder);
}

CString CPB_DataSourceFile::cleanFolderPath(const CString& path)
{
    std::string text = path.toStdString();
    std::replace(text.begin(), text.end(), '\\', '/');
    std::string folded;
    folded.reserve(text.size());
    for (char c : text)
        if (!(c == '/' && !folded.empty() && folded.back() == '/'))
            folded += c;
    if (!folded.empty() && folded.back() == '/')
        folded.pop_back();
    return CString(folded);
}

CString CPB_DataSourceFile::userPicturesFolder()
{
    const QByteArray utf8 = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation).toUtf8();
    return CString(utf8.constData(), utf8.size());
}

void CPB_DataSourceFile::setCurrentAlbum(const std::shared_ptr<CPB_DS_Album>& album)
{
    if (!album)
        return;
    {
        std::lock_guard<std::mutex> guard(d->currentMutex);
        d->currentAlbum = album;
    }
    addPathForScan(album->path(), 1, album);
    d->watcher.setPathToWatch(album->path());
}

void CPB_DataSourceFile::updateAllItemsInAlbum(const std::shared_ptr<CPB_DS_Album>& album)
{
    if (!album)
        return;
    enumFilesForPath({album->path(), 0, album});
}

void CPB_DataSourceFile::addPathForScan(const CString& path, int depth, const std::shared_ptr<CPB_DS_Album>& album,
                                        bool onlyIfChanged)
{
    if (path.isEmpty())
        Logger() << QR_LOG_FUNCTION
                 << "path for scan is empty";
    if (depth < 0 || !album)
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(d->scanMutex);
        d->scanQueue.push_back({path, depth, album, onlyIfChanged});
        d->scanWake = true;
    }
    d->scanEvent.notify_one();
}

void CPB_DataSourceFile::threadEnumFiles()
{
    while (!d->stopScan) {
        PathForScan scan;
        {
            std::unique_lock<std::recursive_mutex> lock(d->scanMutex);
            if (d->scanQueue.empty()) {
                d->scanEvent.wait(lock, [this] { return d->scanWake; });
                d->scanWake = false;
                continue; // looks at the stop flag and the queue again
            }
            scan = d->scanQueue.front();
            d->scanQueue.erase(d->scanQueue.begin());
        }
        if (scan.path.isEmpty())
            continue;
        if (scan.onlyIfChanged) {
            ++d->folderChecks;
            if (!folderChanged(scan.path.toStdString())) {
                // Nothing read, so no pause; the folders below may still have changed.
                if (scan.depth > 0 && scan.album)
                    for (const auto& [id, sub] : scan.album->albums())
                        if (sub && !sub->unreadable())
                            addPathForScan(sub->path(), scan.depth - 1, sub, true);
                continue;
            }
        }
        enumFilesForPath(scan);
        std::unique_lock<std::mutex> pause(d->pauseMutex);
        d->pauseEvent.wait_for(pause, kScanPause, [this] { return d->stopScan.load(); });
    }
}

void CPB_DataSourceFile::checkFile(const std::shared_ptr<CPB_DS_Album>& album, const CString& path,
                                   const CString& name)
{
    if (album && ZQImageFile::fileFormat(path) != ZQImageFile::ffUnknown)
        album->addFile(path, name);
}

void CPB_DataSourceFile::enumFilesForPath(const PathForScan& scan)
{
    if (scan.path.isEmpty() || !scan.album)
        return;
    const std::string folder = scan.path.toStdString();
    DIR* listing = openListing(scan);
    if (!listing)
        return;
    scan.album->setUnreadable(false);
    ++d->folderReads;
    CPB_FolderRead read;
    read.items = scan.album->files();
    read.albums = scan.album->albums();
    read.firstRead = read.items.empty();
    read.folderFd = ::dirfd(listing);
    // The folder's status before its first entry is read: whatever changes from here on
    // changes it again.
    read.stamped = ::fstat(read.folderFd, &read.folderStatus) == 0;
    {
        std::lock_guard<std::mutex> guard(d->notPicturesMutex);
        const auto known = d->notPictures.find(folder);
        if (known != d->notPictures.end())
            read.knownNotPictures = known->second;
    }
    while (const struct dirent* entry = ::readdir(listing)) {
        if (d->stopScan)
            break;
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
            readEntry(scan, read, name);
    }
    ::closedir(listing);
    if (!d->stopScan)
        keepFolderRead(folder, read);
    d->replaceWatches = true;
    for (const auto& [id, item] : read.items)
        scan.album->removeFile(id);
    for (const auto& [id, sub] : read.albums)
        scan.album->removeAlbum(id);
    // What the read found is shown at the next tick, not after the rest of the interval.
    if (read.added > 0 || read.newAlbums > 0 || !read.items.empty() || !read.albums.empty()) {
        scan.album->reportSoon();
        wakeTick();
    }
}

void CPB_DataSourceFile::readEntry(const PathForScan& scan, CPB_FolderRead& read, const char* name)
{
    const CString entryName(name, -1);
    const CString path = joinPath(scan.path, entryName);
    struct stat status {};
    if (::fstatat(read.folderFd, name, &status, 0) != 0) {
        Logger() << QR_LOG_FUNCTION << "file does not exist: " << logVisible(path);
        return;
    }
    // An unreadable file is left out; an unreadable folder is shown (with a note) rather
    // than dropped without a word, but not scanned.
    const bool readable = readableEntry(read.folderFd, name, status);
    if (!readable && !S_ISDIR(status.st_mode))
        return;
    const uint32_t id = pathId(path);
    if (S_ISDIR(status.st_mode)) {
        readSubFolder(scan, read, id, entryName, path, readable);
        return;
    }
    if (read.items.erase(id))
        return;
    // Only regular files are opened: a pipe or a device would block the scan.
    if (!S_ISREG(status.st_mode))
        return;
    const std::string key = path.toStdString();
    {
        std::lock_guard<CMutex> guard(writeMutex());
        if (d->openTempPaths.count(key))
            return; // a write of ours still under way
    }
    const CPB_DataSourceFilePrivate::Checked checked{static_cast<int64_t>(status.st_size),
                                                     nanoseconds(status.st_mtim)};
    const auto known = read.knownNotPictures.find(name);
    if (known != read.knownNotPictures.end() && known->second.size == checked.size &&
        known->second.modified == checked.modified) {
        read.notPictures.emplace(name, checked); // no picture when last looked at, and unchanged since
        return;
    }
    if (ZQImageFile::fileFormat(path) == ZQImageFile::ffUnknown) {
        read.notPictures.emplace(name, checked);
        return;
    }
    scan.album->addFile(path, entryName);
    if (++read.added == kFirstReport && read.firstRead) {
        scan.album->reportSoon();
        wakeTick();
    }
}

void CPB_DataSourceFile::readSubFolder(const PathForScan& scan, CPB_FolderRead& read, uint32_t id,
                                       const CString& entryName, const CString& path, bool readable)
{
    std::shared_ptr<CPB_DS_Album> sub;
    const auto known = read.albums.find(id);
    if (known != read.albums.end()) {
        sub = known->second;
        read.albums.erase(known);
    } else {
        sub = std::make_shared<CPB_DS_Album>();
        sub->setDataSource(weak_from_this());
        sub->setParentAlbum(scan.album);
        sub->setAlbumId(id);
        sub->setName(entryName);
        sub->setPath(path);
        sub->setUnreadable(!readable);
        scan.album->addAlbum(sub);
        ++read.newAlbums;
    }
    sub->setUnreadable(!readable);
    if (readable)
        addPathForScan(path, scan.depth - 1, sub, scan.onlyIfChanged);
}

void CPB_DataSourceFile::keepFolderRead(const std::string& folder, CPB_FolderRead& read)
{
    {
        std::lock_guard<std::mutex> guard(d->notPicturesMutex);
        if (read.notPictures.empty())
            d->notPictures.erase(folder);
        else
            d->notPictures[folder] = std::move(read.notPictures);
    }
    std::lock_guard<std::mutex> guard(d->stampsMutex);
    if (!read.stamped) {
        d->folderStamps.erase(folder);
        return;
    }
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const int64_t modified = nanoseconds(read.folderStatus.st_mtim);
    const int64_t changed = nanoseconds(read.folderStatus.st_ctim);
    d->folderStamps[folder] = {modified, changed, static_cast<uint64_t>(read.folderStatus.st_ino),
                               static_cast<uint64_t>(read.folderStatus.st_dev),
                               std::llabs(nanoseconds(now) - modified) > kUnsettledNs};
}

bool CPB_DataSourceFile::folderChanged(const std::string& folder)
{
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0)
        return true; // gone: the read says so to the album
    {
        std::lock_guard<std::mutex> guard(d->stampsMutex);
        const auto known = d->folderStamps.find(folder);
        if (known == d->folderStamps.end())
            return true;
        const CPB_DataSourceFilePrivate::FolderStamp& stamp = known->second;
        if (!stamp.settled || stamp.modified != nanoseconds(status.st_mtim) ||
            stamp.changed != nanoseconds(status.st_ctim) || stamp.inode != static_cast<uint64_t>(status.st_ino) ||
            stamp.device != static_cast<uint64_t>(status.st_dev))
            return true;
    }
    // Writes into a file leave the folder's status alone: the files that were no pictures
    // (an empty file, one still being written) are looked at one by one.
    std::unordered_map<std::string, CPB_DataSourceFilePrivate::Checked> notPictures;
    {
        std::lock_guard<std::mutex> guard(d->notPicturesMutex);
        const auto known = d->notPictures.find(folder);
        if (known != d->notPictures.end())
            notPictures = known->second;
    }
    for (const auto& [name, checked] : notPictures) {
        struct stat file {};
        if (::stat((folder + "/" + name).c_str(), &file) != 0 || static_cast<int64_t>(file.st_size) != checked.size ||
            nanoseconds(file.st_mtim) != checked.modified)
            return true;
    }
    return false;
}

uint64_t CPB_DataSourceFile::folderChecks() const
{
    return d->folderChecks.load();
}

uint64_t CPB_DataSourceFile::folderReads() const
{
    return d->folderReads.load();
}

bool CPB_DataSourceFile::watcherHearsKernelNotices() const
{
    return d->watcher.hearsKernelNotices();
}

void CPB_DataSourceFile::onWatchedFolderChanged()
{
    std::shared_ptr<CPB_DS_Album> current;
    {
        std::lock_guard<std::mutex> guard(d->currentMutex);
        current = d->currentAlbum.lock();
    }
    if (!current)
        return;
    std::lock_guard<std::recursive_mutex> guard(d->scanMutex);
    // The look below covers the open folder and the folders in it, not the watched folders
    // further down: the looks their notices queued stay.
    std::erase_if(d->scanQueue, [this](const PathForScan& scan) {
        return !(scan.onlyIfChanged && d->watchedFolders.count(scan.path.toStdString()));
    });
    // Names came or went: the folder's status shows it. The watcher's first listing counts
    // as a change too, and a folder just read is not read again for it.
    addPathForScan(current->path(), 1, current, true);
}

void CPB_DataSourceFile::onUpdate(float elapsedMs)
{
    CPB_DataSourceAbstract::onUpdate(elapsedMs);
    d->watcher.onUpdate();
    followWatchedFolders();
    d->msSinceCheck += elapsedMs;
    if (d->msSinceCheck < kCheckIntervalMs) {
        coretickpace::noteHostDueWithin(kCheckIntervalMs - d->msSinceCheck);
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(d->scanMutex);
    if (!d->scanQueue.empty()) {
        // The look waits for the scans queued; it asks again at the slow pace of a wait.
        coretickpace::noteHostDueWithin(float(coretickpace::kIdleBeatMs));
        return;
    }
    d->msSinceCheck = 0.0f;
    coretickpace::noteHostDueWithin(kCheckIntervalMs);
    // The open folder is looked at only where its watcher lists it at intervals: the
    // kernel's notices tell of names coming and going and of files written, so a file that
    // was still empty when its name appeared is shown once it is closed.
    std::shared_ptr<CPB_DS_Album> current;
    {
        std::lock_guard<std::mutex> currentGuard(d->currentMutex);
        current = d->currentAlbum.lock();
    }
    if (current && !(d->watcher.hearsKernelNotices() && d->watcher.watchingPath() == current->path()))
        addPathForScan(current->path(), 0, current, true);
    placeFolderWatches();
    // A folder that cannot be watched is looked at with the folders below it, unless its
    // parent's look covers it already.
    for (const auto& [path, folder] : d->watchedFolders) {
        if (!folder.unwatched)
            continue;
        const auto parent = d->watchedFolders.find(folder.parent);
        if (parent != d->watchedFolders.end() && parent->second.unwatched)
            continue;
        if (const std::shared_ptr<CPB_DS_Album> album = folder.album.lock())
            addPathForScan(CString(path), folder.depth, album, true);
    }
}

void CPB_DataSourceFile::followWatchedFolders()
{
    bool replace = false;
    for (const CString& path : d->folderWatches->takeChanged(replace)) {
        const auto folder = d->watchedFolders.find(path.toStdString());
        if (folder == d->watchedFolders.end())
            continue;
        if (const std::shared_ptr<CPB_DS_Album> album = folder->second.album.lock())
            addPathForScan(path, folder->second.depth, album, true);
    }
    // A folder swapped or replaced under its path is heard of through the watch that
    // follows it: the watches are placed anew at once, so that the next notice names the
    // right path.
    if (replace) {
        d->replaceWatches = true;
        placeFolderWatches();
    }
}

void CPB_DataSourceFile::placeFolderWatches()
{
    std::map<std::string, CPB_DataSourceFilePrivate::WatchedFolder> wanted;
    if (const std::shared_ptr<CPB_DS_Album> root = rootAlbum()) {
        for (const auto& [id, sub] : root->albums()) {
            if (!sub)
                continue;
            const std::string path = sub->path().toStdString();
            wanted[path] = {sub, 1, std::string(), false};
            // A look at a sub-folder passes over those below it that cannot be read.
            for (const auto& [subId, below] : sub->albums())
                if (below && !below->unreadable())
                    wanted.emplace(below->path().toStdString(),
                                   CPB_DataSourceFilePrivate::WatchedFolder{below, 0, path, false});
        }
    }
    const bool same = std::equal(wanted.begin(), wanted.end(), d->watchedFolders.begin(), d->watchedFolders.end(),
                                 [](const auto& a, const auto& b) {
                                     return a.first == b.first && a.second.depth == b.second.depth &&
                                            !a.second.album.owner_before(b.second.album) &&
                                            !b.second.album.owner_before(a.second.album);
                                 });
    if (!d->replaceWatches.exchange(false) && same)
        return;
    std::vector<CString> paths;
    paths.reserve(wanted.size());
    for (const auto& [path, folder] : wanted)
        paths.push_back(CString(path));
    const CFolderSetWatcher::Placed placed = d->folderWatches->setFolders(paths);
    for (const CString& path : placed.unwatched)
        wanted[path.toStdString()].unwatched = true;
    d->watchedFolders = std::move(wanted);
    // What changed before a watch was placed went unheard.
    for (const CString& path : placed.added) {
        const CPB_DataSourceFilePrivate::WatchedFolder& folder = d->watchedFolders[path.toStdString()];
        if (const std::shared_ptr<CPB_DS_Album> album = folder.album.lock())
            addPathForScan(path, folder.depth, album, true);
    }
}

bool CPB_DataSourceFile::canMoveUp() const
{
    {
        std::lock_guard<std::mutex> guard(d->currentMutex);
        const std::shared_ptr<CPB_DS_Album> current = d->currentAlbum.lock();
        if (current && current->parentAlbum())
            return true;
    }
    const std::shared_ptr<CPB_DS_Album> root = rootAlbum();
    if (!root)
        return false;
    std::string path = root->path().toStdString();
    if (!path.empty() && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    return slash != std::string::npos && slash >= 1;
}

std::shared_ptr<CPB_DS_Album> CPB_DataSourceFile::moveUp()
{
    {
        std::lock_guard<std::mutex> guard(d->currentMutex);
        const std::shared_ptr<CPB_DS_Album> current = d->currentAlbum.lock();
        if (current) {
            if (std::shared_ptr<CPB_DS_Album> parent = current->parentAlbum())
                return parent;
        }
    }
    const std::shared_ptr<CPB_DS_Album> oldRoot = rootAlbum();
    if (!oldRoot)
        return nullptr;
    std::string path = oldRoot->path().toStdString();
    if (!path.empty() && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash < 1)
        return nullptr;
    const std::string parentPath = path.substr(0, slash);
    struct stat status {};
    if (::stat(parentPath.c_str(), &status) != 0)
        return nullptr;
    auto root = std::make_shared<CPB_DS_Album>();
    root->setPath(CString(parentPath));
    root->setName(CString(parentPath.substr(parentPath.rfind('/') + 1)));
    root->setDataSource(weak_from_this());
    setRootAlbum(root);
    oldRoot->setParentAlbum(root);
    oldRoot->setAlbumId(pathId(oldRoot->path()));
    root->addAlbum(oldRoot);
    return root;
}

bool CPB_DataSourceFile::canImportPhotosIntoAlbum(const std::shared_ptr<const CPB_DS_Album>& album) const
{
    return album && writableFolder(album->path());
}

bool CPB_DataSourceFile::canImportAlbumsIntoAlbum(const std::shared_ptr<const CPB_DS_Album>& album) const
{
    return album && writableFolder(album->path());
}

int CPB_DataSourceFile::lastWriteFailure() const
{
    return d->lastWriteFailure.load();
}

bool CPB_DataSourceFile::canCreateSystemAlbum(const std::shared_ptr<CPB_DS_Album>& album, const CString& name) const
{
    if (!album || !writableFolder(album->path()))
        return false;
    if (name.isEmpty())
        return true;
    if (!isPlainName(name))
        return false;
    struct stat status {};
    return ::lstat(joinPath(album->path(), name).toStdString().c_str(), &status) != 0 && errno == ENOENT;
}

std::shared_ptr<CPB_DS_Album> CPB_DataSourceFile::createSystemAlbum(const std::shared_ptr<CPB_DS_Album>& parent,
                                                                    const CString& name)
{
    if (!parent)
        return nullptr;
    if (!isPlainName(name)) {
        Logger() << QR_LOG_FUNCTION << "refused folder name:" << logVisible(name);
        d->lastWriteFailure = EINVAL;
        return nullptr;
    }
    const CString path = joinPath(parent->path(), name);
    std::lock_guard<CMutex> guard(parent->albumsMutex());
    // mkdir never replaces anything, a link planted under the name included.
    if (::mkdir(path.toStdString().c_str(), 0777) != 0) {
        d->lastWriteFailure = errno;
        Logger() << QR_LOG_FUNCTION << "cannot create folder" << logVisible(path) << ":"
                 << systemErrorText(errno);
        return nullptr;
    }
    auto album = std::make_shared<CPB_DS_Album>();
    album->setDataSource(weak_from_this());
    album->setParentAlbum(parent);
    album->setAlbumId(pathId(path));
    album->setName(name);
    album->setPath(path);
    parent->addAlbum(album);
    return album;
}

uint32_t CPB_DataSourceFile::startWriteFile(const std::shared_ptr<CPB_DS_Album>& album, const CString& fileName)
{
    if (!album)
        return kNoWrite;
    if (!isPlainName(fileName)) {
        Logger() << kWriteFunction << "refused file name:" << logVisible(fileName);
        d->lastWriteFailure = EINVAL;
        return kNoWrite;
    }
    CPB_DataSourceFileWrite write;
    write.folder = album->path().toStdString();
    write.name = fileName.toStdString();
    write.album = album;
    if (write.folder.empty())
        return kNoWrite;
    write.folderFd = ::open(write.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (write.folderFd < 0) {
        d->lastWriteFailure = errno;
        Logger() << kWriteFunction << "cannot open folder" << logVisible(album->path()) << ":" << systemErrorText(errno);
        return kNoWrite;
    }
    // The temporary name keeps its tail whole and gives up the end of the file's name when
    // both would not fit in one name of the file system.
    const size_t limit = CFileSystemEngine::nameLimit(write.folderFd);
    for (int n = 0; n < kMostTemporaryNames && write.fd < 0; ++n) {
        const std::string temp =
            CFileSystemEngine::fittedName(write.name, n == 0 ? ".tmp" : "." + std::to_string(n) + ".tmp", limit);
        write.fd = ::openat(write.folderFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (write.fd >= 0)
            write.tempName = temp;
        else if (errno != EEXIST)
            break;
    }
    if (write.fd < 0) {
        d->lastWriteFailure = errno;
        Logger() << kWriteFunction << "cannot create a temporary file for" << logVisible(fileName) << "in"
                 << logVisible(album->path()) << ":" << systemErrorText(errno);
        ::close(write.folderFd);
        return kNoWrite;
    }
    std::lock_guard<CMutex> guard(writeMutex());
    const uint32_t id = allocWriteFileId();
    d->openTempPaths.insert(joinPath(CString(write.folder), CString(write.tempName)).toStdString());
    d->writeFiles.emplace(id, std::move(write));
    return id;
}

bool CPB_DataSourceFile::writePartOfFile(unsigned int id, const CByteArrayRef& bytes)
{
    std::lock_guard<CMutex> guard(writeMutex());
    const auto it = d->writeFiles.find(id);
    if (it == d->writeFiles.end())
        return false;
    CPB_DataSourceFileWrite& write = it->second;
    const char* data = static_cast<const char*>(bytes.getData());
    size_t left = data ? bytes.getSize() : 0;
    while (left > 0) {
        const ssize_t written = ::write(write.fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            write.error = written < 0 ? errno : ENOSPC;
            d->lastWriteFailure = write.error;
            Logger() << kWriteFunction << "cannot write" << logVisible(CString(write.name)) << ":"
                     << systemErrorText(write.error);
            return false;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

bool CPB_DataSourceFile::finishWriteFile(unsigned int id)
{
    std::lock_guard<CMutex> guard(writeMutex());
    const auto it = d->writeFiles.find(id);
    if (it == d->writeFiles.end())
        return false;
    CPB_DataSourceFileWrite write = std::move(it->second);
    d->writeFiles.erase(it);
    d->openTempPaths.erase(joinPath(CString(write.folder), CString(write.tempName)).toStdString());
    freeWriteFileId(id);

    // The bytes must be on the disk before the file takes its name: a full disk or a
    // failing device shows here, and then nothing is left behind.
    int error = write.error;
    if (!error && ::fchmod(write.fd, 0666 & ~creationMask()) != 0)
        error = errno;
    if (!error && ::fsync(write.fd) != 0)
        error = errno;
    if (::close(write.fd) != 0 && !error)
        error = errno;
    std::string placed;
    if (!error) {
        std::string base;
        std::string extension;
        splitExtension(write.name, base, extension);
        // A name too long for the file system, or one that its number would make so, is
        // shortened before the number and the extension.
        const size_t limit = CFileSystemEngine::nameLimit(write.folderFd);
        for (int n = 0; n <= kMostPlacedVariants; ++n) {
            const std::string target = CFileSystemEngine::fittedName(
                base, n == 0 ? extension : "_" + std::to_string(n) + extension, limit);
            if (renameNoReplace(write.folderFd, write.tempName, target)) {
                placed = target;
                break;
            }
            if (errno != EEXIST) {
                error = errno;
                break;
            }
        }
        if (placed.empty() && !error)
            error = EEXIST;
    }
    if (error) {
        d->lastWriteFailure = error;
        Logger() << kWriteFunction << "cannot complete" << logVisible(CString(write.name)) << "in"
                 << logVisible(CString(write.folder)) << ":" << systemErrorText(error);
        ::unlinkat(write.folderFd, write.tempName.c_str(), 0);
        ::close(write.folderFd);
        return false;
    }
    ::fsync(write.folderFd); // the new name itself on the disk; the file is complete either way
    ::close(write.folderFd);
    if (const std::shared_ptr<CPB_DS_Album> album = write.album.lock())
        checkFile(album, joinPath(CString(write.folder), CString(placed)), CString(placed));
    return true;
}

void CPB_DataSourceFile::cancelWriteFile(unsigned int id)
{
    std::lock_guard<CMutex> guard(writeMutex());
    const auto it = d->writeFiles.find(id);
    if (it == d->writeFiles.end())
        return;
    CPB_DataSourceFileWrite& write = it->second;
    ::close(write.fd);
    ::unlinkat(write.folderFd, write.tempName.c_str(), 0);
    ::close(write.folderFd);
    d->openTempPaths.erase(joinPath(CString(write.folder), CString(write.tempName)).toStdString());
    d->writeFiles.erase(it);
    freeWriteFileId(id);
}
