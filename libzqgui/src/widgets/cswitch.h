#pragma once
// CSwitchBase: an on/off switch, a track with a round knob that sits at the right end when
// the switch is on and at the left end when it is off, sliding between them in 150 ms when
// toggled. CSwitch fixes its size and builds its whole look in code.

#include "effects/ceffect.h"
#include "widgets/cwidget.h"

#include <array>

class CSwitchBase : public CWidget
{
public:
    CSwitchBase();
    ~CSwitchBase() override;

    void parseXmlParameters(TiXmlNode* node) override;

    void setOn(bool on, bool animated);
    bool on() const { return m_on; }
    CGeometryDrawer* background(CWidget::States state);
    CSignal<bool>& signal_stateChanged() { return m_signalStateChanged; }

    void effectStage(float stage);
    void effectFinished(std::shared_ptr<CEffect> effect);

    // The knob's rectangle in the switch's own pixels as it is drawn now, and the state
    // whose knob drawer draws it.
    CRectx<int> knobRect() const;
    CWidget::States knobLook() const;
    // The running knob animation, or null.
    std::shared_ptr<CEffect> effect() const { return m_effect; }

protected:
    void onDraw(CPaintEvent* event) override;
    void onUpdate(CUpdateEvent* event) override;
    void onResetAllObjects(CResetEvent* event) override;
    void onSurfSizeChanged(CSurfSizeChangedEvent* event) override;
    void onScreenDensityChanged(CScreenDensityChangedEvent* event) override;
    void onTouchTap(CTouchEvent* event) override;
    void onMouseDownEvent(CMouseEvent* event) override;
    void onMouseUpEvent(CMouseEvent* event) override;

    // Sets the knob to the geometry's height in pixels minus 2, square.
    void fitKnob();

    bool m_on = true;
    std::array<CGeometryDrawer, 4> m_tracks;
    float m_knobWidth = 0.0f;
    float m_knobHeight = 0.0f;
    std::array<CGeometryDrawer, 4> m_knobs;

private:
    CWidget::States drawState() const;
    float stage() const;

    bool m_pressed = false;
    std::shared_ptr<CEffect> m_effect;
    CSlot m_stageSlot;
    CSlot m_finishedSlot;
    CSignal<bool> m_signalStateChanged;
};

class CSwitch : public CSwitchBase
{
public:
    CSwitch();
    ~CSwitch() override;
};
