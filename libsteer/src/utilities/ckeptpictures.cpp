#include "utilities/ckeptpictures.h"

#include "core/logger.h"
#include "core/logfunction.h"
#include "core/logvisible.h"
#include "io/exclusivefile.h"
#include "utilities/cimagesaver.h"
#include "utilities/cimagesaver_p.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <ctime>
#include <unistd.h>

const char* const CKeptPictures::kRecordSuffix = ".record";

namespace keptstore {
namespace {

const char* const kRecordHeader = "kept picture 1";
constexpr size_t kCopyBuffer = size_t(1) << 20;

bool writeAll(int fd, const char* data, size_t size)
{
    return imagesaver::writeAll(nullptr, fd, data, size);
}

// Copies all of `in`, from its start, into `fd`: read at offsets, so a descriptor that
// others share keeps its position. The count of bytes copied, or -1.
int64_t copyDescriptor(int in, int fd)
{
    std::vector<char> buffer(kCopyBuffer);
    int64_t total = 0;
    for (;;) {
        const ssize_t got = ::pread(in, buffer.data(), buffer.size(), static_cast<off_t>(total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            return total;
        if (!writeAll(fd, buffer.data(), static_cast<size_t>(got)))
            return -1;
        total += got;
    }
}

// Copies the whole file at `from` into `fd`; the count of bytes copied, or -1.
int64_t copyFile(const std::string& from, int fd)
{
    const imagesaver::Descriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    return in.get() < 0 ? -1 : copyDescriptor(in.get(), fd);
}

// Reads a regular file of ours at most `limit` bytes long; a link is never followed and a
// pipe or device put in its place is never waited on.
bool readAll(const std::string& path, std::string& bytes, uint64_t limit = UINT64_MAX)
{
    const imagesaver::Descriptor in(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0)
        return false;
    struct stat st {};
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()
        || static_cast<uint64_t>(st.st_size) > limit)
        return false;
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(in.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// Folder names may hold anything, line breaks too: the record escapes them.
std::string escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '%' || c == '\n' || c == '\r' || c == '\0') {
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", static_cast<unsigned char>(c));
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

std::string unescaped(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1]))
            && std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The extension as part of a kept file's own name: letters and digits only.
std::string plainExtension(const std::string& extension)
{
    std::string out;
    for (const char c : extension)
        if (std::isalnum(static_cast<unsigned char>(c)) && out.size() < 16)
            out += c;
    return out.empty() ? std::string("bin") : out;
}

// Makes `path` and the folders above it; the last one private to the user.
bool makeFolder(const std::string& path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0700);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The device of `path`, or of the nearest folder above it that exists.
dev_t deviceOf(std::string path)
{
    struct stat st {};
    for (;;) {
        if (::stat(path.c_str(), &st) == 0)
            return st.st_dev;
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos || path == "/")
            return 0;
        path = slash == 0 ? std::string("/") : path.substr(0, slash);
    }
}

bool syncFolder(const std::string& folder)
{
    const imagesaver::Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.get() >= 0 && ::fsync(dir.get()) == 0;
}

// Creates a fresh file in `folder`, exclusively and private to the user; the descriptor,
// or -1. `path` receives its name, which sorts by the time it was made.
int createKeptFile(const std::string& folder, const std::string& extension, std::string& path)
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto nanoseconds = static_cast<unsigned long long>(now.tv_sec) * 1000000000ull
                           + static_cast<unsigned long long>(now.tv_nsec);
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "/kept-%016llx-", nanoseconds);
    const exclusivefile::Created created =
        exclusivefile::create(AT_FDCWD, folder + stamp, "." + extension, O_WRONLY, 0600, 8);
    if (created.fd < 0)
        return -1;
    path = created.name;
    return created.fd;
}

// Writes `text` to `path` durably: a private staging file, flushed, then renamed.
bool writeRecord(const std::string& path, const std::string& text)
{
    const std::string staging = path + ".part";
    imagesaver::Descriptor fd(::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        return false;
    const bool ok = writeAll(fd.get(), text.data(), text.size()) && ::fsync(fd.get()) == 0 && fd.close()
                 && ::rename(staging.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(staging.c_str());
    return ok;
}

// The names the kept files are made with: "kept-<16 hex>-<8 hex>.<extension>", and the
// same with the record's ending. Anything else in a kept-pictures folder is not ours.
bool isKeptName(const std::string& name)
{
    const size_t fixed = std::strlen("kept-") + 16 + 1 + 8 + 1;
    if (name.size() <= fixed || name.size() > fixed + 16 || name.compare(0, 5, "kept-") != 0 || name[21] != '-'
        || name[30] != '.')
        return false;
    for (size_t i = 5; i < 30; ++i)
        if (i != 21 && !std::isxdigit(static_cast<unsigned char>(name[i])))
            return false;
    for (size_t i = fixed; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// A folder's name may hold anything but a zero byte, which would end the path early.
bool hasZero(const std::string& text)
{
    return text.find('\0') != std::string::npos;
}

// The parts of a path between its slashes; "." and ".." are kept, empty ones dropped.
std::vector<std::string> partsOf(const std::string& path)
{
    std::vector<std::string> parts;
    size_t from = 0;
    while (from <= path.size()) {
        const size_t slash = std::min(path.find('/', from), path.size());
        if (slash > from)
            parts.push_back(path.substr(from, slash - from));
        from = slash + 1;
    }
    return parts;
}

bool stepsOut(const std::vector<std::string>& parts)
{
    return std::any_of(parts.begin(), parts.end(), [](const std::string& p) { return p == "." || p == ".."; });
}

// A record's fields, as it was written by keep().
struct RecordFields
{
    std::string folder;
    std::string name;
    std::string extension;
    uint64_t size = 0;
};

// Reads a record and checks what it may say: a picture is saved only inside the folder it
// was meant for, so the folder is a plain absolute path, the name lies inside it, and the
// extension is only letters and digits. Empty when the record is good, else why not.
std::string parseRecord(const std::string& text, RecordFields& fields)
{
    const std::string header = std::string(kRecordHeader) + "\n";
    if (text.compare(0, header.size(), header) != 0)
        return "it is not a kept picture's record";
    std::vector<std::string> seen;
    bool sized = false;
    size_t from = header.size();
    while (from < text.size()) {
        const size_t end = std::min(text.find('\n', from), text.size());
        const std::string line = text.substr(from, end - from);
        from = end + 1;
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            return "it holds a line that is not a field";
        const std::string key = line.substr(0, equals);
        const std::string value = unescaped(line.substr(equals + 1));
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            return "it says " + key + " twice";
        seen.push_back(key);
        if (key == "folder") {
            fields.folder = value;
        } else if (key == "name") {
            fields.name = value;
        } else if (key == "extension") {
            fields.extension = value;
        } else if (key == "size") {
            char* stop = nullptr;
            errno = 0;
            fields.size = std::strtoull(value.c_str(), &stop, 10);
            sized = !value.empty() && value.size() <= 19 && std::isdigit(static_cast<unsigned char>(value[0]))
                 && stop && *stop == '\0' && errno == 0;
        }
    }
    if (!sized)
        return "it gives no size";
    const std::vector<std::string> folderParts = partsOf(fields.folder);
    if (fields.folder.empty() || fields.folder[0] != '/' || stepsOut(folderParts) || hasZero(fields.folder))
        return "its folder is not a plain absolute path";
    const std::vector<std::string> nameParts = partsOf(fields.name);
    if (nameParts.empty() || fields.name[0] == '/' || fields.name.back() == '/' || stepsOut(nameParts)
        || hasZero(fields.name))
        return "its name does not lie inside its folder";
    if (fields.extension.size() > 16
        || !std::all_of(fields.extension.begin(), fields.extension.end(),
                        [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
        return "its extension is not letters and digits";
    return std::string();
}

// The folder part of `path`.
std::string parentOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The names in `folder` that pass `wanted`, sorted.
template <class Wanted>
std::vector<std::string> namesIn(const std::string& folder, Wanted wanted)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (wanted(name))
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Takes the lock of an open folder; false when another copy holds it. A file system that
// has no such locks (a network one may refuse them on a folder) gives none: its folders
// are used unlocked, as they were before copies locked them, rather than left unused.
bool lockFolder(int fd)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    const int error = errno;
    if (error == EWOULDBLOCK || error == EINTR)
        return false;
    Logger() << "lockFolder" << "kept-pictures folders cannot be locked here:" << CString(std::strerror(error), -1);
    return true;
}

// Each copy's session folder is named "session-" and 16 hex digits; it is made as "new-"
// and the same digits, and gets its name once its maker holds its lock.
const char* const kSessionPrefix = "session-";
constexpr size_t kRecordLimit = 64 * 1024;

std::string envFolder(const char* variable, const char* belowHome)
{
    const char* set = std::getenv(variable);
    if (set && set[0] == '/')
        return set;
    const char* home = std::getenv("HOME");
    return std::string(home && home[0] ? home : "/tmp") + belowHome;
}

} // namespace
} // namespace keptstore

CKeptPictures::CKeptPictures(std::vector<CString> folders) : m_folders(std::move(folders)) {}

CKeptPictures::~CKeptPictures()
{
    std::lock_guard<std::mutex> lock(m_heldMutex);
    releaseEmpty();
    for (const Held& held : m_held)
        ::close(held.fd);
}

std::vector<CString> CKeptPictures::defaultFolders()
{
    const std::string below = "/Quorvan/Kept pictures";
    return {CString(keptstore::envFolder("XDG_DATA_HOME", "/.local/share") + below),
            CString(keptstore::envFolder("XDG_CACHE_HOME", "/.cache") + below)};
}

std::vector<std::string> CKeptPictures::foldersFor(const CString& target) const
{
    const dev_t targetDevice = keptstore::deviceOf(target.toStdString());
    std::vector<std::string> away;
    std::vector<std::string> same;
    for (const CString& folder : m_folders) {
        const std::string path = folder.toStdString();
        (keptstore::deviceOf(path) != targetDevice ? away : same).push_back(path);
    }
    away.insert(away.end(), same.begin(), same.end());
    return away;
}

bool CKeptPictures::hold(const std::string& folder, bool session)
{
    if (std::any_of(m_held.begin(), m_held.end(), [&](const Held& held) { return held.path == folder; }))
        return false;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (session ? O_NOFOLLOW : 0));
    if (fd < 0)
        return false;
    // The lock is the folder's own: no lock file that could be replaced or made unwritable.
    if (!keptstore::lockFolder(fd)) {
        ::close(fd);
        return false;
    }
    m_held.push_back(Held{folder, fd, session, false});
    return true;
}

std::string CKeptPictures::ownSession(const std::string& root)
{
    for (const Held& held : m_held)
        if (held.own && keptstore::parentOf(held.path) == root)
            return held.path;
    if (!keptstore::makeFolder(root))
        return std::string();
    static thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 10; ++attempt) {
        char digits[17];
        std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random()));
        // Made under another name and locked before it gets its own: no other copy ever
        // sees it unlocked and takes it for the session of a copy that ended.
        const std::string making = root + "/new-" + digits;
        const std::string session = root + "/" + keptstore::kSessionPrefix + digits;
        if (::mkdir(making.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return std::string();
        }
        const int fd = ::open(making.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 && keptstore::lockFolder(fd) && ::rename(making.c_str(), session.c_str()) == 0) {
            m_held.push_back(Held{session, fd, true, true});
            return session;
        }
        if (fd >= 0)
            ::close(fd);
        ::rmdir(making.c_str());
        return std::string();
    }
    return std::string();
}

void CKeptPictures::releaseEmpty()
{
    // A session folder goes once nothing is left in it; one that still holds files (a
    // picture or something that is not ours) stays held for this run.
    for (auto held = m_held.begin(); held != m_held.end();) {
        if (held->session && (::rmdir(held->path.c_str()) == 0 || errno == ENOENT)) {
            ::close(held->fd);
            held = m_held.erase(held);
        } else {
            ++held;
        }
    }
}

bool CKeptPictures::writeKept(Picture& picture)
{
    const std::string extension = keptstore::plainExtension(picture.extension.toStdString());
    for (const std::string& root : foldersFor(picture.folder)) {
        const std::string folder = ownSession(root);
        if (folder.empty())
            continue;
        std::string path;
        imagesaver::Descriptor fd(keptstore::createKeptFile(folder, extension, path));
        if (fd.get() < 0)
            continue;
        int64_t size = -1;
        if (picture.image.data.isInMemory()) {
            const CByteArray bytes = picture.image.data.data();
            if (keptstore::writeAll(fd.get(), static_cast<const char*>(bytes.getData()), bytes.getSize()))
                size = static_cast<int64_t>(bytes.getSize());
        } else if (picture.image.data.isStreamed()) {
            // Through the descriptor that wrote it: its name may be gone, the bytes are not.
            size = keptstore::copyDescriptor(picture.image.data.descriptor(), fd.get());
        } else {
            size = keptstore::copyFile(picture.image.data.fileName().toStdString(), fd.get());
        }
        // One descriptor writes and flushes the bytes; the record follows them to the disk.
        const std::string record = path + kRecordSuffix;
        const bool written = size >= 0 && ::fsync(fd.get()) == 0 && fd.close()
                          && keptstore::writeRecord(record, std::string(keptstore::kRecordHeader) + "\nfolder="
                                                     + keptstore::escaped(picture.folder.toStdString()) + "\nname="
                                                     + keptstore::escaped(picture.name.toStdString()) + "\nextension="
                                                     + keptstore::escaped(picture.extension.toStdString()) + "\nsize="
                                                     + std::to_string(size) + "\n")
                          && keptstore::syncFolder(folder);
        if (!written) {
            const int error = errno;
            ::unlink(path.c_str());
            ::unlink(record.c_str());
            Logger() << QR_LOG_FUNCTION << "cannot keep a picture in" << logVisible(CString(folder)) << ":"
                     << CString(std::strerror(error), -1);
            continue;
        }
        picture.path = path;
        picture.record = record;
        picture.size = static_cast<uint64_t>(size);
        // The bytes are on disk now: the download's memory or temporary file can go.
        picture.image = ImageData();
        return true;
    }
    return false;
}

void CKeptPictures::keep(const ImageData& image, const CString& folder, const CString& name, const CString& extension)
{
    Picture picture{folder, name, extension, {}, {}, 0, image};
    // The camera heard its answer already: a later save must not answer it again.
    picture.image.stored = CCallback<int>();
    std::lock_guard<std::mutex> held(m_heldMutex);
    if (writeKept(picture))
        Logger() << QR_LOG_FUNCTION << "keeping" << logVisible(folder + "/" + name + "." + extension) << "as"
                 << logVisible(CString(picture.path)) << "until it is saved";
    else
        Logger() << QR_LOG_FUNCTION << "keeping" << logVisible(folder + "/" + name + "." + extension)
                 << "in memory only: no kept-pictures folder took it";
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pictures.push_back(std::move(picture));
}

void CKeptPictures::readFolder(const std::string& folder, std::vector<Picture>& found, size_t& lost) const
{
    const size_t suffix = std::strlen(kRecordSuffix);
    const std::vector<std::string> records = keptstore::namesIn(folder, [&](const std::string& name) {
        return name.size() > suffix && name.compare(name.size() - suffix, suffix, kRecordSuffix) == 0
            && keptstore::isKeptName(name.substr(0, name.size() - suffix));
    });
    for (const std::string& name : records) {
        Picture picture;
        picture.record = folder + "/" + name;
        picture.path = picture.record.substr(0, picture.record.size() - suffix);
        std::string text;
        keptstore::RecordFields fields;
        const std::string refused = keptstore::readAll(picture.record, text, keptstore::kRecordLimit)
                                        ? keptstore::parseRecord(text, fields)
                                        : std::string("it cannot be read as a file of ours");
        if (!refused.empty()) {
            // Left as it is: what is not plainly ours is neither offered nor removed.
            Logger() << QR_LOG_FUNCTION << "refusing the record" << logVisible(CString(picture.record)) << ":"
                     << CString(refused);
            continue;
        }
        picture.folder = CString(fields.folder);
        picture.name = CString(fields.name);
        picture.extension = CString(fields.extension);
        picture.size = fields.size;
        struct stat st {};
        if (::lstat(picture.path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) {
            Logger() << QR_LOG_FUNCTION << "refusing the kept picture" << logVisible(CString(picture.path))
                     << ": it is not a file of ours";
            continue;
        }
        if (::lstat(picture.path.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) != picture.size) {
            Logger() << QR_LOG_FUNCTION << "the kept picture" << logVisible(CString(picture.path))
                     << "is gone or cut short; it is lost";
            forget(picture);
            ++lost;
            continue;
        }
        found.push_back(std::move(picture));
    }
}

size_t CKeptPictures::load()
{
    std::vector<Picture> found;
    size_t lost = 0;
    {
        std::lock_guard<std::mutex> held(m_heldMutex);
        for (const CString& root : m_folders) {
            const std::string folder = root.toStdString();
            // Loose pictures in the folder itself, then the sessions of copies that ended.
            if (hold(folder, false))
                readFolder(folder, found, lost);
            const size_t prefix = std::strlen(keptstore::kSessionPrefix);
            for (const std::string& session : keptstore::namesIn(folder, [&](const std::string& name) {
                     return name.compare(0, prefix, keptstore::kSessionPrefix) == 0;
                 })) {
                if (hold(folder + "/" + session, true))
                    readFolder(folder + "/" + session, found, lost);
            }
        }
    }
    // Oldest first, whichever folder holds them: the names begin with the time they were kept.
    std::stable_sort(found.begin(), found.end(), [](const Picture& a, const Picture& b) {
        return a.path.substr(a.path.rfind('/')) < b.path.substr(b.path.rfind('/'));
    });
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lost += lost;
    // Only folders this copy had not held yet were read: nothing is taken twice.
    m_pictures.insert(m_pictures.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    return m_pictures.size();
}

size_t CKeptPictures::count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pictures.size();
}

CString CKeptPictures::folder() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pictures.empty() ? CString() : m_pictures.front().folder;
}

size_t CKeptPictures::takeLost()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const size_t lost = m_lost;
    m_lost = 0;
    return lost;
}

void CKeptPictures::forget(const Picture& picture)
{
    if (picture.path.empty())
        return;
    ::unlink(picture.path.c_str());
    ::unlink(picture.record.c_str());
}

CKeptPictures::SaveOutcome CKeptPictures::saveAll(const CString& folder, const Progress& progress)
{
    std::vector<Picture> pictures;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pictures.swap(m_pictures);
    }
    SaveOutcome outcome;
    std::vector<Picture> left;
    size_t done = 0;
    const auto handled = [&] {
        if (progress)
            progress(++done, pictures.size());
    };
    for (Picture& picture : pictures) {
        // In another folder the picture keeps its own file name, not the stack's folders.
        CString name = picture.name;
        if (!folder.isEmpty()) {
            const std::string whole = name.toStdString();
            const size_t slash = whole.rfind('/');
            name = CString(slash == std::string::npos ? whole : whole.substr(slash + 1));
        }
        const CString target = folder.isEmpty() ? picture.folder : folder;
        ImageData image = picture.image;
        if (!picture.path.empty()) {
            std::string bytes;
            if (!keptstore::readAll(picture.path, bytes) || bytes.size() != picture.size) {
                Logger() << QR_LOG_FUNCTION << "the kept picture" << logVisible(CString(picture.path))
                         << "is gone or cut short; it is lost";
                forget(picture);
                ++outcome.lost;
                handled();
                continue;
            }
            // An earlier save that stored it but could not let the kept copy go (it ended
            // in between, or the kept folder became read-only) is not made a second time.
            const std::string there =
                target.toStdString() + "/" + name.toStdString() + "." + picture.extension.toStdString();
            std::string stored;
            if (keptstore::readAll(there, stored, bytes.size()) && stored == bytes) {
                Logger() << QR_LOG_FUNCTION << "the kept picture" << logVisible(CString(picture.path)) << "is saved as"
                         << logVisible(CString(there)) << "already";
                forget(picture);
                ++outcome.saved;
                handled();
                continue;
            }
            image.data = CDownloadedData(CString(), true);
            CByteArray held;
            held.append(bytes.data(), bytes.size());
            image.data.appendData(held);
        }
        const CImageSaver::SaveResult result = CImageSaver::saveImageInFolder(image, target, name, picture.extension);
        if (result.code == 0 || result.code == CImageSaver::kNamedNotFlushed) {
            Logger() << QR_LOG_FUNCTION << "saved the kept picture as" << logVisible(result.path);
            if (result.code != 0 && outcome.reason.isEmpty())
                outcome.reason = CImageSaver::failureText(result.cause);
            forget(picture);
            ++outcome.saved;
        } else {
            if (left.empty())
                outcome.reason = CImageSaver::failureText(result.cause);
            left.push_back(std::move(picture));
        }
        handled();
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Pictures kept while these were being saved come after them.
        left.insert(left.end(), std::make_move_iterator(m_pictures.begin()), std::make_move_iterator(m_pictures.end()));
        m_pictures.swap(left);
        outcome.left = m_pictures.size();
    }
    std::lock_guard<std::mutex> held(m_heldMutex);
    releaseEmpty();
    return outcome;
}

void CKeptPictures::discardAll()
{
    std::vector<Picture> pictures;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pictures.swap(m_pictures);
    }
    for (const Picture& picture : pictures)
        forget(picture);
    Logger() << QR_LOG_FUNCTION << "the user discarded" << pictures.size() << "kept pictures";
    std::lock_guard<std::mutex> held(m_heldMutex);
    releaseEmpty();
}
