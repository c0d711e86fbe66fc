// The live-view widget's reference-image overlay: an image view laid over the live picture,
// slid sideways by the position control, drawn with the chosen opacity, showing either the
// last downloaded shot or a picked image while live view runs and no shot is reviewed.
#include "controllers/remote/liveview/ccntliveviewwidget.h"
#include "core/tickdue.h"

#include "common/cpixelbuffer.h"
#include "widgets/cimageview.h"

#include <cmath>

namespace {

// How long a moved overlay shows its red band, in milliseconds.
constexpr float kHighlightTime = 500.0f;

} // namespace

void CCntLiveViewWidget::onOverlaysEnableChanged()
{
    const std::shared_ptr<CCntLiveView> c = controller();
    if (!c)
        return;
    m_overlayPositionChanged = false;
    m_overlayHighlightTime = 0.0f;
    if (c->controlState(CCntLiveView::ctOverlayEnabled).pushed) {
        makeUI();
        return;
    }
    if (const std::shared_ptr<CImageView> overlay = m_overlayView.lock())
        if (const std::shared_ptr<CWidget> parent = overlay->parent())
            parent->children().removeChild(overlay);
}

void CCntLiveViewWidget::makeUI()
{
    const std::shared_ptr<CCntLiveView> c = controller();
    if (!c)
        return;
    const double opacity = c->controlState(CCntLiveView::ctOverlayTransparency).value.toDouble(false);
    // A view left from an earlier switch-on goes: one overlay at a time.
    if (const std::shared_ptr<CImageView> old = m_overlayView.lock())
        if (const std::shared_ptr<CWidget> parent = old->parent())
            parent->children().removeChild(old);
    auto overlay = std::make_shared<CImageView>();
    overlay->init();
    // Clicks and touches reach the live view under it.
    overlay->setInputTransparent(true);
    overlay->setClearColor(CColorf(0.0f, 0.0f, 0.0f, 0.0f));
    overlay->setColorToDrawImage(CColorf(1.0f, 1.0f, 1.0f, float(opacity)));
    m_overlayView = overlay;
    overlayRestoreImage();
    if (const std::shared_ptr<CImageView> view = m_imageView.lock())
        view->children().addChild(overlay);
    layoutOverlayUI();
}

void CCntLiveViewWidget::onOverlayPositionChanged()
{
    m_overlayPositionChanged = true;
    m_overlayHighlightTime = 0.0f;
    layoutOverlayUI();
}

void CCntLiveViewWidget::layoutOverlayUI()
{
    const std::shared_ptr<CImageView> view = m_imageView.lock();
    const std::shared_ptr<CImageView> overlay = m_overlayView.lock();
    if (!view || !overlay)
        return;
    overlay->setVisible(true);
    const CGuiRect area = view->geometry();
    overlay->setGeometry(area);
    overlay->setClearColor(m_overlayPositionChanged ? CColorf(1.0f, 0.0f, 0.0f, 0.7f) : CColorf(0.0f, 0.0f, 0.0f, 0.0f));
    const std::shared_ptr<CCntLiveView> c = controller();
    if (!c)
        return;
    const float p = float(c->controlState(CCntLiveView::ctOverlayPosition).value.toDouble(false));
    const int w = area.width();
    int left = area.left();
    int right = area.right();
    const double covered = std::fabs(double(p)) * double(w);
    if (p < 0.0f) {
        // Covers the right |p| of the live view.
        const int dx = int(double(w) - covered);
        left += dx;
        right += dx;
    } else if (p > 0.0f) {
        // Covers the left p of the live view.
        const int dx = int(covered - double(w));
        left += dx;
        right += dx;
    } else {
        overlay->setVisible(false);
    }
    overlay->setGeometry(CGuiRect(left, area.top(), right, area.bottom(), screenDensity()));
    needRedraw();
}

void CCntLiveViewWidget::onOverlayImageTransparentChanged()
{
    const std::shared_ptr<CCntLiveView> c = controller();
    if (!c)
        return;
    const double opacity = c->controlState(CCntLiveView::ctOverlayTransparency).value.toDouble(false);
    if (const std::shared_ptr<CImageView> overlay = m_overlayView.lock())
        overlay->setColorToDrawImage(CColorf(1.0f, 1.0f, 1.0f, float(opacity)));
    if (c->controlState(CCntLiveView::ctOverlayEnabled).pushed)
        needRedraw();
}

void CCntLiveViewWidget::onOverlayImageTypeChanged(CCntLiveView::OverlayImageType type, const ZQImageFile& image)
{
    m_overlayImageType = int(type);
    m_overlayImage = image;
    overlayRestoreImage();
}

void CCntLiveViewWidget::overlayRestoreImage()
{
    const std::shared_ptr<CImageView> overlay = m_overlayView.lock();
    if (m_overlayLvActive && m_overlayImage.isCreated() && overlay) {
        overlay->setImage(CPixelBuffer(m_overlayImage));
        needRedraw();
    }
}

void CCntLiveViewWidget::overlayImageDownloaded(const ZQImageFile& image)
{
    const std::shared_ptr<CCntLiveView> c = controller();
    if (!c || !c->controlState(CCntLiveView::ctOverlayEnabled).pushed || m_overlayImageType != CCntLiveView::oitLast)
        return;
    m_overlayImage = image;
    if (const std::shared_ptr<CImageView> overlay = m_overlayView.lock())
        overlay->setImage(CPixelBuffer(m_overlayImage));
}

void CCntLiveViewWidget::overlayClearImage()
{
    if (const std::shared_ptr<CImageView> overlay = m_overlayView.lock()) {
        overlay->setImage(CPixelBuffer(ZQImageFile()));
        needRedraw();
    }
}

void CCntLiveViewWidget::overlayLvEnabled()
{
    m_overlayLvActive = true;
    overlayRestoreImage();
}

void CCntLiveViewWidget::overlayLvDisaled()
{
    overlayClearImage();
    m_overlayLvActive = false;
}

void CCntLiveViewWidget::overlayReviewStarted()
{
    overlayClearImage();
}

void CCntLiveViewWidget::overlayReviewStopped()
{
    overlayRestoreImage();
}

void CCntLiveViewWidget::overlaySessionStopped()
{
    overlayClearImage();
    if (m_overlayImageType == CCntLiveView::oitLast)
        m_overlayImage = ZQImageFile();
    m_overlayLvActive = false;
}

void CCntLiveViewWidget::overlayUpdate(float ms)
{
    if (!m_overlayPositionChanged)
        return;
    m_overlayHighlightTime += ms;
    if (m_overlayHighlightTime >= kHighlightTime) {
        m_overlayPositionChanged = false;
        m_overlayHighlightTime = 0.0f;
        layoutOverlayUI();
        return;
    }
    coretickpace::noteHostDueWithin(float(kHighlightTime) - m_overlayHighlightTime);
}
