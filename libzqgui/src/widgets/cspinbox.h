#pragma once
// CSpinBox: an integer input drawn as a dark rounded bar with the value (or a text standing
// for it) in the middle, a "<" zone at the left end and a ">" zone at the right end. A click
// or tap on a zone steps the value by one, holding the mouse on a zone repeats the step, and
// the wheel steps it too. The value always stays within the minimum and the maximum.

#include "common/ctextdrawer.h"
#include "font/cfont.h"
#include "widgets/cwidget.h"

#include <map>

class CSpinBox : public CWidget
{
public:
    CSpinBox();
    ~CSpinBox() override;

    void parseXmlParameters(TiXmlNode* node) override;

    // Each setter clamps the value, refreshes the text, emits the value signal and redraws.
    void setMinValue(int value);
    void setMaxValue(int value);
    // Does nothing for the current value; otherwise as the limit setters.
    void setValue(int value);
    // Clamps, refreshes the text and emits the value signal, without a redraw.
    void checkValue();
    int minValue() const { return m_minimum; }
    int maxValue() const { return m_maximum; }
    int value() const { return m_value; }

    // Texts shown instead of particular values. They show from the next value operation on.
    void addPlaceHolder(int value, const CString& text);
    void removePlaceHolder(int value);
    CString placeholder(int value) const;

    // Emitted after every clamping step, whether or not the value changed; read value().
    CSignal<>& signal_valueChanged() { return m_signalValueChanged; }
    // Sets the shown text to the current value's placeholder, or the value in decimal.
    void makeText();

    // The parts of the bar in the widget's own units: the two arrow zones and the text
    // between them.
    CGuiRect leftZone() const;
    CGuiRect rightZone() const;
    CGuiRect textRect() const;
    CTextDrawer& textDrawer() { return m_text; }
    // Whether a press is being held on an arrow zone, and the milliseconds to its next step.
    bool isRepeating() const { return m_repeatActive; }
    float repeatCountdown() const { return m_repeatCountdown; }

protected:
    bool readsXmlElement(const CString& name) const override;

    void onDraw(CPaintEvent* event) override;
    void onUpdate(CUpdateEvent* event) override;
    void onResetAllObjects(CResetEvent* event) override;
    void onScreenDensityChanged(CScreenDensityChangedEvent* event) override;
    void onTouchTap(CTouchEvent* event) override;
    void onMouseDownEvent(CMouseEvent* event) override;
    void onMouseUpEvent(CMouseEvent* event) override;
    void onMouseDragEvent(CMouseDragEvent* event) override;
    void onWheelEvent(CWheelEvent* event) override;

private:
    int clamped(int value) const;
    // Sets the clamped value, then refreshes the text, emits and redraws.
    void step(int value);
    // One step up (+1) or down (-1) from the value; at the ends of the int range the value
    // stays where it is rather than wrapping.
    void stepBy(int delta);
    // A window position in the widget's own units.
    CGuiPoint localPoint(const CPointx<int>& pos) const;

    int m_minimum = 0;
    int m_maximum = 100;
    int m_value = 0;
    CTextDrawer m_text;
    CFont m_arrowFont;
    std::map<int, CString> m_placeholders;
    bool m_repeatActive = false;
    float m_repeatCountdown = 0.0f;
    bool m_steppingUp = false;
    bool m_pointerAway = false;
    CSignal<> m_signalValueChanged;
};
