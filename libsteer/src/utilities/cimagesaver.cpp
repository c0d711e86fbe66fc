#include "utilities/cimagesaver.h"

#include "core/capplication.h"
#include "core/cmessageshower.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "core/logvisible.h"
#include "io/cdir.h"
#include "io/cfilesystemengine.h"
#include "io/exclusivefile.h"
#include "utilities/ccorefiles.h"
#include "utilities/ckeptpictures.h"
#include "utilities/cimagesaver_p.h"
#include "utilities/cimagesaverhost.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace imagesaver {
const char* const kSaverSource = "src/utilities/cimagesaver";

bool writeAll(CImageSaver::WriteFunction writer, int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = writer ? writer(fd, data, size) : ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}
} // namespace imagesaver

using imagesaver::kSaveFunction;
using imagesaver::kSaverSource;

CSignal<CString> CImageSaver::m_signalImageSaved;
bool CImageSaver::m_bPreviousAccuracyWasHigh = true;

namespace {

// A name that keeps colliding after this many "(n)" variants is given up.
constexpr int kMostVariants = 10000;

// Writes the files' bytes; ::write unless a test put another writer in.
std::atomic<CImageSaver::WriteFunction> g_write{nullptr};
// Flushes a file or a folder to the disk; ::fsync unless a test put another call in.
std::atomic<CImageSaver::SyncFunction> g_sync{nullptr};
using SaveResult = CImageSaver::SaveResult;

// A failed step: the code the save returns, and the system's reason when it has one.
SaveResult failed(int code, int cause)
{
    SaveResult result;
    result.code = code;
    result.cause = cause;
    return result;
}

int syncDescriptor(int fd)
{
    const CImageSaver::SyncFunction sync = g_sync.load();
    return sync ? sync(fd) : ::fsync(fd);
}

// Flushes the named file's bytes to the disk; false (errno set) when that failed.
bool syncFile(int dir, const std::string& name)
{
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const int synced = syncDescriptor(fd);
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced == 0;
}

CString loggable(const std::string& text)
{
    return logVisible(CString(text));
}

CString loggable(const CString& text)
{
    return logVisible(text);
}

CString systemError(int code)
{
    return CString(std::strerror(code), -1);
}

std::vector<std::string> components(const std::string& path)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t slash = path.find('/', from);
        parts.push_back(path.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
        if (slash == std::string::npos)
            return parts;
        from = slash + 1;
    }
}

bool isRealName(const std::string& part)
{
    return !part.empty() && part != "." && part != ".." && part.find('\0') == std::string::npos;
}

// Creates a fresh hidden file in `dir`, exclusively and without following links.
int createStagingFile(int dir, std::string& name)
{
    const exclusivefile::Created created = exclusivefile::create(dir, ".qrsave-", std::string(), O_WRONLY, 0666);
    if (created.fd < 0) {
        errno = created.error;
        return -1;
    }
    name = created.name;
    return created.fd;
}

enum class Placed { Yes, CrossDevice, Failed };

// Moves the staged file to `stem` + `dotExtension` in `dir`, or to the first free
// "stem(n)" variant: an existing file, or a link planted under the name, is never replaced.
// A name longer than the file system takes (`limit` bytes) is shortened before the suffix
// and the extension, so each variant keeps both.
Placed placeFile(int fromDir, const std::string& fromName, int dir, const std::string& stem,
                 const std::string& dotExtension, size_t limit, std::string& placedName)
{
    for (int n = 0; n < kMostVariants; ++n) {
        const std::string suffix = n == 0 ? std::string() : "(" + std::to_string(n) + ")";
        if (limit < suffix.size() + dotExtension.size() + 1) {
            errno = ENAMETOOLONG;
            return Placed::Failed;
        }
        const std::string target = CFileSystemEngine::fittedName(stem, suffix + dotExtension, limit);
        if (::renameat2(fromDir, fromName.c_str(), dir, target.c_str(), RENAME_NOREPLACE) == 0) {
            placedName = target;
            return Placed::Yes;
        }
        int error = errno;
        if (error == EEXIST)
            continue;
        if (error == EXDEV)
            return Placed::CrossDevice;
        if (error != EINVAL && error != ENOSYS && error != ENOTSUP)
            return Placed::Failed;
        // A file system without no-replace renames: a hard link never replaces either.
        if (::linkat(fromDir, fromName.c_str(), dir, target.c_str(), 0) == 0) {
            ::unlinkat(fromDir, fromName.c_str(), 0);
            placedName = target;
            return Placed::Yes;
        }
        error = errno;
        if (error == EEXIST)
            continue;
        if (error == EXDEV)
            return Placed::CrossDevice;
        // Nor links: reserve the name exclusively, then rename over the reservation.
        const int reserved = ::openat(dir, target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (reserved < 0) {
            if (errno == EEXIST)
                continue;
            return Placed::Failed;
        }
        ::close(reserved);
        if (::renameat(fromDir, fromName.c_str(), dir, target.c_str()) == 0) {
            placedName = target;
            return Placed::Yes;
        }
        error = errno;
        ::unlinkat(dir, target.c_str(), 0);
        return error == EXDEV ? Placed::CrossDevice : Placed::Failed;
    }
    return Placed::Failed;
}

// A download that can be stored: it arrived and holds bytes.
bool downloadUsable(const ImageData& image, const CString& intended)
{
    if (!image.data.isValid()) {
        // Nothing ever arrived: that is a failed download, not a stored one.
        triggerAssertion("image.data.isValid()", QR_ASSERT_FUNCTION, kSaverSource, 201);
        return false;
    }
    if (image.data.isEmpty()) {
        Logger() << QR_LOG_FUNCTION << "The download of" << intended << "holds no bytes; nothing is stored";
        return false;
    }
    return true;
}

// Where one file is stored: the folder it goes into, open, and the parts of its name.
struct SaveTarget
{
    imagesaver::Descriptor dir;
    std::string dirPath;
    std::string stem;
    std::string dotExtension;
    // The longest name the folder's file system takes.
    size_t limit = 0;
    // The name as it is logged; the one stored may end in "(n)" when this one is taken.
    CString fullName;
};

// Makes and enters the folders of `parts` but the last, below the open `target.dir`;
// nothing is followed through a link. Fails with -9 when a folder cannot be made or entered.
SaveResult enterSubfolders(const std::vector<std::string>& parts, SaveTarget& target)
{
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        // A folder name too long for the file system is shortened like a file name.
        const std::string part = CFileSystemEngine::fittedName(parts[i], CFileSystemEngine::nameLimit(target.dir.get()));
        if (::mkdirat(target.dir.get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
            const int cause = errno;
            Logger() << QR_LOG_FUNCTION << "Cannot create the folder" << loggable(part) << "in"
                     << loggable(target.dirPath) << ":" << systemError(cause);
            return failed(-9, cause);
        }
        const int next = ::openat(target.dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            const int cause = errno;
            Logger() << QR_LOG_FUNCTION << "Cannot enter the folder" << loggable(part) << "in"
                     << loggable(target.dirPath) << ":" << systemError(cause);
            return failed(-9, cause);
        }
        target.dir.reset(next);
        target.dirPath += "/" + part;
    }
    return SaveResult();
}

// Opens the folder that `name` (relative to `folder`) is stored in, making what is missing.
// The name may not leave the folder: every part is a real name. Fails with -9 when the name
// is refused or the folder cannot be made or opened.
SaveResult openTarget(const CString& folder, const CString& name, const CString& extension, const CString& intended,
               SaveTarget& target)
{
    const std::vector<std::string> parts = components(name.toStdString());
    const std::string ext = extension.toStdString();
    bool plain = ext.find('/') == std::string::npos && ext.find('\0') == std::string::npos;
    for (const std::string& part : parts)
        plain = plain && isRealName(part);
    if (!plain) {
        Logger() << QR_LOG_FUNCTION << "Refused the file name" << intended << ": it does not lie inside" << loggable(folder);
        return failed(-9, 0);
    }

    CDir imgDir(folder, CString("*"));
    if (!imgDir.exists() && !imgDir.mkpath(CString())) {
        const int cause = errno;
        triggerAssertion_x("imgDir.mkpath()", imgDir.lastErrorString(), QR_ASSERT_FUNCTION, kSaverSource, 226);
        return failed(-9, cause);
    }
    target.dirPath = CFileSystemEngine::absolutePath(folder).toStdString();
    target.dir.reset(::open(target.dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (target.dir.get() < 0) {
        const int cause = errno;
        Logger() << QR_LOG_FUNCTION << "Cannot open the folder" << loggable(folder) << ":" << systemError(cause);
        return failed(-9, cause);
    }
    if (const SaveResult entered = enterSubfolders(parts, target); entered.code != 0)
        return entered;
    target.stem = parts.back();
    target.dotExtension = "." + ext;
    target.limit = CFileSystemEngine::nameLimit(target.dir.get());
    if (target.limit < target.dotExtension.size() + 1) {
        Logger() << QR_LOG_FUNCTION << "Refused the file name" << intended << ": its extension is too long";
        return failed(-9, 0);
    }
    target.fullName = loggable(target.dirPath + "/"
                               + CFileSystemEngine::fittedName(target.stem, target.dotExtension, target.limit));
    return SaveResult();
}

// The complete file before it gets its name: a hidden file of ours in the target folder, or
// the download's own temporary file.
struct Staging
{
    int dir = AT_FDCWD;
    std::string name;
    std::string path;
    // Ours to remove when the save fails.
    bool own = false;
    // Its bytes were flushed, by the descriptor that wrote them, and not changed since.
    bool synced = false;
    // The descriptor that wrote a streamed download, to flush it through; -1 otherwise.
    int fd = -1;

    void drop() const
    {
        if (own)
            ::unlinkat(dir, name.c_str(), 0);
    }
};

// Creates our staging file in the target folder; 0, or the system's reason why it cannot.
int createOwnStaging(const SaveTarget& target, Staging& staging, int& fd)
{
    fd = createStagingFile(target.dir.get(), staging.name);
    if (fd < 0) {
        const int cause = errno;
        Logger() << QR_LOG_FUNCTION << "Cannot create a file in" << loggable(target.dirPath) << ":" << systemError(cause);
        return cause;
    }
    staging.dir = target.dir.get();
    staging.path = target.dirPath + "/" + staging.name;
    staging.own = true;
    staging.fd = -1;
    return 0;
}

// Only bytes that are on the disk get a name: the card copy goes once the name is there.
SaveResult flushFailed(const SaveTarget& target, const Staging& staging, int cause)
{
    Logger() << QR_LOG_FUNCTION << "Cannot flush" << target.fullName << "to the disk:" << systemError(cause);
    staging.drop();
    return failed(-1, cause);
}

// Flushes a staged file: a streamed download through the descriptor that wrote it, any
// other that is not ours to hold open (the download's own temporary file) through its name.
// A streamed download was also synced while it arrived: the flush counts once that sync
// ended, and fails when it failed, since the system told its write-back error only then.
SaveResult syncStaged(const ImageData& image, const SaveTarget& target, const Staging& staging)
{
    const bool synced = staging.fd >= 0 ? syncDescriptor(staging.fd) == 0 : syncFile(staging.dir, staging.name);
    if (!synced)
        return flushFailed(target, staging, errno);
    if (const int cause = image.data.awaitDataSync(); cause != 0)
        return flushFailed(target, staging, cause);
    return SaveResult();
}

// Writes a download held in memory to a staging file in the target folder, and flushes it
// through the descriptor that wrote it; a download in a file is staged where it lies (and
// flushed when it is placed). Fails with -9 when no file can be created, -1 when writing or
// flushing failed.
SaveResult stageDownload(ImageData& image, const SaveTarget& target, Staging& staging)
{
    if (image.data.isStreamed()) {
        // Written while it arrived, into its folder: what is left is the flush.
        staging.path = image.data.fileName().toStdString();
        staging.name = staging.path;
        staging.fd = image.data.descriptor();
        return SaveResult();
    }
    if (!image.data.isInMemory()) {
        CFile& file = image.data.file();
        if (file.isOpen())
            file.close();
        staging.path = file.fileName().toStdString();
        staging.name = staging.path;
        return SaveResult();
    }
    Logger() << QR_LOG_FUNCTION << "Writing image to file" << target.fullName;
    int fd = -1;
    if (const int cause = createOwnStaging(target, staging, fd); cause != 0)
        return failed(-9, cause);
    const CByteArray bytes = image.data.data();
    const bool written = imagesaver::writeAll(g_write.load(), fd, static_cast<const char*>(bytes.getData()), bytes.getSize())
                      && bytes.getSize() == image.data.size();
    const int writeCause = written ? 0 : errno;
    const bool synced = written && syncDescriptor(fd) == 0;
    const int syncCause = written && !synced ? errno : 0;
    // Write errors of the file system may surface only when the file is closed.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        const int cause = !written ? writeCause : errno;
        Logger() << QR_LOG_FUNCTION << "Error writing" << target.fullName << ":" << systemError(cause);
        staging.drop();
        return failed(-1, cause);
    }
    if (!synced)
        return flushFailed(target, staging, syncCause);
    staging.synced = true;
    return SaveResult();
}

// The temporary download lies on another file system than the target: the sink copies it
// into the folder durably, as our own staging file. Fails with -1 when the copy failed.
SaveResult copyIntoTarget(ImageData& image, const SaveTarget& target, Staging& staging)
{
    int reserved = -1;
    if (const int cause = createOwnStaging(target, staging, reserved); cause != 0)
        return failed(-1, cause);
    ::close(reserved);
    const int r = image.data.saveToFile(CString(staging.path));
    if (r != 0) {
        // The copy does not say why it failed: a folder without room for the file is full.
        struct statvfs room {};
        const bool noRoom = ::fstatvfs(target.dir.get(), &room) == 0
                         && static_cast<uint64_t>(room.f_bavail) * room.f_frsize < image.data.size();
        Logger() << QR_LOG_FUNCTION << "Error" << r << "occurred while renaming temporary image file to"
                 << target.fullName;
        staging.drop();
        return failed(-1, noRoom ? ENOSPC : EIO);
    }
    return syncStaged(image, target, staging);
}

// Gives the staged file, flushed, its name (or the first free variant of it). Succeeds
// with `placed` set, or fails with -1.
SaveResult placeStaged(ImageData& image, const SaveTarget& target, Staging& staging, std::string& placed)
{
    if (!staging.synced) {
        if (const SaveResult synced = syncStaged(image, target, staging); synced.code != 0)
            return synced;
    }
    Placed outcome = placeFile(staging.dir, staging.name, target.dir.get(), target.stem, target.dotExtension,
                               target.limit, placed);
    if (outcome == Placed::CrossDevice && !staging.own) {
        if (const SaveResult copied = copyIntoTarget(image, target, staging); copied.code != 0)
            return copied;
        outcome = placeFile(staging.dir, staging.name, target.dir.get(), target.stem, target.dotExtension,
                            target.limit, placed);
    }
    if (outcome != Placed::Yes) {
        const int cause = errno;
        Logger() << QR_LOG_FUNCTION << "Error" << -1 << "occurred while renaming temporary image file to"
                 << target.fullName << ":" << systemError(cause);
        staging.drop();
        return failed(-1, cause);
    }
    return SaveResult();
}

// Puts the new name itself on the disk, and hands the download's temporary file, now the
// stored image, over so that it is not deleted. Fails with kNamedNotFlushed when the folder
// cannot be flushed: the file has its name all the same.
SaveResult settlePlaced(ImageData& image, const SaveTarget& target, const Staging& staging, const CString& placedPath)
{
    // The new name itself is on the disk only once its folder is.
    SaveResult result;
    if (syncDescriptor(target.dir.get()) != 0) {
        result = failed(CImageSaver::kNamedNotFlushed, errno);
        Logger() << QR_LOG_FUNCTION << "Cannot flush the folder of" << loggable(placedPath) << "to the disk:"
                 << systemError(result.cause);
    }
    if (!image.data.isInMemory()) {
        // The sink's own file is the stored image now: it must not delete it.
        if (!staging.own)
            image.data.keepFileAs(placedPath);
        Logger() << QR_LOG_FUNCTION << "Temporary image file renamed to" << loggable(placedPath) << "successfully";
    }
    if (loggable(placedPath) != target.fullName)
        Logger() << QR_LOG_FUNCTION << target.fullName << "exists already; stored as" << loggable(placedPath);
    return result;
}

void showSaveFailed(const CString& fullName)
{
    CMessageShower::showBalloon(CApplication::translate("CC_Image_Save_Failed").arg(loggable(fullName)),
                                CMessageShower::mtInfo);
}

// A full disk is not a fault of the picture: the user must free room (or choose another
// folder) before the next shot, so the message says so and names the folder.
void showDiskFull(const CString& folder)
{
    CMessageShower::showBalloon(CApplication::translate("CC_Disk_Full_Image_Not_Saved").arg(loggable(folder)),
                                CMessageShower::mtWarning);
}

} // namespace

CImageSaver::CImageSaver()
    : m_kept(std::make_shared<CKeptPictures>()), m_worker(std::make_unique<imagesaver::SaveWorker>())
{
}

CImageSaver::~CImageSaver()
{
    // Saves still under way are pictures: they finish, and a failed one is still kept.
    m_worker->finish();
    m_worker->processAnswers();
}

void CImageSaver::processAnswers()
{
    m_worker->processAnswers();
}

size_t CImageSaver::savesUnderway() const
{
    return m_worker->underway();
}

bool CImageSaver::waitForSaves(std::chrono::milliseconds bound)
{
    return m_worker->waitForSaves(bound);
}

void CImageSaver::setControllers(const std::shared_ptr<CImageSaverHost>& controllers)
{
    m_controllers = controllers;
    if (controllers)
        m_slotDeviceListChanged = controllers->signalCurrentDeviceChanged().connect(this, &CImageSaver::deviceListChanged);
}

void CImageSaver::deviceListChanged()
{
    const std::shared_ptr<CImageSaverHost> controllers = m_controllers.lock();
    if (!controllers) {
        triggerAssertion("controllers.get()", QR_ASSERT_FUNCTION, kSaverSource, 312);
        return;
    }
    const std::shared_ptr<CStoreImageSignal> signal = controllers->currentStoreSignal();
    if (!signal)
        return;
    m_slotStoreImage = signal->connect(this, &CImageSaver::storeImage);
}

void CImageSaver::storeImage(ImageData image, ImageNamingParams params)
{
    Destination to;
    if (const int refused = name(image, params, to); refused != 0) {
        // The camera lets its card copy go only on this answer.
        image.stored.invoke(refused);
        return;
    }
    if (!downloadUsable(image, loggable(to.folder + "/" + to.relative + "." + to.extension))) {
        image.stored.invoke(settle(image, to, failed(-1, 0)));
        return;
    }
    if (const int cause = image.data.streamFailure(); cause != 0) {
        // Its folder already failed to take the bytes while they arrived: the picture is
        // kept, from memory, and the sequence stops.
        Logger() << QR_LOG_FUNCTION << "The download of" << loggable(to.folder + "/" + to.relative + "." + to.extension)
                 << "could not be written while it arrived:" << systemError(cause);
        image.stored.invoke(settle(image, to, failed(-1, cause)));
        return;
    }
    const imagesaver::GeotagPlan geotag = imagesaver::planGeotag(to.extension.toLower());
    m_worker->hand([this, image, to, geotag]() mutable -> std::function<void()> {
        const SaveResult result = writeInFolder(image, to.folder, to.relative, to.extension, geotag);
        return [this, image, to, result]() mutable { image.stored.invoke(settle(image, to, result)); };
    });
}

int CImageSaver::name(ImageData& image, const ImageNamingParams& params, Destination& to)
{
    if (!m_bSavingEnabled)
        return ImageData::kStoreSkipped;
    CString name = m_baseFileName;

    const std::shared_ptr<CImageSaverHost> controllers = m_controllers.lock();
    if (!controllers) {
        triggerAssertion("ccontrollers.get()", QR_ASSERT_FUNCTION, kSaverSource, 327);
        return -1;
    }
    const std::shared_ptr<CCoreFiles> files = controllers->coreFiles();
    if (!files) {
        triggerAssertion("files.get()", QR_ASSERT_FUNCTION, kSaverSource, 330);
        return -1;
    }

    auto takeNewBase = [&] {
        m_baseFileName = files->fileNameToStore(image.ptpObjectInfo);
        m_baseFolder = CFileSystemEngine::absolutePath(files->pathToStack(false, nullptr));
        name = m_baseFileName;
    };
    // Numbers are joined, never put in through place markers: the base name may hold "%1".
    auto suffixed = [](const CString& base, int number) { return base + "_" + CString(number); };

    if (params.newShot) {
        files->makeStackFolder();
        if (params.bracketShot <= 0) {
            if (!params.continuous)
                takeNewBase();
        } else if (params.bracketShot == 1) {
            takeNewBase();
            name = suffixed(m_baseFileName, 1);
        } else {
            name = suffixed(m_baseFileName, params.bracketShot);
        }
    } else {
        if (m_baseFileName.isEmpty())
            takeNewBase();
        if (params.bracketShot > 0)
            name = suffixed(m_baseFileName, params.bracketShot);
    }

    if (!params.continuous) {
        m_jpgCounter = 1;
        m_otherCounter = 1;
    } else {
        // A series also starts a base name when none was made yet, so no file goes nameless.
        if (params.burstNumber != m_lastBurstNumber || m_baseFileName.isEmpty()) {
            takeNewBase();
            m_lastBurstNumber = params.burstNumber;
            m_jpgCounter = 1;
            m_otherCounter = 1;
        }
        int& counter = params.extension == CString("jpg") ? m_jpgCounter : m_otherCounter;
        name = suffixed(name, counter);
        ++counter;
    }

    // The stack folder part of the name is fixed; only the file's own name is edited.
    const std::string folder = m_baseFolder.toStdString();
    std::string relative = name.toStdString();
    if (m_baseFileName.isEmpty() || folder.empty() || relative.compare(0, folder.size() + 1, folder + "/") != 0) {
        Logger() << QR_LOG_FUNCTION << "No file name inside the stack folder for a file of type" << loggable(params.extension);
        showSaveFailed(name + "." + params.extension);
        return -9;
    }
    relative = relative.substr(folder.size() + 1);
    if (params.extension == CString("mov")) {
        const size_t slash = relative.rfind('/');
        const size_t start = slash == std::string::npos ? 0 : slash + 1;
        relative = relative.substr(0, start) + CString(relative.substr(start)).replace(CString("img"), CString("video")).toStdString();
    }

    to.folder = m_baseFolder;
    to.relative = CString(relative);
    to.extension = params.extension;
    return 0;
}

int CImageSaver::settle(ImageData& image, const Destination& to, const SaveResult& result)
{
    if (result.code == 0 || result.code == kNamedNotFlushed)
        announceSaved(result.path, to.extension);
    const std::shared_ptr<CImageSaverHost> controllers = m_controllers.lock();
    const std::shared_ptr<CCoreFiles> files = controllers ? controllers->coreFiles() : nullptr;
    if (result.code == kNamedNotFlushed) {
        // The file has its name: keeping it too would make a second copy on the next save.
        // The camera is still told it is not safely on disk, so its copy stays and the
        // sequence stops.
        CMessageShower::showBalloon(CApplication::translate("CC_Image_Saved_Not_Flushed")
                                        .arg(loggable(result.path))
                                        .arg(failureText(result.cause)),
                                    CMessageShower::mtWarning);
        countStored(files, to.folder, result.path);
        return result.code;
    }
    if (result.code != 0) {
        // A full disk is told once for the stack: every later frame would fail the same way.
        const bool diskFull = result.cause == ENOSPC || result.cause == EDQUOT;
        const CString failed = to.folder + "/" + to.relative + "." + to.extension;
        if (diskFull && m_fullDiskFolder == to.folder)
            Logger() << QR_LOG_FUNCTION << "The disk is still full;" << loggable(failed) << "is not stored";
        else if (diskFull)
            showDiskFull(to.folder);
        else
            showSaveFailed(failed);
        m_fullDiskFolder = diskFull ? to.folder : CString();
        keepUnsaved(image, to, result.cause);
        return result.code;
    }
    m_fullDiskFolder = CString();
    countStored(files, to.folder, result.path);
    return 0;
}

void CImageSaver::countStored(const std::shared_ptr<CCoreFiles>& files, const CString& folder, const CString& saved)
{
    if (m_countedFolder != folder) {
        m_countedFolder = folder;
        m_storedInFolder = 0;
    }
    ++m_storedInFolder;
    if (files)
        files->noteStoredFile(saved);
}

void CImageSaver::keepUnsaved(const ImageData& image, const Destination& to, int cause)
{
    const bool diskFull = cause == ENOSPC || cause == EDQUOT;
    const int stored = m_countedFolder == to.folder ? m_storedInFolder : 0;
    const CString text = diskFull ? CApplication::translate("CC_Picture_Kept_Disk_Full")
                                        .arg(loggable(to.folder))
                                        .arg(CString(stored))
                                  : CApplication::translate("CC_Picture_Kept_Not_Saved")
                                        .arg(loggable(to.folder))
                                        .arg(CString(stored))
                                        .arg(failureText(cause));
    m_kept->keep(image, to.folder, to.relative, to.extension);
    m_kept->signalKept.invoke(text);
}

CString CImageSaver::failureText(int cause)
{
    switch (cause) {
    case ENOSPC:
    case EDQUOT:
        return CApplication::translate("CC_Save_Failure_Disk_Full");
    case ENOENT:
    case ENOTDIR:
        return CApplication::translate("CC_Save_Failure_Folder_Gone");
    case EACCES:
    case EPERM:
    case EROFS:
        return CApplication::translate("CC_Save_Failure_No_Permission");
    case 0:
        return CApplication::translate("CC_Save_Failure_Unknown");
    default:
        return CApplication::translate("CC_Save_Failure_System").arg(systemError(cause));
    }
}

void CImageSaver::setWriteFunctionForTesting(WriteFunction writer)
{
    g_write.store(writer);
}

void CImageSaver::setSyncFunctionForTesting(SyncFunction sync)
{
    g_sync.store(sync);
}

int CImageSaver::saveImage(ImageData& image, const CString& name, const CString& extension)
{
    const std::string path = name.toStdString();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return saveImageInFolder(image, CString("."), name, extension).code;
    return saveImageInFolder(image, CString(slash == 0 ? std::string("/") : path.substr(0, slash)),
                             CString(path.substr(slash + 1)), extension)
        .code;
}

CImageSaver::SaveResult CImageSaver::saveImageInFolder(ImageData& image, const CString& folder, const CString& name,
                                                       const CString& extension)
{
    const SaveResult result = writeInFolder(image, folder, name, extension, imagesaver::planGeotag(extension.toLower()));
    if (result.code == 0 || result.code == kNamedNotFlushed)
        announceSaved(result.path, extension);
    return result;
}

void CImageSaver::announceSaved(const CString& path, const CString& extension)
{
    if (extension.toLower() == CString("mov"))
        CMessageShower::showBalloon(CApplication::translate("CC_Video_Saved").arg(path), CMessageShower::mtInfo);
    m_signalImageSaved.invoke(path);
}

CImageSaver::SaveResult CImageSaver::writeInFolder(ImageData& image, const CString& folder, const CString& name,
                                                   const CString& extension, const imagesaver::GeotagPlan& geotag)
{
    const CString intended = loggable(folder + "/" + name + "." + extension);
    if (!downloadUsable(image, intended))
        return failed(-1, 0);
    SaveTarget target;
    if (const SaveResult opened = openTarget(folder, name, extension, intended, target); opened.code != 0)
        return opened;

    // Stage the complete file first, so that the name never shows a partial file.
    Staging staging;
    if (const SaveResult staged = stageDownload(image, target, staging); staged.code != 0)
        return staged;
    if (geotag.kind == imagesaver::GeotagPlan::Exif) {
        Logger() << QR_LOG_FUNCTION << "Embedding geotag to EXIF" << target.fullName;
        saveLocationToExif(CString(staging.path), geotag.location, geotag.direction);
        // The tags are written through the file's name, perhaps as a new file: it is flushed
        // through its name.
        staging.synced = false;
        staging.fd = -1;
    }
    std::string placed;
    if (const SaveResult result = placeStaged(image, target, staging, placed); result.code != 0)
        return result;

    const CString placedPath = CString(target.dirPath + "/" + placed);
    SaveResult settled = settlePlaced(image, target, staging, placedPath);
    settled.path = placedPath;

    if (geotag.kind == imagesaver::GeotagPlan::Sidecar) {
        const std::string placedStem = placed.substr(0, placed.size() - target.dotExtension.size());
        saveLocationToXMP(geotag.location, CString(target.dirPath + "/" + placedStem), geotag.direction);
    }
    return settled;
}
