#include "sources/cpb_ds_loaderabstract.h"

#include "sources/cpb_ds_loaderabstract_p.h"

#include "core/logger.h"
#include "core/assertfunction.h"
#include "zqimage.h"

#include <algorithm>
#include <iterator>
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
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(d->mutex);
        d->stop = true;
        d->wake = true;
        threads.swap(d->threads);
    }
    d->event.notify_all();
    for (std::thread& thread : threads) {
        if (thread.get_id() != std::this_thread::get_id())
            thread.join();
        else
            thread.detach(); // the last owner let go inside a callback: the thread ends by itself
    }
    std::lock_guard<std::mutex> guard(d->mutex);
    d->queue.clear();
}

void CPB_DS_LoaderAbstract::init()
{
    std::lock_guard<std::mutex> guard(d->mutex);
    if (!d->threads.empty()) {
        triggerAssertion("m_threads.empty()", QR_ASSERT_FUNCTION, kLoaderSource, __LINE__);
        return;
    }
    d->stop = false;
    d->wake = false;
    const bool owned = !weak_from_this().expired();
    const int count = std::clamp(workerThreads(), 1, kMostWorkerThreads);
    for (int i = 0; i < count; ++i)
        d->threads.emplace_back(&CPB_DS_LoaderAbstract::threadThumbLoader, this, d, owned);
}

void CPB_DS_LoaderAbstract::requestThumbnail(const std::shared_ptr<CPB_DS_Item>& item, const LoadParams& params)
{
    if (!item)
        return;
    const uint32_t id = item->itemId();
    const uint64_t pass = params.drawPass;
    std::vector<CPB_DS_LoaderAbstractRequest> dropped; // their parameters are released outside the lock
    {
        std::lock_guard<std::mutex> guard(d->mutex);
        if (const auto working = d->thumbnailsInWork.find(id); working != d->thumbnailsInWork.end()) {
            // Still on screen: the thumbnail being made is wanted by this pass too (a request
            // outside any pass wants it for good).
            if (pass == 0 || (working->second != 0 && pass > working->second))
                working->second = pass;
            return;
        }
        if (pass > d->newestPass) {
            // A new pass: what neither it nor the pass before asked for is off screen.
            d->newestPass = pass;
            d->dropUnwanted(dropped);
        }
        for (CPB_DS_LoaderAbstractRequest& entry : d->queue) {
            const std::shared_ptr<CPB_DS_Item> queued = entry.item.lock();
            if (!queued || queued->itemId() != id)
                continue;
            if (entry.thumbnail && pass > entry.pass) {
                entry.pass = pass;
                entry.order = d->nextOrder++;
            }
            return;
        }
        d->queue.push_back({item, params, true, pass, d->nextOrder++});
        d->wake = true;
    }
    d->event.notify_one();
}

void CPB_DS_LoaderAbstract::endPass(uint64_t pass)
{
    std::vector<CPB_DS_LoaderAbstractRequest> dropped; // their parameters are released outside the lock
    std::lock_guard<std::mutex> guard(d->mutex);
    if (pass <= d->endedPass)
        return;
    d->endedPass = pass;
    d->dropUnwanted(dropped);
}

void CPB_DS_LoaderAbstract::loadImageForItem(const std::shared_ptr<CPB_DS_Item>& item, const LoadParams& params)
{
    if (!item)
        return;
    std::vector<CPB_DS_LoaderAbstractRequest> dropped;
    {
        std::lock_guard<std::mutex> guard(d->mutex);
        dropped.swap(d->queue); // their parameters are released outside the lock
        d->queue.push_back({item, params, false, 0, d->nextOrder++});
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

bool CPB_DS_LoaderAbstract::thumbnailStillWanted(uint32_t id) const
{
    std::lock_guard<std::mutex> guard(d->mutex);
    const auto working = d->thumbnailsInWork.find(id);
    if (working == d->thumbnailsInWork.end())
        return true;
    // The rule by which a queued thumbnail is dropped.
    return d->wanted(working->second);
}

bool CPB_DS_LoaderAbstract::hasWork() const
{
    std::lock_guard<std::mutex> guard(d->mutex);
    return !d->queue.empty() || d->serving > 0;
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

void CPB_DS_LoaderAbstractPrivate::dropUnwanted(std::vector<CPB_DS_LoaderAbstractRequest>& dropped)
{
    const auto stale = std::stable_partition(queue.begin(), queue.end(), [this](const auto& entry) {
        return !entry.thumbnail || wanted(entry.pass);
    });
    std::move(stale, queue.end(), std::back_inserter(dropped));
    queue.erase(stale, queue.end());
}

bool CPB_DS_LoaderAbstractPrivate::takeNext(CPB_DS_LoaderAbstractRequest& entry)
{
    if (queue.empty())
        return false;
    const auto better = [](const CPB_DS_LoaderAbstractRequest& a, const CPB_DS_LoaderAbstractRequest& b) {
        if (a.thumbnail != b.thumbnail)
            return !a.thumbnail;
        return a.pass != b.pass ? a.pass > b.pass : a.order < b.order;
    };
    auto best = queue.begin();
    for (auto it = queue.begin() + 1; it != queue.end(); ++it)
        if (better(*it, *best))
            best = it;
    entry = std::move(*best);
    queue.erase(best);
    return true;
}

void CPB_DS_LoaderAbstract::threadThumbLoader(std::shared_ptr<CPB_DS_LoaderAbstractPrivate> p, bool owned)
{
    // While it works on a request the thread holds the loader (when a shared pointer owns
    // it), so the loader can only be destroyed between requests; the last owner may then
    // let go on this very thread, after which only `p` is touched.
    while (!p->stop) {
        CPB_DS_LoaderAbstractRequest entry;
        uint32_t thumbnailId = CPB_DS_Item::kNoId;
        {
            std::unique_lock<std::mutex> lock(p->mutex);
            if (!p->takeNext(entry)) {
                p->event.wait(lock, [&p] { return p->wake || p->stop; });
                p->wake = false;
                continue; // looks at the stop flag and the queue again
            }
            if (!p->queue.empty()) {
                p->wake = true; // another thread may take the rest
                p->event.notify_one();
            }
            const std::shared_ptr<CPB_DS_Item> item = entry.item.lock();
            if (!item)
                continue;
            if (entry.thumbnail) {
                thumbnailId = item->itemId();
                p->thumbnailsInWork[thumbnailId] = entry.pass;
            }
            ++p->serving;
        }
        const std::shared_ptr<CPB_DS_LoaderAbstract> self = owned ? weak_from_this().lock() : nullptr;
        if (!owned || self)
            serve(entry);
        std::lock_guard<std::mutex> guard(p->mutex);
        --p->serving;
        if (thumbnailId != CPB_DS_Item::kNoId)
            p->thumbnailsInWork.erase(thumbnailId);
        if (owned && !self)
            return;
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
    ZQImageFile image = realLoadImage(item, entry.params, info);
    if (!image.isCreated()) {
        entry.params.callbackError.invoke();
        return;
    }
    if (!info.filled)
        info = makeAdditionalInfo(image);
    // The decoded picture becomes the buffer handed on without a copy of its pixels (18 MB
    // for a 24-megapixel photo at half size).
    const CPixelBuffer pixels(std::move(image));
    entry.params.callbackImage.invoke(pixels);
    if (!entry.params.callbackImageInfo.isEmpty())
        entry.params.callbackImageInfo.invoke(pixels, info);
}

CPixelBuffer CPB_DS_LoaderAbstract::loadThumbnail(const std::shared_ptr<CPB_DS_Item>& item, const LoadParams& params)
{
    if (!item)
        return CPixelBuffer();
    ZQImageFile image = realLoadThumbnail(item, params);
    if (!image.isCreated() || !image.zqImage()) {
        // A load given up because its tile left the screen ends as a dropped request does:
        // without a callback, so no mark of a damaged file takes the thumbnail's place.
        if (thumbnailStillWanted(item->itemId()))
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
