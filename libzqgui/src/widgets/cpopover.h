#pragma once
// CPopover: a transient panel floating above everything else in a window. It covers the whole
// window, dims it, draws a grey rounded frame and shows one content widget inside the frame,
// either at a fixed window position or beside a point over an anchor widget, on the side
// where the frame fits. A tap or a click on it outside the content closes it. It is a
// picture-in-picture widget of the desktop and keeps only the overlay's mouse dragging and
// preferences handling. CPopoverDrawer holds its colours.

#include "widgets/cpip.h"

#include <memory>

class CPopoverDrawer
{
public:
    CPopoverDrawer();

    void setBackgroundColor(const CColorf& color) { m_backgroundColor = color; }
    CColorf backgroundColor() const { return m_backgroundColor; }
    void setShadowColor(const CColorf& color) { m_shadowColor = color; }
    CColorf shadowColor() const { return m_shadowColor; }

private:
    CColorf m_backgroundColor;
    CColorf m_shadowColor;
};

class CPopover : public CPip
{
public:
    CPopover();
    ~CPopover() override;

    // Replaces the colours; with none the popover draws nothing.
    void setPopoverDrawer(const std::shared_ptr<CPopoverDrawer>& drawer);
    std::shared_ptr<CPopoverDrawer> drawer() const { return m_drawer; }

    // Shows the content at a fixed point of the window; the frame follows the content.
    void show(const std::shared_ptr<CWindowManager>& wm, const CGuiPoint& point,
              const std::shared_ptr<CWidget>& content);
    // Shows the content beside `point`, given in the anchor's coordinates, on the first side
    // where the frame fits; the placement is redone whenever the content's rectangle changes.
    void show(const std::shared_ptr<CWidget>& anchor, const CGuiPoint& point, const std::shared_ptr<CWidget>& content);
    // Shows an empty frame of the size at the point.
    void showPopoverWithSize(const std::shared_ptr<CWindowManager>& wm, const CGuiPoint& point, const CGuiSize& size);
    // Chooses the side for a point over the anchor and places the frame and the content.
    void makeContentPosition(const CGuiPoint& point);
    // Takes the popover off its desktop and stops following the content. Content and anchor
    // stay; nothing is emitted.
    void hide();

    // The rounded frame around the content, in window coordinates.
    CGuiRect frameRect() const { return m_frameRect; }
    std::shared_ptr<CWidget> anchorWidget() const { return m_anchor.lock(); }
    std::shared_ptr<CWidget> contentWidget() const { return m_content.lock(); }

protected:
    void onDraw(CPaintEvent* event) override;
    void onSurfSizeChanged(CSurfSizeChangedEvent* event) override;
    void onTouchTap(CTouchEvent* event) override;
    // Touch dragging, pinching and the wheel do nothing on a popover.
    void onTouchScrollBegan(CTouchEvent* event) override;
    void onTouchScroll(CTouchEvent* event) override;
    void onTouchScrollEnd(CTouchEvent* event) override;
    void onTouchEventScaleBegan(CTouchEventScale* event) override;
    void onTouchEventScale(CTouchEventScale* event) override;
    void onTouchEventScaleEnd(CTouchEventScale* event) override;
    void onMouseMoveEvent(CMouseEvent* event) override;
    void onMouseDownEvent(CMouseEvent* event) override;
    void onMouseUpEvent(CMouseEvent* event) override;
    void onWheelEvent(CWheelEvent* event) override;

private:
    // The popover's geometry becomes the whole window of `wm`, at `density`.
    void coverWindow(const std::shared_ptr<CWindowManager>& wm, float density);

    std::weak_ptr<CWidget> m_anchor;
    std::weak_ptr<CWidget> m_content;
    std::shared_ptr<CPopoverDrawer> m_drawer;
    CGuiRect m_frameRect;
    bool m_pressed = false;
    CSlot m_contentSlot;
};
