#include "widgets/cmenuwidget.h"

#include "2d/cdraw2d.h"
#include "render/cgraphiccontext.h"
#include "widgets/cpopover.h"

#include <algorithm>

// ---------------------------------------------------------------------------------------
// CMenu's widget

std::shared_ptr<CWidget> CMenu::makeMenuWidget() const
{
    for (size_t i = 0; i < m_items.size(); ++i)
        m_items[i]->setSelected(false);
    const CSizex<int> content = CMenuWidget::contentSize(*this);
    auto widget = std::make_shared<CMenuWidget>();
    widget->init();
    widget->setMenu(shared_from_this_nothrow());
    widget->setGeometry(
        CGuiRect(CGuiSize(float(content.width()), float(content.height()), widget->screenDensity())));
    return widget;
}

// ---------------------------------------------------------------------------------------
// CMenuWidget

CMenuWidget::CMenuWidget() = default;
CMenuWidget::~CMenuWidget() = default;

CSizex<int> CMenuWidget::contentSize(const CMenu& menu)
{
    int width = 0;
    int height = 0;
    for (size_t i = 0; i < menu.numItems(); ++i) {
        const CSizex<int> size = menu.item(i)->itemSize();
        width = std::max(width, size.width());
        height += size.height();
    }
    return CSizex<int>(width, height);
}

std::shared_ptr<CMenuItem> CMenuWidget::selectItem(const CPointx<int>& point) const
{
    const std::shared_ptr<CMenu> menu = m_menu.lock();
    if (!menu)
        return nullptr;
    int top = 0;
    for (size_t i = 0; i < menu->numItems(); ++i) {
        std::shared_ptr<CMenuItem> item = menu->item(i);
        const int height = item->itemSize().height();
        if (top <= point.y && point.y <= top + height)
            return item;
        top += height;
    }
    return nullptr;
}

CPointx<int> CMenuWidget::localPosition(const CPointx<int>& pos) const
{
    const CGuiRect g = geometry();
    return CPointx<int>(pos.x - g.left(), pos.y - g.top());
}

void CMenuWidget::onDraw(CPaintEvent* event)
{
    if (!event)
        return;
    CGraphicContext& gc = event->gc();
    const std::shared_ptr<CMenu> menu = m_menu.lock();
    if (!gc.isValid() || !menu || menu->numItems() == 0)
        return;
    const float density = screenDensity();
    CDraw2D::fillRect(gc, 0.0f, 0.0f, float(width()), float(height()), menu->backgroundColor(), nullptr);
    gc.pushMatrixModelView();
    const CSizex<float> window = gc.windowSize();
    const float longer = std::max(window.width(), window.height());
    for (size_t i = 0; i < menu->numItems(); ++i) {
        const std::shared_ptr<CMenuItem> item = menu->item(i);
        const int itemHeight = item->itemSize().height();
        CPaintEvent paint(gc, CGuiRect(0, 0, width(), itemHeight, density), nullptr);
        item->onDraw(&paint);
        // Model-view space spans 1.0 along the longer side of the window.
        float dy = float(itemHeight);
        if (window.width() != 0.0f && window.height() != 0.0f)
            dy /= longer;
        gc.setMatrixModelView(gc.matrixModelView().translate(0.0f, dy, 0.0f));
    }
    gc.popMatrixModelView();
}

void CMenuWidget::onResetAllObjects(CResetEvent* event)
{
    CWidget::onResetAllObjects(event);
    if (const std::shared_ptr<CMenu> menu = m_menu.lock())
        menu->onResetAllObjects();
}

void CMenuWidget::onScreenDensityChanged(CScreenDensityChangedEvent* event)
{
    CWidget::onScreenDensityChanged(event);
    const std::shared_ptr<CMenu> menu = m_menu.lock();
    if (!event || !menu)
        return;
    menu->onScreenDensityChanged(event->densityFactor());
    const CSizex<int> content = contentSize(*menu);
    setSize(CGuiSize(float(content.width()), float(content.height()), screenDensity()));
}

void CMenuWidget::onMouseMoveEvent(CMouseEvent* event)
{
    if (!event)
        return;
    const std::shared_ptr<CMenuItem> entered = selectItem(localPosition(event->pos()));
    const std::shared_ptr<CMenuItem> hovered = m_hovered.lock();
    if (entered == hovered)
        return;
    if (hovered)
        hovered->onMouseLeave();
    if (entered)
        entered->onMouseEnter();
    m_hovered = entered;
    needRedraw();
}

void CMenuWidget::onMouseLeaveEvent(CMouseEvent*)
{
    const std::shared_ptr<CMenuItem> hovered = m_hovered.lock();
    if (!hovered)
        return;
    hovered->onMouseLeave();
    m_hovered.reset();
    needRedraw();
}

void CMenuWidget::onMouseClickEvent(CMouseEvent* event)
{
    if (!event)
        return;
    const CPointx<int> pos = localPosition(event->pos());
    if (pos.x < 0 || pos.x >= width() || pos.y < 0 || pos.y >= height())
        return;
    clickItem(selectItem(pos));
}

void CMenuWidget::onTouchTap(CTouchEvent* event)
{
    if (!event)
        return;
    clickItem(selectItem(localPosition(event->pos())));
}

void CMenuWidget::clickItem(const std::shared_ptr<CMenuItem>& item)
{
    if (!item || !item->isClickable())
        return;
    // The entry's functions or the selection may drop the last owner of the widget, which
    // then lives until its signal has been emitted.
    const std::shared_ptr<CWidget> keep = shared_from_this_nothrow();
    item->onClick();
    m_signalItemSelected.invoke();
}

// ---------------------------------------------------------------------------------------
// CPopupMenu

CPopupMenu::CPopupMenu() = default;
CPopupMenu::~CPopupMenu() = default;

void CPopupMenu::show(const std::shared_ptr<CWidget>& anchor, const CPointx<int>& point)
{
    if (!anchor || !anchor->wndManager())
        return;
    const std::shared_ptr<CMenuWidget> widget = std::dynamic_pointer_cast<CMenuWidget>(makeMenuWidget());
    if (!widget)
        return;
    auto popover = std::make_shared<CPopover>();
    popover->init();
    // Entries may be enabled, disabled or renamed here; more entries may even be added.
    for (size_t i = 0; i < numItems(); ++i)
        item(i)->onShow();
    popover->show(anchor, CGuiPoint(point.x, point.y, densityFactor()), widget);
    const std::weak_ptr<CPopover> weakPopover = popover;
    m_selectionSlot = widget->signal_itemSelected().connect([weakPopover] {
        if (const std::shared_ptr<CPopover> shown = weakPopover.lock())
            shown->hide();
    });
    m_popover = popover;
}
