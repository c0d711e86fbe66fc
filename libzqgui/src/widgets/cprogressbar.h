#pragma once
// CProgressBar: a flat horizontal or vertical bar with a background, a part filled in
// proportion to a value between a minimum and a maximum, and a one-line frame. Scripts can
// set and read its value.

#include "widgets/cwidget.h"

class CProgressBar : public CWidget
{
public:
    CProgressBar();
    ~CProgressBar() override;

    void parseXmlParameters(TiXmlNode* node) override;

    // Both are stored without checking their order.
    virtual void setMinMaxValues(float minimum, float maximum);
    // Stored as given, not clamped.
    virtual void setValue(float value);

    void setOrientation(Orientation orientation);
    Orientation orientation() const { return m_orientation; }
    float minValue() const { return m_minimum; }
    float maxValue() const { return m_maximum; }
    float value() const { return m_value; }
    void setFrameColor(const CColorf& color);
    CColorf frameColor() const { return m_frameColor; }
    void setFillColor(const CColorf& color);
    CColorf fillColor() const { return m_fillColor; }
    // Takes effect at the next redraw; setting it requests none.
    void setFillBorder(float border) { m_fillBorder = border; }
    float fillBorder() const { return m_fillBorder; }

    // Reads one "background", "frame" or "fill" element's colour.
    void parseColors(TiXmlNode* node);

    // The filled share of the bar, 0 to 1.
    float fillRatio() const;
    // The filled rectangle in the bar's own pixels, edges rounded up to whole pixels.
    CRectx<float> fillRect() const;

    static void registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);

protected:
    bool readsXmlElement(const CString& name) const override;
    void onDraw(CPaintEvent* event) override;
    void onUpdate(CUpdateEvent* event) override;

private:
    Orientation m_orientation = horizontal;
    float m_minimum = 0.0f;
    float m_maximum = 1.0f;
    float m_value = 0.0f;
    CColorf m_frameColor = CColorf(0, 0, 0, 1);
    CColorf m_fillColor = CColorf(1, 1, 1, 1);
    float m_fillBorder = 1.0f;
};
