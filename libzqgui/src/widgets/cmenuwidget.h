#pragma once
// CMenuWidget shows a menu (cmenu.h): its background and its entries one below the other. It
// tracks the entry under the pointer and turns a click or tap on a clickable entry into the
// entry's onClick(), then announces the choice. It holds the menu weakly: a widget whose menu
// is gone draws nothing and reacts to nothing.
//
// CPopupMenu is a menu that shows itself in a popover beside a point over an anchor widget,
// and hides that popover once an entry is chosen.

#include "widgets/cmenu.h"
#include "widgets/cwidget.h"

class CPopover;

class CMenuWidget : public CWidget
{
public:
    CMenuWidget();
    ~CMenuWidget() override;

    // Stored weakly; the size is left as it is.
    void setMenu(const std::shared_ptr<CMenu>& menu) { m_menu = menu; }
    std::shared_ptr<CMenu> menu() const { return m_menu.lock(); }
    // Emitted after a clickable entry was clicked or tapped.
    CSignal<>& signal_itemSelected() { return m_signalItemSelected; }
    // The entry at a point in the widget's own pixels; only y counts, and a point on the
    // line between two entries belongs to the upper one.
    std::shared_ptr<CMenuItem> selectItem(const CPointx<int>& point) const;
    std::shared_ptr<CMenuItem> hoveredItem() const { return m_hovered.lock(); }

    // The width of the widest entry and the sum of the entry heights, in pixels.
    static CSizex<int> contentSize(const CMenu& menu);

protected:
    void onDraw(CPaintEvent* event) override;
    void onResetAllObjects(CResetEvent* event) override;
    void onScreenDensityChanged(CScreenDensityChangedEvent* event) override;
    void onTouchTap(CTouchEvent* event) override;
    void onMouseMoveEvent(CMouseEvent* event) override;
    void onMouseClickEvent(CMouseEvent* event) override;
    void onMouseLeaveEvent(CMouseEvent* event) override;

private:
    // The position relative to the widget's top-left corner, in pixels.
    CPointx<int> localPosition(const CPointx<int>& pos) const;
    void clickItem(const std::shared_ptr<CMenuItem>& item);

    std::weak_ptr<CMenu> m_menu;
    std::weak_ptr<CMenuItem> m_hovered;
    CSignal<> m_signalItemSelected;
};

class CPopupMenu : public CMenu
{
public:
    CPopupMenu();
    ~CPopupMenu() override;

    // Shows the menu in a new popover beside `point`, given in the anchor's pixels. Nothing
    // happens without an anchor in a window.
    void show(const std::shared_ptr<CWidget>& anchor, const CPointx<int>& point);
    // The popover of the last show while it lives.
    std::shared_ptr<CPopover> popover() const { return m_popover.lock(); }

private:
    std::weak_ptr<CPopover> m_popover;
    CSlot m_selectionSlot;
};
