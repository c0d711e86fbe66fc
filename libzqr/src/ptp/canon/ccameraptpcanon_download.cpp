// The Canon camera's queue of announced images, the download of one image, the metadata of
// downloaded images and the test shot that measures the largest image.
#include "ptp/canon/ccameraptpcanon.h"

#include "ccameraproperties.h"
#include "cexiv.h"
#include "core/capplication.h"
#include "core/cmessageshower.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "cptpcanon.h"
#include "cptpqueuerunner.h"
#include "io/cnetmsg.h"
#include "ptp/canon/cptppropcanon.h"
#include "ptp/canon/cptppropcanonshspeed.h"
#include "server/cclient.h"
#include "zqimagefile.h"

#include <cmath>

namespace {
const char* const kFileDownload = "src/ptp/canon/ccameraptpcanon_download";

bool isCanonRaw(uint16_t format)
{
    return format == 0xB103 || format == 0xB108 || format == 0x3800 || format == 0x3000;
}

bool hasReadableMetadata(uint16_t format)
{
    return format == 0x3000 || format == 0x3801 || format == 0x3808 || format == 0xB103;
}
} // namespace

// ---------------------------------------------------------------------------------------
// The queue

void CCameraPtpCanon::receivedObjectInRAM(ObjectInfo info)
{
    addObjForDownload(info, false);
}

void CCameraPtpCanon::receivedObjectInFlash(ObjectInfo info)
{
    addObjForDownload(info, false);
}

void CCameraPtpCanon::addObjForDownload(const ObjectInfo& info, bool)
{
    if (info.handle == 0) {
        return;
    }
    m_signalObjectInfoReceived.invoke(info);
    if (imageShouldBeDiscarded(info)) {
        deleteImage(info);
        return;
    }
    m_objectsToDownload.push_back(info);
    if (!deviceListNode()) {
        triggerAssertion("deviceInfo.get()", QR_ASSERT_FUNCTION, kFileDownload, __LINE__);
        return;
    }
    // A running program downloads stills with its own download command.
    if (program() && !info.isVideo()) {
        return;
    }
    ProgramHooks hooks = programHooks();
    if (!hooks.startDownloadProgram) {
        triggerAssertion("runner.get()", QR_ASSERT_FUNCTION, kFileDownload, __LINE__);
        return;
    }
    hooks.startDownloadProgram(std::static_pointer_cast<CCameraPtpCanon>(selfPtr()));
}

void CCameraPtpCanon::imagesDownloaded()
{
    m_downloadProgramSlot.disconnect();
    std::shared_ptr<CDeviceListInfo> node = deviceListNode();
    DeviceListHooks hooks = deviceListHooks();
    if (node && hooks.storeImages) {
        hooks.storeImages(node);
    }
}

int CCameraPtpCanon::numImages()
{
    return int(m_objectsToDownload.size());
}

int CCameraPtpCanon::downloadImage(size_t index)
{
    if (index >= m_objectsToDownload.size()) {
        return -1;
    }
    int rawMode = 0, jpegMode = 0;
    downloadModes(rawMode, jpegMode);
    CQueueHelper helper(m_ptp, nullptr);
    if (helper.error() != ZQ_OK) {
        return helper.error();
    }
    const ObjectInfo info = m_objectsToDownload[index];
    int mode = jpegMode;
    if (info.isVideo()) {
        mode = setting("Preferences/ImageSaving/MoviesDestiantion", ZQVariant(2)).toInt32();
    } else if (isCanonRaw(info.objectFormat)) {
        mode = rawMode;
    }
    Logger() << "Download mode: " << mode << ", m_downloadFlags: " << int(m_downloadFlags);
    // A queued download reports its own end to the program, once, whether it succeeded or
    // not; without one the (empty) runner's end completes the request.
    bool downloading = false;
    if (mode != 0 && memoryCardPresent()) {
        if (mode == 2) {
            m_signalDownloadComplete.invoke();
            if (info.isVideo()) {
                CMessageShower::showBalloon(CApplication::translate("CC_Video_Saved_To_Cam"), CMessageShower::mtInfo);
            }
        } else if (mode == 1) {
            if (!downloadImgFromCamera(info, helper.runner(), true)) {
                triggerAssertion("downloadImgFromCamera returned false", QR_ASSERT_FUNCTION, kFileDownload, __LINE__);
                return -1;
            }
            downloading = true;
            ++m_numInfosReceived;
        } else {
            triggerAssertion("Invalid download mode", QR_ASSERT_FUNCTION, kFileDownload, __LINE__);
        }
    } else {
        if (!downloadImgFromCamera(info, helper.runner(), true)) {
            triggerAssertion("downloadImgFromCamera returned false", QR_ASSERT_FUNCTION, kFileDownload, __LINE__);
            return -1;
        }
        downloading = true;
        ++m_numInfosReceived;
        // The camera's copy goes, or is released from its memory, only once the download
        // has been stored whole and its file is on disk.
        if (info.isVideo() || (!CPtpCanon::isInRam(info) && smartphoneServiceKind() == 1)) {
            m_deleteAfterDownload[info.handle] = info;
        } else {
            m_releaseAfterStore[info.handle] = info;
        }
    }
    m_objectsToDownload.erase(m_objectsToDownload.begin() + std::ptrdiff_t(index));
    if (!downloading) {
        helper.runner()->addFinishedCallback(CCallback<int>(this, &CCameraPtp::queueFinished));
    }
    return ZQ_OK;
}

// ---------------------------------------------------------------------------------------
// After a download

int CCameraPtpCanon::rotationForOrientation(int orientation)
{
    switch (orientation) {
    case 8:
        return 3;
    case 6:
        return 2;
    case 3:
        return 4;
    default:
        return 0;
    }
}

void CCameraPtpCanon::readMetadata(const ImageData& data, bool testShot)
{
    CMetadata meta;
    const CByteArray bytes = data.data.data();
    if (!meta.load(bytes)) {
        Logger() << "Error loading metadata";
        // A picture with no metadata still has a size of its own.
        if (testShot) {
            setMaxImageSize({}, bytes);
        }
        return;
    }
    CString focal = meta.tagValue(CMetadata::ttFocalLength);
    focal.replace(CString("mm"), CString());
    focal.replace(CString(" "), CString());
    bool ok = false;
    const double f = focal.toDouble(&ok);
    std::shared_ptr<CCameraProperties> props = properties();
    if (ok && f != m_focalLength) {
        m_focalLength = f;
        if (props) {
            if (std::shared_ptr<CCameraPropBase> prop = props->propertyByType(ptFocalLength)) {
                prop->readProp();
            }
        }
        if (numClients() > 0) {
            CNetMsg msg = createNetMsg(MsgFocalLength);
            msg.write(&m_focalLength, sizeof m_focalLength);
            sendMsg(msg, CClient(nullptr));
        }
    } else if (props) {
        props->signalPropertyChanged().invoke(ptFocalLength);
    }
    const CString lens = meta.tagValue(CMetadata::ttLensName);
    const CString focus = meta.tagValue(CMetadata::ttFocusInfo);
    if (lens != m_lensName || focus != m_focusInfo) {
        m_lensName = lens;
        m_focusInfo = focus;
        if (numClients() > 0) {
            CNetMsg msg = createNetMsg(MsgLensTexts);
            msg << m_lensName << m_focusInfo;
            sendMsg(msg, CClient(nullptr));
        }
    }
    const int rotation = rotationForOrientation(meta.getImageOrientation());
    if (rotation != m_imageRotation) {
        m_imageRotation = rotation;
        if (numClients() > 0) {
            CNetMsg msg = createNetMsg(MsgRotation);
            msg.writeUInt32(uint32_t(rotation));
            sendMsg(msg, CClient(nullptr));
        }
    }
    if (testShot) {
        setMaxImageSize(meta.allTags(), bytes);
    }
    Logger() << "Lens:" << m_lensName << "Focus info:" << m_focusInfo;
}

void CCameraPtpCanon::setMaxImageSize(const std::map<CString, CString>& tags, const CByteArray& picture)
{
    // The size the camera wrote into the Exif block; a picture without one (a JPEG written
    // by another program, say) is measured by its own frame, so live-view clicks are placed
    // on a real size, never on 0x0.
    auto width = tags.find(CString("Exif.Photo.PixelXDimension"));
    auto height = tags.find(CString("Exif.Photo.PixelYDimension"));
    uint32_t w = width != tags.end() ? width->second.toUInt() : 0;
    uint32_t h = height != tags.end() ? height->second.toUInt() : 0;
    if (w == 0 || h == 0) {
        const CSizex<int> frame = ZQImageFile::jpegImageSize(picture);
        if (frame.width() > 0 && frame.height() > 0) {
            w = uint32_t(frame.width());
            h = uint32_t(frame.height());
        }
    }
    if (w == 0 || h == 0) {
        // Neither tells: what was measured before stays.
        w = m_maxImageSize.width();
        h = m_maxImageSize.height();
    }
    m_maxImageSize = CSizex<uint32_t>(w, h);
    if (numClients() > 0) {
        CNetMsg msg = createNetMsg(MsgMaxImageSize);
        msg.writeUInt32(w);
        msg.writeUInt32(h);
        sendMsg(msg, CClient(nullptr));
    }
    Logger() << "Max. image resolution:" << CString("{%1, %2}").arg(CString(w)).arg(CString(h));
}

void CCameraPtpCanon::downloadFinished(ImageData& data, const ObjectInfo& info)
{
    const bool testShot = programRole() == kRoleTestShot;
    if (data.data.isEmpty()) {
        triggerAssertion("!imageData.data.isEmpty()",
                         QR_ASSERT_FUNCTION, kFileDownload,
                         __LINE__);
        if (testShot) {
            endTestShot();
        }
        return;
    }
    if (hasReadableMetadata(info.objectFormat)) {
        readMetadata(data, testShot);
    }
    if (testShot) {
        // The test image only measures the camera; it is not stored, so the camera's memory
        // is released at once.
        releaseHeldObject(info.handle);
        endTestShot();
        return;
    }
    CCameraPtp::downloadFinished(data, info);
}

// ---------------------------------------------------------------------------------------
// The test shot

void CCameraPtpCanon::endTestShot()
{
    m_testShotSlot.disconnect();
    if (!m_testShotRunning) {
        return;
    }
    m_testShotRunning = false;
    m_downloadFlags = m_flagsBeforeTestShot;
}

uint32_t CCameraPtpCanon::chooseTestShotSpeed(const CPtpPropCanonShSpeed& prop)
{
    const int32_t n = prop.numItems();
    uint32_t lastShort = kNoItemId;
    for (int32_t i = 0; i < n; ++i) {
        const float d = prop.duration(i);
        if (d > 0 && d <= 0.008f) {
            return prop.itemId(i);
        }
        if (d <= 2.0f) {
            lastShort = prop.itemId(i);
        }
    }
    return lastShort;
}

int CCameraPtpCanon::readMaxImageSize()
{
    ProgramHooks hooks = programHooks();
    if (!hooks.startTestShot) {
        triggerAssertion("program", QR_ASSERT_FUNCTION, kFileDownload, __LINE__);
        return -1;
    }
    std::shared_ptr<CCameraProperties> props = properties();
    auto speed = props ? std::dynamic_pointer_cast<CPtpPropCanonShSpeed>(props->propertyByType(ptShutterSpeed)) : nullptr;
    if (!speed) {
        // Nothing runs, so the user's download flags stay as they are.
        triggerAssertion("shSpeedProp", QR_ASSERT_FUNCTION, kFileDownload, __LINE__);
        return -1;
    }
    TestShotPlan plan;
    plan.startLiveView = setting("Preferences/General/StartLvOnStartup", ZQVariant(true)).toBool();
    plan.hasDof = props->propertyExists(ptDof);
    if (speed->canWrite() && speed->numItems() > 0) {
        plan.shutterSpeedId = chooseTestShotSpeed(*speed);
    }
    if (plan.shutterSpeedId == kNoItemId) {
        Logger() << "Test shot: no valid value found for shutter speed property";
        Logger() << "Values:";
        for (int32_t i = 0; i < speed->numItems(); ++i) {
            Logger() << CString::fromNumber(speed->itemId(i)) << CString("(%1 seconds)").arg(CString(double(speed->duration(i))));
        }
    }
    if (!m_testShotRunning) {
        m_flagsBeforeTestShot = m_downloadFlags;
    }
    m_testShotRunning = true;
    m_downloadFlags = 0;
    const int rc = hooks.startTestShot(std::static_pointer_cast<CCameraPtpCanon>(selfPtr()), plan);
    if (rc != ZQ_OK) {
        endTestShot();
    }
    return rc;
}
