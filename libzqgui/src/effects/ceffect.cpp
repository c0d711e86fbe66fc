#include "effects/ceffect.h"

#include "core/tickpace.h"

#include "effects/ceffectmove.h"
#include "effects/ceffectpropertyanim.h"

std::shared_ptr<CEffect> CEffect::createEffect(EffectType type)
{
    switch (type) {
    case Move:
        return std::make_shared<CEffectMove>();
    case PropertyAnim:
        return std::make_shared<CEffectPropertyAnim>();
    default:
        return {};
    }
}

std::shared_ptr<CEffect> CEffect_createEffect(CEffect::EffectType type)
{
    return CEffect::createEffect(type);
}

void CEffect::start()
{
    m_started = true;
    coretickpace::noteHostBusy();
}

void CEffect::finish()
{
    m_started = false;
    m_finished = true;
    m_signalFinished.invoke(shared_from_this_nothrow());
}

void CEffect::onUpdate(CUpdateEvent*) {}

void CEffect::onDraw(CPaintEvent*) {}
