#include "sources/cpb_datasourceptp.h"

#include "sources/cpb_datasourceptp_p.h"
#include "sources/cpb_thumbnailmaker.h"
#include "sources/loaders/cpb_ds_loaderptp.h"

#include "ccamera.h"
#include "ccamskeleton.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "core/logvisible.h"
#include "cptp.h"
#include "devicelist/cdevicelist.h"
#include "io/cmemorydevice.h"
#include "ptp/ccameraptp.h"

#include <algorithm>
#include <utility>

namespace {

const char* const kPtpSource = "src/sources/cpb_datasourceptp";
constexpr uint16_t kAssociationFormat = 0x3001;
constexpr uint32_t kRamStorage = 0x30000;
// The 32-bit size of an object of 4 GiB or more.
constexpr uint32_t kUnknownLargeSize = 0xFFFFFFFFu;

std::shared_ptr<CDeviceList> deviceList()
{
    return std::dynamic_pointer_cast<CDeviceList>(getDeviceList());
}

uint64_t mix(uint64_t hash, uint64_t value)
{
    for (int i = 0; i < 8; ++i) {
        hash ^= (value >> (8 * i)) & 0xFF;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

uint64_t mixText(uint64_t hash, const CString& text)
{
    const std::string bytes = text.toStdString();
    for (const char c : bytes) {
        hash ^= uint8_t(c);
        hash *= 0x100000001b3ull;
    }
    return mix(hash, bytes.size());
}

// Manufacturer, model and serial number of the camera's PTP device: a picture cached for a
// handle of one camera is never shown for the same handle on another.
uint64_t identityOf(const std::shared_ptr<CCamera>& camera)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    const auto ptpCamera = std::dynamic_pointer_cast<CCameraPtp>(camera);
    const std::shared_ptr<CPtp> ptp = ptpCamera ? std::as_const(*ptpCamera).ptp() : nullptr;
    if (!ptp)
        return camera ? mixText(hash, camera->name()) : 0;
    const PTPDeviceInfo& info = ptp->deviceInfo();
    hash = mixText(hash, info.manufacturer);
    hash = mixText(hash, info.model);
    return mixText(hash, info.serialNumber);
}

bool heldInRam(const ObjectInfo& info)
{
    if (int(info.deviceType) == 4)
        return (info.storageID & 1u) == 0;
    return info.storageID == kRamStorage;
}

} // namespace

CPB_DataSourcePtp::CPB_DataSourcePtp() : d(std::make_unique<CPB_DataSourcePtpPrivate>()) {}

CPB_DataSourcePtp::~CPB_DataSourcePtp()
{
    stopDownloads();
    d->deviceListSlots = CSlotHolder();
    disconnectCamera();
}

void CPB_DataSourcePtp::init()
{
    CPB_DataSourceAbstract::init();
    d->guiThread = std::this_thread::get_id();
    auto loader = std::make_shared<CPB_DS_LoaderPtp>();
    loader->setDataSource(std::static_pointer_cast<CPB_DataSourcePtp>(shared_from_this_nothrow()));
    loader->init();
    setLoader(loader);
    if (const std::shared_ptr<CDeviceList> list = deviceList()) {
        const std::weak_ptr<CPB_DataSourceAbstract> weak = weak_from_this();
        d->deviceListSlots += list->signal_currentCameraChanged().connect([weak](unsigned int id) {
            if (const auto self = std::static_pointer_cast<CPB_DataSourcePtp>(weak.lock()))
                self->currentCameraChanged(id);
        });
    }
}

CString CPB_DataSourcePtp::name() const
{
    return CString("Camera");
}

bool CPB_DataSourcePtp::isEnabled() const
{
    return getCamera() != nullptr;
}

std::shared_ptr<CCamera> CPB_DataSourcePtp::getCamera() const
{
    const std::shared_ptr<CDeviceList> list = deviceList();
    return list ? list->currentCamera() : nullptr;
}

bool CPB_DataSourcePtp::onGuiThread() const
{
    return d->guiThread == std::thread::id() || d->guiThread == std::this_thread::get_id();
}

void CPB_DataSourcePtp::onStart()
{
    {
        std::lock_guard<std::mutex> guard(d->mutex);
        d->started = true;
    }
    currentCameraChanged(0);
}

void CPB_DataSourcePtp::onStop()
{
    {
        std::lock_guard<std::mutex> guard(d->mutex);
        d->started = false;
    }
    currentCameraChanged(0);
}

void CPB_DataSourcePtp::onUpdate(float elapsedMs)
{
    d->guiCalls.processQueue();
    CPB_DataSourceAbstract::onUpdate(elapsedMs);
}

void CPB_DataSourcePtp::currentCameraChanged(unsigned int)
{
    if (onGuiThread()) {
        rebind();
        return;
    }
    // The signal came from a network read thread: the camera's signals and the album are
    // GUI-thread business, so the re-binding waits for the next tick (once, however many
    // changes arrive meanwhile).
    if (d->rebindQueued.exchange(true))
        return;
    const std::weak_ptr<CPB_DataSourceAbstract> weak = weak_from_this();
    d->guiCalls.invokeQueued([weak] {
        if (const auto self = std::static_pointer_cast<CPB_DataSourcePtp>(weak.lock())) {
            self->d->rebindQueued = false;
            self->rebind();
        }
    });
}

void CPB_DataSourcePtp::disconnectCamera()
{
    d->slotImageList.disconnect();
    d->slotSessionStarted.disconnect();
    d->slotObjectInfo.disconnect();
    d->slotThumbnail.disconnect();
    d->slotObjectAdded.disconnect();
    d->slotObjectRemoved.disconnect();
}

void CPB_DataSourcePtp::rebind()
{
    disconnectCamera();
    {
        std::lock_guard<std::mutex> guard(d->mutex);
        if (!d->started)
            return;
    }
    if (const std::shared_ptr<CPB_DS_Album> root = rootAlbum())
        root->removeAllFiles();
    const std::shared_ptr<CCamera> camera = getCamera();
    if (!camera || int(camera->cameraType()) < 2)
        return;
    {
        std::lock_guard<std::mutex> guard(d->mutex);
        d->cameraStamp = identityOf(camera);
    }
    const std::weak_ptr<CPB_DataSourceAbstract> weak = weak_from_this();
    const auto self = [weak] { return std::static_pointer_cast<CPB_DataSourcePtp>(weak.lock()); };
    d->slotImageList = camera->signalFlashCardImagesListReceived().connect(
        [self](unsigned int storage, std::vector<unsigned int> handles) {
            if (const auto s = self())
                s->imageListReceived(storage, std::move(handles));
        });
    d->slotSessionStarted = camera->signalSessionStarted().connect([self](std::shared_ptr<CCamera> c) {
        if (const auto s = self())
            s->sessionStarted(std::move(c));
    });
    d->slotObjectInfo = camera->signal_objectInfoReceived().connect([self](const ObjectInfo& info) {
        if (const auto s = self())
            s->objectInfoReceived(info);
    });
    d->slotThumbnail = camera->signalImageThumbnailReceived().connect([self](CByteArray data, unsigned int handle) {
        if (const auto s = self())
            s->thumbnailReceived(std::move(data), handle);
    });
    d->slotObjectAdded = camera->signal_objectAdded().connect([self](unsigned int handle) {
        if (const auto s = self())
            s->objectAdded(handle);
    });
    d->slotObjectRemoved = camera->signal_objectRemoved().connect([self](unsigned int handle) {
        if (const auto s = self())
            s->objectRemoved(handle);
    });
    if (camera->isSessionStarted())
        requestImageList(camera);
}

void CPB_DataSourcePtp::requestImageList(const std::shared_ptr<CCamera>& camera)
{
    // Each card the camera reported is asked for on its own: some responders refuse the
    // request for all storages at once. The answers arrive as the camera's image lists.
    const auto ptpCamera = std::dynamic_pointer_cast<CCameraPtp>(camera);
    const std::shared_ptr<CPtp> ptp = ptpCamera ? std::as_const(*ptpCamera).ptp() : nullptr;
    std::vector<uint32_t> cards;
    if (ptp) {
        for (const uint32_t id : ptp->storageIDs())
            if ((id & 0xFFFFu) != 0) // a slot without a card has no logical storage
                cards.push_back(id);
    }
    if (cards.empty()) {
        camera->getFlashCardImageIDs();
        return;
    }
    for (const uint32_t id : cards)
        ptp->getObjectHandles(id, nullptr);
}

void CPB_DataSourcePtp::sessionStarted(std::shared_ptr<CCamera> camera)
{
    if (camera)
        requestImageList(camera);
}

void CPB_DataSourcePtp::imageListReceived(unsigned int, std::vector<unsigned int> handles)
{
    // One list per card: a card's list joins the handles still pending from another's
    // instead of replacing them. A chain already running reaches the new ones.
    bool start = false;
    {
        std::lock_guard<std::mutex> guard(d->mutex);
        start = d->pendingHandles.empty();
        for (const uint32_t handle : handles)
            if (std::find(d->pendingHandles.begin(), d->pendingHandles.end(), handle) == d->pendingHandles.end())
                d->pendingHandles.push_back(handle);
        start = start && !d->pendingHandles.empty();
    }
    if (start)
        getNextImageInfo();
}

void CPB_DataSourcePtp::getNextImageInfo()
{
    const std::shared_ptr<CCamera> camera = getCamera();
    if (!camera)
        return;
    uint32_t handle = 0;
    {
        std::lock_guard<std::mutex> guard(d->mutex);
        if (d->pendingHandles.empty())
            return;
        handle = d->pendingHandles.front();
        d->pendingHandles.erase(d->pendingHandles.begin());
    }
    camera->getImageInfo(handle, true);
}

void CPB_DataSourcePtp::objectInfoReceived(const ObjectInfo& info)
{
    getNextImageInfo();
    if (info.handle == 0 || heldInRam(info) || info.objectFormat == kAssociationFormat)
        return;
    // The name comes from the camera: it is shown and may name a pasted file, so it is
    // reduced to one plain path component as the camera layer does.
    const CString name = CPtp::plainObjectFileName(info.filename);
    if (name.isEmpty())
        return;
    {
        std::lock_guard<std::mutex> guard(d->mutex);
        ObjectInfo stored = info;
        stored.filename = name;
        d->objects[info.handle] = stored;
    }
    const std::shared_ptr<CPB_DS_Album> root = rootAlbum();
    if (!root)
        return;
    auto item = std::make_shared<CPB_DS_Item>();
    item->setItemId(info.handle);
    item->setPath(CString(info.handle));
    item->setName(name);
    item->setLoader(loader());
    root->addFile(item);
}

void CPB_DataSourcePtp::objectAdded(unsigned int handle)
{
    bool first = false;
    {
        std::lock_guard<std::mutex> guard(d->mutex);
        d->pendingHandles.push_back(handle);
        first = d->pendingHandles.size() == 1;
    }
    if (first)
        getNextImageInfo();
}

void CPB_DataSourcePtp::objectRemoved(unsigned int handle)
{
    {
        std::lock_guard<std::mutex> guard(d->mutex);
        d->objects.erase(handle);
    }
    if (const std::shared_ptr<CPB_DS_Album> root = rootAlbum())
        root->removeFile(handle);
}

void CPB_DataSourcePtp::thumbnailReceived(CByteArray data, unsigned int handle)
{
    std::lock_guard<std::mutex> guard(d->mutex);
    if (!d->thumbnail || d->thumbnail->done || d->thumbnail->handle != handle)
        return;
    d->thumbnail->data = std::move(data);
    d->thumbnail->done = true;
    d->changed.notify_all();
}

bool CPB_DataSourcePtp::onWaitingThread(const CString& function) const
{
    // The answers arrive on the GUI thread's tick: waiting for them there would only ever
    // end by the time-out.
    if (d->guiThread == std::this_thread::get_id()) {
        Logger() << function << "refused on the GUI thread, which delivers the camera's answers";
        return false;
    }
    return true;
}

ZQImageFile CPB_DataSourcePtp::requestThumbnail(unsigned int handle)
{
    if (!getCamera() || !onWaitingThread(QR_LOG_FUNCTION))
        return ZQImageFile();
    auto wait = std::make_shared<CPB_PtpThumbnailWait>();
    wait->handle = handle;
    {
        std::lock_guard<std::mutex> guard(d->mutex);
        d->thumbnail = wait;
    }
    const std::weak_ptr<CPB_DataSourceAbstract> weak = weak_from_this();
    const auto ask = [weak, wait, handle] {
        const auto self = std::static_pointer_cast<CPB_DataSourcePtp>(weak.lock());
        const std::shared_ptr<CCamera> camera = self ? self->getCamera() : nullptr;
        if (camera && camera->getThumb(handle) == 0)
            return;
        if (self) {
            std::lock_guard<std::mutex> guard(self->d->mutex);
            wait->done = true; // refused at once: no answer will come
            self->d->changed.notify_all();
        }
    };
    d->guiCalls.invokeQueued(ask);
    CByteArray data;
    {
        std::unique_lock<std::mutex> lock(d->mutex);
        d->changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&wait] { return wait->done; });
        data = wait->data;
        if (d->thumbnail == wait)
            d->thumbnail.reset();
    }
    if (data.isEmpty())
        return ZQImageFile();
    CByteArrayRef ref(data.getData(), data.getSize());
    CMemoryDevice device(&ref);
    if (ZQImageFile::fileFormatFromData(device) != ZQImageFile::ffJpeg)
        return ZQImageFile();
    // Sizes checked before decoding; a large one is decoded scaled and shrunk by area.
    return CPB_ThumbnailMaker::fromData(data, kLargestThumbnailSide);
}

bool CPB_DataSourcePtp::objectInfo(unsigned int handle, ObjectInfo& info) const
{
    std::lock_guard<std::mutex> guard(d->mutex);
    const auto it = d->objects.find(handle);
    if (it == d->objects.end())
        return false;
    info = it->second;
    return true;
}

uint64_t CPB_DataSourcePtp::objectStamp(unsigned int handle) const
{
    std::lock_guard<std::mutex> guard(d->mutex);
    const auto it = d->objects.find(handle);
    if (it == d->objects.end())
        return 0;
    uint64_t hash = mix(0xcbf29ce484222325ull, d->cameraStamp);
    hash = mix(hash, handle);
    hash = mix(hash, it->second.objectCompressedSize);
    hash = mix(hash, it->second.objectFormat);
    hash = mix(hash, it->second.storageID);
    hash = mixText(hash, it->second.filename);
    return hash == 0 ? 1 : hash;
}

void CPB_DataSourcePtp::setInactivityTimeoutMs(int ms)
{
    std::lock_guard<std::mutex> guard(d->mutex);
    d->inactivityMs = std::max(1, ms);
}

void CPB_DataSourcePtp::stopDownloads()
{
    std::lock_guard<std::mutex> guard(d->mutex);
    for (const std::shared_ptr<CPB_PtpDownload>& download : d->downloads)
        download->failed = true;
    d->changed.notify_all();
}

bool CPB_DataSourcePtp::fileInParts(const std::weak_ptr<CPB_DS_Item>& weakItem,
                                    const std::function<void(const FILE_IN_PARTS_DATA&)>& onPart) const
{
    const std::shared_ptr<CPB_DS_Item> item = weakItem.lock();
    if (!item || item->itemId() == 0)
        return false;
    ObjectInfo info;
    if (!objectInfo(item->itemId(), info))
        return false;
    const std::shared_ptr<CCameraPtp> camera = std::dynamic_pointer_cast<CCameraPtp>(getCamera());
    if (!camera || !onWaitingThread(QR_LOG_FUNCTION))
        return false;
    if (info.objectCompressedSize == 0) {
        // An empty object is no picture; a copy of it would be an empty file.
        triggerAssertion("info.objectCompressedSize > 0", QR_ASSERT_FUNCTION, kPtpSource, __LINE__);
        return false;
    }
    if (info.objectCompressedSize == kUnknownLargeSize) {
        // Its real size is unknown and its parts lie beyond the 32-bit offsets of a partial
        // read: it is refused rather than cut at 4 GiB.
        Logger() << QR_LOG_FUNCTION << "object of 4 GiB or more cannot be read in parts; handle" << int64_t(info.handle);
        return false;
    }
    auto download = std::make_shared<CPB_PtpDownload>();
    download->handle = info.handle;
    download->size = info.objectCompressedSize;
    download->parts = (download->size + kPartSize - 1) / kPartSize;
    download->lastActivity = std::chrono::steady_clock::now();
    int inactivityMs = kDefaultInactivityMs;
    {
        std::lock_guard<std::mutex> guard(d->mutex);
        d->downloads.insert(download);
        inactivityMs = d->inactivityMs;
    }
    // Only a weak reference to the camera is kept while waiting: a camera that goes away
    // ends the download.
    const std::weak_ptr<CCameraPtp> weakCamera = camera;
    CPB_DataSourcePtpPrivate* const p = d.get();
    const std::weak_ptr<const CPB_DataSourceAbstract> weakSelf = weak_from_this();
    const auto ask = [weakCamera, weakSelf, p, download, info] {
        const auto self = weakSelf.lock();
        const std::shared_ptr<CCameraPtp> cam = weakCamera.lock();
        // Each part goes into this download's own queue; the waiting thread hands it on.
        const CCallback<const ObjectInfo&, const CByteArray&> onCameraPart(
            [weakSelf, p, download](const ObjectInfo&, const CByteArray& bytes) {
                const auto owner = weakSelf.lock();
                if (!owner)
                    return;
                std::lock_guard<std::mutex> guard(p->mutex);
                if (download->ended || download->failed)
                    return;
                const uint64_t expected = std::min<uint64_t>(kPartSize, download->size - download->receivedBytes);
                if (download->received >= download->parts || bytes.getSize() != expected) {
                    download->failed = true;
                } else {
                    download->waiting.push_back(bytes);
                    ++download->received;
                    download->receivedBytes += bytes.getSize();
                    download->lastActivity = std::chrono::steady_clock::now();
                }
                p->changed.notify_all();
            });
        const int queued = cam ? cam->getObjectInParts(info, kPartSize, nullptr, onCameraPart) : 0;
        if (!self || uint64_t(queued) == download->parts)
            return;
        std::lock_guard<std::mutex> guard(p->mutex);
        download->failed = true;
        p->changed.notify_all();
    };
    d->guiCalls.invokeQueued(ask);

    bool complete = false;
    uint64_t delivered = 0;
    std::unique_lock<std::mutex> lock(d->mutex);
    while (true) {
        if (!download->waiting.empty()) {
            FILE_IN_PARTS_DATA part;
            part.data = std::move(download->waiting.front());
            download->waiting.pop_front();
            part.partIndex = uint32_t(delivered);
            part.partsCount = uint32_t(download->parts);
            part.item = item;
            lock.unlock();
            if (onPart)
                onPart(part);
            lock.lock();
            ++delivered;
            continue;
        }
        if (delivered == download->parts) {
            complete = true;
            break;
        }
        if (download->failed)
            break;
        if (weakCamera.expired()) {
            Logger() << QR_LOG_FUNCTION << "the camera went away during the download of handle" << int64_t(download->handle);
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - download->lastActivity);
        if (idle.count() >= inactivityMs) {
            Logger() << QR_LOG_FUNCTION << "no part for" << int(idle.count()) << "ms; download of handle"
                     << int64_t(download->handle) << "ended";
            break;
        }
        const auto step = std::min<int64_t>(kWaitMs, inactivityMs - idle.count());
        d->changed.wait_for(lock, std::chrono::milliseconds(step));
    }
    download->ended = true;
    download->waiting.clear();
    d->downloads.erase(download);
    return complete;
}
