#include "texturesystem/ctexturedb.h"

#include "common/cpixelbuffer.h"
#include "io/cdir.h"
#include "io/cfile.h"
#include "io/ctemporaryfile.h"
#include "texturesystem/ctexturedb_p.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

CTextureDb::ImageInfo infoOfBuffer(const CPixelBuffer& image)
{
    CTextureDb::ImageInfo info;
    info.width = uint32_t(image.width());
    info.height = uint32_t(image.height());
    info.bytesPerLine = uint32_t(image.bytesPerLine());
    info.bpp = uint32_t(image.bpp());
    info.numChannels = image.numChannels();
    return info;
}

} // namespace

CTextureDb::CTextureDb() : d(std::make_shared<CTextureDataBasePrivate>()) {}
CTextureDb::~CTextureDb() = default;

CTextureDb::Errors CTextureDb::init(const CString& path, OpenMode mode) { return d->initialize(path, mode); }
CTextureDb::Errors CTextureDb::initVirtual() { return d->initializeVirtual(); }
CTextureDb::Errors CTextureDb::flush() { return d->flush(); }

bool CTextureDb::isTextureDb(const CString& path)
{
    if (path.isEmpty())
        return false;
    CFile file(path);
    char magic[8];
    return file.open(CIODevice::ReadOnly) && file.read(magic, 8) == 8 && std::memcmp(magic, "TEXTURES", 8) == 0;
}

CString CTextureDb::fileName() const { return d->m_fileName; }

bool CTextureDb::canEdit() const
{
    std::lock_guard<CMutex> guard(d->m_mutex);
    return d->m_canEdit;
}

void CTextureDb::setName(const CString& name) { d->m_name = name; }
const CString& CTextureDb::name() const { return d->m_name; }

CTextureDb::Signal& CTextureDb::signal_textureAdded() { return d->m_signalTextureAdded; }
CTextureDb::Signal& CTextureDb::signal_textureRemoved() { return d->m_signalTextureRemoved; }
CTextureDb::Signal& CTextureDb::signal_textureImageChanged() { return d->m_signalTextureImageChanged; }

// Changes are announced with no lock held, so listeners may call back into the database.
void CTextureDb::announce(Signal& signal, uint32_t hash) { signal.invoke(shared_from_this_nothrow(), hash); }

CTextureDb::Errors CTextureDb::addTextureFromFile(const CString& path, const CString& name)
{
    if (!canEdit())
        return tdFailed;
    auto file = std::make_shared<CFile>(path);
    if (path.isEmpty() || !file->open(CIODevice::ReadOnly))
        return tdCannotOpen;
    uint8_t head[4];
    if (file->read(head, 4) != 4)
        return tdReadError;
    if (std::memcmp(head, "TEXT", 4) == 0) {
        uint8_t rest[4];
        if (file->read(rest, 4) != 4)
            return tdReadError;
        if (std::memcmp(rest, "URES", 4) == 0)
            return tdFailed;
    }
    if (name.isEmpty() || existTexture(name))
        return tdBadName;
    d->createEditInformation();
    if (head[0] == 'B' && head[1] == 'M')
        return tdWrongFormat;
    // Only uncompressed or run-length true-colour TGA files without a colour map.
    if (head[1] != 0 || (head[2] != 2 && head[2] != 10))
        return tdWrongFormat;
    ImageInfo info;
    if (!d->imageInfoFromTga(file, info))
        return tdWrongFormat;
    // The pixels are converted again when they are used; converting them once now turns a
    // file the converter cannot read (a pixel format it does not know, a cut stream) into
    // an error here rather than a texture without pixels later.
    CByteArray trial;
    if (!d->imageDataFromTga(file, trial))
        return tdWrongFormat;
    const uint32_t hash = name.hash();
    {
        std::lock_guard<CMutex> guard(d->m_mutex);
        CTextureDataBasePrivate::TextureData& entry = d->m_editTextures[hash];
        entry.name = name;
        entry.info = info;
        entry.storage = CTextureDataBasePrivate::stSource;
        entry.device = file;
        entry.sourceKind = CTextureDataBasePrivate::skTga;
        entry.offset = 0;
        d->m_editOrder.push_back(hash);
    }
    announce(d->m_signalTextureAdded, hash);
    return tdOk;
}

bool CTextureDb::existTexture(uint32_t hash) const
{
    std::lock_guard<CMutex> guard(d->m_mutex);
    return d->textures().count(hash) != 0;
}

bool CTextureDb::existTexture(const CString& name) const { return !name.isEmpty() && existTexture(name.hash()); }

// An image given in memory waits in a private temporary file until the database is written
// back. The file has no name: it goes when its entry goes, and a process that is killed or
// ends without releasing its databases leaves nothing behind.
std::shared_ptr<CIODevice> CTextureDb::makeImageRecord(const ImageInfo& info, const CByteArrayRef& data) const
{
    auto record = std::make_shared<CTemporaryFile>(CTemporaryFile::Unnamed{}, CString());
    if (!record->isOpen() || !d->writeImgFile(record, info, data))
        return nullptr;
    record->flush();
    return record->errorCode() == 0 ? record : nullptr;
}

CTextureDb::Errors CTextureDb::addTextureFromData(const CString& name, ImageInfo& info, const CByteArrayRef& data)
{
    if (name.isEmpty() || existTexture(name))
        return tdBadName;
    d->createEditInformation();
    std::shared_ptr<CIODevice> record = makeImageRecord(info, data);
    if (!record)
        return tdFailed;
    const uint32_t hash = name.hash();
    {
        std::lock_guard<CMutex> guard(d->m_mutex);
        d->m_editOrder.push_back(hash);
        CTextureDataBasePrivate::TextureData& entry = d->m_editTextures[hash];
        entry.name = name;
        entry.info = info;
        entry.storage = CTextureDataBasePrivate::stSource;
        entry.device = record;
        entry.sourceKind = CTextureDataBasePrivate::skImageRecord;
        entry.offset = 0;
    }
    announce(d->m_signalTextureAdded, hash);
    return tdOk;
}

CTextureDb::Errors CTextureDb::addTextureFromData(const CString& name, const CPixelBuffer& image)
{
    if (image.isEmpty())
        return tdReadError;
    ImageInfo info = infoOfBuffer(image);
    return addTextureFromData(name, info, image.data());
}

CTextureDb::Errors CTextureDb::removeTextureFromDb(const CString& name)
{
    return name.isEmpty() ? tdBadName : removeTextureFromDb(name.hash());
}

CTextureDb::Errors CTextureDb::removeTextureFromDb(uint32_t hash)
{
    if (!existTexture(hash))
        return tdBadName;
    d->createEditInformation();
    {
        std::lock_guard<CMutex> guard(d->m_mutex);
        d->m_editTextures.erase(hash);
        d->m_editOrder.erase(std::remove(d->m_editOrder.begin(), d->m_editOrder.end(), hash), d->m_editOrder.end());
    }
    announce(d->m_signalTextureRemoved, hash);
    return tdOk;
}

CTextureDb::Errors CTextureDb::setTextureImage(const CString& name, ImageInfo& info, const CByteArrayRef& data)
{
    if (name.isEmpty() || !existTexture(name))
        return tdBadName;
    if (!canEdit())
        return tdFailed;
    std::shared_ptr<CIODevice> record = makeImageRecord(info, data);
    if (!record)
        return tdFailed;
    d->createEditInformation();
    const uint32_t hash = name.hash();
    {
        std::lock_guard<CMutex> guard(d->m_mutex);
        auto found = d->m_editTextures.find(hash);
        if (found == d->m_editTextures.end())
            return tdBadName; // removed by another thread meanwhile
        found->second.info = info;
        found->second.device = record;
        found->second.storage = CTextureDataBasePrivate::stSource;
        found->second.sourceKind = CTextureDataBasePrivate::skImageRecord;
    }
    announce(d->m_signalTextureImageChanged, hash);
    return tdOk;
}

CTextureDb::Errors CTextureDb::setTextureImage(const CString& name, const CPixelBuffer& image)
{
    if (image.isEmpty())
        return tdReadError;
    ImageInfo info = infoOfBuffer(image);
    return setTextureImage(name, info, image.data());
}

size_t CTextureDb::numTextures() const
{
    std::lock_guard<CMutex> guard(d->m_mutex);
    return d->order().size();
}

uint32_t CTextureDb::textureHashByOrd(size_t index) const
{
    std::lock_guard<CMutex> guard(d->m_mutex);
    return index < d->order().size() ? d->order()[index] : 0;
}

CString CTextureDb::textureName(uint32_t hash) const
{
    std::lock_guard<CMutex> guard(d->m_mutex);
    auto found = d->textures().find(hash);
    return found == d->textures().end() ? CString() : found->second.name;
}

CSizex<int> CTextureDb::textureSize(uint32_t hash) const
{
    const ImageInfo info = textureInfo(hash);
    return CSizex<int>(int(info.width), int(info.height));
}

CTextureDb::ImageInfo CTextureDb::textureInfo(uint32_t hash) const
{
    std::lock_guard<CMutex> guard(d->m_mutex);
    auto found = d->textures().find(hash);
    return found == d->textures().end() ? ImageInfo() : found->second.info;
}

CByteArray CTextureDb::textureData(uint32_t hash) const
{
    CByteArray bytes;
    if (!d->imageData(hash, bytes))
        return CByteArray();
    return bytes;
}

CPixelBuffer CTextureDb::textureImage(uint32_t hash) const
{
    std::lock_guard<CMutex> guard(d->m_mutex);
    if (!existTexture(hash))
        return CPixelBuffer();
    const ImageInfo info = textureInfo(hash);
    return CPixelBuffer(int(info.width), int(info.height), int(info.bpp), int(info.bytesPerLine),
                        info.numChannels, textureData(hash));
}

// ---- The list of databases

std::shared_ptr<CListTextureDb> CListTextureDb::instance()
{
    static std::shared_ptr<CListTextureDb> list(new CListTextureDb);
    return list;
}

bool CListTextureDb::addDatabase(const std::shared_ptr<CTextureDb>& db)
{
    if (!db)
        return false;
    std::lock_guard<CMutex> guard(m_mutex);
    if (existDatabaseWithPath(db->fileName()))
        return false;
    m_databases.push_back(db);
    m_signalDatabaseAdded.invoke(db);
    return true;
}

bool CListTextureDb::addDatabase(const CString& path)
{
    if (path.isEmpty())
        return false;
    std::lock_guard<CMutex> guard(m_mutex);
    if (existDatabaseWithPath(path))
        return false;
    auto db = std::make_shared<CTextureDb>();
    return db->init(path) == CTextureDb::tdOk && addDatabase(db);
}

bool CListTextureDb::addDatabases(const CString& folder)
{
    if (folder.isEmpty())
        return false;
    std::lock_guard<CMutex> guard(m_mutex);
    CDir dir(folder, CString("*"));
    if (!dir.exists())
        return false;
    for (const CString& path : dir.fileList(true, true))
        addDatabase(path);
    return true;
}

bool CListTextureDb::existDatabaseWithPath(const CString& path) const
{
    if (path.isEmpty())
        return false;
    std::lock_guard<CMutex> guard(m_mutex);
    return std::any_of(m_databases.begin(), m_databases.end(),
                       [&path](const std::shared_ptr<CTextureDb>& db) { return db->fileName() == path; });
}

size_t CListTextureDb::numDatabases() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_databases.size();
}

std::shared_ptr<CTextureDb> CListTextureDb::database(size_t index) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return index < m_databases.size() ? m_databases[index] : nullptr;
}
