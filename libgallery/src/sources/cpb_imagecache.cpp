#include "sources/cpb_imagecache.h"

#include "sources/cpb_thumbnailmaker.h"

#include "core/capplication.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "io/cfile.h"
#include "io/cmemorydevice.h"
#include "render/cgraphiccontext.h"
#include "texturesystem/ctexturesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace {

const char kMagic[4] = {'P', 'B', 'C', 'A'};
constexpr int kHeaderSize = 31;
const char* const kCacheSource = "src/sources/cpb_imagecache";

void putLe(uint8_t* at, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

uint64_t getLe(const uint8_t* at, int bytes)
{
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | at[i];
    return value;
}

bool isPlainRotation(float rotation)
{
    return rotation == 0.0f || rotation == 90.0f || rotation == 180.0f || rotation == 270.0f;
}

bool writeAll(int fd, const uint8_t* bytes, size_t count)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

bool isDirectory(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makePath(const std::string& path)
{
    if (path.empty() || isDirectory(path))
        return !path.empty();
    const size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
    if (slash != std::string::npos && slash > 0 && !makePath(path.substr(0, slash)))
        return false;
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

} // namespace

CPB_ImageCache::CPB_ImageCache()
{
    clearCache();
}

CPB_ImageCache::~CPB_ImageCache()
{
    // A loader callback under way finishes before anything here goes.
    releaseCallbacks();
    clearCache();
}

CString CPB_ImageCache::cacheFolder()
{
    if (!cApp())
        return CString();
    return cApp()->commonPath() + CString("/cache");
}

CString CPB_ImageCache::fileName(uint32_t id, uint64_t stamp)
{
    if (stamp == 0)
        return CString(id);
    char text[40];
    std::snprintf(text, sizeof(text), "%u-%016llx", id, static_cast<unsigned long long>(stamp));
    return CString(text, -1);
}

void CPB_ImageCache::clearCache()
{
    const CString folder = cacheFolder();
    if (folder.isEmpty())
        return;
    const std::string path = folder.toStdString();
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // Files only: a folder someone put here is left alone.
        ::unlinkat(::dirfd(dir), name.c_str(), 0);
    }
    ::closedir(dir);
}

bool CPB_ImageCache::writeRecord(CIODevice& device, const CPixelBuffer& image,
                                 const CPB_DS_LoaderAbstract::BaseImageInfo& info)
{
    uint8_t header[kHeaderSize];
    std::memcpy(header, kMagic, 4);
    putLe(header + 4, kVersion, 4);
    putLe(header + 8, info.width, 8);
    putLe(header + 16, info.height, 8);
    uint32_t rotationBits = 0;
    static_assert(sizeof(rotationBits) == sizeof(info.rotation));
    std::memcpy(&rotationBits, &info.rotation, 4);
    putLe(header + 24, rotationBits, 4);
    header[28] = info.filled ? 1 : 0;
    header[29] = info.flipHorizontal ? 1 : 0;
    header[30] = info.flipVertical ? 1 : 0;
    if (device.write(header, kHeaderSize) != kHeaderSize)
        return false;
    return image.save(device);
}

CPixelBuffer CPB_ImageCache::readRecord(CIODevice& device, CPB_DS_LoaderAbstract::BaseImageInfo& info)
{
    uint8_t header[kHeaderSize];
    if (device.read(header, 8) != 8 || std::memcmp(header, kMagic, 4) != 0)
        return CPixelBuffer();
    CPB_DS_LoaderAbstract::BaseImageInfo read = info;
    if (getLe(header + 4, 4) == kVersion) {
        if (device.read(header + 8, kHeaderSize - 8) != kHeaderSize - 8)
            return CPixelBuffer();
        read.width = getLe(header + 8, 8);
        read.height = getLe(header + 16, 8);
        const uint32_t rotationBits = uint32_t(getLe(header + 24, 4));
        std::memcpy(&read.rotation, &rotationBits, 4);
        // A flag byte other than 0 or 1, or a turn the viewer cannot draw, is no file of ours.
        if (header[28] > 1 || header[29] > 1 || header[30] > 1 || !isPlainRotation(read.rotation))
            return CPixelBuffer();
        read.filled = header[28] != 0;
        read.flipHorizontal = header[29] != 0;
        read.flipVertical = header[30] != 0;
    }
    // The pixel record refuses numbers that its byte count does not cover and a byte count
    // beyond the end of the device; what reaches the texture must also be drawable.
    CPixelBuffer image;
    if (!image.load(device) || image.isEmpty())
        return CPixelBuffer();
    const int channels = image.numChannels();
    if (image.width() < 1 || image.height() < 1 || image.width() > kLargestSide || image.height() > kLargestSide
        || (channels != 3 && channels != 4) || image.bpp() != channels * 8
        || int64_t(image.bytesPerLine()) < int64_t(image.width()) * channels
        || uint64_t(image.data().getSize()) < uint64_t(image.bytesPerLine()) * uint64_t(image.height())) {
        Logger() << QR_LOG_FUNCTION << "cached thumbnail of unusable shape refused:" << image.size()
                 << image.bpp() << "bits per pixel," << channels << "channels";
        return CPixelBuffer();
    }
    info = read;
    return image;
}

bool CPB_ImageCache::saveImageToCache(const CPixelBuffer& image, const CPB_DS_LoaderAbstract::BaseImageInfo& info,
                                      const CString& name) const
{
    if (name.isEmpty() || image.isEmpty() || !cApp())
        return false;
    const std::string folder = cacheFolder().toStdString();
    if (!makePath(folder))
        return false;
    const std::string path = folder + "/" + name.toStdString();
    if (isDirectory(path))
        return false;
    CByteArray bytes;
    CMemoryDevice memory(&bytes);
    if (!writeRecord(memory, image, info))
        return false;
    std::lock_guard<CMutex> guard(m_fileMutex);
    // Written under a name of its own and renamed over the old file once complete, so that
    // a reader never meets half a file.
    std::string temporary = folder + "/.pbca-XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, static_cast<const uint8_t*>(bytes.getData()), bytes.getSize());
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

CPixelBuffer CPB_ImageCache::loadImageFromCache(const CString& name, CPB_DS_LoaderAbstract::BaseImageInfo& info) const
{
    if (!cApp() || name.isEmpty())
        return CPixelBuffer();
    const CString path = cacheFolder() + CString("/") + name;
    std::lock_guard<CMutex> guard(m_fileMutex);
    CFile file(path);
    if (!file.open(CIODevice::ReadOnly))
        return CPixelBuffer();
    return readRecord(file, info);
}

uint64_t CPB_ImageCache::latestStamp(unsigned int id) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    const auto texture = m_requestedTextures.find(id);
    if (texture != m_requestedTextures.end())
        return texture->second.stamp;
    const auto saved = m_savedStamps.find(id);
    return saved == m_savedStamps.end() ? 0 : saved->second;
}

bool CPB_ImageCache::imageInCache(unsigned int id) const
{
    if (!cApp())
        return false;
    const std::string path = (cacheFolder() + CString("/") + fileName(id, latestStamp(id))).toStdString();
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

CPixelBuffer CPB_ImageCache::imageById(unsigned int id, CPB_DS_LoaderAbstract::BaseImageInfo& info) const
{
    return loadImageFromCache(fileName(id, latestStamp(id)), info);
}

void CPB_ImageCache::removeImageFromCache(unsigned int id)
{
    std::lock_guard<CMutex> files(m_fileMutex);
    const std::string path = (cacheFolder() + CString("/") + fileName(id, latestStamp(id))).toStdString();
    if (cApp() && ::unlink(path.c_str()) == 0) {
        std::lock_guard<CMutex> guard(m_mutex);
        m_texturesToUnload.push_back(id);
    }
}

CPB_DS_LoaderAbstract::BaseImageInfo CPB_ImageCache::imageInfo(unsigned int id) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    const auto it = m_requestedTextures.find(id);
    return it == m_requestedTextures.end() ? CPB_DS_LoaderAbstract::BaseImageInfo() : it->second.info;
}

bool CPB_ImageCache::requestThumbnail(CGraphicContext& context, const std::shared_ptr<CPB_DS_Item>& item,
                                      CPB_DS_LoaderAbstract::LoadParams&)
{
    if (!item || !context.isValid())
        return false;
    const uint32_t id = item->itemId();
    const std::shared_ptr<CPB_DS_LoaderAbstract> loader = item->loader();
    // Ids are reused: a path's file rewritten in place, a handle on another camera. The
    // stamp tells which picture a texture or file shows.
    const uint64_t stamp = loader ? loader->versionStamp(item) : 0;

    if (hasTexture(context, id)) {
        std::lock_guard<CMutex> guard(m_mutex);
        const auto it = m_requestedTextures.find(id);
        if (it == m_requestedTextures.end()) {
            triggerAssertion_u("info about thumbnail does not exist into m_requestedTextures",
                               QR_ASSERT_FUNCTION,
                               kCacheSource, __LINE__);
            m_requestedTextures[id] = ImageInfo{CPB_DS_LoaderAbstract::BaseImageInfo(), 0.0f, stamp};
            return true;
        }
        if (it->second.stamp == stamp) {
            it->second.msSinceRequest = 0.0f;
            return true;
        }
        // A texture of another version of the picture: made again below.
        unloadTexture(context, id);
        m_requestedTextures.erase(it);
    }

    const auto fromFile = [&]() -> std::optional<bool> {
        CPB_DS_LoaderAbstract::BaseImageInfo info;
        const CPixelBuffer cached = loadImageFromCache(fileName(id, stamp), info);
        if (cached.isEmpty())
            return std::nullopt;
        if (!makeTexture(context, id, cached))
            return false;
        std::lock_guard<CMutex> guard(m_mutex);
        m_requestedTextures[id] = ImageInfo{info, 0.0f, stamp};
        return true;
    };
    if (const std::optional<bool> shown = fromFile())
        return *shown;
    if (!loader)
        return false;
    CPB_DS_LoaderAbstract::LoadParams own;
    own.sampleSize = 0;
    // Tiles drawn in this pass are on screen: they go before those of earlier passes, and
    // tiles that have left the screen are dropped from the loader's queue.
    own.drawPass = m_drawPass;
    // The request holds the item, so it outlives the wait in the loader's queue; bound to
    // this cache, it does nothing once the cache is gone.
    const std::shared_ptr<CPB_DS_Item> held = item;
    own.callbackImageInfo = CCallback<CPixelBuffer, CPB_DS_LoaderAbstract::BaseImageInfo>(
        this, [this, held, stamp](CPixelBuffer image, CPB_DS_LoaderAbstract::BaseImageInfo made) {
            thumbnailMade(held, stamp, image, made);
        });
    // A file that gives no thumbnail (damaged, or refused for its size) shows a mark on its
    // tile instead of staying an empty tile; the mark is kept like a thumbnail, so the file
    // is not read again until it changes.
    own.callbackError = CCallback<>(this, [this, held, stamp] {
        const CPixelBuffer mark(CPB_ThumbnailMaker::unreadableMark(kUnreadableMarkSide));
        CPB_DS_LoaderAbstract::BaseImageInfo info;
        info.width = uint64_t(mark.width());
        info.height = uint64_t(mark.height());
        info.filled = true;
        thumbnailMade(held, stamp, mark, info);
    });
    {
        // The loader forgets a thumbnail once its work has ended, and that work ends with
        // saving the file: one saved between the look above and this request would be made
        // again. Saving records its stamp under this lock before the work ends, so under the
        // lock either the stamp is here or the loader still knows the work.
        std::lock_guard<CMutex> guard(m_mutex);
        const auto saved = m_savedStamps.find(id);
        if (saved == m_savedStamps.end() || saved->second != stamp) {
            loader->requestThumbnail(item, own);
            ++m_missesThisPass;
            const auto asked = std::find_if(m_loadersThisPass.begin(), m_loadersThisPass.end(),
                                            [&](const auto& known) { return known.lock() == loader; });
            if (asked == m_loadersThisPass.end())
                m_loadersThisPass.push_back(loader);
            return false;
        }
    }
    if (const std::optional<bool> shown = fromFile())
        return *shown;
    // Saved, and its file gone since: made again at the next request.
    ++m_missesThisPass;
    std::lock_guard<CMutex> guard(m_mutex);
    m_savedStamps.erase(id);
    return false;
}

void CPB_ImageCache::thumbnailMade(const std::shared_ptr<CPB_DS_Item>& item, uint64_t stamp, const CPixelBuffer& image,
                                   const CPB_DS_LoaderAbstract::BaseImageInfo& info)
{
    if (image.isEmpty() || !item)
        return;
    // Stored as the texture is uploaded: 8-bit RGB or RGBA.
    const CPixelBuffer upload = image.convertToGlFormat();
    if (saveImageToCache(upload, info, fileName(item->itemId(), stamp))) {
        std::lock_guard<CMutex> guard(m_mutex);
        m_savedStamps[item->itemId()] = stamp;
    }
    // Counted before the signal, so the GUI thread that the signal wakes sees it.
    m_thumbnailsMade.fetch_add(1, std::memory_order_release);
    m_signalThumbnailSaved.invoke();
}

bool CPB_ImageCache::hasTexture(CGraphicContext& context, uint32_t id)
{
    return m_atlas.find(context, id).has_value() || context.textureSystem().existTextureWithHash(id);
}

bool CPB_ImageCache::makeTexture(CGraphicContext& context, uint32_t id, const CPixelBuffer& image)
{
    // A picture no atlas cell fits gets a texture of its own.
    return m_atlas.add(context, id, image) || context.textureSystem().createNewTexture(context, id, image, false);
}

void CPB_ImageCache::unloadTexture(CGraphicContext& context, uint32_t id)
{
    if (m_atlas.contains(id))
        m_atlas.remove(context, id);
    else
        context.textureSystem().unloadTexure(id);
}

std::optional<CPB_ThumbnailAtlas::Place> CPB_ImageCache::thumbnailTexture(CGraphicContext& context, unsigned int id)
{
    if (!context.isValid())
        return std::nullopt;
    if (const std::optional<CPB_ThumbnailAtlas::Place> place = m_atlas.find(context, id))
        return place;
    CTextureSystem& textures = context.textureSystem();
    if (!textures.existTextureWithHash(id))
        return std::nullopt;
    const CTextureDb::ImageInfo own = textures.textureInfoByHash(id);
    if (own.width == 0 || own.height == 0)
        return std::nullopt;
    return CPB_ThumbnailAtlas::Place{id, CRectx<int>(0, int(own.width), 0, int(own.height))};
}

bool CPB_ImageCache::thumbnailFrameDue() const
{
    const uint64_t made = m_thumbnailsMade.load(std::memory_order_acquire);
    if (made - m_madeAtLastPassStart >= uint64_t(m_missesLastPass))
        return true;
    return std::chrono::duration<float, std::milli>(now() - m_lastPassEnd).count() >= kThumbnailFramePaceMs;
}

void CPB_ImageCache::onUpdate(CGraphicContext& context)
{
    if (!context.isValid())
        return;
    for (const std::weak_ptr<CPB_DS_LoaderAbstract>& asked : m_loadersThisPass)
        if (const std::shared_ptr<CPB_DS_LoaderAbstract> loader = asked.lock())
            loader->endPass(m_drawPass);
    m_loadersThisPass.clear();
    ++m_drawPass;
    m_missesLastPass = m_missesThisPass;
    m_madeAtLastPassStart = m_madeAtPassStart;
    m_missesThisPass = 0;
    m_madeAtPassStart = m_thumbnailsMade.load(std::memory_order_acquire);
    m_lastPassEnd = now();
    std::lock_guard<CMutex> guard(m_mutex);
    // Frames less than a millisecond apart still age the textures: the clock keeps the rest.
    const float elapsed = m_frameClock.tick(now());
    for (const uint32_t id : m_texturesToUnload)
        unloadTexture(context, id);
    m_texturesToUnload.clear();
    for (auto it = m_requestedTextures.begin(); it != m_requestedTextures.end();) {
        it->second.msSinceRequest += elapsed;
        if (it->second.msSinceRequest >= kTextureLifetimeMs) {
            unloadTexture(context, it->first);
            it = m_requestedTextures.erase(it);
        } else {
            ++it;
        }
    }
}
