// The frame path of the event triggers: frames from the live view (or an external camera's
// bytes) are shown in the grid panel, measured against the base frame, and a shot is queued
// when the level reaches the panel's threshold while its switch is on.
#include "controllers/remote/ccntmainwindow.h"
#include "controllers/remote/ccontrollersremote.h"
#include "controllers/remote/eventtriggers/ccnteventtriggers_p.h"
#include "controllers/remote/liveview/cmotiondetectionui.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "zqimagefile.h"

namespace {
constexpr const char* kSource = "src/controllers/remote/eventtriggers/ccnteventtriggers_motion";
} // namespace

void CCntEventTriggersPrivate::liveViewImageReceived(const ZQImageFile& image, unsigned short rotation)
{
    std::lock_guard<CMutex> lock(m_frameMutex);
    if (motionDetectionEnabled())
        imageReceived(image, rotation);
}

void CCntEventTriggersPrivate::imageDataReceived(const CSizex<int>& size, const CByteArray& data, ImageFormat format,
                                                 int rotation)
{
    std::lock_guard<CMutex> lock(m_frameMutex);
    if (!motionDetectionEnabled())
        return;
    imageReceived(unpackImage(size, data, format), rotation);
}

ZQImageFile CCntEventTriggersPrivate::unpackImage(const CSizex<int>& size, const CByteArray& data, ImageFormat format)
{
    ZQImageFile image;
    switch (format) {
    case CCntEventTriggers::ifRawPixels:
        // The loader checks the bytes against the size before it makes the image.
        image.load(data, ZQImageFile::ffRawPixels, size, nullptr);
        break;
    case CCntEventTriggers::ifEncoded:
        image.load(data, ZQImageFile::ffJpeg, CImageLoader::LoadFlags(31), nullptr);
        break;
    default:
        triggerAssertion_u("Unknown format",
                           QR_ASSERT_FUNCTION,
                           kSource, __LINE__);
        break;
    }
    return image;
}

void CCntEventTriggersPrivate::imageReceived(const ZQImageFile& image, int rotation)
{
    const std::shared_ptr<CMotionDetectionUI> ui = motionDetectionUi();
    if (!ui)
        return;
    ui->setImage(image, rotation);
    if (motionDetectionEnabled() && !ui->isVisible()) {
        ui->setVisible(true);
        setupMotionDetectionUi();
    }
    if (detectMotion(image))
        takePicture();
}

bool CCntEventTriggersPrivate::detectMotion(const ZQImageFile& image)
{
    std::lock_guard<CMutex> lock(m_motionMutex);
    const CMotionDetector::Result result = m_detector.process(image, m_gridSize, m_selectedZones);
    if (result.outcome != CMotionDetector::Outcome::Compared)
        return false;
    const std::shared_ptr<CMotionDetectionUI> ui = motionDetectionUi();
    if (!ui)
        return false;
    // The panel always shows the level, also while its switch is off.
    ui->setValue(float(result.level));
    return ui->detectionEnabled() && result.level >= ui->threshold();
}

void CCntEventTriggersPrivate::takePicture()
{
    // Every request is queued, even when one is waiting: the main window ignores those that
    // come while a shot runs.
    m_executionQueue.invokeQueued([this] {
        const auto set = std::dynamic_pointer_cast<CControllersRemote>(controllers());
        if (const std::shared_ptr<CCntMainWindow> window = set ? set->mainWindow() : nullptr)
            window->takeShot();
    });
}
