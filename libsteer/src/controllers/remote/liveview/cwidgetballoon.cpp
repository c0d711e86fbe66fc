#include "controllers/remote/liveview/cwidgetballoon.h"

#include "2d/cdraw2d.h"
#include "common/cguiclassfabric.h"
#include "common/cpixelbuffer.h"
#include "common/ctextdisplayutils.h"
#include "core/tickpace.h"
#include "effects/ceffectpropertyanim.h"
#include "render/cgraphiccontext.h"
#include "texturesystem/ctexturedb.h"
#include "texturesystem/ctexturesystem.h"

#include <cmath>
#include <mutex>

namespace {

constexpr float kDisplayTime = 10000.0f;
constexpr float kFadeTime = 1000.0f;
constexpr int kMargin = 10;
constexpr int kFontHeight = 12;
constexpr int kDefaultWrapInM = 25;

uint32_t textureHash()
{
    static const uint32_t hash = CString(CWidgetBalloon::textureName()).hash();
    return hash;
}

} // namespace

CWidgetBalloon::CWidgetBalloon() : m_font("Regular", kFontHeight) {}

CWidgetBalloon::~CWidgetBalloon() = default;

void CWidgetBalloon::registerInFabric()
{
    CGuiClassFabric::instance()->registerNewWidgetClass("CWidgetBalloon", [] {
        auto balloon = std::make_shared<CWidgetBalloon>();
        balloon->init();
        // Hidden until it is given something to show: shown empty, its countdown would run
        // out and fade nothing for a second, asking for a paint on every tick of a window
        // that has nothing new to draw.
        balloon->setVisible(false);
        return std::shared_ptr<CWidget>(balloon);
    });
}

void CWidgetBalloon::showWithImage(const ZQImageFile& image)
{
    {
        std::lock_guard<CMutex> lock(m_imageMutex);
        m_image = image;
        m_imageChanged = true;
    }
    const std::shared_ptr<CWidget> owner = parent();
    if (!owner)
        return;
    const float density = screenDensity();
    const CGuiSize size(float(image.width()), float(image.height()), density);
    setMinAndMaxSize(size, size);
    setGeometry(CGuiRect(CGuiPoint(owner->width() - image.width(), owner->height() - image.height(), density), size));
    restart();
}

void CWidgetBalloon::setText(const CString& text)
{
    int bound = kDefaultWrapInM * m_font.textSize("M").width();
    if (const std::shared_ptr<const CWidget> reference = m_referenceWidget.lock())
        bound = reference->width() / 3;
    m_text = CTextDisplayUtils::wrappedText(text, bound, m_font);
    const CSizex<int> measured = m_font.textSize(m_text);
    const CGuiSize size(float(measured.width() + 2 * kMargin), float(measured.height() + 2 * kMargin), screenDensity());
    setMinAndMaxSize(size, size);
    restart();
}

void CWidgetBalloon::hide()
{
    m_alpha = 1.0f;
    setVisible(false);
}

void CWidgetBalloon::setReferenceWidget(const std::shared_ptr<const CWidget>& widget)
{
    m_referenceWidget = widget;
}

void CWidgetBalloon::restart()
{
    dropFade();
    m_alpha = 1.0f;
    m_remaining = kDisplayTime;
    setVisible(true);
    // Its count-down to the fade runs at the hosts' full pace from now.
    coretickpace::noteHostBusy();
}

void CWidgetBalloon::dropFade()
{
    m_slotStage = CSlot();
    m_slotFinished = CSlot();
    m_effect.reset();
}

void CWidgetBalloon::startFade()
{
    auto fade = std::dynamic_pointer_cast<CEffectPropertyAnim>(CEffect::createEffect(CEffect::PropertyAnim));
    if (!fade)
        return;
    fade->setEffectTime(kFadeTime);
    fade->setEffectDirection(CEffectPropertyAnim::Back);
    m_slotStage = CSlot(fade->signal_effectStage().connect([this](float stage) {
        m_alpha = stage;
        needRedraw();
    }));
    m_slotFinished = CSlot(fade->signal_finished().connect([this](std::shared_ptr<CEffect>) {
        setVisible(false);
        m_effect.reset();
        needRedraw();
    }));
    fade->start();
    m_effect = fade;
}

void CWidgetBalloon::onUpdate(CUpdateEvent* event)
{
    if (!event || !isVisible())
        return;
    // A shown balloon counts down to its fade: the tick keeps its full pace meanwhile.
    coretickpace::noteHostBusy();
    if (m_effect) {
        // The fade drops itself when it finishes: it stays alive until its update returns.
        const std::shared_ptr<CEffect> fade = m_effect;
        fade->onUpdate(event);
        return;
    }
    m_remaining -= event->elapsed();
    if (m_remaining <= 0.0f)
        startFade();
}

void CWidgetBalloon::onDraw(CPaintEvent* event)
{
    if (!event || !event->gc().isValid())
        return;
    CGraphicContext& gc = event->gc();
    {
        std::lock_guard<CMutex> lock(m_imageMutex);
        if (m_imageChanged) {
            // The live-view drawer makes this database; until it exists nothing is drawn
            // and the picture waits for a later paint.
            const std::shared_ptr<CTextureDb> temporary = gc.textureSystem().databaseByName("temporary");
            if (!temporary)
                return;
            const CPixelBuffer picture(m_image);
            if (temporary->existTexture(textureName()))
                temporary->setTextureImage(textureName(), picture);
            else
                temporary->addTextureFromData(textureName(), picture);
            m_imageChanged = false;
        }
        if (m_image.isCreated())
            CDraw2D::drawTexture(gc, 0.0f, 0.0f, float(m_image.width()), float(m_image.height()), textureHash(),
                                 CColorf(1.0f, 1.0f, 1.0f, m_alpha));
    }
    if (!m_text.isEmpty()) {
        // Only the picture fades; the text box stays as it is until the balloon hides.
        const CRectx<int> box(0, width(), 0, height());
        const int radius = int(screenDensity() * 5.0f);
        CDraw2D::fillRoundRect(gc, box, radius, CColorf(0.0f, 0.0f, 0.0f, 0.5f));
        CDraw2D::roundRect(gc, box, radius, CColorf(1.0f, 1.0f, 1.0f, 0.5f));
        m_font.drawText(gc, m_text, float(kMargin), float(kMargin), CColorf(1.0f, 1.0f, 1.0f, 1.0f));
    }
}

void CWidgetBalloon::onMouseEnterEvent(CMouseEvent*)
{
    m_remaining = kDisplayTime;
    dropFade();
    m_alpha = 1.0f;
    needRedraw();
}

void CWidgetBalloon::onMouseClickEvent(CMouseEvent*)
{
    m_remaining = 0.0f;
}

void CWidgetBalloon::onScreenDensityChanged(CScreenDensityChangedEvent* event)
{
    CWidget::onScreenDensityChanged(event);
    if (event)
        m_font = CFont("Regular", int(event->densityFactor() * float(kFontHeight)));
}

void CWidgetBalloon::onResetAllObjects(CResetEvent* event)
{
    CWidget::onResetAllObjects(event);
    m_font.onResetAllObjects();
}
