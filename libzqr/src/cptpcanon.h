#pragma once
// The PTP device of a Canon EOS camera: remote mode, polled event lists, capture
// destination, live view, capture, bulb, movie and lens drive over vendor operations.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "cptp.h"

class CPtpAbstractPtpTransaction;

// The one or two image files one shot produces, as the camera describes them.
struct CanonImageQualInfo
{
    struct Image
    {
        uint32_t len = 0;
        uint32_t fileType = 0;   // 1 JPEG, 6 RAW
        uint32_t size = 0;
        uint32_t compression = 0;
    };
    Image image[2];
};

class CPtpCanon : public CPtp
{
public:
    enum ImageSavingDestination : uint32_t {
        isdNone = 0,
        isdComputer = 1,
        isdMemoryCard = 2,
    };

    // One record of an event list, as sorted for handling.
    struct EventEntry
    {
        CByteArray bytes;
        uint32_t type = 0;
        uint16_t code = 0;
    };

    CPtpCanon();
    ~CPtpCanon() override;

    PtpDeviceType deviceType() const override;
    bool repeatableInNewSession(uint16_t operationCode) const override;
    std::vector<SessionSetupStep> setupForReopenedSession() override;
    int finishOpenSession(const RunnerPtr& runner) override;
    int closeSession(const RunnerPtr& runner) override;
    int readProperty(uint16_t code, const RunnerPtr& runner) override;
    int setPropertyValue(uint16_t code, const ZQVariant& value, const RunnerPtr& runner) override;
    bool isLiveViewAvailable() override;
    int startLiveView(const CCallback<int>& done) override;
    int endLiveView(const CCallback<int>& done) override;
    bool isInLiveView() override;
    int getLiveViewImage(const CCallback<const CByteArray&>& receiver) override;
    int captureToRAM(const CCallback<int>& done, const RunnerPtr& runner) override;
    int captureToFlashCard(const CCallback<int>& done, const RunnerPtr& runner) override;
    int shootButtonPress(ShutterButtonState state, const RunnerPtr& runner,
                         const CCallback<TransactionPtr>& done) override;
    int getLargeThumb(uint32_t handle, const RunnerPtr& runner) override;
    int getPartialObject(const ObjectInfo& info, uint32_t offset, uint32_t size, const RunnerPtr& runner,
                         const CCallback<TransactionPtr>& done) override;
    bool bulbCaptureAvailable() override;
    int startBulbCapture(const RunnerPtr& runner) override;
    int stopBulbCapture(const CCallback<int>& done) override;
    int downloadedFromRAM(const ObjectInfo& info, const RunnerPtr& runner) override;
    int cancelDownloadFromRAM(const ObjectInfo& info, const RunnerPtr& runner) override;
    int deleteFromFlash(const ObjectInfo& info, const RunnerPtr& runner) override;
    int startMovieRec(const CCallback<int>& done) override;
    int stopMovieRec() override;
    bool videoRecAvailable() override;
    bool videoIs16x9() override;
    int afDrive(const RunnerPtr& runner) override;
    int afDriveCancel(const RunnerPtr& runner) override;
    int setAFArea(int x, int y, const RunnerPtr& runner) override;
    int mfDrive(FOCUS_DRIVE_DIRECTION direction, int16_t step, const CCallback<int>& done,
                const RunnerPtr& runner) override;
    int getStorageIDs(const RunnerPtr& runner) override;
    int getStorageInfo(uint32_t storageId, const RunnerPtr& runner) override;
    int getEventsList(const RunnerPtr& runner) override;
    void onUpdate(float ms) override;
    // Tick thread: the tick time until the next periodic request (an event poll, a status
    // read, a keep-alive) falls due, which the tick notes so that its beat between commands
    // waits that long; negative before the session is set up and after its end has begun.
    float msUntilNextPoll();
    void notifyTransactionComplete(TransactionPtr transaction) override;

    // Session and destination.
    int setPcHDDCapacity(const RunnerPtr& runner);
    void finishTransactionPCHDDCapacity(TransactionPtr transaction);
    int setCaptureDestination(ImageSavingDestination dest, const RunnerPtr& runner);
    ImageSavingDestination currentImageCaptureDestination();
    static int unpackImageQuality(uint32_t value, CanonImageQualInfo* info);
    bool cFnExists(uint32_t id) const { return m_cfnValues.count(id) != 0; }
    uint32_t getCFnValue(uint32_t id) const;
    bool mluActive();
    void keepLcdOnDuringLv(bool keep) { m_keepLcdOnDuringLv = keep; }
    bool unsupportedVideoModeActive() const { return m_unsupportedVideoModeActive; }
    CSignal<bool>& signalUnsupportedVideomodeStateChanged() { return m_signalUnsupportedVideomodeStateChanged; }

    // Events.
    void receivedEventList(TransactionPtr transaction);
    // Splits an event list into records and puts them in handling order: object and other
    // events in arrival order, then descriptor records, then value records. A record
    // whose length is below its 8-byte head or beyond the bytes left ends the parse.
    static std::vector<EventEntry> sortEventList(const void* data, size_t size);
    int unpackObjectAdded(const char* payload, size_t size);
    int unpackObjectAddedNew(const char* payload, size_t size);
    int requestObjectTransfer(const char* payload, size_t size);
    int propertyChanged(const char* payload, int size);
    void unpackPropDesc(const char* record, size_t size);
    // Reads the custom functions of a whole 0xD1A0 record (value or description), group by
    // group, into m_cfnValues (id -> first value). A record holding only some groups adds
    // them to those already read; a record cut short or lying about a size keeps what was
    // whole before the fault.
    int unpackCFnDesc(const char* record, size_t size);
    // Packs an image-quality block; 0 for a block that is missing, cut short or holds
    // a count outside 0 to 2. `consumed` receives the block's length when it was read.
    static uint32_t unpackImageQualDesc(const char* block, size_t size, int* consumed);
    // Reads the n allowed values of a descriptor record by their layout: image-quality
    // blocks for the image formats, u32 values when the bytes hold exactly n of them,
    // size-prefixed records kept as bytes; any other list is logged and dropped.
    static void readAllowedValues(uint16_t code, uint32_t n, const char* values, size_t size,
                                  std::vector<ZQVariant>& out);

    // Capture, bulb, movie, lens.
    bool hasButtonPressApi() const;
    bool bulbShutterSpeedSet();
    bool cameraRequiresComplexVideoActivation() const;
    void videoRecStarted(int result);
    void videoRecStopped(int result);
    bool isStartingVideoCapture() const { return m_startingVideoCapture; }
    bool hasAf() const;
    int setZoom(uint32_t zoom, const RunnerPtr& runner);
    int extendShutdownTime();

    // Whether an object is held in the camera's RAM rather than on a card.
    static bool isInRam(const ObjectInfo& info);

protected:
    uint32_t currentValue(uint16_t code);
    std::shared_ptr<CPtpAbstractPtpTransaction> addTransaction(const RunnerPtr& runner, uint16_t code, int numParams,
                                                                uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0);
    void handleEvent(const EventEntry& entry);
    void storageRefresh();
    void evfModeChanged(uint32_t value, const DevicePropDesc& desc);
    void evfModeCheckTick(float ms);
    void warnUnsupportedMode();

    // Tick-time periods: the event poll, the keep-alive, the look at the live-view mode
    // after a start.
    static constexpr float kEventPollPeriodMs = 300.0f;
    static constexpr float kKeepAlivePeriodMs = 30000.0f;
    static constexpr float kEvfModeCheckMs = 1000.0f;
    float m_eventPollTime = 0;
    float m_keepAliveTime = 0;
    float m_evfModeCheckTime = 0;
    int32_t m_evfModeCheckState = 0;
    bool m_startingVideoCapture = false;
    int32_t m_lvEvfMode = -1;
    int32_t m_savedEvfMode = -1;
    int32_t m_lvDisplayMode = -1;
    int32_t m_savedDisplayMode = -1;
    ImageSavingDestination m_savedCaptureDestination = isdNone;
    bool m_captureDestinationSet = false;
    bool m_keepLcdOnDuringLv = false;
    bool m_unsupportedVideoModeActive = false;
    std::map<uint32_t, uint32_t> m_cfnValues;
    CSignal<bool> m_signalUnsupportedVideomodeStateChanged;
};
