#include "widgets/cswitch.h"

#include "effects/ceffectpropertyanim.h"
#include "render/cgraphiccontext.h"
#include "windowmanager/cdesktop.h"

#include <algorithm>

namespace {

constexpr float kSwitchAnimationMs = 150.0f;

} // namespace

CSwitchBase::CSwitchBase() = default;
CSwitchBase::~CSwitchBase() = default;

void CSwitchBase::parseXmlParameters(TiXmlNode* node)
{
    if (!node)
        return;
    CWidget::parseXmlParameters(node);
}

CGeometryDrawer* CSwitchBase::background(CWidget::States state)
{
    return state < m_tracks.size() ? &m_tracks[state] : nullptr;
}

void CSwitchBase::setOn(bool on, bool animated)
{
    if (on == m_on)
        return;
    if (animated) {
        m_effect = CEffect::createEffect(CEffect::PropertyAnim);
        auto* anim = static_cast<CEffectPropertyAnim*>(m_effect.get());
        m_stageSlot = CSlot(anim->signal_effectStage().connect([this](float s) { effectStage(s); }));
        m_finishedSlot =
            CSlot(anim->signal_finished().connect([this](std::shared_ptr<CEffect> e) { effectFinished(e); }));
        // The stage is 0 at the on position and 1 at the off position in both directions.
        if (on)
            anim->setEffectDirection(CEffectPropertyAnim::Back);
        anim->setEffectTime(kSwitchAnimationMs);
        anim->start();
    } else {
        m_effect.reset();
    }
    m_on = on;
    m_signalStateChanged.invoke(m_on);
    needRedraw();
}

void CSwitchBase::effectStage(float)
{
    needRedraw();
}

void CSwitchBase::effectFinished(std::shared_ptr<CEffect>)
{
    m_effect.reset();
    needRedraw();
}

CWidget::States CSwitchBase::drawState() const
{
    if (!isEnabled())
        return stDisabled;
    return m_on ? stPressed : stNormal;
}

float CSwitchBase::stage() const
{
    auto* anim = dynamic_cast<CEffectPropertyAnim*>(m_effect.get());
    return anim ? anim->stage() : 0.0f;
}

CRectx<int> CSwitchBase::knobRect() const
{
    const int w = geometry().width();
    const int h = geometry().height();
    CRectx<int> rect(int(float(w) - m_knobWidth + 0.5f), int(float(w) + 0.5f),
                     int(float(h) / 2 - m_knobHeight / 2 + 0.5f), int(float(h) / 2 + m_knobHeight / 2 + 0.5f));
    const int travel = w - int(m_knobWidth);
    int shift = 0;
    if (m_effect)
        shift = int(float(travel) * stage());
    else if (!m_on)
        shift = travel;
    rect.left -= shift;
    rect.right -= shift;
    return rect;
}

CWidget::States CSwitchBase::knobLook() const
{
    const CWidget::States state = drawState();
    if (!m_effect || !isEnabled())
        return state;
    // A switch turning on keeps the off look until the knob is 70 % of the way, one turning
    // off keeps the on look for the first 60 %.
    const float s = stage();
    if (s > 0.3f && m_on)
        return stNormal;
    if (s < 0.6f && !m_on)
        return stPressed;
    return state;
}

void CSwitchBase::onDraw(CPaintEvent* event)
{
    if (!event || !event->gc().isValid())
        return;
    CGraphicContext& gc = event->gc();
    CGuiRect screen(size());
    toScreen(screen);
    gc.setClipRect(CRectx<int>(screen.left(), screen.right(), screen.top(), screen.bottom()));
    CPaintEvent track(gc, CGuiRect(size()), nullptr);
    m_tracks[drawState()].onRender(&track);

    const CRectx<int> knob = knobRect();
    gc.pushMatrixModelView();
    float x = float(knob.left);
    float y = float(knob.top);
    const CSizex<float> window = gc.windowSize();
    if (window.width() != 0.0f && window.height() != 0.0f) {
        const float longer = std::max(window.width(), window.height());
        x /= longer;
        y /= longer;
    }
    gc.setMatrixModelView(gc.matrixModelView().translate(x, y, 0.0f));
    CPaintEvent knobPaint(gc, CGuiRect(0, 0, knob.width(), knob.height(), screenDensity()), nullptr);
    m_knobs[knobLook()].onRender(&knobPaint);
    gc.popMatrixModelView();
    gc.resetClipRect();
}

void CSwitchBase::onUpdate(CUpdateEvent* event)
{
    if (!event)
        return;
    // The effect may finish, and be dropped, inside its own update.
    if (std::shared_ptr<CEffect> running = m_effect)
        running->onUpdate(event);
}

void CSwitchBase::onResetAllObjects(CResetEvent* event)
{
    if (!event)
        return;
    CWidget::onResetAllObjects(event);
    for (size_t i = 0; i < m_tracks.size(); ++i) {
        m_tracks[i].onResetAllObjects();
        m_knobs[i].onResetAllObjects();
    }
}

void CSwitchBase::onSurfSizeChanged(CSurfSizeChangedEvent* event)
{
    if (!event)
        return;
    for (size_t i = 0; i < m_tracks.size(); ++i) {
        m_tracks[i].onSurfaceSizeChanged();
        m_knobs[i].onSurfaceSizeChanged();
    }
}

void CSwitchBase::onScreenDensityChanged(CScreenDensityChangedEvent* event)
{
    if (!event)
        return;
    CWidget::onScreenDensityChanged(event);
    for (size_t i = 0; i < m_tracks.size(); ++i) {
        m_tracks[i].onScreenDensityChanged(event->densityFactor());
        m_knobs[i].onScreenDensityChanged(event->densityFactor());
    }
    fitKnob();
}

void CSwitchBase::fitKnob()
{
    m_knobWidth = m_knobHeight = float(geometry().height() - 2);
}

void CSwitchBase::onTouchTap(CTouchEvent* event)
{
    if (!event)
        return;
    setOn(!m_on, true);
}

void CSwitchBase::onMouseDownEvent(CMouseEvent* event)
{
    if (!event)
        return;
    m_pressed = true;
    if (std::shared_ptr<CDesktop> d = desktop())
        d->lockMouse(shared_from_this_nothrow());
}

void CSwitchBase::onMouseUpEvent(CMouseEvent* event)
{
    if (!event || !m_pressed)
        return;
    m_pressed = false;
    if (std::shared_ptr<CDesktop> d = desktop())
        d->unlockMouse();
    if (hasMouse(event->pos()))
        setOn(!m_on, true);
}

CSwitch::CSwitch()
{
    const float density = screenDensity();
    const CGuiSize fixed = CGuiSize::fromUnits(33.0f, 20.0f, density);
    setMinAndMaxSize(fixed, fixed);
    setGeometry(CGuiRect(fixed));

    const auto rgb = [](int r, int g, int b) { return CColorf(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); };
    const CColorf trackOn = rgb(109, 156, 200);
    const CColorf knobOn = rgb(153, 192, 228);
    const CColorf panel = rgb(31, 31, 31);
    struct Look
    {
        CWidget::States state;
        CColorf track;
        CColorf knob;
    };
    const Look looks[] = {
        {stNormal, trackOn.toGrayScale(), knobOn.toGrayScale()},
        {stPressed, trackOn, knobOn},
        {stDisabled, rgb(70, 70, 70), rgb(95, 95, 95)},
    };
    const auto rel = CGeometryDrawer::ctRelative;
    const CRectx<float> trackRect(0.09f, 0.91f, 0.25f, 0.75f);
    const CGeometryDrawer::Value radius{(trackRect.bottom - trackRect.top) * 0.5f, rel};
    for (const Look& look : looks) {
        CGeometryDrawer& track = m_tracks[look.state];
        track.addFillRect(CRectx<float>(0.0f, 1.0f, 0.0f, 1.0f), panel, rel);
        track.addFillRoundRect(trackRect, radius, look.track, rel);
        track.addRoundRect(trackRect, radius, look.track, rel);
        CGeometryDrawer& knob = m_knobs[look.state];
        knob.addFillCircle(CPointx<float>(0.5f, 0.5f), 0.4f, look.knob, rel);
        knob.addCircle(CPointx<float>(0.5f, 0.5f), 0.4f, look.knob, rel);
    }
    fitKnob();
}

CSwitch::~CSwitch() = default;
