#pragma once
// CEffectPropertyAnim: a stage value running linearly from 0 to 1 (or back) over a duration,
// handed to whoever listens; the listener applies it and redraws what it changes.

#include "effects/ceffect.h"

class CEffectPropertyAnim : public CEffect
{
public:
    enum Direction : uint32_t {
        Forward = 0,
        Back = 1,
    };

    CEffectPropertyAnim() = default;

    void setEffectTime(float milliseconds) { m_effectTime = milliseconds; }
    void setEffectDirection(Direction direction) { m_direction = direction; }
    // 0 when not running; otherwise the unclamped progress in the direction.
    float stage() const;
    float calcStage() const;
    CSignal<float>& signal_effectStage() { return m_signalEffectStage; }

    void start() override;
    void onUpdate(CUpdateEvent* event) override;

private:
    float m_effectTime = 0.0f;
    float m_elapsed = 0.0f;
    Direction m_direction = Forward;
    CSignal<float> m_signalEffectStage;
};
