#pragma once
// CEffect: a small time-driven object that a widget owns while a change is shown. The owner
// starts it, forwards its update and paint events and drops it once it has finished; nothing
// else drives it.

#include "callback/callback.h"

#include <memory>

class CUpdateEvent;
class CPaintEvent;

class CEffect : public enable_shared_from_this_nothrow<CEffect>
{
public:
    enum EffectType : uint32_t {
        Unknown = 0,
        Move = 1,
        PropertyAnim = 2,
    };

    // A move effect, a property animation, or an empty pointer for any other type.
    static std::shared_ptr<CEffect> createEffect(EffectType type);

    CEffect() = default;
    virtual ~CEffect() = default;
    CEffect(const CEffect&) = delete;
    CEffect& operator=(const CEffect&) = delete;

    virtual void start();
    virtual bool started() const { return m_started; }
    // Stops the effect, marks it finished and emits the finished signal with the effect.
    virtual void finish();
    // True once the effect has finished at least once.
    virtual bool finished() const { return m_finished; }
    virtual void onUpdate(CUpdateEvent* event);
    virtual void onDraw(CPaintEvent* event);

    CSignal<>& signal_needRedraw() { return m_signalNeedRedraw; }
    CSignal<std::shared_ptr<CEffect>>& signal_finished() { return m_signalFinished; }

protected:
    bool m_started = false;
    bool m_finished = false;
    CSignal<> m_signalNeedRedraw;
    CSignal<std::shared_ptr<CEffect>> m_signalFinished;
};

// The same factory as a free function, for the script host.
std::shared_ptr<CEffect> CEffect_createEffect(CEffect::EffectType type);
