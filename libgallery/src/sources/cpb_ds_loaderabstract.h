#pragma once
// The image loader of a photo-browser source: its threads (one, or one per processor where
// the source's decoding allows) serve a new full image before everything queued, then the
// thumbnails asked for by the newest drawing pass, in the order asked; thumbnails that the
// last two passes no longer asked for (tiles scrolled off screen), or that a pass which has
// ended did not ask for, are dropped, and one being made then may be given up. Subclasses
// supply the source's own decoding and its file reading in parts.

#include "sources/cpb_ds_item.h"

#include "callback/callback.h"
#include "common/cpixelbuffer.h"
#include "core/cbytearray.h"
#include "zqimagefile.h"

#include <cstdint>
#include <functional>
#include <memory>

class CPB_DS_LoaderAbstractPrivate;
struct CPB_DS_LoaderAbstractRequest;

// One part of a file delivered by CPB_DS_LoaderAbstract::loadFileByParts.
struct FILE_IN_PARTS_DATA
{
    CByteArray data;
    uint32_t partIndex = 0;  // from 0
    uint32_t partsCount = 0; // parts of the whole file
    std::weak_ptr<CPB_DS_Item> item;
};

class CPB_DS_LoaderAbstract : public enable_shared_from_this_nothrow<CPB_DS_LoaderAbstract>
{
public:
    // Facts about a loaded image that the viewer needs to show it upright. To show the
    // pixels as taken, flip them first (horizontally or vertically), then turn them
    // clockwise by `rotation` degrees; uprightImage does exactly that.
    struct BaseImageInfo
    {
        uint64_t width = 0;
        uint64_t height = 0;
        bool flipHorizontal = false;
        bool flipVertical = false;
        float rotation = 0.0f; // 0, 90, 180 or 270
        // Set when realLoadImage filled the record itself; otherwise the loader derives it
        // from the image file.
        bool filled = false;
    };

    // What to load and where the results go. A callback bound to a CCallableObject does
    // nothing once that object is gone. The callbacks run on the loader thread.
    struct LoadParams
    {
        int sampleSize = 0; // JPEG sample size; 0 chooses by the image's size
        // The drawing pass (frame) that asks for a thumbnail, counted up from 1 by the
        // asker; 0 for a request outside any pass, which is served in turn and never dropped.
        uint64_t drawPass = 0;
        CCallback<float> callbackProgress;
        CCallback<CPixelBuffer> callbackImage;
        CCallback<CPixelBuffer, BaseImageInfo> callbackImageInfo;
        CCallback<> callbackError;
    };

    // Threads of one loader at most, whatever workerThreads asks for.
    static constexpr int kMostWorkerThreads = 16;

    CPB_DS_LoaderAbstract();
    virtual ~CPB_DS_LoaderAbstract();
    CPB_DS_LoaderAbstract(const CPB_DS_LoaderAbstract&) = delete;
    CPB_DS_LoaderAbstract& operator=(const CPB_DS_LoaderAbstract&) = delete;

    // Starts the loader threads; a second call is refused with an assertion line.
    virtual void init();

    // Queues a thumbnail unless this item's thumbnail is being loaded now or any request
    // for the item is queued already; a queued thumbnail asked for by a newer pass moves to
    // that pass's end. The first request of a newer pass drops the queued thumbnails that
    // neither it nor the pass before asked for (their callbacks never run).
    void requestThumbnail(const std::shared_ptr<CPB_DS_Item>& item, const LoadParams& params);
    // The drawing pass `pass` has ended: every tile on screen has asked for its thumbnail,
    // so a queued thumbnail that this pass did not ask for has left the screen and is
    // dropped (its callbacks never run), and one being made may be given up. Without it the
    // pass before the newest keeps its thumbnails, since the newest may still ask for them.
    void endPass(uint64_t pass);
    // Queues a full image in place of every queued request (whose callbacks never run).
    void loadImageForItem(const std::shared_ptr<CPB_DS_Item>& item, const LoadParams& params);
    // Loads the full image at once on the calling thread; no result callback, no queue.
    ZQImageFile loadImageForItemImmediatly(const std::shared_ptr<CPB_DS_Item>& item, const LoadParams& params);
    // Drops every queued request without calling its callbacks; a running load goes on.
    void clearAllRequests();
    // True while a request is queued or being served: a result may still come. Any thread.
    bool hasWork() const;
    // False once the thumbnail of `id` being made has left the screen: neither the newest
    // drawing pass nor the one before asked for it, or a pass that ended did not, so a
    // queued request for it would have been dropped. realLoadThumbnail may then give up and
    // return an empty image, which calls no callback. True for anything else. Any thread.
    bool thumbnailStillWanted(uint32_t id) const;

    // Delivers the item's raw file part by part, in order; returns when the delivery has
    // ended, true when every part was delivered. The base cannot: false.
    virtual bool loadFileByParts(const std::shared_ptr<CPB_DS_Item>& item,
                                 const std::function<void(const FILE_IN_PARTS_DATA&)>& function);

    // What tells one version of the item's picture from another (a file's size, times and
    // inode; a card object's camera and description), so that a thumbnail cached for an id
    // that now names another picture is not shown. 0 when the loader cannot tell. Any thread.
    virtual uint64_t versionStamp(const std::shared_ptr<CPB_DS_Item>& item) const;

    // The thumbnail work of the loader thread: decodes, crops black margins off and calls
    // the callbacks; an empty buffer on failure.
    CPixelBuffer loadThumbnail(const std::shared_ptr<CPB_DS_Item>& item, const LoadParams& params);

    // Size and EXIF orientation of an image file as flips and a clockwise turn.
    static BaseImageInfo makeAdditionalInfo(const ZQImageFile& image);
    // The orientation for one EXIF orientation value (1 to 8; any other value is upright).
    static BaseImageInfo orientationInfo(int exifOrientation);
    // The pixels as they are meant to be seen: flipped, then turned, as `info` says.
    static ZQImageFile uprightImage(const ZQImageFile& image, const BaseImageInfo& info);

protected:
    // The threads init starts; every one serves the queue. More than one only where
    // realLoadImage and realLoadThumbnail may run on several threads at once.
    virtual int workerThreads() const { return 1; }

    virtual ZQImageFile realLoadImage(const std::shared_ptr<CPB_DS_Item>& item, const LoadParams& params,
                                      BaseImageInfo& info) = 0;
    virtual ZQImageFile realLoadThumbnail(const std::shared_ptr<CPB_DS_Item>& item, const LoadParams& params) = 0;

    // Ends the loader threads after their running loads; queued requests are dropped. A
    // subclass calls it first thing in its destructor, so that no load runs while its own
    // state is torn down. Calling it again does nothing.
    void stopThread();

private:
    void threadThumbLoader(std::shared_ptr<CPB_DS_LoaderAbstractPrivate> p, bool owned);
    void serve(CPB_DS_LoaderAbstractRequest& entry);

    std::shared_ptr<CPB_DS_LoaderAbstractPrivate> d;
};
