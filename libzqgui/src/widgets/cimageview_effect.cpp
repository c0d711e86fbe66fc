// The image view's image-change effects: a move effect slides the view's image out and a new
// one in, both fitted to the window, and the new image's tiles become the view's when the
// effect finishes. Every function here runs with the view's mutex held, since other threads
// may start a transition or feed its incoming image.
#include "widgets/cimageview.h"

#include "effects/ceffectmove.h"
#include "render/cdisplaywindow.h"
#include "render/cgraphiccontext.h"

#include <algorithm>
#include <mutex>

namespace {

// Draws with the effect before it may advance, so that the first frames of a transition
// are on screen before its clock runs.
constexpr int kEffectWarmUpDraws = 5;

} // namespace

void CImageView::setImageWithEffect(const std::shared_ptr<CEffect>& effect, const CPixelBuffer& image)
{
    if (!effect)
        return;
    std::lock_guard<CMutex> guard(m_mutex);
    // The effect set before is disconnected here and released without being finished.
    m_effectFinishedSlot = effect->signal_finished().connect(this, &CImageView::effectFinished);
    m_effectRedrawSlot = effect->signal_needRedraw().connect([this] { needRedraw(); });
    m_effectImage = image;
    m_effectImageChanged = true;
    m_effect = effect;
    m_effectWarmUp = kEffectWarmUpDraws;
    needRedraw();
}

void CImageView::setNewImageInCurrentEffect(const CPixelBuffer& image, bool uploadNow, CGraphicContext* gc)
{
    std::lock_guard<CMutex> guard(m_mutex);
    if (!m_effect || m_effect->finished() || !std::dynamic_pointer_cast<CEffectMove>(m_effect))
        return;
    m_effectImage = image;
    m_effectImageChanged = true;
    if (gc && uploadNow)
        uploadEffectImage(*gc);
    else
        needRedraw();
}

void CImageView::setNewImageInEffect(CGraphicContext& gc)
{
    std::lock_guard<CMutex> guard(m_mutex);
    if (m_effectImage.isEmpty())
        m_effectGlImageSet.clear();
    else
        m_effectGlImageSet.setImage(gc, m_effectImage);
    setImageToEffect(true);
}

void CImageView::uploadEffectImage(CGraphicContext& gc)
{
    setNewImageInEffect(gc);
    // Uploaded once: the next draws reuse the tiles until a new incoming image comes.
    m_effectImageChanged = false;
}

bool CImageView::effectInProgress() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_effect && !m_effect->finished();
}

CPixelBuffer CImageView::imageEffect() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_effectImage;
}

void CImageView::prepareEffect(CGraphicContext& gc)
{
    const std::shared_ptr<CEffectMove> move = std::dynamic_pointer_cast<CEffectMove>(m_effect);
    if (!move) {
        // Only a move effect can show two images; any other is dropped unstarted.
        m_effect.reset();
        return;
    }
    m_effectGlImageSet.setMaxTextureSize(m_glImageSet.maxTextureSize());
    m_effectGlImageSet.setFlipHorizontally(m_flipHorizontally);
    m_effectGlImageSet.setFlipVertically(m_flipVertically);
    if (m_effectImage.isEmpty())
        m_effectGlImageSet.clear();
    else
        m_effectGlImageSet.setImage(gc, m_effectImage);
    setImageToEffect(false);
    setImageToEffect(true);
    m_effectImageChanged = false;
    move->start();
}

void CImageView::setImageToEffect(bool isNew)
{
    std::lock_guard<CMutex> guard(m_mutex);
    const std::shared_ptr<CEffectMove> move = std::dynamic_pointer_cast<CEffectMove>(m_effect);
    if (!move)
        return;
    const CPixelBuffer& image = isNew ? m_effectImage : m_image;
    CGlImageSet& tiles = isNew ? m_effectGlImageSet : m_glImageSet;
    if (isNew) {
        tiles.setMaxTextureSize(m_glImageSet.maxTextureSize());
        tiles.setFlipHorizontally(m_flipHorizontally);
        tiles.setFlipVertically(m_flipVertically);
    }
    CPointx<float> start(0.0f, 0.0f);
    const float k = scaleFitToWindowForImage(image, &start);
    const std::shared_ptr<CWindowManager> wm = wndManager();
    const std::shared_ptr<CDisplayWindow> display = wm ? wm->display() : nullptr;
    if (!display)
        return;
    const CSizex<int> window = display->size();
    if (window.width() != 0 && window.height() != 0) {
        const float d = float(std::max(window.width(), window.height()));
        start = CPointx<float>(start.x_sc() / d, start.y_sc() / d);
    }
    const CMatrix4f placement = CMatrix4f::makeTranslate(start.x_sc(), start.y_sc(), 0.0f)
                                * CMatrix4f::makeScale(k, k, 0.0f) * calcRotateMatrix(image, true);
    move->setImage(isNew ? CEffectMove::New : CEffectMove::Old, &tiles, placement);
}

bool CImageView::drawEffect(CPaintEvent* event)
{
    CGraphicContext& gc = event->gc();
    if (!m_effect->started()) {
        prepareEffect(gc);
        if (!m_effect)
            return false;
    }
    if (m_effectImageChanged)
        uploadEffectImage(gc);
    // Held for the call: the finish may replace the view's effect.
    const std::shared_ptr<CEffect> effect = m_effect;
    effect->onDraw(event);
    if (effect->finished()) {
        m_effect.reset();
        needRedraw();
    }
    if (m_effectWarmUp > 0)
        --m_effectWarmUp;
    gc.popMatrixModelView();
    gc.resetClipRect();
    return true;
}

void CImageView::updateEffect(CUpdateEvent* event)
{
    std::lock_guard<CMutex> guard(m_mutex);
    if (!m_effect)
        return;
    if (m_effect->started() && m_effectWarmUp < 1)
        m_effect->onUpdate(event);
    else if (m_effectWarmUp >= 1)
        needRedraw();
}

void CImageView::effectFinished(std::shared_ptr<CEffect>)
{
    std::lock_guard<CMutex> guard(m_mutex);
    m_image = m_effectImage;
    // The incoming tiles become the view's; nothing is uploaded again.
    m_effectGlImageSet.moveTo(m_glImageSet);
    calcRotateMatrix();
    m_fitToWindow = true;
    recalcBoundRect();
    m_queue.invokeQueued([this] { needRedraw(); });
}
