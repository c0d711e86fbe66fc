#pragma once
// The PTP initiator's model of one camera: its transport binding, device state and
// datasets, the queue of command runners advanced by the tick, and answer dispatch.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "callback/callback.h"
#include "core/cbytearray.h"
#include "core/zqvariant.h"
#include "cptpdatasets.h"
#include "cptpqueuerunner.h"
#include "thread/cmutex.h"

class CPtpTransaction;
class CPtpTransport;
class CPtpTransportDevice;

// The value of m_cameraModel while the model is not recognised.
constexpr int32_t kPtpUnknownCameraModel = 72;

// How long the device waits for the camera to answer one transaction, in milliseconds of
// tick time, before it completes the transaction with a time-out. Read from the settings
// "Preferences/Internal/PtpTransactionTimeLimit", "Preferences/Internal/PtpDownloadTimeLimit"
// and "Preferences/Internal/PtpWiFiTimeLimitFactor".
struct PtpTimeLimits
{
    float transactionMs = 15000.0f;  // any transaction, and the open, close and session reports
    float downloadMs = 120000.0f;    // object, partial-object and thumbnail downloads, captures
    float wifiFactor = 3.0f;         // both limits are this many times longer over the network

    // The limits from the application's settings, each falling back to its default when
    // missing or not positive.
    static PtpTimeLimits fromSettings();
};

class CPtp : public CCallableObject<enable_shared_from_this_nothrow<CPtp>>
{
public:
    using RunnerPtr = std::shared_ptr<CPtpQueueRunner>;
    using TransactionPtr = std::shared_ptr<CPtpTransaction>;

    CPtp();
    virtual ~CPtp();
    CPtp(const CPtp&) = delete;
    CPtp& operator=(const CPtp&) = delete;

    // Makes the device object of the given type, bound to the transport device. Empty for
    // an unknown type or a vendor type this build does not provide.
    static std::shared_ptr<CPtp> createPtp(PtpDeviceType type, const std::shared_ptr<CPtpTransportDevice>& device);

    virtual PtpDeviceType deviceType() const;
    virtual int openSession(const RunnerPtr& runner);
    virtual int finishOpenSession(const RunnerPtr& runner);
    virtual int closeSession(const RunnerPtr& runner);
    virtual int readProprties(const RunnerPtr& runner, const CCallback<int>& done);
    virtual int readProperty(uint16_t code, const RunnerPtr& runner);
    virtual void setProperty(uint16_t code, const DevicePropDesc& desc);
    virtual const DevicePropDesc& getProperty(uint16_t code);
    virtual bool existProperty(uint16_t code);
    virtual int setPropertyValue(uint16_t code, const ZQVariant& value, const RunnerPtr& runner);
    virtual bool isLiveViewAvailable();
    virtual int startLiveView(const CCallback<int>& done);
    virtual int endLiveView(const CCallback<int>& done);
    virtual bool isInLiveView();
    virtual int getLiveViewImage(const CCallback<const CByteArray&>& done);
    virtual int captureToRAM(const CCallback<int>& done, const RunnerPtr& runner);
    virtual int captureToFlashCard(const CCallback<int>& done, const RunnerPtr& runner);
    virtual bool captureTerminationSupported();
    virtual int terminateCapture(const CCallback<int>& done, const RunnerPtr& runner);
    virtual int shootButtonPress(ShutterButtonState state, const RunnerPtr& runner,
                                 const CCallback<TransactionPtr>& done);
    virtual int getObjectHandles(uint32_t storageId, const RunnerPtr& runner);
    virtual int getThumb(uint32_t handle, const RunnerPtr& runner);
    virtual int getLargeThumb(uint32_t handle, const RunnerPtr& runner);
    virtual int getObjectInfo(uint32_t handle, const RunnerPtr& runner, bool flag);
    virtual int getObject(const ObjectInfo& info, const RunnerPtr& runner);
    virtual int getPartialObject(const ObjectInfo& info, uint32_t offset, uint32_t size, const RunnerPtr& runner,
                                 const CCallback<TransactionPtr>& done);
    virtual int numberOfMemoryCardsPresent();
    virtual bool bulbCaptureAvailable();
    virtual int startBulbCapture(const RunnerPtr& runner);
    virtual int stopBulbCapture(const CCallback<int>& done);
    virtual int downloadedFromRAM(const ObjectInfo& info, const RunnerPtr& runner);
    virtual int cancelDownloadFromRAM(const ObjectInfo& info, const RunnerPtr& runner);
    virtual int deleteFromFlash(const ObjectInfo& info, const RunnerPtr& runner);
    virtual int startMovieRec(const CCallback<int>& done);
    virtual int stopMovieRec();
    virtual bool videoRecAvailable();
    virtual bool videoIs16x9();
    virtual bool videoRecInProgress();
    virtual int afDrive(const RunnerPtr& runner);
    virtual int afDriveCancel(const RunnerPtr& runner);
    virtual int setAFArea(int x, int y, const RunnerPtr& runner);
    virtual int mfDrive(FOCUS_DRIVE_DIRECTION direction, int16_t step, const CCallback<int>& done,
                        const RunnerPtr& runner);
    virtual int getStorageIDs(const RunnerPtr& runner);
    virtual int getStorageInfo(uint32_t storageId, const RunnerPtr& runner);
    virtual int getEventsList(const RunnerPtr& runner);
    virtual void onUpdate(float ms);
    virtual void fixCameraSettingsForShooting(const RunnerPtr& runner);
    virtual void restoreCameraSettingsForShooting(const RunnerPtr& runner);
    virtual void sessionOpened(int result);
    virtual void queueSessionOpenFinished(int result);
    virtual void storageIdsReceived(TransactionPtr transaction);
    virtual void notifyTransactionComplete(TransactionPtr transaction);

    // Binding and lifecycle.
    void setDevice(const std::shared_ptr<CPtpTransportDevice>& device);
    int init();
    int deinit();
    void moveBaseParams(const std::shared_ptr<CPtp>& from);

    // Queries.
    bool isOpen() const { return m_deviceOpened; }
    bool isSessionOpened() const { return m_sessionOpened; }
    // True once an open session has closed (the camera closed it, its link dropped, or it
    // was closed), until a session is opened again: requests are refused at once then.
    bool sessionLost() const { return m_sessionLost; }
    bool isInitialized() const { return m_initialized; }
    void setStartingDestroy() { m_destroyStarted = true; }
    bool isDestroyStarted() const { return m_destroyStarted; }
    std::shared_ptr<CPtpTransport> transport() const { return m_transport.lock(); }
    std::shared_ptr<CPtpTransportDevice> device() const { return m_device.lock(); }
    bool isNetworkTransport() const;
    CString deviceName() const;
    const PTPDeviceInfo& deviceInfo() const { return m_deviceInfo; }
    void setDeviceInfo(const PTPDeviceInfo& info) { m_deviceInfo = info; }
    bool deviceInfoRequested() const { return !m_deviceInfo.manufacturer.isEmpty(); }
    int32_t cameraModel() const { return m_cameraModel; }

    // Transaction watchdog. The limits are read from the settings on first use unless set.
    void setTimeLimits(const PtpTimeLimits& limits);
    PtpTimeLimits timeLimits() const;
    // The time limit for a transaction with the given operation code (0: an open, close or
    // session operation), longer for downloads and captures and over a network transport.
    float transactionTimeLimitMs(uint16_t operationCode) const;
    // False from a transaction that timed out until the camera answers again.
    bool isCameraAnswering() const { return m_cameraAnswering; }
    // Whether a request that the camera refused with "Session Not Open" is sent again once
    // the session has been opened again: one that only reads, or sets a value that set twice
    // is as set once. A capture, a deletion, a focus drive or a request naming an object
    // handle (a handle belongs to the session that gave it) is not sent a second time.
    virtual bool repeatableInNewSession(uint16_t operationCode) const;
    // True while a session that the camera dropped is being opened again (and set up).
    bool isReopeningSession() const { return m_reopening; }
    // One request of a vendor's setup of a session: what the camera forgets with its
    // session (a remote mode, an event mode, live view that was on) and is told again.
    struct SessionSetupStep
    {
        uint16_t code = 0;
        uint8_t numParams = 0;
        uint32_t params[3] = {0, 0, 0};
        CByteArray outData;
    };
    // What a session opened again after the camera dropped its own is told before any held
    // request goes out again, in order; a step answered busy is sent again on a later tick,
    // any other refusal fails the opening. Nothing for a plain PTP camera.
    virtual std::vector<SessionSetupStep> setupForReopenedSession();
    // The first model the Canon, Nikon and Sony name tables give for a text, or cmUnknown.
    static int32_t deviceModelByName(const CString& name);
    // The vendor class the device's name implies: 1 generic PTP, 2 Nikon, 3 Canon, 4 Sony.
    int deviceTypeByDeviceName() const;

    // Temporary property values and cached comparisons.
    int setPropertyTemporarily(uint16_t code, const ZQVariant& value, const RunnerPtr& runner);
    void restoreStoredProperty(uint16_t code, const RunnerPtr& runner);
    bool propertyValueEquals(uint16_t code, const ZQVariant& value);

    // Objects, storage and memory cards.
    ObjectInfo makeInfo(TransactionPtr transaction);
    int SDCardsNumber() const;
    int CFCardsNumber() const;
    int nonEmptyMemoryCardSlotsNumber() const;
    PtpStorageInfo memoryCardInfo(uint32_t storageId) const;
    uint32_t activeMemoryCardId() const { return m_activeMemoryCardId; }
    const std::vector<uint32_t>& storageIDs() const { return m_storageIDs; }
    // Reduces a name the camera gave an object to a plain base name: no folders, no
    // "." or "..", no control characters. Empty when nothing usable is left.
    static CString plainObjectFileName(const CString& name);

    // Queuing operations.
    int open(const RunnerPtr& runner);
    int close(const RunnerPtr& runner);
    int requestDeviceInfo(const RunnerPtr& runner);
    void pause(const RunnerPtr& runner, float ms);

    // The runner queue.
    void addQueue(RunnerPtr runner);
    RunnerPtr currentRunner();
    int numQueues();
    size_t numCommandsQueued() const;
    bool containsCommand(uint16_t operationCode);
    CString queuesDescription();
    void removeAllQueue();

    // Slots bound to the transport device.
    void deviceOpened(int result);
    void deviceClosed(int result);
    void sessionClosed(int result);
    void transactionComplete(TransactionPtr transaction);
    // The transport dropped a device: when it is this one, its session ends at once.
    void deviceRemoved(const std::shared_ptr<CPtpTransportDevice>& removed);

    // Dataset readers (cptp_pack).
    CString unpackString(const CByteArray& bytes, uint16_t offset, uint8_t* countOut = nullptr) const;
    uint32_t unpackArray_uint16_t(const CByteArray& bytes, uint32_t offset, std::vector<uint16_t>& out) const;
    int unpackDeviceInfo(const CByteArray& bytes);
    int unpackPropDesc(const CByteArray& bytes);
    int unpackStorageInfo(const CByteArray& bytes, uint32_t storageID);
    std::vector<uint32_t> unpackObjectHandles(const CByteArray& bytes) const;

    // Parses one DevicePropDesc dataset without storing it; 0, -4 (empty) or -5.
    static int parsePropDesc(const void* data, size_t size, DevicePropDesc& out);
    // Parses one DeviceInfo dataset into `info` (lists are appended to); 0 or -5.
    static int parseDeviceInfo(const void* data, size_t size, PTPDeviceInfo& info);
    // Parses one StorageInfo dataset; 0 or -5.
    static int parseStorageInfo(const void* data, size_t size, PtpStorageInfo& info);
    // Parses one ObjectInfo dataset; 0 or -5 for a dataset shorter than 48 bytes.
    static int parseObjectInfo(const void* data, size_t size, ObjectInfo& info);

    static const uint8_t devicePropDataSize[21];
    static const uint8_t devicePropArrayElementSize[21];

    CSignal<int>& signal_deviceOpened() { return m_signal_deviceOpened; }
    CSignal<int>& signal_deviceClosed() { return m_signal_deviceClosed; }
    CSignal<int>& signal_sessionOpened() { return m_signal_sessionOpened; }
    CSignal<int>& signal_finishSessionOpened() { return m_signal_finishSessionOpened; }
    CSignal<int>& signal_commandSessionOpened() { return m_signal_commandSessionOpened; }
    CSignal<int>& signal_sessionClosed() { return m_signal_sessionClosed; }
    CSignal<bool>& signal_deviceInfoReceived() { return m_signal_deviceInfoReceived; }

    // The camera did not answer a transaction in time (the operation code); the
    // transaction has been completed with PTP_RC_TIMEOUT.
    CSignal<uint16_t> signal_cameraNotAnswering;
    CSignal<> signal_storageInfoChanged;
    // A property's description was read anew, or the body no longer has the property.
    CSignal<uint16_t> signal_propertyUnpacked;
    CSignal<ObjectInfo> signal_objectAdded;
    CSignal<ObjectInfo, bool> signal_objectInfoReceived;
    CSignal<ObjectInfo> signal_objectInRAM;
    CSignal<uint32_t> signal_objectRemoved;
    CSignal<int> signal_videoRecStarted;
    CSignal<int> signal_videoRecStopped;
    CSignal<uint32_t, std::vector<uint32_t>> signal_objectHandlesReceived;
    CSignal<CByteArray, uint32_t> signal_thumbnailReceived;
    CSignal<CByteArray, ObjectInfo> signal_objectDownloaded;
    CSignal<CByteArray, ObjectInfo, uint32_t> signal_objectPartDownloaded;

protected:
    // Recognises the camera model from the DeviceInfo texts and logs the outcome; called
    // once the DeviceInfo dataset has been unpacked.
    virtual void getDeviceModel();
    // The end of the front runner. Only the runner that is at the front is taken off the
    // queue: a report that reaches the device late (from a signal emission that began before
    // the runner was taken off) must not drop the runner queued after it unrun.
    void queueFinished(const std::weak_ptr<CPtpQueueRunner>& runner);
    // A request answered "Session Not Open" on a session this side holds open: the camera
    // dropped it. The request is held and the session opened once more; true when held.
    bool holdForReopen(const TransactionPtr& transaction);
    // The end of that opening: the held requests are sent again or failed, and a session
    // that did not open again lets the camera go.
    void reopenFinished(int result);
    // The vendor's setup of the session opened again, a step a tick.
    void sendReopenSetupStep();
    void reopenSetupAnswered(TransactionPtr transaction);
    // The completion proper: the answer is read and handed to the request's issuer.
    void completeTransaction(const TransactionPtr& transaction);
    // Ends a link on which the camera keeps no session: the session is closed as lost and
    // the transport drops the connection, so that the camera shows as not connected and
    // its entry can connect it again.
    void dropLink();
    // Subscribes queueFinished to the end of `runner`.
    void watchFrontRunner(const RunnerPtr& runner);
    // The queue is used from the tick thread only; this reports a call from another thread.
    void checkQueueThread(const char* function) const;
    void logPropertyWriteFailure(const TransactionPtr& transaction);
    // Completions of the object and storage requests.
    void objectHandlesReceived(TransactionPtr transaction);
    void thumbnailReceived(TransactionPtr transaction);
    void objectInfoReceived(TransactionPtr transaction, bool flag);
    void objectDownloaded(TransactionPtr transaction);
    void objectPartDownloaded(TransactionPtr transaction);
    void storageInfoReceived(TransactionPtr transaction);
    // Queues one generic transaction with its completion; the helper's error or 0.
    int queueTransaction(const RunnerPtr& runner, uint16_t code, int numParams, uint32_t p1, uint32_t p2, uint32_t p3,
                         const CCallback<TransactionPtr>& completion, const ObjectInfo* info);

    std::weak_ptr<CPtpTransport> m_transport;
    std::weak_ptr<CPtpTransportDevice> m_device;
    bool m_initialized = false;
    bool m_deviceOpened = false;
    bool m_sessionOpened = false;
    std::atomic<bool> m_sessionLost {false};
    // Requests held while a session the camera dropped is opened again.
    std::vector<TransactionPtr> m_heldForReopen;
    bool m_reopening = false;
    // A reopening given up at its time limit: its report, should it come late, is dropped.
    bool m_reopenAbandoned = false;
    float m_reopenWaitedMs = 0;
    // The setup of the session opened again: its steps left, the one awaiting its answer,
    // and whether the front step is due to go out on the next tick.
    std::deque<SessionSetupStep> m_reopenSetup;
    TransactionPtr m_reopenSetupInFlight;
    bool m_reopenSettingUp = false;
    bool m_reopenSetupDue = false;
    float m_reopenSetupPauseMs = 0;
    static constexpr float kReopenSetupBusyPauseMs = 50;
    bool m_sessionOpenFinished = false;
    int32_t m_sessionOpenResult = 0;
    PTPDeviceInfo m_deviceInfo;
    int32_t m_cameraModel = kPtpUnknownCameraModel;
    bool m_destroyStarted = false;
    bool m_videoRecInProgress = false;
    uint32_t m_activeMemoryCardId = 0xFFFFFFFF;
    std::map<uint16_t, DevicePropDesc> m_propDescs;
    std::vector<uint32_t> m_storageIDs;
    std::map<uint32_t, PtpStorageInfo> m_storageInfo;
    std::deque<RunnerPtr> m_queues;
    mutable CMutex m_queueMutex;
    mutable bool m_timeLimitsSet = false;
    mutable PtpTimeLimits m_timeLimits;
    std::atomic<bool> m_cameraAnswering{true};
    mutable std::atomic<std::thread::id> m_tickThread{};
    std::map<uint32_t, bool> m_imageStoredInRam;
    std::map<uint16_t, ZQVariant> m_storedProperties;
    CSlot m_slotDeviceOpened;
    CSlot m_slotDeviceClosed;
    CSlot m_slotSessionOpened;
    CSlot m_slotSessionClosed;
    CSlot m_slotTransactionComplete;
    CSlot m_slotQueueFinished;
    CSlot m_slotDeviceRemoved;

    CSignal<int> m_signal_deviceOpened;
    CSignal<int> m_signal_deviceClosed;
    CSignal<int> m_signal_sessionOpened;
    CSignal<int> m_signal_finishSessionOpened;
    CSignal<int> m_signal_commandSessionOpened;
    CSignal<int> m_signal_sessionClosed;
    CSignal<bool> m_signal_deviceInfoReceived;
};

// Scope object through which every operation queues its commands: it supplies the
// caller's runner or makes one, and at the end of the scope queues a runner it made.
class CQueueHelper
{
public:
    // Without a runner of the caller's, the helper makes one and queues it when it goes,
    // unless the device's session is lost: then error() is ZQ_ERR_NOT_CONNECTED and nothing
    // is queued. Opening the device or a session, closing and the device information need no
    // session (`needsSession` false).
    CQueueHelper(const std::shared_ptr<CPtp>& ptp, const std::shared_ptr<CPtpQueueRunner>& runner,
                 bool needsSession = true);
    ~CQueueHelper();
    CQueueHelper(const CQueueHelper&) = delete;
    CQueueHelper& operator=(const CQueueHelper&) = delete;

    const std::shared_ptr<CPtpQueueRunner>& runner() const { return m_runner; }
    int error() const { return m_error; }

private:
    std::shared_ptr<CPtpQueueRunner> m_runner;
    std::weak_ptr<CPtp> m_ptp;
    int32_t m_error = 0;
    bool m_ownRunner = false;
};
