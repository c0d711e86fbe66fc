#pragma once
// STUB TO JOIN AT MERGE: the popover is built on its own branch at the same time; at the merge
// its cpopover.h and cpopover.cpp replace these two files whole. This stand-in offers only
// what the popup menu calls (show beside a point over an anchor widget, hide) so the menus
// build and their tests run meanwhile.
//
// CPopover: a transient panel over the whole window that dims it, frames one content widget
// and closes on a tap or click outside that content.

#include "widgets/cpip.h"

class CPopover : public CPip
{
public:
    CPopover();
    ~CPopover() override;

    // Shows `content` beside `point`, given in the anchor's coordinates.
    void show(const std::shared_ptr<CWidget>& anchor, const CGuiPoint& point, const std::shared_ptr<CWidget>& content);
    // Takes the popover off its desktop.
    void hide();

protected:
    void onDraw(CPaintEvent* event) override;
    void onTouchTap(CTouchEvent* event) override;
    void onMouseDownEvent(CMouseEvent* event) override;
    void onMouseUpEvent(CMouseEvent* event) override;

private:
    void placeContent(const CGuiPoint& point);

    std::weak_ptr<CWidget> m_anchor;
    std::weak_ptr<CWidget> m_content;
    CGuiRect m_frame;
    bool m_pressed = false;
    CSlot m_contentSlot;
};
