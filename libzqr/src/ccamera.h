#pragma once
// The abstract camera: what the tick, programs, controllers and mirrors see of any camera.

#include "callback/callback.h"
#include "core/zqerrors.h"
#include "cameramodel.h"
#include "ccamerapropbase.h"
#include "cfocusdevice.h"
#include "core/cbytearray.h"
#include "cptpdatasets.h"
#include "imagedata.h"
#include "math/size.h"
#include "server/cnetobject.h"
#include "text/cstring.h"
#include "thread/cmutex.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CCameraLV;
class CCameraProgram;
class CCameraProperties;
class CDeviceListInfo;

class CCamera : public CNetObject
{
public:
    enum CameraType : uint32_t
    {
        ctUnknown = 0,
        ctVirtual = 1,
        ctPtp = 2,
    };
    enum ShootingMode : uint32_t
    {
        SingleShot = 0,
        ContinuousLS = 1,
        ContinuousHS = 2,
        OtherShootingMode = 3,
    };
    // 3: the RAW and JPEG download modes come from the image-saving preferences; any other
    // value is one download mode for every file.
    using DownloadFlags = uint32_t;
    static constexpr DownloadFlags LeaveInTheCamera = 2;
    static constexpr DownloadFlags DownloadModesFromPreferences = 3;

    // One entry of the list of downloaded images.
    struct IMAGE
    {
        ImageData data;
        CString extension;
        uint32_t burstNumber = 0;
        bool inContinuousShooting = false;
        bool isRAW = false;
    };

    static constexpr size_t kNumRoles = 3;

    CCamera();
    ~CCamera() override;

    uint32_t objectType() const override;
    void sendState(CNetMsg& msg) override;
    void recvState(CNetMsg& msg) override;
    void processNetMsg(uint32_t msgId, CNetMsg& msg, CClient& from) override;
    void addedInNetObjTree() override;
    void recvNetObjectInfo(const tagNetObjectInfo& info) override;
    std::shared_ptr<CNetObject> createNetObject(uint32_t type) const override;
    void addedNewNetObject(const std::shared_ptr<CNetObject>& obj) override;
    void removedNetObject(const std::shared_ptr<CNetObject>& obj) override;

    virtual void init();
    virtual CameraType cameraType() const;
    virtual bool isNikon() const;
    virtual bool isCanon() const;
    virtual bool isWireless() const;
    virtual CString name() const;
    virtual CameraModel model() const;
    virtual void setDeviceListInfo(const std::shared_ptr<CDeviceListInfo>& info);
    virtual int startSession();
    virtual int stopSession();
    virtual bool isSessionStarted();
    virtual bool isDoubleImage() const;
    virtual uint32_t bestJpegImageQualityId() const;
    virtual std::shared_ptr<CCameraLV> liveView();
    virtual int startAutofocus();
    virtual bool isAutofocus();
    virtual bool hasAutofocus() const;
    virtual bool hasSmartAutofocus() const;
    virtual bool useLiveViewForShooting() const;
    virtual bool canShoot();
    virtual bool canMoveFocus();
    virtual bool lensInManualMode() const;
    virtual bool pauseAfterFocusMove();
    virtual bool isManualMode();
    virtual bool memoryCardInformationAvailable();
    virtual bool memoryCardPresent() const;
    virtual void setDownloadFlags(DownloadFlags flags);
    virtual float currentExposureTime();
    virtual bool isInUnsupportedState() const;
    virtual int shoot(bool flag);
    virtual bool canTerminateShooting() const;
    virtual int terminateShooting();
    virtual bool continuousShootingInProgress() const;
    virtual uint32_t shootingModeId(ShootingMode mode) const;
    virtual bool bulbCaptureAvailable();
    virtual int startBulbCapture();
    virtual int stopBulbCapture(const CCallback<int>& done);
    virtual bool videoRecAvailable();
    virtual int startVideoRecording();
    virtual int stopVideoRecording();
    virtual bool isVideoRecInProgress() const;
    virtual bool videoIs16x9();
    virtual int numImages();
    virtual int downloadImage(size_t index);
    virtual void clearDownloadedImages();
    virtual int deleteImage(const ObjectInfo& info);
    virtual int getFlashCardImageIDs();
    virtual int getImageInfo(uint32_t handle, bool flag);
    virtual int getThumb(uint32_t handle);
    virtual bool canSaveToFlash() const;
    virtual int memoryCardsNumber();
    virtual uint32_t activeMemoryCardId() const;
    virtual CString memoryCardName(uint32_t id);
    virtual uint64_t memoryCardFreeSpace(uint32_t id);
    virtual bool savingToFlashRequested() const = 0;
    virtual CSizex<uint32_t> maxImageSize() const;
    virtual int setPropertyValue(enPropType type, unsigned int id);
    virtual void propertyChanged(const std::shared_ptr<CCameraPropBase>& prop);
    virtual void preferencesChanged();
    virtual void deinit();
    virtual int onUpdate(float ms);

    bool isVirtual() const;
    DownloadFlags downloadFlags() const { return m_downloadFlags; }
    std::shared_ptr<CDeviceListInfo> deviceListInfo();
    std::shared_ptr<CCameraProperties> properties() const;
    bool hasProperty(enPropType type) const;
    std::shared_ptr<CCameraPropBase> property(enPropType type) const;
    uint32_t currentPropertyValueId(enPropType type) const;
    CString currentPropertyValueText(enPropType type) const;
    void setProgram(const std::weak_ptr<CCameraProgram>& program);
    std::shared_ptr<CCameraProgram> program() const;
    std::shared_ptr<CCameraProgram> currentlyRunningProgram() const;
    // Lets the linked program go on, for cameras whose requests complete at once.
    void sendFakeRequestComplete();

    // How the camera reaches its program: the program layer installs these once, since
    // the camera model is built below it.
    struct ProgramHooks
    {
        // Completes the request the program waits for with the given result.
        std::function<void(const std::shared_ptr<CCameraProgram>&, int)> requestComplete;
        // Tells the program that a download the camera started by itself failed: not the end
        // of any request of the program's, but an image that will not come.
        std::function<void(const std::shared_ptr<CCameraProgram>&, int)> downloadFailed;
        // Detaches the program from its camera and asks it to end.
        std::function<void(const std::shared_ptr<CCameraProgram>&)> detachAndTerminate;
        // The program's role (CCameraProgram::ProgramRole); 0 when unknown.
        std::function<int(const std::shared_ptr<CCameraProgram>&)> role;
    };
    static void setProgramHooks(const ProgramHooks& hooks);
    // The hooks in force (the program layer's, unless a test replaced them).
    static ProgramHooks installedProgramHooks();

    // --- Shooting-program seam: what programs ask of vendor cameras. The defaults answer
    // for a camera that has none of these abilities.
    // The image quality used for low-detail fast previews; 0xFFFFFFFF when there is none.
    virtual uint32_t freeImageQualityId() const;
    // True when the camera is reached over PTP/IP (Wi-Fi), where downloads are slower.
    virtual bool usesPtpIpTransport() const;
    // Host mode of a camera that has one (Nikon); hasHostMode() false refuses it.
    virtual bool hasHostMode() const;
    virtual int setHostMode(bool on);
    // Vendor continuous shooting started and stopped by command (Canon).
    virtual bool hasContinuousShootingControl() const;
    virtual int startContinuousShooting();
    virtual int stopContinuousShooting();
    // Burst limits on the card and in the camera's buffer (Nikon); hasBurstLimits() false
    // means the camera does not report them.
    virtual bool hasBurstLimits() const;
    virtual uint32_t maxNumShotsFlash();
    virtual uint32_t maxNumShotsRAM();
    // The bulb shutter of the shutter-speed property: whether a bulb length is set, and
    // that length in seconds.
    virtual bool isBulbExposureDurationSet() const;
    virtual double bulbExposureDuration() const;
    // --- end of the shooting-program seam

    const std::vector<std::shared_ptr<CFocusDevice>>& focusDevices(CFocusDevice::Role role) const;
    int addFocusDevice(const std::shared_ptr<CFocusDevice>& fd);
    int removeFocusDevice(const std::shared_ptr<CFocusDevice>& fd);
    // Removes a device that went away without the user's choice (a rail unplugged). When it
    // was its role's default, the role is left without a default and remembers the lost
    // device: the camera's lens does not take its place unasked, and while the device is
    // missing a lens that is added does not either. Another device of the lost one's kind
    // (the rail back) becomes the default, and so does whatever the user makes the default.
    int loseFocusDevice(const std::shared_ptr<CFocusDevice>& fd);
    // The name of the role's default device that went away and has not been replaced;
    // empty when there is none.
    CString lostFocusDeviceName(CFocusDevice::Role role) const;
    int setDefaultFocusDevice(CFocusDevice::Role role, const std::shared_ptr<CFocusDevice>& fd);
    std::shared_ptr<CFocusDevice> defaultFocusDevice(CFocusDevice::Role role) const;
    bool focusDeviceIsCamera() const;

    // Completes the request the linked program waits for; nothing without a program.
    void programRequestComplete(int result);
    // Tells the linked program that a download it did not ask for failed; nothing without
    // a program.
    void programDownloadFailed(int result);
    // The linked program's role; 0 without a program or without the program layer.
    int programRole() const;

    int numDownloadedImages();
    bool downloadedImageByOrd(size_t i, IMAGE& out);

    CSignal<std::shared_ptr<CCamera>>& signalSessionStarted() { return m_signalSessionStarted; }
    // The camera's session could not be opened (the error); the opening has ended.
    CSignal<int>& signalSessionStartFailed() { return m_signalSessionStartFailed; }
    CSignal<CFocusDevice::Role, std::shared_ptr<CFocusDevice>, std::shared_ptr<CFocusDevice>>& signalDefaultFDChnaged()
    {
        return m_signalDefaultFDChanged;
    }
    CSignal<>& signalDownloadComplete() { return m_signalDownloadComplete; }
    CSignal<int>& signalDownloadProgress() { return m_signalDownloadProgress; }
    CSignal<>& signalStorageInfoChanged() { return m_signalStorageInfoChanged; }
    CSignal<ImageData&>& signalNewImageDownloaded() { return m_signalNewImageDownloaded; }
    CSignal<CString>& signal_showBusyIndicator() { return m_signalShowBusyIndicator; }
    CSignal<>& signal_hideBusyIndicator() { return m_signalHideBusyIndicator; }
    CSignal<bool>& signal_continuousShootingInProgress() { return m_signalContinuousShootingInProgress; }
    CSignal<int>& signal_continuousShootingStartConfirmed() { return m_signalContinuousShootingStartConfirmed; }
    CSignal<int>& signal_continuousShootingFinishConfirmed() { return m_signalContinuousShootingFinishConfirmed; }
    CSignal<>& signal_videoRecordingStarted() { return m_signalVideoRecordingStarted; }
    CSignal<>& signal_videoRecordingStopped() { return m_signalVideoRecordingStopped; }
    CSignal<unsigned int>& signal_objectAdded() { return m_signalObjectAdded; }
    CSignal<unsigned int>& signal_objectRemoved() { return m_signalObjectRemoved; }
    CSignal<const ObjectInfo&>& signal_objectInfoReceived() { return m_signalObjectInfoReceived; }
    CSignal<unsigned int, std::vector<unsigned int>>& signalFlashCardImagesListReceived()
    {
        return m_signalFlashCardImagesListReceived;
    }
    CSignal<CByteArray, unsigned int>& signalImageThumbnailReceived() { return m_signalImageThumbnailReceived; }
    CSignal<bool>& signal_unsupportedCameraStateChanged() { return m_signalUnsupportedCameraStateChanged; }

protected:
    std::weak_ptr<CDeviceListInfo> m_deviceListInfo;
    std::shared_ptr<CCameraProperties> m_properties;
    bool m_bSessionStarted = false;
    bool m_bContinuousShooting = false;
    std::vector<IMAGE> m_downloadedImages;
    std::weak_ptr<CCameraProgram> m_program;
    DownloadFlags m_downloadFlags = DownloadModesFromPreferences;
    std::vector<std::shared_ptr<CFocusDevice>> m_focusDevices[kNumRoles];
    std::weak_ptr<CFocusDevice> m_defaultFocusDevice[kNumRoles];
    // The default device of each role that went away without the user's choice, by name and
    // priority, until a device replaces it.
    CString m_lostFocusDevice[kNumRoles];
    int m_lostFocusPriority[kNumRoles] = {};

    CSignal<std::shared_ptr<CCamera>> m_signalSessionStarted;
    CSignal<int> m_signalSessionStartFailed;
    CSignal<std::shared_ptr<CFocusDevice>> m_signalFocusDeviceAdded;
    CSignal<std::shared_ptr<CFocusDevice>> m_signalFocusDeviceRemoved;
    CSignal<CFocusDevice::Role, std::shared_ptr<CFocusDevice>, std::shared_ptr<CFocusDevice>> m_signalDefaultFDChanged;
    CSignal<> m_signalDownloadComplete;
    CSignal<int> m_signalDownloadProgress;
    CSignal<> m_signalStorageInfoChanged;
    CSignal<ImageData&> m_signalNewImageDownloaded;
    CSignal<CString> m_signalShowBusyIndicator;
    CSignal<> m_signalHideBusyIndicator;
    CSignal<bool> m_signalContinuousShootingInProgress;
    CSignal<int> m_signalContinuousShootingStartConfirmed;
    CSignal<int> m_signalContinuousShootingFinishConfirmed;
    CSignal<> m_signalVideoRecordingStarted;
    CSignal<> m_signalVideoRecordingStopped;
    CSignal<unsigned int> m_signalObjectAdded;
    CSignal<unsigned int> m_signalObjectRemoved;
    CSignal<const ObjectInfo&> m_signalObjectInfoReceived;
    CSignal<unsigned int, std::vector<unsigned int>> m_signalFlashCardImagesListReceived;
    CSignal<CByteArray, unsigned int> m_signalImageThumbnailReceived;
    CSignal<bool> m_signalUnsupportedCameraStateChanged;
    CSlotHolder m_slots;

private:
    static size_t roleIndex(CFocusDevice::Role role);
    static int focusPriority(const std::shared_ptr<CFocusDevice>& fd);
    // Takes fd out of its role's list; the role's index, or kNumRoles when fd is not there.
    size_t detachFocusDevice(const std::shared_ptr<CFocusDevice>& fd, int& error);

    // Guards m_properties: a mirror's container arrives on the thread that reads the
    // connection while the tick and the user interface read it.
    mutable CMutex m_propertiesMutex;
};
