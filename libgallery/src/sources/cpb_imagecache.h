#pragma once
// The photo browser's thumbnails in two levels: GL textures of what the grid drew in the
// last ten seconds, and one small "PBCA" file per item in the cache folder, through which
// a thumbnail made on a loader thread reaches the GUI thread.

#include "sources/cpb_ds_item.h"
#include "sources/cpb_ds_loaderabstract.h"
#include "sources/cpb_thumbnailatlas.h"

#include "callback/callback.h"
#include "common/cpixelbuffer.h"
#include "core/tickclock.h"
#include "text/cstring.h"
#include "thread/cmutex.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class CGraphicContext;
class CIODevice;

class CPB_ImageCache : public CCallableObject<CDummy>
{
public:
    struct ImageInfo
    {
        CPB_DS_LoaderAbstract::BaseImageInfo info;
        float msSinceRequest = 0.0f;
        // The version of the item's picture the texture shows (CPB_DS_LoaderAbstract::versionStamp).
        uint64_t stamp = 0;
    };

    static constexpr float kTextureLifetimeMs = 10000.0f;
    static constexpr uint32_t kVersion = 16;
    // While thumbnails keep arriving for tiles in view, a frame for them is drawn at most
    // this often: each frame redraws and uploads for the whole window (on a software
    // renderer about 80 ms of processor time at 1500 x 1100), and those frames take the
    // processors the thumbnails are made on; a screen that fills in a few batches a second
    // is complete sooner. The frame that may show the last missing tile of the screen is
    // never held back.
    static constexpr float kThumbnailFramePaceMs = 400.0f;
    // A cached thumbnail larger than this on either side is refused before it is uploaded.
    static constexpr int kLargestSide = 4096;
    // The side of the mark a tile shows for a file without a thumbnail.
    static constexpr int kUnreadableMarkSide = 96;

    CPB_ImageCache();
    ~CPB_ImageCache() override;
    CPB_ImageCache(const CPB_ImageCache&) = delete;
    CPB_ImageCache& operator=(const CPB_ImageCache&) = delete;

    // Deletes every file of the cache folder.
    static void clearCache();
    // The cache folder: the common folder with "/cache" appended; empty without an
    // application object.
    static CString cacheFolder();
    // The name of the cache file of one version of an item's thumbnail: the id in decimal,
    // followed, for a known version, by "-" and the stamp in hexadecimal.
    static CString fileName(uint32_t id, uint64_t stamp);

    // GUI thread: true when the item's thumbnail texture (of the item's current version)
    // is ready under the item's id; otherwise makes it from the cache file, or asks the
    // item's loader for it and gives false.
    bool requestThumbnail(CGraphicContext& context, const std::shared_ptr<CPB_DS_Item>& item,
                          CPB_DS_LoaderAbstract::LoadParams& params);
    // GUI thread, every frame: unloads textures unrequested for kTextureLifetimeMs, ends the
    // drawing pass at the loaders it asked (what it did not ask for has left the screen), and
    // begins the next pass, whose thumbnail requests go before this one's.
    void onUpdate(CGraphicContext& context);
    // GUI thread: where the thumbnail that requestThumbnail made ready lies: a cell of a
    // shared atlas texture, or (for a picture no cell fits) a texture of its own under the
    // item's id. Nothing when there is none.
    std::optional<CPB_ThumbnailAtlas::Place> thumbnailTexture(CGraphicContext& context, unsigned int id);
    // GUI thread: whether a frame should be drawn now for the thumbnails made since the last
    // one: when as many were made since that frame's pass began as the pass found missing
    // (the screen may be complete), or once kThumbnailFramePaceMs has passed since it.
    bool thumbnailFrameDue() const;

    CPB_DS_LoaderAbstract::BaseImageInfo imageInfo(unsigned int id) const;
    // The latest cached version of `id` (the one whose texture was last made, else the last
    // one saved).
    bool imageInCache(unsigned int id) const;
    CPixelBuffer imageById(unsigned int id, CPB_DS_LoaderAbstract::BaseImageInfo& info) const;
    void removeImageFromCache(unsigned int id);

    bool saveImageToCache(const CPixelBuffer& image, const CPB_DS_LoaderAbstract::BaseImageInfo& info,
                          const CString& name) const;
    // An empty buffer, `info` untouched, for a missing, foreign, cut or inconsistent file.
    CPixelBuffer loadImageFromCache(const CString& name, CPB_DS_LoaderAbstract::BaseImageInfo& info) const;
    // The file format itself, for any device: the reader checks every field against the
    // bytes there and refuses what it cannot show.
    static bool writeRecord(CIODevice& device, const CPixelBuffer& image, const CPB_DS_LoaderAbstract::BaseImageInfo& info);
    static CPixelBuffer readRecord(CIODevice& device, CPB_DS_LoaderAbstract::BaseImageInfo& info);

    CSignal<>& signalThumbnailSaved() { return m_signalThumbnailSaved; }

protected:
    // The time the frames age textures by.
    virtual std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now(); }

private:
    void thumbnailMade(const std::shared_ptr<CPB_DS_Item>& item, uint64_t stamp, const CPixelBuffer& image,
                       const CPB_DS_LoaderAbstract::BaseImageInfo& info);
    uint64_t latestStamp(unsigned int id) const;
    // GUI thread: the texture of `id`, in the atlas or of its own.
    bool hasTexture(CGraphicContext& context, uint32_t id);
    bool makeTexture(CGraphicContext& context, uint32_t id, const CPixelBuffer& image);
    void unloadTexture(CGraphicContext& context, uint32_t id);

    mutable CMutex m_fileMutex;
    std::map<uint32_t, ImageInfo> m_requestedTextures;
    std::vector<uint32_t> m_texturesToUnload;
    // The stamp of each id's last saved file.
    std::map<uint32_t, uint64_t> m_savedStamps;
    mutable CMutex m_mutex;
    base::CTickClock m_frameClock;
    // Thumbnails made (saved or marked) so far; any thread.
    std::atomic<uint64_t> m_thumbnailsMade{0};
    // GUI thread: tiles of the pass being drawn whose thumbnail was not ready, and the count
    // made when it began; the same of the last pass drawn, and when it ended.
    int m_missesThisPass = 0;
    uint64_t m_madeAtPassStart = 0;
    int m_missesLastPass = 0;
    uint64_t m_madeAtLastPassStart = 0;
    std::chrono::steady_clock::time_point m_lastPassEnd;
    // GUI thread: the loaders the pass being drawn asked for thumbnails.
    std::vector<std::weak_ptr<CPB_DS_LoaderAbstract>> m_loadersThisPass;
    CSignal<> m_signalThumbnailSaved;
    // GUI thread only.
    CPB_ThumbnailAtlas m_atlas;
    uint64_t m_drawPass = 1;
};
