#pragma once
// The PTP device of a Nikon camera: vendor session reads, event and status polling,
// host mode, live view, capture, bulb, movie and the lens drive.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "cptp.h"

class CPtpGenericPtpTransaction;

class CPtpNikon : public CPtp
{
public:
    // One record of the camera's event list: event code and parameter.
    using EventRecord = std::pair<uint16_t, uint32_t>;

    // Polling periods of the tick, in milliseconds of tick time.
    static constexpr float kEventsPeriodMs = 500.0f;
    static constexpr float kStatusPeriodMs = 1000.0f;
    static constexpr float kLvStatusPeriodMs = 2000.0f;

    CPtpNikon();
    ~CPtpNikon() override;

    PtpDeviceType deviceType() const override;
    bool repeatableInNewSession(uint16_t operationCode) const override;
    std::vector<SessionSetupStep> setupForReopenedSession() override;
    int finishOpenSession(const RunnerPtr& runner) override;

    bool isLiveViewAvailable() override;
    int startLiveView(const CCallback<int>& done) override;
    int endLiveView(const CCallback<int>& done) override;
    bool isInLiveView() override;
    int getLiveViewImage(const CCallback<const CByteArray&>& done) override;

    int captureToRAM(const CCallback<int>& done, const RunnerPtr& runner) override;
    int captureToFlashCard(const CCallback<int>& done, const RunnerPtr& runner) override;
    bool captureTerminationSupported() override;
    int terminateCapture(const CCallback<int>& done, const RunnerPtr& runner) override;
    int getLargeThumb(uint32_t handle, const RunnerPtr& runner) override;

    bool bulbCaptureAvailable() override;
    int startBulbCapture(const RunnerPtr& runner) override;
    int stopBulbCapture(const CCallback<int>& done) override;

    int cancelDownloadFromRAM(const ObjectInfo& info, const RunnerPtr& runner) override;
    int deleteFromFlash(const ObjectInfo& info, const RunnerPtr& runner) override;

    int startMovieRec(const CCallback<int>& done) override;
    int stopMovieRec() override;
    bool videoRecAvailable() override;
    bool videoIs16x9() override;

    int afDrive(const RunnerPtr& runner) override;
    int setAFArea(int x, int y, const RunnerPtr& runner) override;
    int mfDrive(FOCUS_DRIVE_DIRECTION direction, int16_t steps, const CCallback<int>& done,
                const RunnerPtr& runner) override;

    int getStorageIDs(const RunnerPtr& runner) override;
    int getEventsList(const RunnerPtr& runner) override;
    void onUpdate(float ms) override;
    // Tick thread: the tick time until the next periodic request (an event poll, a status
    // read, a keep-alive) falls due, which the tick notes so that its beat between commands
    // waits that long; negative before the session is set up and after its end has begun.
    float msUntilNextPoll();

    void fixCameraSettingsForShooting(const RunnerPtr& runner) override;
    void restoreCameraSettingsForShooting(const RunnerPtr& runner) override;

    void queueSessionOpenFinished(int result) override;
    void storageIdsReceived(TransactionPtr transaction) override;
    void notifyTransactionComplete(TransactionPtr transaction) override;

    // Capabilities by model; no camera traffic.
    bool cameraHasNoVideoSupport() const;
    bool cameraHasMultipleMemorySlots() const;
    bool videoRecordingSupported() const;
    bool canShoot();
    bool AFModeIsManual();
    bool continuousShootingEnabled();
    bool bulbShootingInProgress() const { return m_bulbInProgress; }
    uint32_t videoRecProhibited();

    // Host control (true) or camera control (false); `done` gets the switch's result.
    int setHostMode(bool host, const CCallback<int>& done);
    int setAppMode(bool on, const RunnerPtr& runner);
    bool appMode();

    void burstNumberPropertyRead(int err);
    void checkEventList(const TransactionPtr& transaction);
    void processEvent(uint16_t code, uint32_t param);
    void shootingCommandExecutionBeginning();

    // Reads the records of an event-list answer. Records that would reach past the bytes
    // received are not read; false when the count claims more records than are there.
    static bool parseEventList(const void* data, size_t size, std::vector<EventRecord>& out);

    uint32_t pendingEventLists() const { return m_pendingEventLists; }

    CSignal<int> signal_shootingCommandAccepted;

protected:
    // Saves the property's value for a later restoreStoredProperty and sets the new one.
    int setPropertyTemporarily(uint16_t code, uint32_t value, const RunnerPtr& runner);
    void restoreStoredProperty(uint16_t code, const RunnerPtr& runner);

    std::shared_ptr<CPtpGenericPtpTransaction> queueTransaction(const RunnerPtr& runner, uint16_t op, int numParams,
                                                                uint32_t p1 = 0, uint32_t p2 = 0);
    uint32_t propValue(uint16_t code);
    bool modelIsOneOf(std::initializer_list<int32_t> models) const;
    bool statusWordPolled();
    void finishFirstPartStartLV(int err);
    void finishStartLV(int err);
    void sessionFinished(int err);
    void readStatusWordOnOwnRunner();

    CCallback<int> m_lvCallback;
    bool m_bulbInProgress = false;
    float m_eventsTimer = 0.0f;
    float m_statusTimer = 0.0f;
    float m_lvStatusTimer = 0.0f;
    bool m_statusPropSupported = true;
    bool m_lvModeWarningShown = false;
    bool m_prohibitedMessageArmed = true;
    uint32_t m_pendingEventLists = 0;
};
