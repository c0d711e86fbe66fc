#pragma once
// Decodes live-view frames, fast previews and review images on its own thread, newest first, and analyses each for display.

#include "core/cbytearray.h"
#include "callback/callback.h"
#include "ccameralv.h"
#include "math/point.h"
#include "server/cnetobject.h"
#include "thread/cevent.h"
#include "thread/cmutex.h"
#include "zqimagefile.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class CSession;
class CSettings;
struct ImageData;
class ZQHistogram;
class ZQImage;

class CLiveViewUnpacker : public CNetObject
{
public:
    // How a picture is to be turned for display.
    using Rotation = CCameraLV::Rotation;
    static constexpr Rotation kRotationNone = CCameraLV::rtNone;
    static constexpr Rotation kRotationUnknown = CCameraLV::rtUnknown;
    static constexpr Rotation kRotation90 = CCameraLV::rt90;
    static constexpr Rotation kRotation270 = CCameraLV::rt270;
    static constexpr Rotation kRotation180 = CCameraLV::rt180;

    enum FocusPeakingSensitivity : int32_t
    {
        fpsLow = 0,
        fpsNormal = 1,
        fpsHigh = 2,
        fpsAdaptive = 3,
    };

    enum ImageKind : uint32_t
    {
        ikLiveView = 0,
        ikFastPreview = 1,
        ikReview = 2,
    };

    // One decoded image as the display reads it.
    struct IMAGE
    {
        ZQImageFile image;
        Rotation rotation = kRotationNone;
        std::shared_ptr<ZQHistogram> histogram;
        bool skipHistogram = false;
        uint32_t kind = ikLiveView;
    };

    // Live-view frames larger than this in either direction, raw or compressed, are refused
    // before any allocation.
    static constexpr int32_t kMaxRawDimension = 8192;
    static constexpr int kRawHeaderSize = 28;

    // `settings` is where the preferences are read from; without it the defaults hold.
    explicit CLiveViewUnpacker(CSettings* settings = nullptr);
    ~CLiveViewUnpacker() override;

    // Links the decoder to its session: frames, session start and camera changes reach it
    // through the session's signals, review images through the camera's.
    void init(const std::shared_ptr<CSession>& session);
    std::shared_ptr<CSession> session() const;
    // Role of the program the node runs now (0 when none); review images are skipped
    // for video, preview, fast-preview and time-lapse programs.
    void setRunningProgramRole(std::function<int()> role) { m_runningProgramRole = std::move(role); }

    // Reactions to the session and the camera.
    void cameraChanged();
    void sessionStarted();
    void liveViewData(const CCameraLV::LiveViewInfo& info);
    void newImageDownloaded(ImageData& image);

    // Ends the worker thread after the pass in progress; safe to call more than once.
    void deinit();
    void onUpdate(float ms);

    // Re-reads the four display preferences.
    void preferencesChanged();

    // Inputs. Each copies the bytes into the single slot and wakes the worker.
    // A live-view frame: frameFormat 1 is a raw 4:2:2 frame, 0 a compressed picture.
    void liveViewFrame(const CByteArray& image, Rotation rotation, uint32_t frameFormat);
    void fastPreviewImage(const CByteArray& bytes);
    void reviewImage(const CByteArray& bytes);
    // While the camera core's root reports the application in the background, previews
    // and review images are dropped.
    static bool applicationInBackground();
    // The live view's zoom and position seen with the next pass; a change restarts the
    // averaging.
    void setLiveViewZoom(int zoom, const CPointx<int>& position);

    // Settings of the live-view display.
    void setFocusHighlightColor(unsigned char r, unsigned char g, unsigned char b);
    uint32_t focusHighlightColor() const { return m_highlightColor.load(); } // 0xRRGGBB
    void setLvUnpackingPaused(bool on) { m_lvUnpackingPaused.store(on); }
    bool lvUnpackingPaused() const { return m_lvUnpackingPaused.load(); }
    void setUnpackingDisabled(bool on) { m_unpackingDisabled.store(on); }
    bool unpackingDisabled() const { return m_unpackingDisabled.load(); }
    void setEnableCreateHistogram(bool on);
    void setEnableDetectFocus(bool on) { m_detectFocus.store(on); }
    bool detectFocusEnabled() const { return m_detectFocus.load(); }
    void setFocusSensitivity(int sensitivity) { m_focusSensitivity.store(sensitivity); }
    void setBrightnessBoost(int boost) { m_brightnessBoost.store(boost); }
    void setAveraging(uint32_t averaging);
    void clearAveragingBuffer();
    bool reviewEnabled() const { return m_reviewEnabled.load(); }

    CMutex& mutexImages() { return m_mutexImages; }
    std::vector<IMAGE>& images() { return m_images; }
    CSignal<>& signal_imageCreated() { return m_signalImageCreated; }

    // Decodes one picture. Raw frames are converted from 4:2:2; compressed ones are
    // decoded by the image library and, when `rotation` is given, their EXIF
    // orientation is mapped to a rotation. A malformed picture gives an image that is
    // not created.
    static ZQImageFile unpackImage(const CByteArray& bytes, bool raw, Rotation* rotation);
    // A live-view frame: as unpackImage, but a compressed frame must be a JPEG whose header
    // gives a size within kMaxRawDimension, or it is refused undecoded.
    static ZQImageFile unpackLiveViewFrame(const CByteArray& bytes, bool raw);
    static ZQImageFile unpackRawFrame(const uint8_t* data, size_t size);

    // The analysis steps; public so that the display tests and benchmarks reach them.
    void averageImage(const ZQImageFile& frame);
    void detectFocusAndBoostBrightness(const std::shared_ptr<ZQImage>& source,
                                       const std::shared_ptr<ZQImage>& target);
    std::shared_ptr<ZQHistogram> createHistogram(const ZQImageFile& image) const;
    ZQImageFile& averagingBuffer() { return m_averagingBuffer; }
    int adaptiveThreshold() const { return m_adaptiveThreshold; }
    uint32_t highlightedPixels() const { return m_highlightedPixels; }

    // Averaging, histogram, focus peaking and boost of one decoded picture, as the
    // decoding pass runs them; the record is not stored. Worker thread only.
    IMAGE analyseImage(ZQImageFile picture, uint32_t kind, Rotation rotation);

    // One decoding pass over whatever the slot holds; the worker calls it on each wake-up.
    void unpackLiveView();

private:
    void workerLoop();
    int focusThreshold();
    // Blends the frame into the average; with takeAverage the frame's own pixels then
    // become the average where both are plain RGB of one size. Tells whether they did.
    bool blendIntoAverage(const ZQImageFile& frame, bool takeAverage);

    std::weak_ptr<CSession> m_session;
    mutable CMutex m_linkMutex; // guards m_session
    std::function<int()> m_runningProgramRole;
    CSettings* m_settings = nullptr;
    std::atomic<bool> m_lvUnpackingPaused{false};
    std::atomic<bool> m_unpackingDisabled{false};
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    CEvent m_event{false, false};

    CByteArray m_frame;
    Rotation m_frameRotation = kRotationUnknown;
    CMutex m_frameMutex;
    bool m_framePending = false;
    bool m_fastPreviewPending = false;
    bool m_reviewPending = false;
    bool m_rawFrame = false;

    std::atomic<bool> m_detectFocus{false};
    std::atomic<bool> m_createHistogram{true};
    std::atomic<int32_t> m_focusSensitivity{fpsNormal};
    std::atomic<uint32_t> m_highlightColor{0x0000FF}; // 0xRRGGBB
    uint32_t m_highlightedPixels = 0;
    int m_adaptiveThreshold = 256;
    std::atomic<int32_t> m_brightnessBoost{0};
    std::atomic<bool> m_reviewEnabled{true};

    CMutex m_zoomMutex; // guards the live view's zoom as reported and as last seen
    int m_reportedZoom = 0;
    CPointx<int> m_reportedPosition;
    bool m_zoomReported = false;
    int m_lvZoom = 0;
    CPointx<int> m_lvPosition;

    std::vector<IMAGE> m_images;
    CMutex m_mutexImages;

    ZQImageFile m_averagingBuffer;
    std::shared_ptr<ZQImage> m_greyImage; // focus peaking's grey picture, worker only
    std::atomic<uint32_t> m_averaging{0};
    bool m_clearAveraging = false;
    CMutex m_averagingMutex;

    CSignal<> m_signalImageCreated;
    CSlot m_preferencesSlot;
    CSlot m_slotCameraChanged;
    CSlot m_slotSessionStarted;
    CSlot m_slotLiveViewData;
    CSlot m_slotNewImage;
};
