#pragma once
// The camera that drives one PTP device: session and identity, the registry of property
// objects, shooting, object downloads and memory cards. Without a device it stands as the
// mirror of a camera published by another instance.

#include "callback/cexecutionqueue.h"
#include "ccamera.h"
#include "cptp.h"
#include "server/cclient.h"
#include "imagedata.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>

class CCameraLV;
class CSession;
class CPtpQueueRunner;

// What the camera needs of its live view beyond the abstract one; the PTP live view
// implements it.
class ICameraPtpLiveView
{
public:
    virtual ~ICameraPtpLiveView() = default;
    virtual void sessionStarted() = 0;
    virtual void propertyUnpacked(uint16_t code) = 0;
    virtual void focusDriveStarted() = 0;
    // The focus-drive flag of the frame information the live view would give now.
    virtual bool focusDriving() = 0;
};

class CCameraPtp : public CCallableObject<CCamera>
{
public:
    // Camera kinds kept in m_cameraKind and sent to mirrors.
    enum CameraKind : uint32_t
    {
        ckGeneric = 2,
        ckNikon = 3,
        ckCanon = 4,
    };
    // Network messages of the camera. A mirror asks the publishing camera for a shot (11,
    // one byte: to the card); the publishing side takes it with its node's shot program, so
    // the images are stored where the camera is, and answers with the shot's result (16,
    // 32-bit signed) to the mirror that asked.
    enum NetMsg : uint32_t
    {
        MsgSessionState = 9,
        MsgRequestComplete = 10,
        MsgShootRequest = 11,
        MsgShotFinished = 16,
    };
    static constexpr uint32_t kObjectType = 6;
    static constexpr uint32_t kRamStorageId = 0x00030000;

    // Transfer sizes: objects at or above the whole-file limit are read in parts.
    static constexpr uint32_t kUsbWholeFileLimit = 52428800;
    static constexpr uint32_t kUsbPartLength = 5242880;
    static constexpr uint32_t kNetworkWholeFileLimit = 5242880;
    static constexpr uint32_t kNetworkPartLength = 2097152;
    static constexpr uint32_t kMemoryDownloadLimit = 52428800;

    // How the camera reaches its device-list node, which lives above the camera model: the
    // device-list layer installs these once.
    struct DeviceListHooks
    {
        std::function<void(const std::shared_ptr<CDeviceListInfo>&, const CString&)> setName;
        // The folder of the node's current stack, where downloads are written as they
        // arrive; asked with an empty node for a camera outside the device list.
        std::function<CString(const std::shared_ptr<CDeviceListInfo>&)> stackPath;
        // Hands the downloaded images to the node's image store.
        std::function<void(const std::shared_ptr<CDeviceListInfo>&)> storeImages;
        // Connects the node's transfer progress to downloadPercent and its program runner's
        // started, finished and terminated signals to programStarted and programFinished.
        std::function<void(const std::shared_ptr<CDeviceListInfo>&, const std::shared_ptr<CCameraPtp>&, CSlotHolder&)>
            connect;
        // The node's session, which takes the live-view frames and the live-view state.
        std::function<std::shared_ptr<CSession>(const std::shared_ptr<CDeviceListInfo>&)> session;
        // Starts the node's shot program; false when the node cannot shoot now (no camera,
        // shooting prohibited, or a program already running).
        std::function<bool(const std::shared_ptr<CDeviceListInfo>&)> takeShot;
    };
    static void setDeviceListHooks(const DeviceListHooks& hooks);
    static DeviceListHooks deviceListHooks();

    // Reads one setting; an empty reader restores the application's settings.
    using SettingsReader = std::function<ZQVariant(const char* key, const ZQVariant& defaultValue)>;
    static void setSettingsReader(const SettingsReader& reader);
    static ZQVariant setting(const char* key, const ZQVariant& defaultValue);

    // Makes the camera of a started device: the vendor's class when one is registered for
    // the device's type, else the generic PTP camera; initialised and bound to the device.
    using CameraFactory = std::function<std::shared_ptr<CCameraPtp>()>;
    static void registerCameraFactory(PtpDeviceType type, const CameraFactory& factory);
    static std::shared_ptr<CCameraPtp> createCamera(const std::shared_ptr<CPtp>& ptp);

    CCameraPtp();
    ~CCameraPtp() override;

    // Session and identity.
    virtual void setPtp(const std::shared_ptr<CPtp>& ptp);
    virtual void onSessionStarted();
    virtual void initData();
    virtual void createModelSpecificObjects();
    virtual bool fpsMeasurementInProgress() const;
    virtual void sessionOpened(int err);
    virtual void finishedOpenSession(int err);
    virtual void downloadFinished(ImageData& data, const ObjectInfo& info);
    virtual bool imageShouldBeDiscarded(const ObjectInfo& info) const;

    uint32_t objectType() const override;
    void sendState(CNetMsg& msg) override;
    void recvState(CNetMsg& msg) override;
    void processNetMsg(uint32_t msgId, CNetMsg& msg, CClient& from) override;
    void addedInNetObjTree() override;
    std::shared_ptr<CNetObject> createNetObject(uint32_t type) const override;
    void addedNewNetObject(const std::shared_ptr<CNetObject>& obj) override;
    void removedNetObject(const std::shared_ptr<CNetObject>& obj) override;

    CameraType cameraType() const override;
    bool isNikon() const override;
    bool isCanon() const override;
    bool isWireless() const override;
    bool usesPtpIpTransport() const override;
    CString name() const override;
    CameraModel model() const override;
    void setDeviceListInfo(const std::shared_ptr<CDeviceListInfo>& info) override;
    int startSession() override;
    int stopSession() override;
    bool isSessionStarted() override;
    bool isDoubleImage() const override;
    uint32_t bestJpegImageQualityId() const override;
    std::shared_ptr<CCameraLV> liveView() override;
    int startAutofocus() override;
    bool isAutofocus() override;
    bool hasAutofocus() const override;
    bool useLiveViewForShooting() const override;
    bool isManualMode() override;
    bool memoryCardInformationAvailable() override;
    bool memoryCardPresent() const override;
    float currentExposureTime() override;
    int shoot(bool toCard) override;
    bool canTerminateShooting() const override;
    int terminateShooting() override;
    bool bulbCaptureAvailable() override;
    int startBulbCapture() override;
    int stopBulbCapture(const CCallback<int>& done) override;
    bool videoRecAvailable() override;
    int startVideoRecording() override;
    int stopVideoRecording() override;
    bool isVideoRecInProgress() const override;
    bool videoIs16x9() override;
    int numImages() override;
    int downloadImage(size_t index) override;
    void clearDownloadedImages() override;
    int deleteImage(const ObjectInfo& info) override;
    int getFlashCardImageIDs() override;
    int getImageInfo(uint32_t handle, bool infoOnly) override;
    int getThumb(uint32_t handle) override;
    bool canSaveToFlash() const override;
    int memoryCardsNumber() override;
    uint32_t activeMemoryCardId() const override;
    CString memoryCardName(uint32_t id) override;
    uint64_t memoryCardFreeSpace(uint32_t id) override;
    bool savingToFlashRequested() const override;
    CSizex<uint32_t> maxImageSize() const override;
    int onUpdate(float ms) override;

    const std::shared_ptr<CPtp>& ptp() { return m_ptp; }
    std::shared_ptr<CPtp> ptp() const { return m_ptp; }
    void addPropertyId(unsigned int code, const std::weak_ptr<CCameraPropBase>& prop);
    void queueFinished(int result);

    // Handlers of the device, the device-list node and the program runner.
    void sessionClosed(int err);
    void deviceInfoReceived(bool ok);
    void propertyUnpacked(uint16_t code);
    void programStarted();
    void programFinished();
    void programTerminated();
    void downloadPercent(float fraction);
    void sendStorageInfoChangedSignal();
    void videoRecStartedWithError(int err);
    void videoRecStoppedWithError(int err);
    void receivedObjectInfo(ObjectInfo info, bool infoOnly);
    void objectAdded(ObjectInfo info);
    void objectRemoved(unsigned int handle);
    void flashCardImagesListReceived(unsigned int storage, std::vector<unsigned int> handles);
    void imageThumbnailReceived(CByteArray data, unsigned int handle);
    void objectDownloaded(CByteArray data, ObjectInfo info);

    // Downloads. Each object is downloaded into its own sink with its own byte and part
    // counts; it is handed on only once all its bytes have arrived. A download that ends
    // otherwise (a part refused or cut short, a sink that cannot store, the runner or the
    // session ending first) keeps the card copy. With `reportEnd` the program waits for
    // this download itself: its end completes the program's request whether it succeeded
    // or not, once. The failure of any other download (one the camera started by itself)
    // is told to the program apart, for its next image wait, and completes nothing.
    bool downloadImgFromCamera(const ObjectInfo& info, const std::shared_ptr<CPtpQueueRunner>& runner,
                               bool reportEnd = false);
    int getObjectInParts(const ObjectInfo& info, uint32_t maxSize, const std::shared_ptr<CPtpQueueRunner>& runner,
                         const CCallback<const ObjectInfo&, const CByteArray&>& callback);
    // Series programs show no review of their images.
    void checkReviewAllowed(ImageData& image);
    bool isTestShot() const;

    // The file extension and the RAW test of an object format.
    CString extensionForFormat(uint16_t format) const;
    static bool isRawFormat(uint16_t format);

    // Objects whose card copy is deleted once their download was stored whole and the
    // file made of it is on disk.
    size_t pendingCardDeletions() const { return m_deleteAfterDownload.size(); }
    // Objects held in the camera's memory that are released once their download was stored
    // whole and the file made of it is on disk.
    size_t pendingMemoryReleases() const { return m_releaseAfterStore.size(); }
    // Downloads under way.
    size_t downloadsInProgress() const { return m_downloads.size(); }

    // On a mirror: the publishing instance's answer to this instance's shot request, with
    // the shot's result (0 when the shot was taken and its images stored there).
    CSignal<int>& signal_remoteShotFinished() { return m_signalRemoteShotFinished; }

protected:
    static constexpr const char* kFile = "src/ptp/ccameraptp";

    std::shared_ptr<CCameraPtp> selfPtr();
    std::shared_ptr<CDeviceListInfo> deviceListNode() const { return m_deviceListInfo.lock(); }
    CString stackFolder() const;
    ImageData freshImageData(bool inMemory) const;
    ICameraPtpLiveView* ptpLiveView() const;
    // The end of a download: anything but a complete, whole copy keeps the card copy.
    void completeDownload(const ObjectInfo& info, bool whole);
    // Hands the finished download on; a card copy waiting for it goes only once the file
    // has been stored (ImageData::stored).
    void handDownloadOn(ImageData& data, const ObjectInfo& info);
    // The answer of whoever stored the file of `handle`: 0 lets the card copy go.
    void downloadStored(uint32_t handle, int result);
    void showFlashWarning();
    // The end of a download that did not complete: its sink goes, the copies in the camera
    // stay, and the program hears `error`.
    void failDownload(uint32_t handle, int error);
    // The same without telling the program.
    void dropDownload(uint32_t handle);
    // The runner that carried the download of `handle` (started as `order`) ended; an object
    // still incomplete then has failed.
    void downloadRunEnded(uint32_t handle, uint64_t order, int result);
    // One part of the download of `handle` answered.
    void partArrived(uint32_t handle, uint64_t order, const std::shared_ptr<CPtpTransaction>& tx);
    // A download whose bytes have all arrived: it is handed on.
    void completeWholeDownload(uint32_t handle);
    // Releases an object held in the camera's memory after its download (a test image that
    // is not stored).
    void releaseHeldObject(uint32_t handle);
    // Mirror side: asks the publishing camera for a shot.
    int requestRemoteShot();
    // Publishing side: a shot request of a mirror, checked on the read thread and taken on
    // the core tick; its answer when the node's shot program ends.
    void shootRequestReceived(CNetMsg& msg, const CClient& from);
    void startRemoteShot(const CClient& from);
    void answerRemoteShot(const CClient& to, int result);

    std::shared_ptr<CPtp> m_ptp;
    uint32_t m_cameraKind = 0;
    std::map<uint32_t, std::weak_ptr<CCameraPropBase>> m_propertyIds;
    std::shared_ptr<CCameraLV> m_lv;
    bool m_imagesAvailable = true;
    // The opening asked for by startSession() goes on with the storage list once it is open.
    bool m_storageIdsAfterOpen = false;
    bool m_flashWarningShown = false;
    mutable bool m_mfWarningShown = false;
    bool m_mirrorCardPresent = false;
    int32_t m_burstProgramCount = 0;
    int32_t m_numInfosReceived = 0;
    CString m_mirrorName;
    bool m_mirrorVideoRecAvailable = false;

    // Objects to delete from the card once their download is stored whole, by handle.
    std::map<uint32_t, ObjectInfo> m_deleteAfterDownload;
    // Objects held in the camera's memory to release once their download is stored whole.
    std::map<uint32_t, ObjectInfo> m_releaseAfterStore;
    // One object being downloaded: the sink chosen when it was queued and what of it has
    // arrived, so that downloads queued back to back, or one that failed halfway, never
    // share bytes or counts.
    struct Download
    {
        ImageData image;
        ObjectInfo info;
        uint64_t received = 0;
        uint32_t parts = 0; // parts asked for; 0 while the object comes whole
        uint32_t partsReceived = 0;
        uint64_t order = 0; // tells a later download of the same handle from this one
        bool reportEnd = false;
        // The program that asked for the download (with reportEnd): only it waits for the end.
        std::weak_ptr<CCameraProgram> askedBy;
    };
    std::map<uint32_t, Download> m_downloads;
    uint64_t m_downloadsStarted = 0;
    // Makes the download entry of an object with a fresh sink.
    Download& startDownload(const ObjectInfo& info, bool inMemory, bool reportEnd);
    // True when the linked program asked for the download and waits for its end; any other
    // download's end completes no request of the program's.
    bool programWaitsFor(const Download& d) const;
    // The connections to the bound device, dropped when another device is bound.
    CSlotHolder m_ptpSlots;
    // Tick time left of the autofocus pause on a camera that reports no focus state; below
    // 0 when no pause runs.
    float m_afPauseLeftMs = -1;

    // Shot requests of mirrors, queued on the read thread and taken on the core tick.
    CExecutionQueue m_remoteRequests;
    // The mirror whose shot the node's program is taking, and whether that program was
    // terminated; guarded by m_remoteShotMutex.
    CClient m_remoteShotClient { nullptr };
    bool m_remoteShotTerminated = false;
    mutable CMutex m_remoteShotMutex;
    CSignal<int> m_signalRemoteShotFinished;
};
