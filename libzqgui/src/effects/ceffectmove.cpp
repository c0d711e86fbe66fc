#include "effects/ceffectmove.h"

#include "2d/cglimageset.h"
#include "core/tickpace.h"
#include "core/logfunction.h"
#include "events/cpaintevent.h"
#include "events/cupdateevent.h"
#include "render/cgraphiccontext.h"

class CEffectMovePrivate
{
public:
    struct Image
    {
        CGlImageSet* set = nullptr;
        CMatrix4f matrix = CMatrix4f::identity();
    };

    CEffectMove::MoveType m_type = CEffectMove::Left;
    float m_effectTime = 0.0f;
    Image m_images[2];
    float m_elapsed = 0.0f;
    bool m_waitFirstDraw = false;
    bool m_skipNextUpdate = false;
    float m_stage = 0.0f;
    bool m_reachedEnd = false;
};

CEffectMove::CEffectMove() : d(std::make_shared<CEffectMovePrivate>()) {}

CEffectMove::~CEffectMove() = default;

void CEffectMove::setEffectType(MoveType type)
{
    d->m_type = type;
}

CEffectMove::MoveType CEffectMove::effectType() const
{
    return d->m_type;
}

void CEffectMove::setEffectTime(float milliseconds)
{
    d->m_effectTime = milliseconds;
}

float CEffectMove::effectTime() const
{
    return d->m_effectTime;
}

void CEffectMove::setImage(ImageType type, CGlImageSet* image, const CMatrix4f& matrix)
{
    if (type > New)
        return;
    d->m_images[type].set = image;
    d->m_images[type].matrix = matrix;
}

CGlImageSet* CEffectMove::image(ImageType type) const
{
    return type > New ? nullptr : d->m_images[type].set;
}

CMatrix4f CEffectMove::imageMatrix(ImageType type) const
{
    return type > New ? CMatrix4f::identity() : d->m_images[type].matrix;
}

float CEffectMove::stage() const
{
    return d->m_stage;
}

void CEffectMove::start()
{
    Logger() << QR_LOG_FUNCTION;
    CEffect::start();
    d->m_waitFirstDraw = true;
    d->m_skipNextUpdate = false;
    d->m_elapsed = 0.0f;
    d->m_stage = 0.0f;
    d->m_reachedEnd = false;
    // Without a duration there is nothing to slide: the first draw shows the end and
    // finishes, so an owner waiting for the finished signal gets it.
    if (!(d->m_effectTime > 0.0f)) {
        d->m_stage = 1.0f;
        d->m_reachedEnd = true;
    }
}

void CEffectMove::onUpdate(CUpdateEvent* event)
{
    if (!event)
        return;
    if (d->m_skipNextUpdate) {
        d->m_skipNextUpdate = false;
        return;
    }
    // Only `started` is tested, so an effect restarted after it finished runs again.
    if (!started())
        return;
    // A running effect is drawn on every beat of the full pace.
    coretickpace::noteHostBusy();
    if (!d->m_waitFirstDraw && !d->m_reachedEnd) {
        if (d->m_effectTime > 0.0f) {
            d->m_elapsed += event->elapsed();
            d->m_stage = d->m_elapsed / d->m_effectTime;
        } else {
            d->m_stage = 1.0f;
        }
        if (d->m_stage >= 1.0f) {
            d->m_stage = 1.0f;
            d->m_reachedEnd = true;
        }
    }
    m_signalNeedRedraw.invoke();
}

CMatrix4f CEffectMove::slideTranslation(MoveType type, ImageType image, float s, const CSizex<float>& slide)
{
    const float w = slide.width();
    const float h = slide.height();
    const bool old = image == Old;
    switch (type) {
    case Left:
        return old ? CMatrix4f::makeTranslate(-s * w, 0, 0) : CMatrix4f::makeTranslate(w - s * w, 0, 0);
    case Right:
        return old ? CMatrix4f::makeTranslate(s * w, 0, 0) : CMatrix4f::makeTranslate(-(w - s * w), 0, 0);
    case Down:
        return old ? CMatrix4f::makeTranslate(0, s * h, 0) : CMatrix4f::makeTranslate(0, -(h - s * h), 0);
    case Up:
        return old ? CMatrix4f::makeTranslate(0, -s * h, 0) : CMatrix4f::makeTranslate(0, h - s * h, 0);
    }
    return CMatrix4f::identity();
}

void CEffectMove::onDraw(CPaintEvent* event)
{
    if (!event)
        return;
    CGraphicContext& gc = event->gc();
    const float W = float(event->geometry().width());
    const float H = float(event->geometry().height());
    const CSizex<float> window = gc.windowSize();
    const float ww = window.width();
    const float wh = window.height();
    CSizex<float> slide(W, H);
    if (ww != 0.0f && wh != 0.0f)
        slide = ww > wh ? CSizex<float>(W / ww, (H / wh) * (wh / ww)) : CSizex<float>((W / ww) * (ww / wh), H / wh);

    const CMatrix4f saved = gc.matrixModelView();
    gc.pushMatrixModelView();
    for (ImageType type : {Old, New}) {
        const CEffectMovePrivate::Image& image = d->m_images[type];
        if (!image.set)
            continue;
        gc.setMatrixModelView(saved * slideTranslation(d->m_type, type, d->m_stage, slide) * image.matrix);
        image.set->draw(gc, CColorf(1.0f, 1.0f, 1.0f, 1.0f));
    }
    gc.popMatrixModelView();

    if (d->m_waitFirstDraw) {
        d->m_waitFirstDraw = false;
        d->m_skipNextUpdate = true;
    }
    if (d->m_reachedEnd) {
        d->m_reachedEnd = false;
        finish();
    }
}
