#pragma once
// CAnimate: a timed animation that reports its linear progress (ending at exactly 1) to a
// progress callback on every GUI tick and calls a finished callback when its time is up.
// CAnimateCore: the process-wide list of running animations, advanced by
// zqgui::updateStaticData on each host tick. Copies of a CAnimate share one animation.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class asIScriptFunction;
class CScriptEngine;

struct CAnimateData
{
    static constexpr uint32_t kNoId = 0xFFFFFFFF;

    uint32_t animId = kNoId;
    float duration = 0.0f;
    float elapsed = 0.0f;
    // Counts the starts, so that a finish can tell a restart made by its own callbacks.
    uint32_t starts = 0;
    std::function<void(float)> progress;
    std::function<void()> finished;
};

class CAnimate
{
public:
    CAnimate();

    void setDuration(float ms) { d->duration = ms; }
    float duration() const { return d->duration; }
    void setAnimateId(unsigned int id) { d->animId = id; }
    unsigned int animId() const { return d->animId; }
    float elapsed() const { return d->elapsed; }
    void setFuncDuration(const std::function<void(float)>& function) { d->progress = function; }
    void setFuncAnimateFinished(const std::function<void()>& function) { d->finished = function; }
    // The script function (a Callback_float handle, whose reference this takes over) becomes
    // the progress callback.
    void setScriptFuncDuration(asIScriptFunction* function);

    // Starts from the beginning (elapsed 0); an animation already running is not added again.
    void start();
    void onUpdate(float ms);
    float calcAnimateDuration() const { return d->elapsed / d->duration; }

    // True when both share one animation.
    bool sameAs(const CAnimate& other) const { return d == other.d; }

    static void registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);

private:
    std::shared_ptr<CAnimateData> d;
};

class CAnimateCore
{
public:
    static CAnimateCore& animateCore();

    void addAnimation(const CAnimate& animation);
    unsigned int allocAnimId();
    void freeAnimId(unsigned int id);
    // Stops the running animation with that id without calling its callbacks; an id that
    // no running animation has changes nothing.
    void removeAnimateById(unsigned int id);
    // A finishing animation leaves the list and gives its id back, once.
    void onAnimateFinished(const CAnimate& animation);
    void onUpdate(float ms);

    bool isRunning(const CAnimate& animation) const;
    size_t numRunning() const { return m_running.size(); }

private:
    CAnimateCore() = default;

    std::vector<CAnimate> m_running;
    uint32_t m_lastId = 0;
    std::vector<uint32_t> m_freeIds;
};

namespace zqgui {
// Advances every running animation; the host widget calls it on each tick.
void updateStaticData(float ms);
// Stops and frees the image library's worker threads when the program shuts down.
void deinitDynamicLibrary();
} // namespace zqgui
