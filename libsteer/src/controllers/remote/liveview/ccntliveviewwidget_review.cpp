// The review of a new shot: its preview or the downloaded shot slides into the live view,
// stays for the review time (or until the user touches it and then presses the back
// button), and slides out again; live-frame decoding pauses meanwhile.
#include "controllers/remote/liveview/ccntliveviewwidget.h"
#include "core/tickdue.h"

#include "common/cpixelbuffer.h"
#include "controllers/remote/ccnthistogram.h"
#include "controllers/remote/ccontrollersremote.h"
#include "controllers/remote/liveview/ccntliveview_p.h"
#include "core/csettings.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "effects/ceffect.h"
#include "effects/ceffectmove.h"
#include "zqimage.h"
#include "widgets/cbutton.h"
#include "widgets/cimageview.h"

#include <algorithm>

namespace {

constexpr float kSlideMs = 400.0f;
constexpr float kMaxReviewScale = 5.0f;

double settingSeconds(const char* key, int fallback)
{
    return CSettings(false).value(key, ZQVariant(fallback)).toDouble(false);
}

} // namespace

ZQImageFile CCntLiveViewWidget::reviewPicture(const ZQImageFile& image) const
{
    const std::shared_ptr<CImageView> view = m_imageView.lock();
    const std::shared_ptr<ZQImage> source = image.zqImage();
    if (!view || !source)
        return image;
    // Halved while the half still covers the window both ways: fitted, the picture loses
    // nothing on screen, and the upload is a fraction of the shot.
    const int W = std::max(view->size().width(), 1);
    const int H = std::max(view->size().height(), 1);
    std::shared_ptr<ZQImage> current = source;
    while (current->m_width / 2 >= W && current->m_height / 2 >= H) {
        auto half = std::make_shared<ZQImage>();
        if (!half->FastDownSizeBy2(current.get(), false))
            break;
        current = half;
    }
    return current == source ? image : ZQImageFile(current);
}

void CCntLiveViewWidget::reviewData(CLiveViewUnpacker::IMAGE& picture)
{
    Logger() << QR_LOG_FUNCTION;
    const ZQImageFile shown = reviewPicture(picture.image);
    if (picture.kind == CLiveViewUnpacker::ikFastPreview) {
        m_reviewType = 1;
    } else if (picture.kind == CLiveViewUnpacker::ikReview) {
        m_reviewType = 2;
        overlayImageDownloaded(shown);
    }
    showImageWithEffect(shown);
    setImageHistogram(picture);
    if (CCntLiveViewPrivate* d = controllerPrivate()) {
        d->executionQueue().invokeQueued(m_signalReviewStarted);
        const std::shared_ptr<CControllersRemote> set = getControllers();
        if (const std::shared_ptr<CCntHistogram> histogram = set ? set->histogram() : nullptr)
            histogram->reviewStarted();
    }
    checkZoomLabel();
    overlayReviewStarted();
}

void CCntLiveViewWidget::showImageWithEffect(const ZQImageFile& image)
{
    Logger() << QR_LOG_FUNCTION;
    const std::shared_ptr<CImageView> view = m_imageView.lock();
    if (!view)
        return;
    const auto effect = std::dynamic_pointer_cast<CEffectMove>(CEffect::createEffect(CEffect::Move));
    if (!effect)
        return;
    m_reviewExpiration = -1.0f;
    m_effectFinishedSlot = effect->signal_finished().connect(
        std::function<void(std::shared_ptr<CEffect>)>([this](std::shared_ptr<CEffect> e) { effectFinished(e); }));
    effect->setEffectTime(kSlideMs);
    effect->setEffectType(m_reviewType != 0 ? CEffectMove::Left : CEffectMove::Right);
    view->setImageWithEffect(effect, CPixelBuffer(image));
}

void CCntLiveViewWidget::effectFinished(std::shared_ptr<CEffect> effect)
{
    if (!effect)
        return;
    Logger() << QR_LOG_FUNCTION;
    const std::shared_ptr<CControllersRemote> set = controller() ? getControllers() : nullptr;
    const std::shared_ptr<CCntHistogram> histogram = set ? set->histogram() : nullptr;
    if (m_reviewType == 0) {
        if (histogram)
            histogram->reviewStopped();
        return;
    }
    if (histogram)
        histogram->reviewStarted();
    if (const std::shared_ptr<CButton> back = m_btnBack.lock())
        back->setVisible(true);
    if (const std::shared_ptr<CLiveViewUnpacker> unpacker = m_lvUnpacker.lock())
        unpacker->setLvUnpackingPaused(true);
    if (const std::shared_ptr<CImageView> view = m_imageView.lock()) {
        const float fit = view->scaleFitToWindowForImage(view->imageEffect());
        view->setMinScale(std::min(1.0f, fit));
        view->setMaxScale(kMaxReviewScale);
    }
    const double seconds = m_reviewType == 1 ? settingSeconds("Preferences/General/PreviewPause", 5)
                                             : settingSeconds("Preferences/General/ReviewTime", 4);
    m_reviewExpiration = float(seconds * 1000.0);
    Logger() << QR_LOG_FUNCTION
             << ": reviewExpiration = " << m_reviewExpiration;
    needRedraw();
}

void CCntLiveViewWidget::reviewUpdate(float ms)
{
    if (m_reviewType == 0 || m_reviewExpiration <= 0.0f)
        return;
    m_reviewExpiration -= ms;
    if (m_reviewExpiration <= 0.0f) {
        m_reviewExpiration = 0.0f;
        stopReview();
        return;
    }
    coretickpace::noteHostDueWithin(m_reviewExpiration);
}

void CCntLiveViewWidget::stopReview()
{
    if (m_reviewType == 0)
        return;
    m_reviewType = 0;
    checkZoomLabel();
    showImageWithEffect(ZQImageFile());
    if (const std::shared_ptr<CButton> back = m_btnBack.lock())
        back->setVisible(false);
    if (const std::shared_ptr<CLiveViewUnpacker> unpacker = m_lvUnpacker.lock())
        unpacker->setLvUnpackingPaused(false);
    if (const std::shared_ptr<CImageView> view = m_imageView.lock())
        view->resetMinMaxScale();
    if (CCntLiveViewPrivate* d = controllerPrivate())
        d->executionQueue().invokeQueued(m_signalReviewStopped);
    overlayReviewStopped();
    needRedraw();
}
