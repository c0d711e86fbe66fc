#include "cliveviewunpacker.h"

#include "ccamskeleton.h"
#include "core/csettings.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "cpreferencesnotice.h"
#include "zqhistogram.h"
#include "zqimage.h"

#include <algorithm>
#include <mutex>

CLiveViewUnpacker::CLiveViewUnpacker(CSettings* settings) : m_settings(settings)
{
    m_thread = std::thread([this] { workerLoop(); });
    preferencesChanged();
    // Follow the preference pages while the camera core runs.
    if (CSignal<>* preferences = corepreferences::changedSignal()) {
        m_preferencesSlot = preferences->connect([this] { preferencesChanged(); });
    }
}

CLiveViewUnpacker::~CLiveViewUnpacker()
{
    m_preferencesSlot.disconnect();
    deinit();
}

void CLiveViewUnpacker::deinit()
{
    m_stop.store(true);
    m_event.set();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void CLiveViewUnpacker::onUpdate(float /*ms*/) {}

void CLiveViewUnpacker::preferencesChanged()
{
    // Without settings of its own the decoder reads the application's settings.
    CSettings applicationSettings(false);
    CSettings* settings = m_settings ? m_settings : &applicationSettings;
    m_focusSensitivity.store(settings->value("Preferences/General/DFSensitivity", ZQVariant(1)).toInt32());
    m_brightnessBoost.store(settings->value("Preferences/General/LvBrightnessBoost", ZQVariant(0)).toInt32());
    setAveraging(settings->value("Preferences/General/LiveViewAveraging", ZQVariant(0u)).toUInt32());
    m_reviewEnabled.store(settings->value("Preferences/General/ReviewTime", ZQVariant(4)).toBool());
}

void CLiveViewUnpacker::setAveraging(uint32_t averaging)
{
    if (m_averaging.exchange(averaging) != averaging) {
        std::lock_guard<CMutex> guard(m_averagingMutex);
        m_clearAveraging = true;
    }
}

void CLiveViewUnpacker::clearAveragingBuffer()
{
    std::lock_guard<CMutex> guard(m_averagingMutex);
    m_clearAveraging = true;
}

void CLiveViewUnpacker::setFocusHighlightColor(unsigned char r, unsigned char g, unsigned char b)
{
    m_highlightColor.store((uint32_t(r) << 16) | (uint32_t(g) << 8) | b);
}

void CLiveViewUnpacker::setEnableCreateHistogram(bool on)
{
    m_createHistogram.store(on);
    Logger() << QR_LOG_FUNCTION << on;
}

void CLiveViewUnpacker::setLiveViewZoom(int zoom, const CPointx<int>& position)
{
    std::lock_guard<CMutex> guard(m_zoomMutex);
    m_reportedZoom = zoom;
    m_reportedPosition = position;
    m_zoomReported = true;
}

void CLiveViewUnpacker::liveViewFrame(const CByteArray& image, Rotation rotation, uint32_t frameFormat)
{
    if (image.isEmpty())
        return;
    if (m_lvUnpackingPaused.load() || m_unpackingDisabled.load())
        return;
    {
        std::lock_guard<CMutex> guard(m_frameMutex);
        // A pending preview or review image is worth more than one more frame: the next
        // frame follows within a tick.
        if (m_framePending && (m_fastPreviewPending || m_reviewPending))
            return;
        m_frame = image;
        m_frameRotation = rotation;
        m_rawFrame = frameFormat == 1;
        m_framePending = true;
    }
    m_event.set();
}

void CLiveViewUnpacker::fastPreviewImage(const CByteArray& bytes)
{
    if (bytes.isEmpty() || m_unpackingDisabled.load() || applicationInBackground())
        return;
    {
        std::lock_guard<CMutex> guard(m_frameMutex);
        m_frame = bytes;
        m_framePending = true;
        m_fastPreviewPending = true;
        m_reviewPending = false;
        m_rawFrame = false;
    }
    m_event.set();
}

void CLiveViewUnpacker::reviewImage(const CByteArray& bytes)
{
    if (bytes.isEmpty() || !m_reviewEnabled.load() || m_unpackingDisabled.load() || applicationInBackground())
        return;
    {
        std::lock_guard<CMutex> guard(m_frameMutex);
        m_frame = bytes;
        m_framePending = true;
        m_reviewPending = true;
        m_fastPreviewPending = false;
        m_rawFrame = false;
    }
    m_event.set();
}

bool CLiveViewUnpacker::applicationInBackground()
{
    const std::shared_ptr<CCamSkeleton> root = camSkeleton();
    return root && root->isInBackground();
}

void CLiveViewUnpacker::workerLoop()
{
    while (!m_stop.load()) {
        m_event.wait(-1);
        if (m_stop.load())
            break;
        unpackLiveView();
    }
}

void CLiveViewUnpacker::unpackLiveView()
{
    CByteArray frame;
    Rotation rotation = kRotationUnknown;
    bool raw = false;
    bool fastPreview = false;
    bool review = false;
    {
        std::lock_guard<CMutex> guard(m_frameMutex);
        if (!m_framePending)
            return;
        frame = m_frame;
        m_frame = CByteArray();
        rotation = m_frameRotation;
        raw = m_rawFrame;
        fastPreview = m_fastPreviewPending;
        review = m_reviewPending;
        m_rawFrame = false;
        m_fastPreviewPending = false;
        m_reviewPending = false;
        m_framePending = false;
        m_frameRotation = kRotationUnknown;
    }
    if (frame.isEmpty())
        return;
    const uint32_t kind = review ? ikReview : (fastPreview ? ikFastPreview : ikLiveView);

    {
        std::lock_guard<CMutex> guard(m_zoomMutex);
        if (m_zoomReported && (m_reportedZoom != m_lvZoom || m_reportedPosition.x != m_lvPosition.x ||
                               m_reportedPosition.y != m_lvPosition.y)) {
            m_lvZoom = m_reportedZoom;
            m_lvPosition = m_reportedPosition;
            std::lock_guard<CMutex> averagingGuard(m_averagingMutex);
            m_clearAveraging = true;
        }
    }

    ZQImageFile picture =
        kind == ikLiveView ? unpackLiveViewFrame(frame, raw) : unpackImage(frame, false, &rotation);
    if (!picture.isCreated())
        return;

    IMAGE record = analyseImage(std::move(picture), kind, rotation);
    {
        std::lock_guard<CMutex> guard(m_mutexImages);
        m_images.erase(std::remove_if(m_images.begin(), m_images.end(),
                                      [kind](const IMAGE& i) { return i.kind == kind; }),
                       m_images.end());
        m_images.push_back(std::move(record));
    }
    m_signalImageCreated.invoke();
}

CLiveViewUnpacker::IMAGE CLiveViewUnpacker::analyseImage(ZQImageFile picture, uint32_t kind, Rotation rotation)
{
    bool clearAveraging = false;
    {
        std::lock_guard<CMutex> guard(m_averagingMutex);
        clearAveraging = m_clearAveraging;
        m_clearAveraging = false;
    }
    const bool averaging = m_averaging.load() > 0;
    const bool detectFocus = m_detectFocus.load();
    // The histogram describes the picture as decoded; the blend below only reads it until
    // it takes the average.
    std::shared_ptr<ZQHistogram> histogram = createHistogram(picture);
    bool tookAverage = false;
    if (kind != ikReview && (averaging || detectFocus)) {
        if (clearAveraging || !m_averagingBuffer.isCreated() || m_averagingBuffer.size() != picture.size() ||
            m_averagingBuffer.numChannels() != picture.numChannels())
            m_averagingBuffer = picture.copy();
        // The decoded picture is the caller's own: the average can go straight into its pixels.
        const bool own = averaging && picture.zqImage() != m_averagingBuffer.zqImage() &&
                         picture.zqImage().use_count() == 1;
        tookAverage = blendIntoAverage(picture, own);
    }
    if (averaging && kind != ikReview && !tookAverage)
        picture = m_averagingBuffer.copy();
    if (kind != ikReview && (detectFocus || m_brightnessBoost.load() != 0))
        detectFocusAndBoostBrightness(m_averagingBuffer.zqImage(), picture.zqImage());

    IMAGE record;
    record.image = picture;
    record.rotation = rotation;
    record.histogram = histogram;
    record.skipHistogram = false;
    record.kind = kind;
    return record;
}
