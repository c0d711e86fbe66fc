#include "effects/ceffectpropertyanim.h"

#include "core/tickpace.h"
#include "events/cupdateevent.h"

void CEffectPropertyAnim::start()
{
    m_elapsed = 0.0f;
    CEffect::start();
    m_signalEffectStage.invoke(m_direction == Forward ? 0.0f : 1.0f);
}

void CEffectPropertyAnim::onUpdate(CUpdateEvent* event)
{
    if (!event || !started())
        return;
    // A running effect is drawn on every beat of the full pace.
    coretickpace::noteHostBusy();
    m_elapsed += event->elapsed();
    if (m_elapsed >= m_effectTime) {
        m_signalEffectStage.invoke(m_direction == Forward ? 1.0f : 0.0f);
        finish();
        return;
    }
    const float q = m_elapsed / m_effectTime;
    m_signalEffectStage.invoke(m_direction == Forward ? q : 1.0f - q);
}

float CEffectPropertyAnim::calcStage() const
{
    if (m_effectTime == 0.0f)
        return 1.0f;
    const float q = m_elapsed / m_effectTime;
    return m_direction == Forward ? q : 1.0f - q;
}

float CEffectPropertyAnim::stage() const
{
    return started() ? calcStage() : 0.0f;
}
