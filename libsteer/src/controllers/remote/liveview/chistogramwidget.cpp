#include "controllers/remote/liveview/chistogramwidget.h"

#include "2d/cdraw2d.h"
#include "common/cpixelbuffer.h"
#include "core/csettings.h"
#include "render/cgraphiccontext.h"
#include "texturesystem/ctexturesystem.h"

#include <mutex>

namespace {

constexpr const char* kTransparencyKey = "Preferences/General/HistoTransparency";
constexpr const char* kMonoKey = "MonoHistogram";

uint32_t textureHash()
{
    static const uint32_t hash = CString(CHistogramWidget::textureName()).hash();
    return hash;
}

} // namespace

CHistogramWidget::CHistogramWidget() = default;

CHistogramWidget::~CHistogramWidget() = default;

void CHistogramWidget::setHistogram(const std::shared_ptr<ZQHistogram>& histogram)
{
    {
        std::lock_guard<CMutex> lock(m_mutex);
        m_histogram = histogram;
        m_histogramChanged = true;
    }
    needRedraw();
}

void CHistogramWidget::makeImage()
{
    ZQImageFile image;
    IMAGEPARAM param;
    param.width = width();
    param.height = height();
    param.channels = 4;
    param.bytesPerSample = 1;
    param.bytesPerLine = int64_t(width()) * 4;
    // A widget without area holds no picture; the drawer then draws nothing.
    if (width() > 0 && height() > 0)
        image.create(param);
    {
        std::lock_guard<CMutex> lock(m_mutex);
        std::lock_guard<CMutex> target(m_drawer.mutexTargetImage());
        m_image = image;
        m_drawer.setTargetImage(m_image);
        m_pictureChanged = true;
    }
    needRedraw();
}

void CHistogramWidget::onSizeChanged(CGuiEvent* event)
{
    CPip::onSizeChanged(event);
    makeImage();
}

void CHistogramWidget::onPreferencesChanged(CPrefChangedEvent* event)
{
    CPip::onPreferencesChanged(event);
    {
        std::lock_guard<CMutex> lock(m_mutex);
        CSettings settings(false);
        m_drawer.setOpacity(settings.value(kTransparencyKey, ZQVariant(90)).toInt32());
        // True draws one grey luminance curve, as the histogram panel does.
        m_drawer.setMonoMode(settings.value(kMonoKey, ZQVariant(false)).toBool());
        m_pictureChanged = true;
    }
    needRedraw();
}

void CHistogramWidget::onTouchTap(CTouchEvent* event)
{
    CPip::onTouchTap(event);
    {
        std::lock_guard<CMutex> lock(m_mutex);
        m_drawer.toggleMonoMode();
        CSettings(false).setValue(kMonoKey, ZQVariant(m_drawer.monoMode()));
        m_pictureChanged = true;
    }
    needRedraw();
}

void CHistogramWidget::onResetAllObjects(CResetEvent* event)
{
    CPip::onResetAllObjects(event);
    std::lock_guard<CMutex> lock(m_mutex);
    m_pictureChanged = true;
}

void CHistogramWidget::onDraw(CPaintEvent* event)
{
    if (!event || !event->gc().isValid())
        return;
    CGraphicContext& gc = event->gc();
    {
        std::lock_guard<CMutex> lock(m_mutex);
        if (m_histogramChanged) {
            m_histogramChanged = false;
            m_drawer.setHistogram(m_histogram);
            m_pictureChanged = true;
        }
        if (!m_image.isCreated())
            return;
        const CSizex<int> size(m_image.width(), m_image.height());
        CTextureSystem& textures = gc.textureSystem();
        if (!textures.existTextureWithHash(textureHash())) {
            if (!textures.createNewTexture(gc, textureHash(), size, CTexture::tfRGBA, false))
                return;
            m_pictureChanged = true;
        }
        CTexture texture = textures.textureByHash(gc, textureHash());
        if (!texture.isValid())
            return;
        if (texture.width() != size.width() || texture.height() != size.height()) {
            if (!texture.create(size, CTexture::tfRGBA, false))
                return;
            m_pictureChanged = true;
        }
        // The picture is drawn and uploaded only when it changed, not on every paint.
        if (m_pictureChanged) {
            std::lock_guard<CMutex> target(m_drawer.mutexTargetImage());
            if (!texture.setImage(CPixelBuffer(m_image)))
                return;
            m_pictureChanged = false;
        }
    }
    CDraw2D::drawTexture(gc, 0.0f, 0.0f, float(width()), float(height()), textureHash(), CColorf(1, 1, 1, 1));
}
