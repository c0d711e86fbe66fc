// Objects of the PTP camera: what a new object on the camera becomes, downloads whole or
// in parts with progress, the downloaded-image list, and the memory-card queries.
#include "ptp/ccameraptp.h"

#include "core/capplication.h"
#include "core/cmessageshower.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "cptpqueuerunner.h"
#include "cptptransaction.h"

#include <algorithm>

namespace {
constexpr int kRoleBurst = 2;
constexpr int kRoleFpsMeasurement = 3;
constexpr int kRolePreview = 4;
constexpr int kRoleFastPreview = 5;
constexpr int kRoleStackA = 7;
constexpr int kRoleStackB = 8;
constexpr int kRoleBracketing = 9;
constexpr int kRoleTimeLapse = 10;
constexpr int kRoleTestShot = 12;

bool isInRam(const ObjectInfo& info)
{
    return info.storageID == CCameraPtp::kRamStorageId;
}
} // namespace

bool CCameraPtp::isRawFormat(uint16_t format)
{
    return format == 0xB103 || format == 0xB108 || format == 0x3000 || format == 0x3800;
}

CString CCameraPtp::extensionForFormat(uint16_t format) const
{
    switch (format) {
    case 0x3000:
        return CString(isNikon() ? "nef" : "raw");
    case 0x3800:
        return CString("nef");
    case 0xB103:
        return CString("cr2");
    case 0xB108:
        return CString("cr3");
    case 0x3801:
    case 0x3808:
        return CString("jpg");
    case 0x380D:
        return CString("tiff");
    case 0x300A:
        return CString("avi");
    case 0x300D:
    case 0xB104:
    case 0xB105:
        return CString("mov");
    default:
        return CString("dat");
    }
}

CString CCameraPtp::stackFolder() const
{
    DeviceListHooks hooks = deviceListHooks();
    return hooks.stackPath ? hooks.stackPath(deviceListNode()) : CString();
}

ImageData CCameraPtp::freshImageData(bool inMemory) const
{
    ImageData data;
    // With its folder known, a download not kept in memory is written into that folder as
    // its parts arrive, so that little but the flush is left once the last part is in.
    const CString folder = stackFolder();
    if (!inMemory && !folder.isEmpty()) {
        data.data = CDownloadedData(folder, CDownloadedData::Streamed{});
    } else {
        data.data = CDownloadedData(folder, inMemory);
    }
    data.reviewAllowed = true;
    return data;
}

CCameraPtp::Download& CCameraPtp::startDownload(const ObjectInfo& info, bool inMemory, bool reportEnd)
{
    auto it = m_downloads.find(info.handle);
    if (it != m_downloads.end()) {
        // The same object asked for again: the earlier download's bytes never mix with these.
        Logger() << QR_LOG_FUNCTION << "the object is downloaded again; the earlier download is dropped. Handle:"
                 << info.handle;
        dropDownload(info.handle);
    }
    Download& d = m_downloads[info.handle];
    d.image = freshImageData(inMemory);
    d.info = info;
    d.order = ++m_downloadsStarted;
    d.reportEnd = reportEnd;
    d.askedBy = reportEnd ? program() : std::shared_ptr<CCameraProgram>();
    return d;
}

bool CCameraPtp::programWaitsFor(const Download& d) const
{
    if (!d.reportEnd) {
        return false;
    }
    const std::shared_ptr<CCameraProgram> asked = d.askedBy.lock();
    return asked && asked == program();
}

// ---------------------------------------------------------------------------------------
// New objects

void CCameraPtp::receivedObjectInfo(ObjectInfo info, bool infoOnly)
{
    if (!m_ptp) {
        return;
    }
    m_signalObjectInfoReceived.invoke(info);
    if (infoOnly) {
        return;
    }
    if (isCanon() && imageShouldBeDiscarded(info)) {
        Logger() << QR_LOG_FUNCTION << "Received ObjectInfo while measuring FPS, discarding the image";
        if (deleteImage(info) != ZQ_OK) {
            triggerAssertion("err == ZQ_OK", QR_ASSERT_FUNCTION, kFile, __LINE__);
        }
        m_downloadedImages.push_back(IMAGE());
        return;
    }
    if (isInRam(info)) {
        if (downloadImgFromCamera(info, nullptr) && !isTestShot()) {
            ++m_numInfosReceived;
        }
        return;
    }
    int mode = int(m_downloadFlags);
    if (m_downloadFlags == DownloadModesFromPreferences) {
        if (isRawFormat(info.objectFormat)) {
            mode = setting("Preferences/ImageSaving/RawImagesDestiantion", ZQVariant(0)).toInt32();
        } else if (info.isVideo()) {
            mode = setting("Preferences/ImageSaving/MoviesDestiantion", ZQVariant(2)).toInt32();
        } else {
            mode = setting("Preferences/ImageSaving/JpegImagesDestiantion", ZQVariant(0)).toInt32();
        }
    }
    Logger() << QR_LOG_FUNCTION << "Download mode: " << mode << int(m_downloadFlags);
    if (mode > 2 || mode < 0) {
        Logger() << "Download mode: " << mode << ", m_downloadFlags: " << int(m_downloadFlags);
        triggerAssertion("!\"Unknown download mode\"", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return;
    }
    if (mode == int(LeaveInTheCamera)) {
        m_downloadedImages.push_back(IMAGE());
        m_signalDownloadComplete.invoke();
        if (info.isVideo()) {
            CMessageShower::showBalloon(CApplication::translate("CC_Video_Saved_To_Cam"), CMessageShower::mtInfo);
        }
        return;
    }
    CQueueHelper helper(m_ptp, nullptr);
    if (helper.error() != 0) {
        return;
    }
    if (!downloadImgFromCamera(info, helper.runner())) {
        return;
    }
    if (mode == 0) {
        // The card copy goes only once the download has been stored whole and its file
        // is on disk (downloadStored); a failed or short download keeps it.
        m_deleteAfterDownload[info.handle] = info;
    }
    if (!isTestShot()) {
        ++m_numInfosReceived;
    }
}

void CCameraPtp::objectAdded(ObjectInfo info)
{
    m_signalObjectAdded.invoke(info.handle);
}

void CCameraPtp::objectRemoved(unsigned int handle)
{
    m_signalObjectRemoved.invoke(handle);
}

void CCameraPtp::flashCardImagesListReceived(unsigned int storage, std::vector<unsigned int> handles)
{
    m_signalFlashCardImagesListReceived.invoke(storage, handles);
}

void CCameraPtp::imageThumbnailReceived(CByteArray data, unsigned int handle)
{
    m_signalImageThumbnailReceived.invoke(data, handle);
}

void CCameraPtp::sendStorageInfoChangedSignal()
{
    m_signalStorageInfoChanged.invoke();
}

// ---------------------------------------------------------------------------------------
// Downloads

bool CCameraPtp::downloadImgFromCamera(const ObjectInfo& info, const std::shared_ptr<CPtpQueueRunner>& runner,
                                       bool reportEnd)
{
    if (info.handle == 0 || !m_ptp) {
        return false;
    }
    const bool network = m_ptp->isNetworkTransport();
    const uint32_t wholeLimit = network ? kNetworkWholeFileLimit : kUsbWholeFileLimit;
    const uint32_t partLength = network ? kNetworkPartLength : kUsbPartLength;

    bool inMemory;
    const int role = programRole();
    if (role == kRolePreview) {
        inMemory = false;
    } else if (role == kRoleFastPreview) {
        inMemory = true;
    } else if (info.isVideo() || continuousShootingInProgress()) {
        inMemory = false;
    } else {
        // A download whose folder is known goes to its file as it arrives.
        inMemory = info.objectCompressedSize < kMemoryDownloadLimit && stackFolder().isEmpty();
    }
    CQueueHelper helper(m_ptp, runner);
    if (helper.error() != 0) {
        return false;
    }
    const uint64_t order = startDownload(info, inMemory, reportEnd).order;
    const uint32_t handle = info.handle;
    const bool queued = info.objectCompressedSize >= wholeLimit
                            ? getObjectInParts(info, partLength, helper.runner(),
                                               CCallback<const ObjectInfo&, const CByteArray&>()) > 0
                            : m_ptp->getObject(info, helper.runner()) == ZQ_OK;
    if (!queued) {
        m_downloads.erase(handle);
        return false;
    }
    // The runner's end tells a download that never completed (a part refused until the
    // runner gave up, an answer cut short) from one that did.
    helper.runner()->addFinishedCallback(
        CCallback<int>(this, [this, handle, order](int result) { downloadRunEnded(handle, order, result); }));
    return true;
}

int CCameraPtp::getObjectInParts(const ObjectInfo& info, uint32_t maxSize, const std::shared_ptr<CPtpQueueRunner>& runner,
                                 const CCallback<const ObjectInfo&, const CByteArray&>& callback)
{
    if (maxSize == 0) {
        triggerAssertion("maxSize > 0", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return 0;
    }
    if (info.objectCompressedSize == 0) {
        triggerAssertion("info.objectCompressedSize > 0", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return 0;
    }
    if (!m_ptp) {
        triggerAssertion("m_ptp", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return 0;
    }
    CQueueHelper helper(m_ptp, runner);
    if (helper.error() != 0) {
        return 0;
    }
    CCallback<std::shared_ptr<CPtpTransaction>> completion;
    bool ownDownload = false;
    uint64_t order = 0;
    const uint32_t handle = info.handle;
    if (!callback.isEmpty()) {
        completion = CCallback<std::shared_ptr<CPtpTransaction>>(this, [callback](std::shared_ptr<CPtpTransaction> tx) {
            if (!tx || tx->m_retCode != PTP_RC_OK) {
                return;
            }
            const uint32_t partSize = tx->m_params[2];
            if (partSize != tx->m_inData.getSize()) {
                triggerAssertion("partSize == data.getSize()",
                                 QR_ASSERT_FUNCTION,
                                 kFile, __LINE__);
                return;
            }
            callback.invoke(tx->objectInfo(), tx->m_inData);
        });
    } else {
        // A download of the camera's own: into the sink chosen when it was queued, or a
        // fresh one.
        auto it = m_downloads.find(handle);
        if (it == m_downloads.end() || it->second.received != 0) {
            it = m_downloads.find(startDownload(info, false, false).info.handle);
            ownDownload = true;
        }
        order = it->second.order;
        completion = CCallback<std::shared_ptr<CPtpTransaction>>(
            this, [this, handle, order](std::shared_ptr<CPtpTransaction> tx) { partArrived(handle, order, tx); });
    }
    int count = 0;
    const uint64_t size = info.objectCompressedSize;
    for (uint64_t offset = 0; offset < size; offset += maxSize) {
        const uint32_t length = uint32_t(std::min<uint64_t>(maxSize, size - offset));
        if (m_ptp->getPartialObject(info, uint32_t(offset), length, helper.runner(), completion) != ZQ_OK) {
            break;
        }
        ++count;
    }
    if (callback.isEmpty()) {
        auto it = m_downloads.find(handle);
        if (uint64_t(count) * maxSize < size) {
            // Not every part could be asked for: the object cannot arrive whole, and the
            // parts already queued find no download to join.
            if (it != m_downloads.end() && it->second.order == order) {
                m_downloads.erase(it);
            }
            return 0;
        }
        if (it != m_downloads.end()) {
            it->second.parts = uint32_t(count);
        }
        if (ownDownload) {
            helper.runner()->addFinishedCallback(
                CCallback<int>(this, [this, handle, order](int result) { downloadRunEnded(handle, order, result); }));
        }
    }
    return count;
}

void CCameraPtp::partArrived(uint32_t handle, uint64_t order, const std::shared_ptr<CPtpTransaction>& tx)
{
    auto it = m_downloads.find(handle);
    if (!tx || it == m_downloads.end() || it->second.order != order) {
        return; // the download ended already; its remaining parts are dropped
    }
    if (tx->m_retCode != PTP_RC_OK) {
        return; // the runner asks again or gives up, and its end reports it
    }
    Download& d = it->second;
    const uint32_t offset = tx->m_params[1];
    const uint32_t asked = tx->m_params[2];
    const uint64_t got = tx->m_inData.getSize();
    if (got != asked || offset != d.received) {
        // A part that is not exactly the bytes asked for would shift or cut the file: it is
        // not stored, and the request counts as failed, so the runner asks for it again.
        Logger() << QR_LOG_FUNCTION << "part at" << offset << "of handle" << handle << "answered with" << got << "bytes of"
                 << asked << "; expected offset" << d.received;
        tx->setDatasetError();
        return;
    }
    if (!d.image.data.appendData(tx->m_inData)) {
        // A file with a hole is no image: nothing is handed on, the copies in the camera stay.
        Logger() << QR_LOG_FUNCTION << "a part could not be stored; the card copy is kept. Handle:" << handle;
        failDownload(handle, ZQ_ERR_OPEN_FILE);
        return;
    }
    d.received += got;
    ++d.partsReceived;
    if (!isTestShot() && d.parts > 0) {
        m_signalDownloadProgress.invoke(int(float(d.partsReceived) * 100.0f / float(d.parts)));
    }
    if (d.received >= d.info.objectCompressedSize) {
        completeWholeDownload(handle);
    }
}

void CCameraPtp::objectDownloaded(CByteArray data, ObjectInfo info)
{
    auto it = m_downloads.find(info.handle);
    if (it == m_downloads.end() || it->second.received != 0) {
        it = m_downloads.find(startDownload(info, false, false).info.handle);
    }
    Download& d = it->second;
    if (!d.image.data.appendData(data)) {
        Logger() << QR_LOG_FUNCTION << "the download could not be stored; the card copy is kept. Handle:" << info.handle;
        failDownload(info.handle, ZQ_ERR_OPEN_FILE);
        return;
    }
    d.received += data.getSize();
    if (d.received < info.objectCompressedSize) {
        Logger() << QR_LOG_FUNCTION << "received" << d.received << "bytes of" << info.objectCompressedSize
                 << "; the card copy is kept. Handle:" << info.handle;
        failDownload(info.handle, ZQ_ERR_FAILED);
        return;
    }
    completeWholeDownload(info.handle);
}

void CCameraPtp::completeWholeDownload(uint32_t handle)
{
    auto it = m_downloads.find(handle);
    if (it == m_downloads.end()) {
        return;
    }
    if (!it->second.image.data.finalizeFile()) {
        // The last pieces failed to be written and could not be kept otherwise: as a part
        // that could not be stored, nothing is handed on and the card copy stays.
        Logger() << QR_LOG_FUNCTION << "the download could not be stored; the card copy is kept. Handle:" << handle;
        failDownload(handle, ZQ_ERR_OPEN_FILE);
        return;
    }
    Download d = std::move(it->second);
    m_downloads.erase(it);
    if (m_numInfosReceived > 0) {
        --m_numInfosReceived;
    }
    checkReviewAllowed(d.image);
    const bool waited = programWaitsFor(d);
    handDownloadOn(d.image, d.info);
    if (waited) {
        queueFinished(ZQ_OK);
    }
}

void CCameraPtp::dropDownload(uint32_t handle)
{
    auto it = m_downloads.find(handle);
    if (it == m_downloads.end()) {
        return;
    }
    const ObjectInfo info = it->second.info;
    // The sink goes with its entry; a temporary file is removed with it.
    m_downloads.erase(it);
    if (m_numInfosReceived > 0) {
        --m_numInfosReceived;
    }
    completeDownload(info, false);
}

void CCameraPtp::failDownload(uint32_t handle, int error)
{
    auto it = m_downloads.find(handle);
    if (it == m_downloads.end()) {
        return;
    }
    Logger() << QR_LOG_FUNCTION << "download of handle" << handle << "failed, error"
             << error;
    const bool waited = programWaitsFor(it->second);
    dropDownload(handle);
    // One report per download. The step waiting for it ends with the error at once; a
    // download nobody waits for must not end whatever request the program waits for (a
    // property write, a shot), so the program only hears that its image will not come.
    if (waited) {
        queueFinished(error);
    } else {
        programDownloadFailed(error);
    }
}

void CCameraPtp::downloadRunEnded(uint32_t handle, uint64_t order, int result)
{
    auto it = m_downloads.find(handle);
    if (it == m_downloads.end() || it->second.order != order) {
        return;
    }
    // A camera still busy after the runner's retries, or an answer that never matched the
    // object, is a failed download, not one to wait for again.
    failDownload(handle, result != ZQ_OK && result != ZQ_ERR_BUSY ? result : ZQ_ERR_FAILED);
}

void CCameraPtp::completeDownload(const ObjectInfo& info, bool whole)
{
    if (whole) {
        return;
    }
    if (m_releaseAfterStore.erase(info.handle) != 0) {
        Logger() << QR_LOG_FUNCTION
                 << "download incomplete, the image stays in the camera's memory. Handle:" << info.handle;
    }
    if (m_deleteAfterDownload.erase(info.handle) != 0) {
        Logger() << QR_LOG_FUNCTION
                 << "download incomplete, the copy on the card is kept. Handle:" << info.handle;
    }
}

void CCameraPtp::handDownloadOn(ImageData& data, const ObjectInfo& info)
{
    if (m_deleteAfterDownload.count(info.handle) != 0 || m_releaseAfterStore.count(info.handle) != 0) {
        const uint32_t handle = info.handle;
        data.stored = CCallback<int>(this, [this, handle](int result) { downloadStored(handle, result); });
    }
    downloadFinished(data, info);
}

void CCameraPtp::downloadStored(uint32_t handle, int result)
{
    auto held = m_releaseAfterStore.find(handle);
    if (held != m_releaseAfterStore.end()) {
        const ObjectInfo inMemory = held->second;
        m_releaseAfterStore.erase(held);
        if (result != 0 || !m_ptp) {
            Logger() << QR_LOG_FUNCTION << "the file was not stored, the image stays in the camera's memory. Handle:" << handle
                     << "error" << result;
        } else {
            m_ptp->downloadedFromRAM(inMemory, nullptr);
        }
    }
    auto it = m_deleteAfterDownload.find(handle);
    if (it == m_deleteAfterDownload.end()) {
        return;
    }
    const ObjectInfo onCard = it->second;
    m_deleteAfterDownload.erase(it);
    if (result != 0 || !m_ptp) {
        Logger() << QR_LOG_FUNCTION << "the file was not stored, the copy on the card is kept. Handle:" << handle << "error"
                 << result;
        return;
    }
    CQueueHelper helper(m_ptp, nullptr);
    if (helper.error() != 0) {
        return;
    }
    m_ptp->deleteFromFlash(onCard, helper.runner());
    m_ptp->getStorageInfo(onCard.storageID, helper.runner());
}

void CCameraPtp::releaseHeldObject(uint32_t handle)
{
    auto held = m_releaseAfterStore.find(handle);
    if (held == m_releaseAfterStore.end()) {
        return;
    }
    const ObjectInfo inMemory = held->second;
    m_releaseAfterStore.erase(held);
    if (m_ptp) {
        m_ptp->downloadedFromRAM(inMemory, nullptr);
    }
}

void CCameraPtp::downloadPercent(float fraction)
{
    // The transport's progress belongs to the oldest download under way.
    const Download* current = nullptr;
    for (const auto& entry : m_downloads) {
        if (!current || entry.second.order < current->order) {
            current = &entry.second;
        }
    }
    if (!current) {
        return;
    }
    if (current->parts == 0) {
        m_signalDownloadProgress.invoke(int(fraction * 100.0f));
        return;
    }
    const float share = 100.0f / float(current->parts);
    m_signalDownloadProgress.invoke(int(share * fraction + float(current->partsReceived) * share));
}

void CCameraPtp::downloadFinished(ImageData& data, const ObjectInfo& info)
{
    if (data.data.isEmpty()) {
        return;
    }
    // The entry keeps the description the camera sent with the object.
    data.ptpObjectInfo = info;
    IMAGE image;
    image.data = data;
    image.extension = extensionForFormat(info.objectFormat);
    image.burstNumber = uint32_t(m_burstProgramCount);
    image.inContinuousShooting = continuousShootingInProgress();
    image.isRAW = isRawFormat(info.objectFormat);
    m_downloadedImages.push_back(image);

    Logger() << "CCameraPtp: image downloaded";
    m_signalDownloadProgress.invoke(100);
    m_signalDownloadComplete.invoke();
    m_signalNewImageDownloaded.invoke(data);

    std::shared_ptr<CDeviceListInfo> node = deviceListNode();
    if (!node) {
        triggerAssertion("deviceInfo.get()", QR_ASSERT_FUNCTION,
                         kFile, __LINE__);
        return;
    }
    if (!program() || info.isVideo()) {
        DeviceListHooks hooks = deviceListHooks();
        if (hooks.storeImages) {
            hooks.storeImages(node);
        }
    }
}

void CCameraPtp::checkReviewAllowed(ImageData& image)
{
    const int role = programRole();
    const bool series = role == kRoleBurst || role == kRoleFpsMeasurement || role == kRoleStackA
                        || role == kRoleStackB || role == kRoleBracketing || role == kRoleTimeLapse;
    if (series || (role == 0 && continuousShootingInProgress())) {
        image.reviewAllowed = false;
    }
}

bool CCameraPtp::isTestShot() const
{
    return programRole() == kRoleTestShot;
}

bool CCameraPtp::fpsMeasurementInProgress() const
{
    return programRole() == kRoleFpsMeasurement;
}

bool CCameraPtp::imageShouldBeDiscarded(const ObjectInfo&) const
{
    return fpsMeasurementInProgress();
}

// ---------------------------------------------------------------------------------------
// The downloaded-image list and card objects

int CCameraPtp::numImages()
{
    return m_imagesAvailable ? int(m_downloadedImages.size()) : 0;
}

int CCameraPtp::downloadImage(size_t)
{
    m_imagesAvailable = false;
    programRequestComplete(ZQ_OK);
    return ZQ_OK;
}

void CCameraPtp::clearDownloadedImages()
{
    CCamera::clearDownloadedImages();
    m_imagesAvailable = true;
}

int CCameraPtp::deleteImage(const ObjectInfo& info)
{
    if (!m_ptp) {
        return ZQ_ERR_STATE;
    }
    if (isInRam(info)) {
        return m_ptp->cancelDownloadFromRAM(info, nullptr);
    }
    return m_ptp->deleteFromFlash(info, nullptr);
}

int CCameraPtp::getFlashCardImageIDs()
{
    return m_ptp ? m_ptp->getObjectHandles(0xFFFFFFFF, nullptr) : ZQ_ERR_STATE;
}

int CCameraPtp::getImageInfo(uint32_t handle, bool infoOnly)
{
    return m_ptp ? m_ptp->getObjectInfo(handle, nullptr, infoOnly) : ZQ_ERR_STATE;
}

int CCameraPtp::getThumb(uint32_t handle)
{
    return m_ptp ? m_ptp->getThumb(handle, nullptr) : ZQ_ERR_STATE;
}

// ---------------------------------------------------------------------------------------
// Memory cards

int CCameraPtp::memoryCardsNumber()
{
    return m_ptp ? m_ptp->numberOfMemoryCardsPresent() : -1;
}

bool CCameraPtp::memoryCardPresent() const
{
    return m_ptp && m_ptp->numberOfMemoryCardsPresent() > 0;
}

bool CCameraPtp::memoryCardInformationAvailable()
{
    if (isVirtual() || isVirtualObject()) {
        triggerAssertion("!isVirtual() && !isVirtualObject()", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return false;
    }
    if (!m_ptp) {
        triggerAssertion("m_ptp", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return false;
    }
    return m_ptp->numberOfMemoryCardsPresent() != -1;
}

uint32_t CCameraPtp::activeMemoryCardId() const
{
    return m_ptp ? m_ptp->activeMemoryCardId() : 0xFFFFFFFF;
}

CString CCameraPtp::memoryCardName(uint32_t id)
{
    return m_ptp ? m_ptp->memoryCardInfo(id).volumeLabel : CString();
}

uint64_t CCameraPtp::memoryCardFreeSpace(uint32_t id)
{
    return m_ptp ? m_ptp->memoryCardInfo(id).freeSpaceInBytes : 0;
}
