#include "controllers/remote/liveview/chistogramdrawer.h"

#include "zqimage.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// Repaint requests share this key, so a burst of changes within one tick asks once.
constexpr unsigned int kRedrawKey = 1;
constexpr int32_t kFull = 0xFF00;

ZQColor backgroundColour(bool withHistogram, int opacity)
{
    const int32_t grey = withHistogram ? 0xF300 : 0x8F00;
    // Opacity is a transparency percentage: 100 stores alpha 0 in an 8-bit picture.
    int32_t alpha = 255;
    if (opacity != 100) {
        const float clear = 100.0f - float(opacity);
        alpha = int32_t(double(clear) / 100.0 * double(kFull));
    }
    return ZQColor(grey, grey, grey, alpha);
}

} // namespace

CHistogramDrawer::CHistogramDrawer()
{
    m_histogram.Allocate(0);
}

CHistogramDrawer::~CHistogramDrawer() = default;

void CHistogramDrawer::setTargetImage(const ZQImageFile& image)
{
    {
        std::lock_guard<CMutex> target(m_targetMutex);
        m_targetImage = image;
        std::lock_guard<CMutex> param(m_paramMutex);
        m_imageParam = m_targetImage.fillImageParam();
    }
    drawImage();
}

ZQImageFile CHistogramDrawer::targetImage() const
{
    return m_targetImage;
}

void CHistogramDrawer::setOpacity(int opacity)
{
    m_opacity = opacity;
    drawImage();
}

void CHistogramDrawer::setMonoMode(bool mono)
{
    m_mono = mono;
    drawImage();
}

void CHistogramDrawer::toggleMonoMode()
{
    m_mono = !m_mono;
    drawImage();
}

void CHistogramDrawer::setHistogram(const std::shared_ptr<ZQHistogram>& histogram, bool queueRedraw)
{
    if (!histogram)
        m_histogram.Allocate(0);
    else
        m_histogram.Copy(*histogram);
    drawImage(queueRedraw);
}

void CHistogramDrawer::onUpdate(float)
{
    m_executionQueue.processQueue();
}

void CHistogramDrawer::drawImage(bool queueRedraw)
{
    ZQImageFile tmp;
    {
        std::lock_guard<CMutex> param(m_paramMutex);
        if (m_imageParam.width == 0 || m_imageParam.height == 0)
            return;
        if (tmp.create(m_imageParam) != 0)
            return;
    }
    const std::shared_ptr<ZQImage>& image = tmp.zqImage();
    if (!image)
        return;
    const int w = tmp.width();
    const int h = tmp.height();
    const bool withHistogram = m_histogram.BinCount() > 0;
    image->FillRectangle(ZQRectT<int>(0, 0, w, h), backgroundColour(withHistogram, m_opacity));
    if (m_opacity != 100)
        image->DrawRectangle(0, 0, w - 1, h - 1, 2, ZQColor(0, 0, 0, kFull), 0.0);
    if (withHistogram)
        m_histogram.Draw(image.get(), 0, 0, w, h, 100, !m_mono, 0.5, 4);
    tmpImage2TargetImage(tmp);
    if (queueRedraw)
        m_executionQueue.invokeQueuedUniquely(m_signalNeedRedraw, kRedrawKey);
}

void CHistogramDrawer::tmpImage2TargetImage(const ZQImageFile& tmp)
{
    std::lock_guard<CMutex> target(m_targetMutex);
    if (!m_targetImage.isCreated() || !tmp.isCreated())
        return;
    const int64_t targetBytes = int64_t(m_targetImage.bytesPerLine()) * m_targetImage.height();
    const int64_t tmpBytes = int64_t(tmp.bytesPerLine()) * tmp.height();
    if (targetBytes == tmpBytes) {
        uint8_t* to = m_targetImage.scanline(0);
        const uint8_t* from = tmp.scanline(0);
        if (to && from)
            std::memcpy(to, from, size_t(targetBytes));
        return;
    }
    // The owner changed its picture's geometry since it was handed over: what both share.
    const int rows = std::min(m_targetImage.height(), tmp.height());
    const size_t rowBytes = size_t(std::min(m_targetImage.bytesPerLine(), tmp.bytesPerLine()));
    for (int y = 0; y < rows; ++y) {
        uint8_t* to = m_targetImage.scanline(y);
        const uint8_t* from = tmp.scanline(y);
        if (to && from)
            std::memcpy(to, from, rowBytes);
    }
}
