#include "utilities/ckeptpictures.h"

#include "core/logger.h"
#include "core/logvisible.h"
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

// Copies the whole file at `from` into `fd`; the count of bytes copied, or -1.
int64_t copyFile(const std::string& from, int fd)
{
    const imagesaver::Descriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return -1;
    std::vector<char> buffer(kCopyBuffer);
    int64_t total = 0;
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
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

bool readAll(const std::string& path, std::string& bytes)
{
    const imagesaver::Descriptor in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return false;
    struct stat st {};
    if (::fstat(in.get(), &st) != 0)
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
    static thread_local std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const auto nanoseconds = static_cast<unsigned long long>(now.tv_sec) * 1000000000ull
                               + static_cast<unsigned long long>(now.tv_nsec);
        char name[48];
        std::snprintf(name, sizeof name, "kept-%016llx-%08x.", nanoseconds, static_cast<unsigned>(random()));
        const std::string candidate = folder + "/" + name + extension;
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            path = candidate;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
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

bool CKeptPictures::writeKept(Picture& picture)
{
    const std::string extension = keptstore::plainExtension(picture.extension.toStdString());
    for (const std::string& folder : foldersFor(picture.folder)) {
        if (!keptstore::makeFolder(folder))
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
        } else {
            size = keptstore::copyFile(picture.image.data.file().fileName().toStdString(), fd.get());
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
            Logger() << __func__ << "cannot keep a picture in" << logVisible(CString(folder)) << ":"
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
    if (writeKept(picture))
        Logger() << __func__ << "keeping" << logVisible(folder + "/" + name + "." + extension) << "as"
                 << logVisible(CString(picture.path)) << "until it is saved";
    else
        Logger() << __func__ << "keeping" << logVisible(folder + "/" + name + "." + extension)
                 << "in memory only: no kept-pictures folder took it";
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pictures.push_back(std::move(picture));
}

size_t CKeptPictures::load()
{
    std::vector<Picture> found;
    size_t lost = 0;
    for (const CString& folderName : m_folders) {
        const std::string folder = folderName.toStdString();
        DIR* dir = ::opendir(folder.c_str());
        if (!dir)
            continue;
        std::vector<std::string> records;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            const size_t suffix = std::strlen(kRecordSuffix);
            if (name.size() > suffix && name.compare(name.size() - suffix, suffix, kRecordSuffix) == 0)
                records.push_back(name);
        }
        ::closedir(dir);
        std::sort(records.begin(), records.end());
        for (const std::string& name : records) {
            Picture picture;
            picture.record = folder + "/" + name;
            picture.path = picture.record.substr(0, picture.record.size() - std::strlen(kRecordSuffix));
            std::string text;
            if (!keptstore::readAll(picture.record, text) || text.compare(0, std::strlen(keptstore::kRecordHeader), keptstore::kRecordHeader) != 0) {
                Logger() << __func__ << "ignoring the unreadable record" << logVisible(CString(picture.record));
                continue;
            }
            bool sized = false;
            size_t from = 0;
            while (from < text.size()) {
                const size_t end = std::min(text.find('\n', from), text.size());
                const std::string line = text.substr(from, end - from);
                from = end + 1;
                const size_t equals = line.find('=');
                if (equals == std::string::npos)
                    continue;
                const std::string key = line.substr(0, equals);
                const std::string value = keptstore::unescaped(line.substr(equals + 1));
                if (key == "folder")
                    picture.folder = CString(value);
                else if (key == "name")
                    picture.name = CString(value);
                else if (key == "extension")
                    picture.extension = CString(value);
                else if (key == "size") {
                    char* end = nullptr;
                    picture.size = std::strtoull(value.c_str(), &end, 10);
                    sized = !value.empty() && end && *end == '\0';
                }
            }
            struct stat st {};
            if (!sized || ::stat(picture.path.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) != picture.size) {
                Logger() << __func__ << "the kept picture" << logVisible(CString(picture.path))
                         << "is gone or cut short; it is lost";
                forget(picture);
                ++lost;
                continue;
            }
            found.push_back(std::move(picture));
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lost += lost;
    // Anything already kept in this run stays; a record read twice is not taken twice.
    for (Picture& picture : found) {
        const bool known = std::any_of(m_pictures.begin(), m_pictures.end(),
                                       [&](const Picture& p) { return p.record == picture.record; });
        if (!known)
            m_pictures.push_back(std::move(picture));
    }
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
                Logger() << __func__ << "the kept picture" << logVisible(CString(picture.path))
                         << "is gone or cut short; it is lost";
                forget(picture);
                ++outcome.lost;
                if (progress)
                    progress(++done, pictures.size());
                continue;
            }
            image.data = CDownloadedData(CString(), true);
            CByteArray held;
            held.append(bytes.data(), bytes.size());
            image.data.appendData(held);
        }
        const CImageSaver::SaveResult result = CImageSaver::saveImageInFolder(image, target, name, picture.extension);
        if (result.code == 0 || result.code == CImageSaver::kNamedNotFlushed) {
            Logger() << __func__ << "saved the kept picture as" << logVisible(result.path);
            if (result.code != 0 && outcome.reason.isEmpty())
                outcome.reason = CImageSaver::failureText(result.cause);
            forget(picture);
            ++outcome.saved;
        } else {
            if (left.empty())
                outcome.reason = CImageSaver::failureText(result.cause);
            left.push_back(std::move(picture));
        }
        if (progress)
            progress(++done, pictures.size());
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Pictures kept while these were being saved come after them.
    left.insert(left.end(), std::make_move_iterator(m_pictures.begin()), std::make_move_iterator(m_pictures.end()));
    m_pictures.swap(left);
    outcome.left = m_pictures.size();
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
    Logger() << __func__ << "the user discarded" << pictures.size() << "kept pictures";
}
