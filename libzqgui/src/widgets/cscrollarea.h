#pragma once
// CScrollArea: pans over content larger than the space on screen. It holds one content widget
// (the viewport, which it places but never moves), a vertical and a horizontal scroll bar, and
// the content size in pixels. The content position lives in the two bars; the owner of the
// content widget draws the content shifted by it. Dragging or touch-scrolling the content
// widget, the wheel over it and the bars all move the position.

#include "math/size.h"
#include "widgets/cwidget.h"

#include <memory>
#include <vector>

class asIScriptObject;
class CScriptObject;
class CScrollArea;
class CScrollBar;

// Calls a script object's method, by name, with the new content position (x, y) on every
// change of an area.
class CScrollAreaScriptListner
{
public:
    CScrollAreaScriptListner(const std::shared_ptr<CScriptObject>& object, CScrollArea* area, const CString& function);

    const std::shared_ptr<CScriptObject>& scriptObject() const { return m_object; }

private:
    std::shared_ptr<CScriptObject> m_object;
    CString m_function;
    CSlot m_slot;
};

class CScrollArea : public CCallableObject<CWidget>
{
public:
    // Makes no bars: everything that needs them waits for init().
    CScrollArea();
    ~CScrollArea() override;

    // The base's init, then the bars.
    void init() override;
    void parseXmlParameters(TiXmlNode* node) override;

    // Makes the vertical and then the horizontal bar as children, each connected to its slot.
    void createGUI();
    // Lays out the bars along the right and bottom edges and the content widget beside them
    // (or over the whole area with auto-hide), then refreshes the scroll ranges.
    void prepareGui();

    // Replaces the content widget: the old one loses the area's event filter and leaves the
    // child list; the new one joins it below the bars and gets the filter.
    void setContentWidget(const std::shared_ptr<CWidget>& widget);
    std::shared_ptr<CWidget> contentWidget() const { return m_contentWidget.lock(); }

    // Stores the size (negative parts as 0) and sets the bars' ranges to it, less the content
    // widget's size when `subtractViewport` is set.
    void setContentSize(const CSizex<float>& size, bool subtractViewport);
    CSizex<float> contentSize() const { return m_contentSize; }

    // Moves both bars (each clamps to its range) and emits the new position, also when
    // nothing moved.
    void setContentPosition(const CPointx<float>& position);
    // (0, 0) without both bars.
    CPointx<float> contentPosition() const;

    // Takes effect at the next layout.
    void setAutoHideScrolls(bool hide) { m_autoHideScrolls = hide; }
    bool autoHideScrolls() const { return m_autoHideScrolls; }

    CSignal<CPointx<float>>& signal_contentPositionChanged() { return m_signalContentPositionChanged; }
    CSignal<>& signal_scrollBegan() { return m_signalScrollBegan; }
    CSignal<>& signal_scrollEnded() { return m_signalScrollEnded; }

    // Slots of the bars' position signals.
    void scrollVPositionChanged(float y);
    void scrollHPositionChanged(float x);

    // The filter on the content widget: drags, touch scrolls and the wheel scroll the area.
    void contentWidgetEventFilter(std::shared_ptr<CWidget> widget, CGuiEvent* event);
    void contentWidgetTouchScrollBegan(CTouchEvent* event);
    void contentWidgetTouchScroll(CTouchEvent* event);
    void contentWidgetTouchScrollEnded(CTouchEvent* event);
    void contentWidgetMouseDragBegin(CMouseDragEvent* event);
    void contentWidgetMouseDrag(CMouseDragEvent* event);
    void contentWidgetMouseDragEnd(CMouseDragEvent* event);
    void contentWidgetWheel(CWheelEvent* event);

    void addListner(asIScriptObject* object, const CString& function);
    void removeListner(asIScriptObject* object);

    // The script type "CScrollArea" with the casts to and from "CWidget" and its own methods.
    static void registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);

protected:
    bool readsXmlElement(const CString& name) const override;

    void onUpdate(CUpdateEvent* event) override;
    void onSizeChanged(CGuiEvent* event) override;

private:
    std::weak_ptr<CScrollBar> m_verticalBar;
    std::weak_ptr<CScrollBar> m_horizontalBar;
    CSizex<float> m_contentSize;
    std::weak_ptr<CWidget> m_contentWidget;
    bool m_autoHideScrolls = false;
    bool m_scrolling = false;
    CPointx<float> m_startPosition;
    std::vector<std::shared_ptr<CScrollAreaScriptListner>> m_listeners;
    CSignal<CPointx<float>> m_signalContentPositionChanged;
    CSignal<> m_signalScrollBegan;
    CSignal<> m_signalScrollEnded;
    CSlot m_horizontalSlot;
    CSlot m_verticalSlot;
};
