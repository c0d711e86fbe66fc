#include "texturesystem/ctexturedb_p.h"

#include "core/logger.h"
#include "core/assertfunction.h"
#include "io/cfile.h"
#include "io/cfileinfo.h"
#include "io/cresourcereader.h"
#include "io/ctemporaryfile.h"

#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kTdbSourcePath = "src/texturesystem/ctexturedb";
constexpr const char kTdbMagic[8] = {'T', 'E', 'X', 'T', 'U', 'R', 'E', 'S'};
// Each name entry takes at least its length field and one byte.
constexpr uint64_t kTdbSmallestNameEntry = 5;

bool tdbReadExactly(CIODevice& device, void* buffer, size_t count)
{
    return count == 0 || device.read(buffer, int(count)) == int(count);
}

bool tdbReadU32(CIODevice& device, uint32_t& value)
{
    uint8_t b[4];
    if (!tdbReadExactly(device, b, 4))
        return false;
    value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

bool tdbReadU16(CIODevice& device, uint16_t& value)
{
    uint8_t b[2];
    if (!tdbReadExactly(device, b, 2))
        return false;
    value = uint16_t(b[0] | b[1] << 8);
    return true;
}

void tdbPutU32(uint8_t* target, uint32_t value)
{
    target[0] = uint8_t(value);
    target[1] = uint8_t(value >> 8);
    target[2] = uint8_t(value >> 16);
    target[3] = uint8_t(value >> 24);
}

bool tdbWriteU32(CIODevice& device, uint32_t value)
{
    uint8_t b[4];
    tdbPutU32(b, value);
    return device.write(b, 4) == 4;
}

bool tdbWriteAll(CIODevice& device, const void* data, size_t count)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (count > 0) {
        const int piece = int(std::min<size_t>(count, 1u << 30));
        if (device.write(bytes, piece) != piece)
            return false;
        bytes += piece;
        count -= size_t(piece);
    }
    return true;
}

bool tdbReadAll(CIODevice& device, uint8_t* target, size_t count)
{
    while (count > 0) {
        const int piece = int(std::min<size_t>(count, 1u << 30));
        if (device.read(target, piece) != piece)
            return false;
        target += piece;
        count -= size_t(piece);
    }
    return true;
}

bool tdbWriteInfo(CIODevice& device, const CTextureDb::ImageInfo& info)
{
    return tdbWriteU32(device, info.width) && tdbWriteU32(device, info.height) && tdbWriteU32(device, info.bytesPerLine)
        && tdbWriteU32(device, info.bpp) && tdbWriteU32(device, uint32_t(info.numChannels));
}

bool tdbReadInfo(CIODevice& device, CTextureDb::ImageInfo& info)
{
    uint32_t channels = 0;
    const bool ok = tdbReadU32(device, info.width) && tdbReadU32(device, info.height) && tdbReadU32(device, info.bytesPerLine)
        && tdbReadU32(device, info.bpp) && tdbReadU32(device, channels);
    info.numChannels = int32_t(channels);
    return ok;
}

// Flushes what was written under `path` (a file or a folder) to the disk.
bool tdbSyncPath(const CString& path, bool folder)
{
    const int fd = ::open(path.data(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

// ---- Opening

CTextureDb::Errors CTextureDataBasePrivate::initialize(const CString& path, CTextureDb::OpenMode mode)
{
    if (m_device || !m_fileName.isEmpty() || m_virtual)
        return CTextureDb::tdFailed;
    if (path.isEmpty())
        return CTextureDb::tdCannotOpen;

    const CFileInfo info(path);
    if (mode == CTextureDb::omCreate) {
        // Nothing is on disk until the first flush writes the whole database at once.
        if (path.startsWith(CString("#")) || !CFileInfo(info.absoluteDirPath()).isDirectory())
            return CTextureDb::tdCannotOpen;
        m_fileName = path;
        m_canEdit = true;
        m_editInfo = true;
        return CTextureDb::tdOk;
    }

    // The file itself is only ever read: a write-back writes a new file beside it.
    auto file = std::make_shared<CFile>(path);
    if (info.exists() && info.isFile() && file->open(CIODevice::ReadOnly)) {
        m_device = file;
        m_canEdit = mode == CTextureDb::omEdit;
    } else if (mode == CTextureDb::omEdit) {
        return CTextureDb::tdCannotOpen;
    } else {
        auto resource = std::make_shared<CResourceReader>();
        resource->setFileName(path);
        if (!resource->open(CIODevice::ReadOnly))
            return CTextureDb::tdCannotOpen;
        m_device = resource;
    }
    m_fileName = path;

    char magic[8];
    if (m_device->seek(0) != 0 || !tdbReadExactly(*m_device, magic, sizeof magic))
        return CTextureDb::tdReadError;
    if (std::memcmp(magic, kTdbMagic, sizeof magic) != 0)
        return CTextureDb::tdWrongFormat;
    uint32_t version = 0;
    if (!tdbReadU32(*m_device, version))
        return CTextureDb::tdReadError;
    if (version == kVersion1400)
        return initialize1400();
    if (version == kVersion1300)
        return initialize1300();
    return CTextureDb::tdFailed;
}

CTextureDb::Errors CTextureDataBasePrivate::initialize1300() { return readTables(20); }
CTextureDb::Errors CTextureDataBasePrivate::initialize1400() { return readTables(24); }

CTextureDb::Errors CTextureDataBasePrivate::readTables(uint32_t recordSize)
{
    if (!m_device)
        return CTextureDb::tdFailed;
    uint32_t count = 0;
    if (!tdbReadU32(*m_device, count))
        return CTextureDb::tdReadError;
    // Every count and length is held against the bytes the file really has before anything
    // is sized by it, so a corrupt header cannot ask for gigabytes.
    if (uint64_t(count) * (kTdbSmallestNameEntry + recordSize) > m_device->bytesLeft())
        return CTextureDb::tdReadError;

    m_order.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        if (!tdbReadU32(*m_device, length))
            return CTextureDb::tdReadError;
        const int32_t signedLength = int32_t(length);
        if (signedLength < 1 || uint64_t(signedLength) > m_device->bytesLeft())
            return CTextureDb::tdReadError;
        std::vector<char> bytes(static_cast<size_t>(signedLength));
        if (!tdbReadExactly(*m_device, bytes.data(), bytes.size()))
            return CTextureDb::tdReadError;
        const CString name(bytes.data(), signedLength);
        if (name.isEmpty())
            return CTextureDb::tdReadError;
        const uint32_t hash = name.hash();
        m_order.push_back(hash);
        TextureData& entry = m_textures[hash];
        entry = TextureData();
        entry.name = name;
        entry.storage = stDatabase;
        entry.device = m_device;
    }
    if (m_order.size() != count || uint64_t(count) * recordSize > m_device->bytesLeft())
        return CTextureDb::tdReadError;

    for (uint32_t i = 0; i < count; ++i) {
        TextureData& entry = m_textures[m_order[i]];
        CTextureDb::ImageInfo& info = entry.info;
        uint32_t channels = 0;
        bool ok = tdbReadU32(*m_device, info.width) && tdbReadU32(*m_device, info.height)
            && tdbReadU32(*m_device, info.bytesPerLine) && tdbReadU32(*m_device, info.bpp);
        if (recordSize == 24) {
            ok = ok && tdbReadU32(*m_device, channels);
            info.numChannels = int32_t(channels);
        } else if (info.bpp == 32 || info.bpp == 24) {
            info.numChannels = int32_t(info.bpp / 8);
        } else {
            info.numChannels = 0;
            triggerAssertion("false", QR_ASSERT_FUNCTION, kTdbSourcePath, __LINE__);
        }
        ok = ok && tdbReadU32(*m_device, entry.offset);
        if (!ok) // the table's size was checked above; a device that still reads short is failing
            triggerAssertion("bytesRead == sizeof(T)", QR_ASSERT_FUNCTION, kTdbSourcePath, __LINE__);
    }
    return CTextureDb::tdOk;
}

CTextureDb::Errors CTextureDataBasePrivate::initializeVirtual()
{
    m_canEdit = true;
    m_editInfo = true;
    m_virtual = true;
    return CTextureDb::tdOk;
}

// ---- Pixels on demand

bool CTextureDataBasePrivate::readBlock(const std::shared_ptr<CIODevice>& device, uint32_t offset,
                                        CByteArray& out) const
{
    if (!device || !device->isOpen() || device->seek(offset) != 0)
        return false;
    uint32_t count = 0;
    if (!tdbReadU32(*device, count) || count > device->bytesLeft() || !out.setSize(count))
        return false;
    return tdbReadAll(*device, out.data(), count);
}

bool CTextureDataBasePrivate::imageData(uint32_t hash, CByteArray& out)
{
    std::lock_guard<CMutex> guard(m_mutex);
    const Textures& set = textures();
    auto found = set.find(hash);
    if (found == set.end())
        return false;
    const TextureData& entry = found->second;
    if (entry.storage == stDatabase) {
        if (!readBlock(entry.device, entry.offset, out))
            return false;
    } else if (entry.storage == stSource) {
        if (entry.sourceKind == skTga && !imageDataFromTga(entry.device, out))
            return false;
        if (entry.sourceKind == skImageRecord && !imageDataFromImg(entry.device, out))
            return false;
    } else {
        return false;
    }
    return !out.isEmpty();
}

void CTextureDataBasePrivate::createEditInformation()
{
    std::lock_guard<CMutex> guard(m_mutex);
    if (m_editInfo)
        return;
    m_editTextures.swap(m_textures);
    m_editOrder.swap(m_order);
    m_textures.clear();
    m_order.clear();
    m_editInfo = true;
}

// ---- TGA files

bool CTextureDataBasePrivate::readTgaHeader(const std::shared_ptr<CIODevice>& device, TARGAHEADER& header) const
{
    if (!device || !device->isOpen() || device->seek(0) != 0)
        return false;
    CIODevice& d = *device;
    const bool ok = tdbReadExactly(d, &header.idLength, 1) && tdbReadExactly(d, &header.colorMapType, 1)
        && tdbReadExactly(d, &header.imageType, 1) && tdbReadU16(d, header.colorMapOrigin)
        && tdbReadU16(d, header.colorMapLength) && tdbReadExactly(d, &header.colorMapDepth, 1)
        && tdbReadU16(d, header.xOrigin) && tdbReadU16(d, header.yOrigin) && tdbReadU16(d, header.width)
        && tdbReadU16(d, header.height) && tdbReadExactly(d, &header.bitsPerPixel, 1)
        && tdbReadExactly(d, &header.descriptor, 1);
    // Colour-mapped images are not supported; an image id field is skipped when reading.
    return ok && header.colorMapType == 0 && header.width != 0 && header.height != 0;
}

bool CTextureDataBasePrivate::imageInfoFromTga(const std::shared_ptr<CIODevice>& device,
                                               CTextureDb::ImageInfo& info) const
{
    TARGAHEADER header;
    if (!readTgaHeader(device, header))
        return false;
    info.width = header.width;
    info.height = header.height;
    info.bpp = header.bitsPerPixel;
    info.bytesPerLine = uint32_t(header.bitsPerPixel / 8) * header.width;
    info.numChannels = header.bitsPerPixel / 8;
    return true;
}

// Decodes a true-colour TGA (24 or 32 bits, raw or run-length) into RGB(A) rows, top row
// first: the file's BGR(A) order is swapped and its origin bits (bottom or top, left or
// right) are honoured. A stream that ends early fails the conversion.
bool CTextureDataBasePrivate::imageDataFromTga(const std::shared_ptr<CIODevice>& device, CByteArray& out) const
{
    TARGAHEADER header;
    if (!readTgaHeader(device, header))
        return false;
    if (header.bitsPerPixel != 24 && header.bitsPerPixel != 32)
        return false;
    if (header.imageType != 2 && header.imageType != 10)
        return false;
    const size_t width = header.width;
    const size_t height = header.height;
    const size_t channels = header.bitsPerPixel / 8;
    const size_t total = width * height;
    if (header.idLength != 0 && device->seek(18 + header.idLength) != 0)
        return false;
    // Raw data must be all there; run-length data takes at least one byte per 128 pixels.
    const uint64_t least = header.imageType == 2 ? total * channels : (total + 127) / 128 * (1 + channels);
    if (least > device->bytesLeft() || !out.setSize(total * channels))
        return false;

    const bool topFirst = header.descriptor & 0x20;
    const bool rightFirst = header.descriptor & 0x10;
    uint8_t* target = out.data();
    auto place = [&](size_t index, const uint8_t* bgra) {
        const size_t fileRow = index / width;
        const size_t fileColumn = index % width;
        const size_t row = topFirst ? fileRow : height - 1 - fileRow;
        const size_t column = rightFirst ? width - 1 - fileColumn : fileColumn;
        uint8_t* pixel = target + (row * width + column) * channels;
        pixel[0] = bgra[2];
        pixel[1] = bgra[1];
        pixel[2] = bgra[0];
        if (channels == 4)
            pixel[3] = bgra[3];
    };

    if (header.imageType == 2) {
        std::vector<uint8_t> row(width * channels);
        for (size_t r = 0; r < height; ++r) {
            if (!tdbReadAll(*device, row.data(), row.size()))
                return false;
            for (size_t c = 0; c < width; ++c)
                place(r * width + c, row.data() + c * channels);
        }
        return true;
    }

    size_t produced = 0;
    uint8_t value[4] = {};
    while (produced < total) {
        uint8_t packet = 0;
        if (!tdbReadExactly(*device, &packet, 1))
            return false;
        const size_t run = (packet & 0x7F) + 1u;
        if (packet & 0x80) {
            if (!tdbReadExactly(*device, value, channels))
                return false;
            for (size_t i = 0; i < run && produced < total; ++i)
                place(produced++, value);
        } else {
            for (size_t i = 0; i < run; ++i) {
                if (!tdbReadExactly(*device, value, channels))
                    return false;
                if (produced < total)
                    place(produced++, value);
            }
        }
    }
    return true;
}

// ---- Image records

bool CTextureDataBasePrivate::writeImgFile(const std::shared_ptr<CIODevice>& device,
                                           const CTextureDb::ImageInfo& info, const CByteArrayRef& data) const
{
    if (!device || !device->isOpen())
        return false;
    if (data.getSize() > UINT32_MAX)
        return false;
    return tdbWriteU32(*device, kImageRecordMagic) && tdbWriteInfo(*device, info)
        && tdbWriteU32(*device, uint32_t(data.getSize())) && tdbWriteAll(*device, data.getData(), data.getSize());
}

bool CTextureDataBasePrivate::imageDataFromImg(const std::shared_ptr<CIODevice>& device, CByteArray& out) const
{
    if (!device || !device->isOpen() || device->seek(0) != 0)
        return false;
    uint32_t magic = 0;
    CTextureDb::ImageInfo skipped;
    uint32_t count = 0;
    if (!tdbReadU32(*device, magic) || magic != kImageRecordMagic || !tdbReadInfo(*device, skipped)
        || !tdbReadU32(*device, count) || count > device->bytesLeft() || !out.setSize(count))
        return false;
    return tdbReadAll(*device, out.data(), count);
}

bool CTextureDataBasePrivate::imageInfoFromImg(const std::shared_ptr<CIODevice>& device,
                                               CTextureDb::ImageInfo& info) const
{
    uint32_t magic = 0;
    return device && device->isOpen() && tdbReadU32(*device, magic) && magic == kImageRecordMagic
        && tdbReadInfo(*device, info);
}

// ---- Write-back

// The new database is written whole into a fresh file beside the old one, synced, and then
// renamed over it, so the name always holds either the old or the new database, whole.
// Until the rename the entries keep reading from the old file; a failure anywhere leaves
// the database and its file exactly as they were.
CTextureDb::Errors CTextureDataBasePrivate::flush()
{
    std::lock_guard<CMutex> guard(m_mutex);
    if (m_virtual)
        return CTextureDb::tdFailed;
    if (!m_editInfo)
        return CTextureDb::tdOk;
    // Only a database opened for editing is ever written.
    if (!m_canEdit || m_fileName.isEmpty() || (m_device && m_device->deviceType() != CIODevice::dtFile))
        return CTextureDb::tdFailed;

    const CString folder = CFileInfo(m_fileName).absoluteDirPath();
    auto file = std::make_shared<CTemporaryFile>(folder, true);
    if (!file->isOpen())
        return CTextureDb::tdCannotOpen;

    const uint32_t count = uint32_t(m_editOrder.size());
    bool ok = tdbWriteAll(*file, kTdbMagic, sizeof kTdbMagic) && tdbWriteU32(*file, kVersion1400) && tdbWriteU32(*file, count);
    for (size_t i = 0; ok && i < m_editOrder.size(); ++i) {
        const CString& name = m_editTextures[m_editOrder[i]].name;
        ok = tdbWriteU32(*file, uint32_t(name.dataSize() + 1)) && tdbWriteAll(*file, name.data(), name.dataSize() + 1);
    }
    // The record table is written once with zero offsets to reserve its place, then again
    // with the offsets of the blocks appended after it.
    std::vector<uint8_t> table(size_t(count) * 24);
    const int64_t tablePosition = file->pos();
    ok = ok && tdbWriteAll(*file, table.data(), table.size());

    std::vector<uint32_t> offsets(count);
    for (size_t i = 0; ok && i < m_editOrder.size(); ++i) {
        const TextureData& entry = m_editTextures[m_editOrder[i]];
        CByteArray bytes;
        const int64_t position = file->pos();
        if (!imageData(m_editOrder[i], bytes) || position < 0 || uint64_t(position) > UINT32_MAX) {
            ok = false;
            break;
        }
        offsets[i] = uint32_t(position);
        uint8_t* record = table.data() + i * 24;
        tdbPutU32(record, entry.info.width);
        tdbPutU32(record + 4, entry.info.height);
        tdbPutU32(record + 8, entry.info.bytesPerLine);
        tdbPutU32(record + 12, entry.info.bpp);
        tdbPutU32(record + 16, uint32_t(entry.info.numChannels));
        tdbPutU32(record + 20, offsets[i]);
        ok = tdbWriteU32(*file, uint32_t(bytes.getSize())) && tdbWriteAll(*file, bytes.getData(), bytes.getSize());
    }
    ok = ok && file->seek(tablePosition) == 0 && tdbWriteAll(*file, table.data(), table.size());
    if (ok) {
        file->flush();
        ok = file->errorCode() == 0 && tdbSyncPath(file->fileName(), false);
    }
    if (!ok)
        return CTextureDb::tdFailed; // the temporary file goes with its object

    // A replaced database keeps its permissions; a new one gets the usual ones.
    struct stat old {};
    const mode_t mode = ::stat(m_fileName.data(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    ::chmod(file->fileName().data(), mode);
    if (!file->rename(m_fileName))
        return CTextureDb::tdFailed;
    file->makePersistent();
    tdbSyncPath(folder, true);

    m_device = file;
    for (size_t i = 0; i < m_editOrder.size(); ++i) {
        TextureData& entry = m_editTextures[m_editOrder[i]];
        entry.storage = stDatabase;
        entry.device = m_device;
        entry.sourceKind = skNone;
        entry.offset = offsets[i];
    }
    m_textures.swap(m_editTextures);
    m_order.swap(m_editOrder);
    m_editTextures.clear();
    m_editOrder.clear();
    m_editInfo = false;
    return CTextureDb::tdOk;
}
