#include "sources/cpb_ds_loaderabstract.h"

#include "sources/cpb_ds_loaderabstract_p.h"

#include "core/logger.h"
#include "zqimage.h"

#include <utility>

namespace {

const char* const kLoaderSource = "src/sources/cpb_ds_loaderabstract";

} // namespace

CPB_DS_LoaderAbstract::CPB_DS_LoaderAbstract() : d(std::make_shared<CPB_DS_LoaderAbstractPrivate>()) {}

CPB_DS_LoaderAbstract::~CPB_DS_LoaderAbstract()
{
    stopThread();
}

void CPB_DS_LoaderAbstract::stopThread()
{
    {
        std::lock_guard<std::mutex> guard(d->mutex);
        d->stop = true;
        d->wake = true;
    }
    d->event.notify_all();
    if (d->thread.joinable() && d->thread.get_id() != std::this_thread::get_id())
        d->thread.join();
    else if (d->thread.joinable())
        d->thread.detach(); // the last owner let go inside a callback: the thread ends by itself
    std::lock_guard<std::mutex> guard(d->mutex);
    d->queue.clear();
}

void CPB_DS_LoaderAbstract::init()
{
    if (d->thread.joinable()) {
        triggerAssertion("!m_thread.joinable()", "virtual void CPB_DS_LoaderAbstract::init()", kLoaderSource, __LINE__);
        return;
    }
    d->stop = false;
    d->wake = false;
    const bool owned = !weak_from_this().expired();
    d->thread = std::thread(&CPB_DS_LoaderAbstract::threadThumbLoader, this, d, owned);
}

void CPB_DS_LoaderAbstract::requestThumbnail(const std::shared_ptr<CPB_DS_Item>& item, const LoadParams& params)
{
    if (!item)
        return;
    const uint32_t id = item->itemId();
    {
        std::lock_guard<std::mutex> guard(d->mutex);
        if (id == d->thumbnailInWork)
            return;
        for (const CPB_DS_LoaderAbstractRequest& entry : d->queue) {
            const std::shared_ptr<CPB_DS_Item> queued = entry.item.lock();
            if (queued && queued->itemId() == id)
                return;
        }
        d->queue.push_back({item, params, true});
        d->wake = true;
    }
    d->event.notify_one();
}

void CPB_DS_LoaderAbstract::loadImageForItem(const std::shared_ptr<CPB_DS_Item>& item, const LoadParams& params)
{
    if (!item)
        return;
    std::vector<CPB_DS_LoaderAbstractRequest> dropped;
    {
        std::lock_guard<std::mutex> guard(d->mutex);
        dropped.swap(d->queue); // their parameters are released outside the lock
        d->queue.push_back({item, params, false});
        d->wake = true;
    }
    d->event.notify_one();
}

ZQImageFile CPB_DS_LoaderAbstract::loadImageForItemImmediatly(const std::shared_ptr<CPB_DS_Item>& item,
                                                             const LoadParams& params)
{
    if (!item)
        return ZQImageFile();
    BaseImageInfo info;
    return realLoadImage(item, params, info);
}

void CPB_DS_LoaderAbstract::clearAllRequests()
{
    std::vector<CPB_DS_LoaderAbstractRequest> dropped;
    std::lock_guard<std::mutex> guard(d->mutex);
    dropped.swap(d->queue);
}

bool CPB_DS_LoaderAbstract::loadFileByParts(const std::shared_ptr<CPB_DS_Item>&,
                                            const std::function<void(const FILE_IN_PARTS_DATA&)>&)
{
    return false;
}

uint64_t CPB_DS_LoaderAbstract::versionStamp(const std::shared_ptr<CPB_DS_Item>&) const
{
    return 0;
}

void CPB_DS_LoaderAbstract::threadThumbLoader(std::shared_ptr<CPB_DS_LoaderAbstractPrivate> p, bool owned)
{
    // While it works on a request the thread holds the loader (when a shared pointer owns
    // it), so the loader can only be destroyed between requests; the last owner may then
    // let go on this very thread, after which only `p` is touched.
    while (!p->stop) {
        CPB_DS_LoaderAbstractRequest entry;
        {
            std::unique_lock<std::mutex> lock(p->mutex);
            if (p->queue.empty()) {
                p->event.wait(lock, [&p] { return p->wake; });
                p->wake = false;
                continue; // looks at the stop flag and the queue again
            }
            entry = std::move(p->queue.front());
            p->queue.erase(p->queue.begin());
            const std::shared_ptr<CPB_DS_Item> item = entry.item.lock();
            if (!item)
                continue;
            if (entry.thumbnail)
                p->thumbnailInWork = item->itemId();
        }
        const std::shared_ptr<CPB_DS_LoaderAbstract> self = owned ? weak_from_this().lock() : nullptr;
        if (owned && !self)
            return;
        serve(entry);
        std::lock_guard<std::mutex> guard(p->mutex);
        p->thumbnailInWork = CPB_DS_Item::kNoId;
    }
}

void CPB_DS_LoaderAbstract::serve(CPB_DS_LoaderAbstractRequest& entry)
{
    const std::shared_ptr<CPB_DS_Item> item = entry.item.lock();
    if (!item)
        return;
    if (entry.thumbnail) {
        loadThumbnail(item, entry.params);
        return;
    }
    BaseImageInfo info;
    const ZQImageFile image = realLoadImage(item, entry.params, info);
    if (!image.isCreated()) {
        entry.params.callbackError.invoke();
        return;
    }
    const CPixelBuffer pixels(image);
    entry.params.callbackImage.invoke(pixels);
    if (!entry.params.callbackImageInfo.isEmpty()) {
        if (!info.filled)
            info = makeAdditionalInfo(image);
        entry.params.callbackImageInfo.invoke(pixels, info);
    }
}

CPixelBuffer CPB_DS_LoaderAbstract::loadThumbnail(const std::shared_ptr<CPB_DS_Item>& item, const LoadParams& params)
{
    if (!item)
        return CPixelBuffer();
    ZQImageFile image = realLoadThumbnail(item, params);
    if (!image.isCreated() || !image.zqImage()) {
        params.callbackError.invoke();
        return CPixelBuffer();
    }
    auto cropped = std::make_shared<ZQImage>();
    if (cropped->CopyImage(image.zqImage().get(), ZQIDF_None)) {
        cropped->CropBlackMargins();
        const CMetadata metadata = image.metadata();
        image = ZQImageFile(cropped);
        image.setMetadata(metadata);
    }
    const CPixelBuffer pixels(image);
    params.callbackImage.invoke(pixels);
    if (!params.callbackImageInfo.isEmpty())
        params.callbackImageInfo.invoke(pixels, makeAdditionalInfo(image));
    return pixels;
}

CPB_DS_LoaderAbstract::BaseImageInfo CPB_DS_LoaderAbstract::orientationInfo(int exifOrientation)
{
    // Each EXIF orientation as a flip followed by a clockwise turn.
    BaseImageInfo info;
    switch (exifOrientation) {
    case 2: info.flipHorizontal = true; break;
    case 3: info.rotation = 180.0f; break;
    case 4: info.flipVertical = true; break;
    case 5: info.flipHorizontal = true; info.rotation = 270.0f; break; // transpose
    case 6: info.rotation = 90.0f; break;
    case 7: info.flipHorizontal = true; info.rotation = 90.0f; break; // transverse
    case 8: info.rotation = 270.0f; break;
    default: break;
    }
    return info;
}

CPB_DS_LoaderAbstract::BaseImageInfo CPB_DS_LoaderAbstract::makeAdditionalInfo(const ZQImageFile& image)
{
    BaseImageInfo info = orientationInfo(image.metadata().getImageOrientation());
    info.width = image.isCreated() ? static_cast<uint64_t>(image.width()) : 0;
    info.height = image.isCreated() ? static_cast<uint64_t>(image.height()) : 0;
    return info;
}

ZQImageFile CPB_DS_LoaderAbstract::uprightImage(const ZQImageFile& image, const BaseImageInfo& info)
{
    if (!image.isCreated() || !image.zqImage())
        return ZQImageFile();
    auto turned = std::make_shared<ZQImage>();
    if (!turned->CopyImage(image.zqImage().get(), ZQIDF_None))
        return ZQImageFile();
    bool ok = true;
    if (info.flipHorizontal)
        ok = ok && turned->FlipHorizontally();
    if (info.flipVertical)
        ok = ok && turned->FlipVertically();
    const int quarter = static_cast<int>(info.rotation / 90.0f) & 3;
    if (quarter == 1)
        ok = ok && turned->Rotate90(true);
    else if (quarter == 2)
        ok = ok && turned->Rotate180();
    else if (quarter == 3)
        ok = ok && turned->Rotate90(false);
    if (!ok)
        return ZQImageFile();
    ZQImageFile result(turned);
    result.setMetadata(image.metadata());
    return result;
}
