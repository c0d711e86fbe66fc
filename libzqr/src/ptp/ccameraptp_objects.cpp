// Objects of the PTP camera: what a new object on the camera becomes, downloads whole or
// in parts with progress, the downloaded-image list, and the memory-card queries.
#include "ptp/ccameraptp.h"

#include "core/capplication.h"
#include "core/cmessageshower.h"
#include "core/logger.h"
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

const char* const kReceivedSig = "void CCameraPtp::receivedObjectInfo(ObjectInfo, bool)";

bool isInRam(const ObjectInfo& info)
{
    return info.storageID == CCameraPtp::kRamStorageId;
}
} // namespace

bool CCameraPtp::isRawFormat(uint16_t format)
{
    return format == 0xB103 || format == 0x3000 || format == 0x3800;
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
    std::shared_ptr<CDeviceListInfo> node = deviceListNode();
    if (!node) {
        return CString();
    }
    DeviceListHooks hooks = deviceListHooks();
    return hooks.stackPath ? hooks.stackPath(node) : CString();
}

ImageData CCameraPtp::freshImageData(bool inMemory) const
{
    ImageData data;
    data.data = CDownloadedData(stackFolder(), inMemory);
    data.reviewAllowed = true;
    return data;
}

void CCameraPtp::resetImageData()
{
    m_imageData = freshImageData(false);
    m_sinkHandle = 0;
    m_partAppendFailed = false;
}

void CCameraPtp::adoptSink(uint32_t handle)
{
    if (handle == m_sinkHandle) {
        return;
    }
    auto it = m_preparedSinks.find(handle);
    if (it == m_preparedSinks.end()) {
        return;
    }
    m_imageData = std::move(it->second);
    m_preparedSinks.erase(it);
    m_sinkHandle = handle;
    m_partAppendFailed = false;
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
        Logger() << kReceivedSig << "Received ObjectInfo while measuring FPS, discarding the image";
        if (deleteImage(info) != ZQ_OK) {
            triggerAssertion("err == ZQ_OK", kReceivedSig, kFile, __LINE__);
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
    Logger() << kReceivedSig << "Download mode: " << mode << int(m_downloadFlags);
    if (mode > 2 || mode < 0) {
        Logger() << "Download mode: " << mode << ", m_downloadFlags: " << int(m_downloadFlags);
        triggerAssertion("!\"Unknown download mode\"", kReceivedSig, kFile, __LINE__);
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

bool CCameraPtp::downloadImgFromCamera(const ObjectInfo& info, const std::shared_ptr<CPtpQueueRunner>& runner)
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
        inMemory = info.objectCompressedSize < kMemoryDownloadLimit;
    }
    m_preparedSinks[info.handle] = freshImageData(inMemory);

    const bool queued = info.objectCompressedSize >= wholeLimit
                            ? getObjectInParts(info, partLength, runner, CCallback<const ObjectInfo&, const CByteArray&>()) > 0
                            : m_ptp->getObject(info, runner) == ZQ_OK;
    if (!queued) {
        m_preparedSinks.erase(info.handle);
    }
    return queued;
}

int CCameraPtp::getObjectInParts(const ObjectInfo& info, uint32_t maxSize, const std::shared_ptr<CPtpQueueRunner>& runner,
                                 const CCallback<const ObjectInfo&, const CByteArray&>& callback)
{
    static const char* const kSig =
        "int CCameraPtp::getObjectInParts(const ObjectInfo &, uint32_t, std::shared_ptr<CPtpQueueRunner>, const "
        "CCallback<const ObjectInfo &, const CByteArray &> &)";
    if (maxSize == 0) {
        triggerAssertion("maxSize > 0", kSig, kFile, __LINE__);
        return 0;
    }
    if (info.objectCompressedSize == 0) {
        triggerAssertion("info.objectCompressedSize > 0", kSig, kFile, __LINE__);
        return 0;
    }
    if (!m_ptp) {
        triggerAssertion("m_ptp", kSig, kFile, __LINE__);
        return 0;
    }
    CQueueHelper helper(m_ptp, runner);
    if (helper.error() != 0) {
        return 0;
    }
    CCallback<std::shared_ptr<CPtpTransaction>> completion;
    if (!callback.isEmpty()) {
        completion = CCallback<std::shared_ptr<CPtpTransaction>>(this, [callback](std::shared_ptr<CPtpTransaction> tx) {
            if (!tx || tx->m_retCode != PTP_RC_OK) {
                return;
            }
            const uint32_t partSize = tx->m_params[2];
            if (partSize != tx->m_inData.getSize()) {
                triggerAssertion("partSize == data.getSize()",
                                 "int CCameraPtp::getObjectInParts(const ObjectInfo &, uint32_t, "
                                 "std::shared_ptr<CPtpQueueRunner>, const CCallback<const ObjectInfo &, const "
                                 "CByteArray &> &)",
                                 kFile, __LINE__);
                return;
            }
            callback.invoke(tx->objectInfo(), tx->m_inData);
        });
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
    if (callback.isEmpty() && count > 0) {
        m_parts.push_back(uint32_t(count));
    }
    return count;
}

void CCameraPtp::objectDownloaded(CByteArray data, ObjectInfo info)
{
    if (m_numInfosReceived < 1) {
        triggerAssertion("m_numInfosReceived >= 0", "void CCameraPtp::objectDownloaded(CByteArray, ObjectInfo)", kFile,
                         __LINE__);
    }
    --m_numInfosReceived;
    adoptSink(info.handle);
    const bool appended = m_imageData.data.appendData(data);
    m_imageData.data.finalizeFile();
    if (!appended) {
        Logger() << "void CCameraPtp::objectDownloaded(CByteArray, ObjectInfo)"
                 << "the download could not be stored; the card copy is kept. Handle:" << info.handle;
        completeDownload(info, false);
        programRequestComplete(ZQ_ERR_OPEN_FILE);
        return;
    }
    checkReviewAllowed();
    const bool whole = m_imageData.data.size() >= info.objectCompressedSize;
    completeDownload(info, whole);
    handDownloadOn(m_imageData, info);
    resetImageData();
}

void CCameraPtp::objectPartDownloaded(CByteArray data, ObjectInfo info, uint32_t partSize)
{
    static const char* const kSig = "void CCameraPtp::objectPartDownloaded(CByteArray, ObjectInfo, uint32_t)";
    if (m_partsTotal == 0 || m_partsReceived == 0) {
        adoptSink(info.handle);
    }
    const bool appendSuccessful = m_imageData.data.appendData(data);
    if (!appendSuccessful) {
        triggerAssertion("appendSuccessful", kSig, kFile, __LINE__);
        m_partAppendFailed = true;
    }
    if (m_partsTotal == 0) {
        if (m_parts.empty()) {
            triggerAssertion("m_parts.size() != 0", kSig, kFile, __LINE__);
            m_partsTotal = 1;
        } else {
            m_partsTotal = std::max<uint32_t>(1, m_parts.front());
            m_parts.pop_front();
        }
        m_partsReceived = 1;
    } else {
        ++m_partsReceived;
    }
    if (!isTestShot()) {
        m_signalDownloadProgress.invoke(int(float(m_partsReceived) * 100.0f / float(m_partsTotal)));
    }
    bool lastPart = false;
    if (m_partsReceived >= m_partsTotal) {
        m_partsReceived = 0;
        m_partsTotal = 0;
        lastPart = true;
    }
    if (!lastPart && data.getSize() >= partSize && m_imageData.data.size() < info.objectCompressedSize) {
        return;
    }
    m_imageData.data.finalizeFile();
    --m_numInfosReceived;
    const bool whole = !m_partAppendFailed && m_imageData.data.size() >= info.objectCompressedSize;
    if (m_partAppendFailed) {
        // A file with a hole is no image: nothing is handed on, the card copy stays.
        Logger() << kSig << "a part could not be stored; the card copy is kept. Handle:" << info.handle;
        completeDownload(info, false);
        programRequestComplete(ZQ_ERR_OPEN_FILE);
        resetImageData();
        return;
    }
    checkReviewAllowed();
    completeDownload(info, whole);
    handDownloadOn(m_imageData, info);
    resetImageData();
}

void CCameraPtp::completeDownload(const ObjectInfo& info, bool whole)
{
    auto it = m_deleteAfterDownload.find(info.handle);
    if (it == m_deleteAfterDownload.end() || whole) {
        return;
    }
    m_deleteAfterDownload.erase(it);
    Logger() << "void CCameraPtp::completeDownload(const ObjectInfo &, bool)"
             << "download incomplete, the copy on the card is kept. Handle:" << info.handle;
}

void CCameraPtp::handDownloadOn(ImageData& data, const ObjectInfo& info)
{
    if (m_deleteAfterDownload.count(info.handle) != 0) {
        const uint32_t handle = info.handle;
        data.stored = CCallback<int>(this, [this, handle](int result) { downloadStored(handle, result); });
    }
    downloadFinished(data, info);
}

void CCameraPtp::downloadStored(uint32_t handle, int result)
{
    auto it = m_deleteAfterDownload.find(handle);
    if (it == m_deleteAfterDownload.end()) {
        return;
    }
    const ObjectInfo onCard = it->second;
    m_deleteAfterDownload.erase(it);
    if (result != 0 || !m_ptp) {
        Logger() << "void CCameraPtp::downloadStored(uint32_t, int)"
                 << "the file was not stored, the copy on the card is kept. Handle:" << handle << "error" << result;
        return;
    }
    CQueueHelper helper(m_ptp, nullptr);
    if (helper.error() != 0) {
        return;
    }
    m_ptp->deleteFromFlash(onCard, helper.runner());
    m_ptp->getStorageInfo(onCard.storageID, helper.runner());
}

void CCameraPtp::downloadPercent(float fraction)
{
    if (m_partsTotal == 0 && !m_parts.empty()) {
        m_partsTotal = m_parts.front();
        m_parts.pop_front();
        m_partsReceived = 0;
    }
    if (m_partsTotal == 0) {
        if (m_numInfosReceived < 1) {
            return;
        }
        m_signalDownloadProgress.invoke(int(fraction * 100.0f));
        return;
    }
    const float share = 100.0f / float(m_partsTotal);
    m_signalDownloadProgress.invoke(int(share * fraction + float(m_partsReceived) * share));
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
        triggerAssertion("deviceInfo.get()", "virtual void CCameraPtp::downloadFinished(ImageData &, const ObjectInfo &)",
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

void CCameraPtp::checkReviewAllowed()
{
    const int role = programRole();
    const bool series = role == kRoleBurst || role == kRoleFpsMeasurement || role == kRoleStackA
                        || role == kRoleStackB || role == kRoleBracketing || role == kRoleTimeLapse;
    if (series || (role == 0 && continuousShootingInProgress())) {
        m_imageData.reviewAllowed = false;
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
    static const char* const kSig = "virtual bool CCameraPtp::memoryCardInformationAvailable()";
    if (isVirtual() || isVirtualObject()) {
        triggerAssertion("!isVirtual() && !isVirtualObject()", kSig, kFile, __LINE__);
        return false;
    }
    if (!m_ptp) {
        triggerAssertion("m_ptp", kSig, kFile, __LINE__);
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
