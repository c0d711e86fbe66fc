#pragma once
// The Canon EOS camera: the PTP camera specialised for a Canon device, with its session
// set-up, capture destination, shutter-button shooting, bursts, bulb, movies, the queue of
// announced images and the test shot that measures the largest image.

#include "ptp/ccameraptp.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>

class CPtpCanon;
class CPtpQueueRunner;

class CCameraPtpCanon : public CCameraPtp
{
public:
    static constexpr uint32_t kObjectType = 7;
    enum NetMsg : uint32_t
    {
        MsgFocalLength = 12,
        MsgLensTexts = 13,
        MsgRotation = 14,
        MsgMaxImageSize = 15,
    };
    // Program roles the camera recognises.
    static constexpr uint32_t kNoItemId = 0xFFFFFFFF;
    static constexpr int kRoleDownload = 6;
    static constexpr int kRoleTestShot = 12;
    // Quiet time after the last burst image left the queue before the burst counts as over.
    static constexpr float kBurstIdleMs = 4000;

    // What the test shot does, as the camera decided it; the program layer builds the
    // program from it.
    struct TestShotPlan
    {
        bool startLiveView = true;
        bool hasDof = false;
        // The shutter-speed item to use, or kNoItem for the current speed.
        uint32_t shutterSpeedId = 0xFFFFFFFF;
    };
    // The programs the camera starts itself, reached through the program layer, which
    // lives above the camera model.
    struct ProgramHooks
    {
        // Starts the download program (role 6: comment "download image (Canon)", one
        // download-images command); its end must call imagesDownloaded(). 0 when started.
        std::function<int(const std::shared_ptr<CCameraPtpCanon>&)> startDownloadProgram;
        // Builds and starts the test shot (role 12) after the plan. 0 when started.
        std::function<int(const std::shared_ptr<CCameraPtpCanon>&, const TestShotPlan&)> startTestShot;
        // The service kind of a Wi-Fi camera's connection (1 the smartphone service);
        // -1 when unknown.
        std::function<int(const std::shared_ptr<CCameraPtpCanon>&)> wifiServiceKind;
    };
    static void setProgramHooks(const ProgramHooks& hooks);
    static ProgramHooks programHooks();
    // Registers the camera factory for Canon devices and the mirrors of the Canon classes.
    // Not done at load time: whoever starts the camera core calls it once.
    static void registerClass();
    static void unregisterClass();

    CCameraPtpCanon();
    ~CCameraPtpCanon() override;

    uint32_t objectType() const override;
    void sendState(CNetMsg& msg) override;
    void recvState(CNetMsg& msg) override;
    void processNetMsg(uint32_t msgId, CNetMsg& msg, CClient& from) override;
    std::shared_ptr<CNetObject> createNetObject(uint32_t type) const override;

    // Session and identity.
    void setPtp(const std::shared_ptr<CPtp>& ptp) override;
    std::shared_ptr<CPtpCanon> ptpCanon() const;
    int startSession() override;
    int stopSession() override;
    void finishedOpenSession(int err) override;
    void finishSessionInit(int err);
    void createModelSpecificObjects() override;
    static bool isNewCamera(CameraModel model);
    static bool hasOldMluProperty(CameraModel model);
    bool hasAutofocus() const override;
    bool hasSmartAutofocus() const override;
    float currentExposureTime() override;
    uint32_t shootingModeId(ShootingMode mode) const override;
    bool canSaveToFlash() const override;
    bool isInUnsupportedState() const override;
    double focalLength() const { return m_focalLength; }
    int imgRotation() const { return m_imageRotation; }
    CSizex<uint32_t> maxImageSize() const override;
    CString lensName() const { return m_lensName; }
    CString focusInfo() const { return m_focusInfo; }

    // Capture destination and single shot.
    void updateCaptureDestination();
    void onStorageInfoReceived();
    int shoot(bool toCard) override;
    int shootButtonPress(const std::shared_ptr<CPtpQueueRunner>& runner);
    int takePicture();
    bool mluIsOn() const;
    bool useLiveViewForShooting() const override;
    void preferencesChanged() override;
    void propertyChanged(const std::shared_ptr<CCameraPropBase>& prop) override;

    // Bursts, bulb and movies.
    bool hasContinuousShootingControl() const override;
    int startContinuousShooting() override;
    int stopContinuousShooting() override;
    void continuousShooting_shootButtonPressed(std::shared_ptr<CPtpTransaction> t);
    bool continuousShootingInProgress() const override;
    void setFpsMeasurementInProgress(bool on) { m_fpsMeasurementInProgress = on; }
    bool fpsMeasurementInProgress() const override;
    bool videoRecordingStartupInProgress() const;
    int startBulbCapture() override;
    bool isBulbExposureDurationSet() const override;
    double bulbExposureDuration() const override;
    int startVideoRecording() override;
    int onUpdate(float ms) override;

    // The download queue.
    void receivedObjectInRAM(ObjectInfo info);
    void receivedObjectInFlash(ObjectInfo info);
    void addObjForDownload(const ObjectInfo& info, bool flag);
    void imagesDownloaded();
    // The connection that calls imagesDownloaded() when the download program ends; it ends
    // there, so later programs do not store again.
    void setDownloadProgramSlot(const CSlot::Handle& handle) { m_downloadProgramSlot = handle; }
    int numImages() override;
    int downloadImage(size_t index) override;
    void downloadFinished(ImageData& data, const ObjectInfo& info) override;
    int readMaxImageSize();
    // The test-shot program ended, well or not: the download flags it replaced come back.
    void testShotEnded() { endTestShot(); }
    // The connection that reports a test shot ended by termination, which does not finish
    // the program; it ends with the test shot.
    void setTestShotSlot(const CSlot::Handle& handle) { m_testShotSlot = handle; }
    // The test-shot shutter speed: the first item of 1/125 s or shorter, else the last of
    // at most 2 s; kNoItem when none fits.
    static uint32_t chooseTestShotSpeed(const class CPtpPropCanonShSpeed& prop);
    // The rotation of an EXIF orientation value.
    static int rotationForOrientation(int orientation);

    bool burstDownloadPending() const { return m_burstDownloadPending; }
    size_t queuedObjects() const { return m_objectsToDownload.size(); }

protected:
    static constexpr const char* kFile = "src/ptp/canon/ccameraptpcanon";
    int smartphoneServiceKind();
    // The RAW and JPEG download modes in force.
    void downloadModes(int& rawMode, int& jpegMode) const;
    // The test shot is over, well or not: the user's download flags come back.
    void endTestShot();
    void readMetadata(const ImageData& data, bool testShot);
    // The largest picture's size from a test shot: its Exif size, else its own frame's.
    void setMaxImageSize(const std::map<CString, CString>& tags, const CByteArray& picture);

    double m_focalLength = 0;
    CSizex<uint32_t> m_maxImageSize;
    bool m_sessionInitFinished = false;
    bool m_burstDownloadPending = false;
    float m_burstIdleTime = 0;
    bool m_fpsMeasurementInProgress = false;
    std::deque<ObjectInfo> m_objectsToDownload;
    CString m_lensName;
    CString m_focusInfo;
    int m_imageRotation = 0;
    // The download flags the test shot replaced, restored when it ends however it ends.
    DownloadFlags m_flagsBeforeTestShot = DownloadModesFromPreferences;
    bool m_testShotRunning = false;
    CSlotHolder m_canonSlots;
    CSlot m_downloadProgramSlot;
    CSlot m_testShotSlot;
};
