#include "io/filesystem/cfilesystemzip.h"

#include <minizip/unzip.h>

#include <climits>
#include <string>
#include <vector>

#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"

namespace {

constexpr size_t kNameBufferSize = 1024;
// Deflate cannot expand data by more than about 1032 to 1; a larger claim is not a real entry.
constexpr uint64_t kMaxDeflateRatio = 1032;
// One entry is read into one array with int-sized device counts.
constexpr uint64_t kMaxEntrySize = INT_MAX;

// An entry name normalised for the tree: its path components, with "\" read as "/",
// empty and "." parts dropped. `escapes` is set when a ".." part would climb out of the
// archive's tree; such entries are never added.
struct EntryName
{
    std::vector<std::string> parts;
    bool isDirectory = false;
    bool escapes = false;

    std::string joined() const
    {
        std::string path;
        for (const std::string& part : parts) {
            if (!path.empty())
                path += '/';
            path += part;
        }
        return path;
    }
};

EntryName parseEntryName(const char* stored)
{
    std::string name(stored);
    for (char& c : name) {
        if (c == '\\')
            c = '/';
    }
    EntryName entry;
    entry.isDirectory = !name.empty() && name.back() == '/';
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        std::string part = name.substr(start, end - start);
        if (part == "..")
            entry.escapes = true;
        else if (!part.empty() && part != ".")
            entry.parts.push_back(std::move(part));
        start = end + 1;
    }
    return entry;
}

std::vector<std::string> splitLookupPath(const CString& path)
{
    std::vector<std::string> parts;
    std::string text = path.toStdString();
    for (char& c : text) {
        if (c == '\\')
            c = '/';
    }
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The item's path from the root, as the tree spells it.
std::string itemPath(const CFileSystemZip::ZIP_ITEM* item)
{
    std::string path = item->name.toStdString();
    for (const CFileSystemZip::ZIP_ITEM* p = item->parent; p != nullptr; p = p->parent) {
        if (!p->name.isEmpty())
            path = p->name.toStdString() + "/" + path;
    }
    return path;
}

} // namespace

// The I/O callbacks through which minizip reads the archive from the zip's device. The
// stream handle minizip carries around is the CFileSystemZip itself.
struct CFileSystemZipIo
{
    static CIODevice* device(voidpf opaque)
    {
        auto* zip = static_cast<CFileSystemZip*>(opaque);
        if (zip == nullptr || zip->m_device == nullptr || !zip->m_device->isOpen())
            return nullptr;
        return zip->m_device;
    }

    static voidpf ZCALLBACK fszOpenFileFunc(voidpf opaque, const void*, int)
    {
        return device(opaque) != nullptr ? opaque : nullptr;
    }

    static uLong ZCALLBACK fszReadFileFunc(voidpf opaque, voidpf, void* buffer, uLong size)
    {
        CIODevice* dev = device(opaque);
        if (dev == nullptr)
            return 0;
        const int count = size > static_cast<uLong>(INT_MAX) ? INT_MAX : static_cast<int>(size);
        const int read = dev->read(buffer, count);
        return read > 0 ? static_cast<uLong>(read) : 0;
    }

    static uLong ZCALLBACK fszWriteFileFunc(voidpf opaque, voidpf, const void* buffer, uLong size)
    {
        CIODevice* dev = device(opaque);
        if (dev == nullptr)
            return 0;
        const int count = size > static_cast<uLong>(INT_MAX) ? INT_MAX : static_cast<int>(size);
        const int written = dev->write(buffer, count);
        return written > 0 ? static_cast<uLong>(written) : 0;
    }

    static ZPOS64_T ZCALLBACK fszTellFileFunc(voidpf opaque, voidpf)
    {
        CIODevice* dev = device(opaque);
        if (dev == nullptr)
            return 0;
        const int64_t pos = dev->pos();
        return pos > 0 ? static_cast<ZPOS64_T>(pos) : 0;
    }

    // Offsets follow fseek: from the start, from the current position, or from the end
    // (added, so minizip's "end + 0" finds the size). A failed or impossible seek is
    // reported to minizip instead of being passed over.
    static long ZCALLBACK fszSeekFileFunc(voidpf opaque, voidpf, ZPOS64_T offset, int origin)
    {
        CIODevice* dev = device(opaque);
        if (dev == nullptr)
            return 0;
        const int64_t delta = static_cast<int64_t>(offset);
        int64_t target = 0;
        switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET:
            target = delta;
            break;
        case ZLIB_FILEFUNC_SEEK_CUR:
            target = dev->pos() + delta;
            break;
        case ZLIB_FILEFUNC_SEEK_END:
            target = static_cast<int64_t>(dev->size()) + delta;
            break;
        default:
            return -1;
        }
        if (target < 0 || static_cast<uint64_t>(target) > dev->size())
            return -1;
        return dev->seek(target) == 0 ? 0 : -1;
    }

    static int ZCALLBACK fszCloseFileFunc(voidpf, voidpf)
    {
        return 0; // the device stays open
    }

    static int ZCALLBACK fszTesterrorFileFunc(voidpf, voidpf)
    {
        return 0;
    }

    static void fill(zlib_filefunc64_def* def, CFileSystemZip* zip)
    {
        def->zopen64_file = fszOpenFileFunc;
        def->zread_file = fszReadFileFunc;
        def->zwrite_file = fszWriteFileFunc;
        def->ztell64_file = fszTellFileFunc;
        def->zseek64_file = fszSeekFileFunc;
        def->zclose_file = fszCloseFileFunc;
        def->zerror_file = fszTesterrorFileFunc;
        def->opaque = zip;
    }
};

// ---- ZIP_ITEM ----

CFileSystemZip::ZIP_ITEM::ZIP_ITEM(const ZIP_ITEM& other)
    : name(other.name), isDirectory(other.isDirectory), size(other.size), parent(other.parent),
      subItems(other.subItems)
{
    relinkChildren();
}

CFileSystemZip::ZIP_ITEM::ZIP_ITEM(ZIP_ITEM&& other) noexcept
    : name(std::move(other.name)), isDirectory(other.isDirectory), size(other.size), parent(other.parent),
      subItems(std::move(other.subItems))
{
    relinkChildren();
}

CFileSystemZip::ZIP_ITEM& CFileSystemZip::ZIP_ITEM::operator=(const ZIP_ITEM& other)
{
    if (this != &other) {
        name = other.name;
        isDirectory = other.isDirectory;
        size = other.size;
        parent = other.parent;
        subItems = other.subItems;
        relinkChildren();
    }
    return *this;
}

CFileSystemZip::ZIP_ITEM& CFileSystemZip::ZIP_ITEM::operator=(ZIP_ITEM&& other) noexcept
{
    if (this != &other) {
        name = std::move(other.name);
        isDirectory = other.isDirectory;
        size = other.size;
        parent = other.parent;
        subItems = std::move(other.subItems);
        relinkChildren();
    }
    return *this;
}

void CFileSystemZip::ZIP_ITEM::relinkChildren()
{
    for (auto& child : subItems)
        child.second.parent = this;
}

// ---- CFileSystemZip ----

CFileSystemZip::CFileSystemZip()
{
    m_root.isDirectory = true;
}

CFileSystemZip::~CFileSystemZip()
{
    close();
}

bool CFileSystemZip::setPath(const CString& path)
{
    m_path = path;
    return true;
}

bool CFileSystemZip::isOpen() const
{
    return m_device != nullptr && m_device->isOpen();
}

bool CFileSystemZip::openArchive()
{
    zlib_filefunc64_def functions;
    CFileSystemZipIo::fill(&functions, this);
    m_archive = unzOpen2_64(nullptr, &functions);
    return m_archive != nullptr;
}

bool CFileSystemZip::open(unsigned int mode)
{
    if (isOpen())
        return false;
    close(); // a handle left over from a device that was closed behind our back
    m_ownFile.setFileName(m_path);
    if (mode != CIODevice::ReadOnly)
        return false;
    if (!m_ownFile.open(CIODevice::ReadOnly))
        return false;
    m_device = &m_ownFile;
    if (!openArchive()) {
        m_device = nullptr;
        m_ownFile.close();
        return false;
    }
    enumItems();
    return true;
}

bool CFileSystemZip::open(CIODevice* device, bool skipEnum)
{
    if (device == nullptr || !device->isOpen() || isOpen())
        return false;
    close();
    m_device = device;
    if (!openArchive()) {
        m_device = nullptr;
        return false;
    }
    if (!skipEnum)
        enumItems();
    return true;
}

void CFileSystemZip::close()
{
    if (m_archive != nullptr) {
        unzClose(static_cast<unzFile>(m_archive));
        m_archive = nullptr;
    }
    if (m_device == &m_ownFile)
        m_ownFile.close();
    m_device = nullptr;
}

bool CFileSystemZip::isZip(CIODevice* device)
{
    if (device == nullptr || !device->isOpen())
        return false;
    CFileSystemZip probe;
    return probe.open(device, true);
}

bool CFileSystemZip::isZip(const CString& path)
{
    CFile file(path);
    if (!file.open(CIODevice::ReadOnly))
        return false;
    const bool result = isZip(&file);
    file.close();
    return result;
}

void CFileSystemZip::enumItems()
{
    if (!isOpen() || m_archive == nullptr)
        return;
    unzFile archive = static_cast<unzFile>(m_archive);
    // Each opening shows that archive's entries only.
    m_root = ZIP_ITEM();
    m_root.isDirectory = true;

    char nameBuffer[kNameBufferSize + 1];
    char extraBuffer[kNameBufferSize];
    char commentBuffer[kNameBufferSize];
    for (int status = unzGoToFirstFile(archive); status == UNZ_OK; status = unzGoToNextFile(archive)) {
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(archive, &info, nameBuffer, kNameBufferSize, extraBuffer, sizeof(extraBuffer),
                                    commentBuffer, sizeof(commentBuffer))
            != UNZ_OK)
            continue;
        nameBuffer[kNameBufferSize] = '\0';
        nameBuffer[info.size_filename < kNameBufferSize ? info.size_filename : kNameBufferSize] = '\0';
        const EntryName entry = parseEntryName(nameBuffer);
        if (entry.escapes) {
            Logger() << QR_LOG_FUNCTION << ": entry skipped, its name leaves the archive:"
                     << CString(std::string(nameBuffer));
            continue;
        }
        if (entry.parts.empty())
            continue;

        ZIP_ITEM* item = &m_root;
        for (size_t i = 0; i + 1 < entry.parts.size(); ++i) {
            const CString part(entry.parts[i]);
            auto found = item->subItems.find(part);
            if (found == item->subItems.end()) {
                ZIP_ITEM folder;
                folder.name = part;
                folder.isDirectory = true;
                folder.size = 0;
                folder.parent = item;
                found = item->subItems.emplace(part, std::move(folder)).first;
                found->second.parent = item;
            }
            item = &found->second;
        }
        const CString last(entry.parts.back());
        if (item->subItems.count(last) != 0) {
            triggerAssertion_x("item->subItems.count(parts[0]) == 0", "file name is duplicated",
                               QR_ASSERT_FUNCTION, "src/io/filesystem/cfilesystemzip", __LINE__);
            continue;
        }
        ZIP_ITEM child;
        child.name = last;
        child.isDirectory = entry.isDirectory;
        child.size = info.uncompressed_size;
        child.parent = item;
        item->subItems.emplace(last, std::move(child)).first->second.parent = item;
    }
}

const CFileSystemZip::ZIP_ITEM* CFileSystemZip::itemByPath(const CString& path) const
{
    const ZIP_ITEM* item = &m_root;
    for (const std::string& part : splitLookupPath(path)) {
        const auto found = item->subItems.find(CString(part));
        if (found == item->subItems.end())
            return nullptr;
        item = &found->second;
    }
    return item;
}

CByteArray CFileSystemZip::readItem(const ZIP_ITEM* item) const
{
    CByteArray bytes;
    if (!readItemInto(item, &bytes))
        return CByteArray();
    return bytes;
}

bool CFileSystemZip::readItemInto(const ZIP_ITEM* item, CByteArray* out) const
{
    if (item == nullptr || item->isDirectory || m_archive == nullptr || !isOpen())
        return false;
    unzFile archive = static_cast<unzFile>(m_archive);
    const std::string wanted = itemPath(item);

    char nameBuffer[kNameBufferSize + 1];
    unz_file_info64 info;
    int status = unzGoToFirstFile(archive);
    for (;; status = unzGoToNextFile(archive)) {
        if (status != UNZ_OK)
            return false;
        if (unzGetCurrentFileInfo64(archive, &info, nameBuffer, kNameBufferSize, nullptr, 0, nullptr, 0) != UNZ_OK)
            return false;
        nameBuffer[info.size_filename < kNameBufferSize ? info.size_filename : kNameBufferSize] = '\0';
        const EntryName entry = parseEntryName(nameBuffer);
        if (!entry.escapes && !entry.isDirectory && entry.joined() == wanted)
            break;
    }

    // Every size is checked against the archive before anything is allocated.
    const uint64_t archiveSize = m_device->size();
    const uint64_t size = info.uncompressed_size;
    const uint64_t packed = info.compressed_size;
    const char* problem = nullptr;
    if (info.flag & 1)
        problem = "encrypted entries are not supported";
    else if (info.compression_method != 0 && info.compression_method != Z_DEFLATED)
        problem = "unsupported compression method";
    else if (packed > archiveSize)
        problem = "compressed size is larger than the archive";
    else if (info.compression_method == 0 && size != packed)
        problem = "stored entry sizes disagree";
    else if (size > packed * kMaxDeflateRatio + 1024)
        problem = "uncompressed size is impossible for its compressed size";
    else if (size > kMaxEntrySize)
        problem = "entry is too large";
    if (problem != nullptr) {
        Logger() << QR_LOG_FUNCTION << ":" << CString(wanted) << ":" << problem;
        return false;
    }

    CByteArray bytes;
    if (size > 0 && (!bytes.setSize(static_cast<size_t>(size)) || bytes.getSize() != size || bytes.data() == nullptr)) {
        Logger() << QR_LOG_FUNCTION << ":" << CString(wanted) << ": cannot allocate" << size << "bytes";
        return false;
    }
    if (unzOpenCurrentFile(archive) != UNZ_OK) {
        Logger() << QR_LOG_FUNCTION << ":" << CString(wanted) << ": cannot open the entry";
        return false;
    }
    uint64_t done = 0;
    bool ok = true;
    while (done < size) {
        const uint64_t chunk = size - done > (1u << 20) ? (1u << 20) : size - done;
        const int read = unzReadCurrentFile(archive, bytes.data() + done, static_cast<unsigned>(chunk));
        if (read <= 0) {
            ok = false;
            break;
        }
        done += static_cast<uint64_t>(read);
    }
    // Closing checks the CRC once the whole entry has been read.
    const int closed = unzCloseCurrentFile(archive);
    if (!ok || closed != UNZ_OK) {
        Logger() << QR_LOG_FUNCTION << ":" << CString(wanted) << (ok ? ": checksum mismatch" : ": data is damaged or short");
        return false;
    }
    *out = bytes;
    return true;
}

std::shared_ptr<CFileInfo> CFileSystemZip::fileInfo(const CString& path)
{
    return std::make_shared<CFileInfoZip>(path, this);
}

std::shared_ptr<CDir> CFileSystemZip::dir(const CString& path)
{
    return std::make_shared<CDirZip>(this, path, CString("*"));
}

std::shared_ptr<CIODevice> CFileSystemZip::openFile(const CString& path) const
{
    const ZIP_ITEM* item = itemByPath(path);
    if (item == nullptr || item->isDirectory)
        return nullptr;
    CByteArray bytes;
    if (!readItemInto(item, &bytes))
        return nullptr;
    return std::make_shared<CFileZip>(bytes);
}

// ---- CDirZip ----

namespace {

CString archiveFolderPath(const CString& path)
{
    std::string joined = "/";
    for (const std::string& part : splitLookupPath(path)) {
        if (joined.size() > 1)
            joined += '/';
        joined += part;
    }
    return CString(joined);
}

} // namespace

CDirZip::CDirZip(CFileSystemZip* zip, const CString& path, const CString& mask) : CDir(CString(), mask), m_zip(zip)
{
    // The folder is a place inside the archive, never resolved against the disk.
    m_path = archiveFolderPath(path);
}

CDirZip::~CDirZip() = default;

bool CDirZip::exists() const
{
    if (m_zip == nullptr || m_path.isEmpty())
        return false;
    const CFileSystemZip::ZIP_ITEM* item = m_zip->itemByPath(m_path);
    return item != nullptr && item->isDirectory;
}

void CDirZip::updateFileList()
{
    if (m_zip == nullptr || m_listed)
        return;
    m_listed = true;
    m_files.clear();
    const CFileSystemZip::ZIP_ITEM* item = m_zip->itemByPath(m_path);
    if (item == nullptr || !item->isDirectory)
        return;
    for (const auto& child : item->subItems)
        m_files.push_back(child.first);
}

// ---- CFileInfoZip ----

CFileInfoZip::CFileInfoZip(const CString& path, const CFileSystemZip* zip) : CFileInfo(CString())
{
    const CFileSystemZip::ZIP_ITEM* item = zip != nullptr ? zip->itemByPath(path) : nullptr;
    if (item == nullptr)
        return;
    m_absolutePath = path;
    m_bExist = true;
    m_bDirectory = item->isDirectory;
    m_bFile = !item->isDirectory;
    m_readable = true;
    m_writable = false;
    m_size = static_cast<int64_t>(item->size);
    m_modificationTime = 0;
    makePath();
}

CFileInfoZip::~CFileInfoZip() = default;

// ---- CFileZip ----

CFileZip::CFileZip(const CByteArray& data) : CMemoryDevice(&m_data), m_data(data)
{
}

CFileZip::~CFileZip() = default;
