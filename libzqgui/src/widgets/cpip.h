#pragma once
// CPip: a panel floating over a window that the user moves by mouse or one-finger drags and
// resizes by pinching or with the mouse wheel. It stays inside the window and keeps its
// place as fractions of the window size, so it holds its relative place when the window is
// resized. Place and size can be kept in the settings under keys its owner chooses.
// Subclasses draw the content; the overlay itself only fills its area in blue.

#include "widgets/cwidget.h"

class CPip : public CWidget
{
public:
    CPip();
    ~CPip() override;

    // Stores both keys (an empty key keeps that value out of the settings) and restores
    // place and size from them. The overlay must already be in a window.
    void setSettingsKeyName(const CString& positionKey, const CString& sizeKey);
    CString settingsKeyNamePos() const { return m_positionKey; }
    CString settingsKeyNameSize() const { return m_sizeKey; }
    // Fits the size into the layout's limits and the window, places the overlay at its
    // relative position inside the window, and stores the position (outside a drag).
    void checkPos();
    bool isDragging() const { return m_dragging; }
    CPointx<float> relativePosition() const { return m_relativePos; }
    CSignal<>& signal_sizeChangeFinished() { return m_signalSizeChangeFinished; }

protected:
    void onDraw(CPaintEvent* event) override;
    void onPreferencesChanged(CPrefChangedEvent* event) override;
    void onSurfSizeChanged(CSurfSizeChangedEvent* event) override;
    void onTouchScrollBegan(CTouchEvent* event) override;
    void onTouchScroll(CTouchEvent* event) override;
    void onTouchScrollEnd(CTouchEvent* event) override;
    void onTouchEventScaleBegan(CTouchEventScale* event) override;
    void onTouchEventScale(CTouchEventScale* event) override;
    void onTouchEventScaleEnd(CTouchEventScale* event) override;
    void onMouseDragBeginEvent(CMouseDragEvent* event) override;
    void onMouseDragEvent(CMouseDragEvent* event) override;
    void onMouseDragEndEvent(CMouseDragEvent* event) override;
    void onWheelEvent(CWheelEvent* event) override;

private:
    // The window's size in pixels; (0, 0) without a window manager.
    CSizex<int> windowSize() const;
    void storePosition();
    // Ends a mouse or touch move: the place is written to the settings once, here, not at
    // every step.
    void endMove();
    // A drag step: the overlay's top-left corner wanted at (left, top) in window pixels.
    void moveTo(int left, int top);
    void storeSize(int width, int height);
    // Sets the geometry to `rect` (pixels) grown about its centre by dw/2 and dh/2 per side,
    // and stores the new size.
    void growStartRect(int dw, int dh);

    CPointx<int> m_dragOrigin;
    CPointx<float> m_relativePos;
    CRectx<int> m_startRect;
    bool m_dragging = false;
    // A mouse or touch drag is moving the overlay: its steps leave the settings alone, and
    // its end stores the final position once.
    bool m_moving = false;
    CString m_positionKey;
    CString m_sizeKey;
    CSignal<> m_signalSizeChangeFinished;
};
