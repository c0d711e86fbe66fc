#include "animate/canimate.h"

#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/tickpace.h"
#include "image/zqworkingthreadprovider.h"
#include "script/cscriptbind.h"
#include "script/cscriptcallback.h"

#include <algorithm>
#include <new>

CAnimate::CAnimate() : d(std::make_shared<CAnimateData>()) {}

void CAnimate::setScriptFuncDuration(asIScriptFunction* function)
{
    const CScriptCallback callback(function);
    setFuncDuration([callback](float progress) { callback.call(progress); });
}

void CAnimate::start()
{
    d->elapsed = 0.0f;
    ++d->starts;
    CAnimateCore& core = CAnimateCore::animateCore();
    if (!core.isRunning(*this))
        core.addAnimation(*this);
}

void CAnimate::onUpdate(float ms)
{
    // The callbacks may drop the last other reference to this animation.
    const std::shared_ptr<CAnimateData> data = d;
    data->elapsed += ms;
    const float remaining = data->duration - data->elapsed;
    if (remaining < 0.0001f) {
        const uint32_t run = data->starts;
        if (data->progress)
            data->progress(1.0f);
        if (data->finished)
            data->finished();
        // A callback that started the animation again keeps it running from 0.
        if (data->starts == run)
            CAnimateCore::animateCore().onAnimateFinished(*this);
    } else if (data->progress) {
        data->progress(data->elapsed / data->duration);
    }
}

CAnimateCore& CAnimateCore::animateCore()
{
    static CAnimateCore core;
    return core;
}

unsigned int CAnimateCore::allocAnimId()
{
    if (!m_freeIds.empty()) {
        const uint32_t id = m_freeIds.back();
        m_freeIds.pop_back();
        return id;
    }
    return ++m_lastId;
}

void CAnimateCore::freeAnimId(unsigned int id)
{
    m_freeIds.push_back(id);
}

void CAnimateCore::addAnimation(const CAnimate& animation)
{
    CAnimate entry = animation;
    entry.setAnimateId(allocAnimId());
    m_running.push_back(entry);
    // Its first step comes at the hosts' next full-pace beat, not at a slow one.
    coretickpace::noteHostBusy();
}

bool CAnimateCore::isRunning(const CAnimate& animation) const
{
    return std::any_of(m_running.begin(), m_running.end(),
                       [&](const CAnimate& entry) { return entry.sameAs(animation); });
}

void CAnimateCore::removeAnimateById(unsigned int id)
{
    auto it = std::find_if(m_running.begin(), m_running.end(),
                           [id](const CAnimate& entry) { return entry.animId() == id; });
    if (it == m_running.end())
        return;
    freeAnimId(id);
    m_running.erase(it);
}

void CAnimateCore::onAnimateFinished(const CAnimate& animation)
{
    // Only an animation still in the list gives its id back: one removed by its own finished
    // callback has already done so, and a second free would hand the id out twice.
    auto it = std::find_if(m_running.begin(), m_running.end(),
                           [&](const CAnimate& entry) { return entry.sameAs(animation); });
    if (it == m_running.end())
        return;
    freeAnimId(it->animId());
    m_running.erase(it);
}

void CAnimateCore::onUpdate(float ms)
{
    // A running animation is drawn on every beat of the full pace.
    if (!m_running.empty())
        coretickpace::noteHostBusy();
    // Callbacks may start and stop animations while the pass runs: the pass walks a copy,
    // and skips an entry that a callback earlier in the pass has stopped.
    const std::vector<CAnimate> pass = m_running;
    for (CAnimate entry : pass) {
        if (isRunning(entry))
            entry.onUpdate(ms);
    }
}

namespace zqgui {

void updateStaticData(float ms)
{
    CAnimateCore::animateCore().onUpdate(ms);
}

void deinitDynamicLibrary()
{
    ZQWorkingThreadProvider::DeleteAllThreads();
}

} // namespace zqgui

namespace {

void animateConstruct(CAnimate* self) { new (self) CAnimate(); }
void animateDestroy(void* self) { scriptbind::destroyRelocated<CAnimate>(self); }

} // namespace

void CAnimate::registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    asIScriptEngine* native = scriptbind::nativeEngineOf(engine);
    if (!native)
        return;
    const bool gen = engine->isUseGeneric();
    if (native->RegisterObjectType("CAnimate", sizeof(CAnimate), scriptbind::valueTypeFlags<CAnimate>()) < asSUCCESS)
        triggerAssertion("r>=asSUCCESS", QR_ASSERT_FUNCTION, "src/animate/canimate", __LINE__);
    auto check = [](int r, int line) {
        if (r < asSUCCESS)
            triggerAssertion("r >= asSUCCESS", QR_ASSERT_FUNCTION, "src/animate/canimate", line);
    };
    check(native->RegisterObjectBehaviour("CAnimate", asBEHAVE_CONSTRUCT, "void f()", QRAS_OBJLAST(gen, animateConstruct)),
          __LINE__);
    check(native->RegisterObjectBehaviour("CAnimate", asBEHAVE_DESTRUCT, "void f()", QRAS_OBJLAST(gen, animateDestroy)),
          __LINE__);
    check(native->RegisterObjectMethod("CAnimate", "void setDuration(float)", QRAS_METHOD(gen, CAnimate, setDuration)),
          __LINE__);
    check(native->RegisterObjectMethod("CAnimate", "float duration() const", QRAS_METHOD(gen, CAnimate, duration)),
          __LINE__);
    check(native->RegisterObjectMethod("CAnimate", "void start()", QRAS_METHOD(gen, CAnimate, start)), __LINE__);
    check(native->RegisterObjectMethod("CAnimate", "void setCallbackDuration(Callback_float @)",
                                       QRAS_METHOD(gen, CAnimate, setScriptFuncDuration)),
          __LINE__);
}
