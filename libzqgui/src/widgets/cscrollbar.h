#pragma once
// CScrollBar: a position between 0 and a content size along one axis, drawn as a rounded
// track with a rounded handle on it, and moved by dragging the handle, by the wheel and by
// pressing on the track. Every change of the position is announced with the new value.
//
// Content size, page size and position are in the caller's content units; handle length and
// offset are pixels along the bar. The content size is the scroll range: the largest position.

#include "widgets/cwidget.h"

#include <memory>
#include <vector>

class asIScriptObject;
class CScriptObject;
class CScrollBar;

// Calls a script object's method, by name, with the new position on every change of a bar.
class CScrollBarScriptListner
{
public:
    CScrollBarScriptListner(const std::shared_ptr<CScriptObject>& object, CScrollBar* bar, const CString& function);

    const std::shared_ptr<CScriptObject>& scriptObject() const { return m_object; }

private:
    std::shared_ptr<CScriptObject> m_object;
    CString m_function;
    CSlot m_slot;
};

class CScrollBar : public CWidget
{
public:
    CScrollBar();
    ~CScrollBar() override;

    void parseXmlParameters(TiXmlNode* node) override;

    // Also fixes the bar's thickness at 8 units across the orientation.
    void setOrientation(const CWidget::Orientation& orientation);
    CWidget::Orientation orientation() const { return m_orientation; }
    // Lowers a position above the new size to it, without the signal.
    void setContentSize(float size);
    float contentSize() const { return m_contentSize; }
    void setPageSize(float size);
    float pageSize() const { return m_pageSize; }
    // Ignores a change below 0.01; otherwise clamps into [0, content size], emits and redraws.
    void setCurrentPosition(float position);
    float currentPosition() const { return m_currentPosition; }
    CSignal<float>& signal_positionChanged() { return m_signalPositionChanged; }

    // The handle's length in pixels: the bar's thickness without a page size, else the
    // page's share of the bar's length.
    float calcHandleSize() const;
    // The handle's offset from the start of the track in pixels, for a handle of that length.
    float calcHandlePos(float handleSize) const;
    // The target of paging on the track for a pointer at `point` (window pixels); without
    // `force` a target on the wrong side of the paging direction is refused.
    void calcFinalPositionForScroll(const CGuiPoint& point, bool force);

    void addListner(asIScriptObject* object, const CString& function);
    void removeListner(asIScriptObject* object);

    // The script type "CScrollBar" with the casts to and from "CWidget" and its own methods.
    static void registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);

protected:
    bool readsXmlElement(const CString& name) const override;

    void onDraw(CPaintEvent* event) override;
    void onUpdate(CUpdateEvent* event) override;
    void onResetAllObjects(CResetEvent* event) override;
    void onSurfSizeChanged(CSurfSizeChangedEvent* event) override;
    void onScreenDensityChanged(CScreenDensityChangedEvent* event) override;
    void onMouseDownEvent(CMouseEvent* event) override;
    void onMouseUpEvent(CMouseEvent* event) override;
    void onMouseDragEvent(CMouseDragEvent* event) override;
    void onWheelEvent(CWheelEvent* event) override;

private:
    // The bar's length in pixels along its orientation.
    float barLength() const;
    // The step by which a press on the track pages: a page, or a tenth of the content
    // without one.
    float pagingStep() const;

    CWidget::Orientation m_orientation = CWidget::vertical;
    float m_contentSize = 0.0f;
    float m_pageSize = 0.0f;
    float m_currentPosition = 0.0f;
    bool m_pressed = false;
    bool m_handleDrag = false;
    float m_dragStartPosition = 0.0f;
    std::vector<std::shared_ptr<CScrollBarScriptListner>> m_listeners;
    CGeometryDrawer m_handle;
    CSlot m_handleSlot;
    CSignal<float> m_signalPositionChanged;

    // Paging on the track: the signed step (positive moves back), the target position, whether
    // the first (slower) repeat has happened, the time gathered towards the next repeat and
    // the last pointer position in window pixels.
    float m_pageStep = 0.0f;
    float m_pageTarget = 0.0f;
    bool m_repeatStarted = false;
    float m_repeatMs = 0.0f;
    CPointx<int> m_lastPointer;
};
