#pragma once
// CPeakIndicator: a level meter with peak hold. It is a progress bar that also draws a thin
// marker at the highest recent value. When the value drops, the marker holds its place for a
// wait time (steady-clock time), then falls to the bottom of the range over an effect time
// (the elapsed time of the update events) and disappears.

#include "effects/ceffect.h"
#include "widgets/cprogressbar.h"

#include <chrono>
#include <memory>

class CPeakIndicator : public CProgressBar
{
public:
    static constexpr float kDefaultWaitMs = 1000.0f;
    static constexpr float kDefaultEffectMs = 500.0f;

    CPeakIndicator();
    ~CPeakIndicator() override;

    void parseXmlParameters(TiXmlNode* node) override;
    // Stores the range, then hides the marker by putting the peak at the minimum.
    void setMinMaxValues(float minimum, float maximum) override;
    // Stores the value, then raises the peak to it or starts the hold.
    void setValue(float value) override;

    void effectStage(float stage);
    void effectFinished(std::shared_ptr<CEffect> effect);

    CGeometryDrawer& markerDrawer() { return m_marker; }
    float peak() const { return m_peak; }
    float waitTime() const { return m_wait; }
    float effectTime() const { return m_effectTime; }
    bool isHolding() const { return m_holding; }
    // The running fall, or null.
    std::shared_ptr<CEffect> effect() const { return m_effect; }
    float shownLevel() const { return m_shownLevel; }
    // The level the marker is drawn at; false when no marker is drawn.
    bool markerLevel(float& level) const;
    // The marker's rectangle in the indicator's own pixels for `level`.
    CRectx<int> markerRect(float level) const;

protected:
    bool readsXmlElement(const CString& name) const override;
    void onDraw(CPaintEvent* event) override;
    void onUpdate(CUpdateEvent* event) override;

private:
    void startFall();

    CGeometryDrawer m_marker;
    float m_peak = 0.0f;
    float m_wait = kDefaultWaitMs;
    float m_effectTime = kDefaultEffectMs;
    bool m_holding = false;
    std::chrono::steady_clock::time_point m_holdStart = std::chrono::steady_clock::now();
    std::shared_ptr<CEffect> m_effect;
    float m_shownLevel = 0.0f;
    float m_fallStart = 0.0f;
    CSlot m_stageSlot;
    CSlot m_finishedSlot;
};
