#pragma once
// CSlider: an integer value in a closed range, shown as a handle on a flat track and changed
// by mouse drags, touch taps and scrolls, and the mouse wheel. The handle's look comes from
// one geometry drawer per widget state; the track is drawn in the background colour.

#include "widgets/cwidget.h"

#include <array>
#include <memory>

class CSlider : public CWidget
{
public:
    CSlider();
    ~CSlider() override;

    void parseXmlParameters(TiXmlNode* node) override;

    // Clamps `value` into the range (to the maximum when the range is reversed), moves the
    // handle to it and, when it changed, emits the value-changed signal and redraws.
    void setValue(int value);
    int value() const { return m_value; }
    // Stores both ends as given; the value and handle stay until the next setValue.
    void setRange(int minimum, int maximum);
    int rangeMin() const { return m_rangeMin; }
    int rangeMax() const { return m_rangeMax; }
    void setOrientation(CWidget::Orientation orientation);
    CWidget::Orientation orientation() const { return m_orientation; }
    void setHandleSize(const CGuiSize& size) { m_handleSize = size; }
    CGuiSize handleSize() const { return m_handleSize; }
    CGuiPoint handleOffset() const { return m_handleOffset; }
    // The handle drawer of a state 0 to 3, null for any other.
    CGeometryDrawer* handleImageSetForState(CWidget::States state);
    // The state whose handle drawer is drawn now.
    CWidget::States handleState() const { return m_handleState; }
    // The handle position along the track, 0 at the start and 1 at the end.
    float position() const { return m_position; }
    CSignal<std::shared_ptr<CSlider>, int>& signal_curValueChanged() { return m_signalValueChanged; }

    // The handle's centre on the track, and its rectangle without the offset, in units of the
    // slider's own coordinates.
    CGuiPoint calcPointerPos() const;
    CGuiRect calcPointerRect() const;

    // The script type "CSlider" with the casts to and from "CWidget".
    static void registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);

protected:
    bool readsXmlElement(const CString& name) const override;

    void onDraw(CPaintEvent* event) override;
    void onResetAllObjects(CResetEvent* event) override;
    void onSurfSizeChanged(CSurfSizeChangedEvent* event) override;
    void onScreenDensityChanged(CScreenDensityChangedEvent* event) override;
    void onTouchTap(CTouchEvent* event) override;
    void onTouchScrollBegan(CTouchEvent* event) override;
    void onTouchScroll(CTouchEvent* event) override;
    void onTouchScrollEnd(CTouchEvent* event) override;
    void onMouseDownEvent(CMouseEvent* event) override;
    void onMouseUpEvent(CMouseEvent* event) override;
    void onMouseDragEvent(CMouseDragEvent* event) override;
    void onMouseEnterEvent(CMouseEvent* event) override;
    void onMouseLeaveEvent(CMouseEvent* event) override;
    void onWheelEvent(CWheelEvent* event) override;

private:
    struct HandleDrawer
    {
        CGeometryDrawer drawer;
        CSlot slot;
    };

    // Maps a pointer position (window pixels) along the track to a value.
    void setValueFromPointer(const CPointx<int>& pos);
    // Focus while the pointer is over the handle rectangle (edges included), else normal.
    void updateHandleHover(const CPointx<int>& pos);

    int m_value = 0;
    float m_position = 0.0f;
    int m_rangeMin = 0;
    int m_rangeMax = 0;
    CWidget::Orientation m_orientation = CWidget::vertical;
    bool m_dragging = false;
    CGuiSize m_handleSize;
    CGuiPoint m_handleOffset;
    std::array<HandleDrawer, 4> m_handles;
    CWidget::States m_handleState = CWidget::stNormal;
    CSignal<std::shared_ptr<CSlider>, int> m_signalValueChanged;
};
