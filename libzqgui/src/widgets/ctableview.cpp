#include "widgets/ctableview.h"

#include "2d/cdraw2d.h"
#include "events/ctouchevent.h"
#include "layout/clinearlayout.h"
#include "render/cgraphiccontext.h"
#include "widgets/cscrollarea.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const CColorf kTableSelection(0.0f, 0.0f, 1.0f, 0.3f);
const CColorf kTableSeparator(127 / 255.0f, 127 / 255.0f, 127 / 255.0f, 1.0f);
// The text keeps this many units from both sides of its row.
constexpr float kTableCellMargin = 5.0f;

} // namespace

CTableViewCell::CTableViewCell()
{
    m_text.setAlignHorizontal(CTextDrawer::ahLeft);
    m_text.setAlignVertical(CTextDrawer::avCenter);
}

CTableViewCell::~CTableViewCell() = default;

void CTableViewCell::setTableView(const std::shared_ptr<CTableView>& table)
{
    m_table = table;
    if (table)
        m_text.setFont(table->font());
}

unsigned int CTableViewCell::cellHeight() const
{
    return unsigned(m_text.preferredSize().height() + 5);
}

void CTableViewCell::onDraw(const std::shared_ptr<CTableView>& table, CGraphicContext& gc, const CGuiSize& contentSize)
{
    if (!table)
        return;
    const float d = table->screenDensity();
    const CGuiRect rect(int(std::trunc(kTableCellMargin * d)), 0,
                        int(std::trunc(float(contentSize.width()) - kTableCellMargin * d)), int(cellHeight()), d);
    CPaintEvent paint(gc, rect, nullptr);
    m_text.onRender(&paint);
}

void CTableViewCell::onScreenDensityChanged(float density)
{
    m_text.onScreenDensityChanged(density);
}

CTableView::CTableView() = default;

CTableView::~CTableView()
{
    // The content widget's filter is bound to this table: no call may start once it goes.
    releaseCallbacks();
}

void CTableView::init()
{
    CWidget::init();
    setBackgroundColor(CColorf(0.0f, 0.0f, 0.0f, 1.0f));
    auto content = std::make_shared<CWidget>();
    content->init();
    content->installEventFilter(this, &CTableView::contentEventFilter);
    m_contentWidget = content;

    auto area = std::make_shared<CScrollArea>();
    area->init();
    area->setContentWidget(content);
    children().addChild(area);
    m_scrollArea = area;
    // The slot is the table's own, so the connection never outlives `this`.
    m_positionSlot = area->signal_contentPositionChanged().connect(this, &CTableView::contentPositionChanged);

    auto layout = std::make_shared<CVerticalLayout>();
    layout->addItem(CLayout::CLayoutItem(std::static_pointer_cast<CWidget>(area)));
    setLayout(layout);
    m_font = CFont(CString("Regular"), m_baseFontHeight);
}

void CTableView::addCell(const std::shared_ptr<CTableViewCell>& cell)
{
    if (!cell)
        return;
    cell->setTableView(std::static_pointer_cast<CTableView>(shared_from_this_nothrow()));
    m_cells.push_back(cell);
    m_largestRowHeight = std::max(m_largestRowHeight, cell->cellHeight());
    calcScrolls();
    needRedraw();
}

void CTableView::removeAllCells()
{
    m_cells.clear();
    m_selection.clear();
    m_largestRowHeight = 0;
    calcScrolls();
    needRedraw();
}

void CTableView::removeCellByOrd(unsigned long index)
{
    if (index >= m_cells.size())
        return;
    const std::shared_ptr<CTableViewCell> cell = m_cells[index];
    m_cells.erase(m_cells.begin() + long(index));
    const auto entry = std::find_if(m_selection.begin(), m_selection.end(),
                                    [&](const std::weak_ptr<CTableViewCell>& w) { return w.lock() == cell; });
    if (entry != m_selection.end())
        m_selection.erase(entry);
    calcScrolls();
    needRedraw();
}

std::shared_ptr<CTableViewCell> CTableView::cellByOrd(unsigned long index) const
{
    return index < m_cells.size() ? m_cells[index] : nullptr;
}

std::shared_ptr<CTableViewCell> CTableView::cellByOrdId(unsigned int id) const
{
    const unsigned long index = cellOrdById(id);
    return index < m_cells.size() ? m_cells[index] : nullptr;
}

unsigned long CTableView::cellOrdById(unsigned int id) const
{
    for (unsigned long i = 0; i < m_cells.size(); ++i)
        if (m_cells[i] && m_cells[i]->cellId() == id)
            return i;
    return std::numeric_limits<unsigned long>::max();
}

unsigned int CTableView::rowHeight(const CTableViewCell& cell) const
{
    const unsigned int own = cell.cellHeight();
    return own != 0 ? own : m_largestRowHeight;
}

void CTableView::calcScrolls()
{
    const std::shared_ptr<CScrollArea> area = m_scrollArea.lock();
    if (!area)
        return;
    float height = 0.0f;
    for (const std::shared_ptr<CTableViewCell>& cell : m_cells)
        if (cell)
            height += float(rowHeight(*cell));
    area->setContentSize(CSizex<float>(0.0f, height), true);
}

template <class F>
void CTableView::walkRows(F&& visit) const
{
    const std::shared_ptr<CScrollArea> area = m_scrollArea.lock();
    if (!area)
        return;
    float y = -area->contentPosition().y_sc();
    const float bottom = float(height());
    for (const std::shared_ptr<CTableViewCell>& cell : m_cells) {
        if (!cell)
            continue;
        // Rows wholly above the view are passed over with their layout height.
        if (y < 0.0f && y + float(rowHeight(*cell)) < 0.0f) {
            y += float(rowHeight(*cell));
            continue;
        }
        if (visit(cell, y))
            return;
        // A visited row takes its own height, so a row reporting 0 takes no room.
        y += float(cell->cellHeight());
        if (y >= bottom)
            return;
    }
}

std::shared_ptr<CTableViewCell> CTableView::cellInPosition(const CPointx<int>& point) const
{
    std::shared_ptr<CTableViewCell> hit;
    const int w = width();
    walkRows([&](const std::shared_ptr<CTableViewCell>& cell, float y) {
        const int top = int(std::trunc(y));
        const int bottom = top + int(cell->cellHeight());
        if (point.x_sc() >= 0 && point.x_sc() <= w && point.y_sc() >= top && point.y_sc() <= bottom)
            hit = cell;
        return hit != nullptr;
    });
    return hit;
}

std::vector<std::shared_ptr<CTableViewCell>> CTableView::selectedCells() const
{
    std::vector<std::shared_ptr<CTableViewCell>> cells;
    cells.reserve(m_selection.size());
    for (const std::weak_ptr<CTableViewCell>& entry : m_selection)
        cells.push_back(entry.lock());
    return cells;
}

void CTableView::clearSelection()
{
    m_selection.clear();
    needRedraw();
}

bool CTableView::isSelectedCell(const std::shared_ptr<CTableViewCell>& cell) const
{
    if (!cell)
        return false;
    return std::any_of(m_selection.begin(), m_selection.end(),
                       [&](const std::weak_ptr<CTableViewCell>& entry) { return entry.lock() == cell; });
}

void CTableView::renderTable(CGraphicContext& gc)
{
    const std::shared_ptr<CWidget> content = m_contentWidget.lock();
    if (!m_scrollArea.lock() || !content)
        return;
    const std::shared_ptr<CTableView> self = std::static_pointer_cast<CTableView>(shared_from_this_nothrow());
    const CGuiSize contentSize = content->size();
    CGuiRect clip(contentSize);
    toScreen(clip);
    gc.setClipRect(CRectx<int>(clip.left(), clip.right(), clip.top(), clip.bottom()));

    const CMatrix4f top = gc.matrixModelView();
    gc.pushMatrixModelView();
    const CSizex<float> window = gc.windowSize();
    const int contentWidth = contentSize.width();
    walkRows([&](const std::shared_ptr<CTableViewCell>& cell, float y) {
        // The row's top as CWidget::onRender converts a widget's top edge.
        float t = y;
        if (window.width() != 0.0f && window.height() != 0.0f)
            t = y / std::max(window.width(), window.height());
        gc.setMatrixModelView(top.translate(0.0f, t, 0.0f));
        cell->onDraw(self, gc, contentSize);
        const unsigned int h = cell->cellHeight();
        if (isSelectedCell(cell))
            CDraw2D::fillRect(gc, CRectx<int>(0, contentWidth, 0, int(h)), kTableSelection, nullptr);
        CDraw2D::line(gc, 0.0f, float(h), float(contentWidth), float(h), kTableSeparator, nullptr);
        return false;
    });
    gc.popMatrixModelView();
    gc.resetClipRect();
}

void CTableView::contentOnDraw(CPaintEvent* event)
{
    if (!event)
        return;
    event->accept();
    renderTable(event->gc());
}

void CTableView::contentEventFilter(std::shared_ptr<CWidget>, CGuiEvent* event)
{
    if (!event)
        return;
    switch (event->eventType()) {
    case CGuiEvent::Paint:
        contentOnDraw(dynamic_cast<CPaintEvent*>(event));
        break;
    case CGuiEvent::TouchTap:
        contentOnTap(dynamic_cast<CTouchEvent*>(event));
        break;
    case CGuiEvent::MouseClick:
        contentOnClick(dynamic_cast<CMouseEvent*>(event));
        break;
    case CGuiEvent::MouseDblClick:
        contentOnDblClick(dynamic_cast<CMouseEvent*>(event));
        break;
    default:
        break;   // on to the content widget
    }
}

CPointx<int> CTableView::contentPoint(const CPointx<int>& pos, const std::shared_ptr<CWidget>& content) const
{
    const CGuiPoint local = content->screenPos2WidgetPos(CGuiPoint(pos.x_sc(), pos.y_sc(), screenDensity()));
    return CPointx<int>(local.x(), local.y());
}

void CTableView::selectCell(const std::shared_ptr<CTableViewCell>& cell, bool replace)
{
    if (replace)
        m_selection.clear();
    m_selection.push_back(cell);
    signalCellSelected.invoke(cell);
    needRedraw();
}

void CTableView::contentOnTap(CTouchEvent* event)
{
    const std::shared_ptr<CWidget> content = m_contentWidget.lock();
    if (!event || !content)
        return;
    if (const std::shared_ptr<CTableViewCell> cell = cellInPosition(contentPoint(event->pos(), content)))
        selectCell(cell, !m_multiselect);
    else
        clearSelection();
}

void CTableView::contentOnClick(CMouseEvent* event)
{
    const std::shared_ptr<CWidget> content = m_contentWidget.lock();
    if (!event || !content)
        return;
    const CPointx<int> point = contentPoint(event->pos(), content);
    if (event->mouseButton() == CMouseEvent::RightButton) {
        signalMouseRightClicked.invoke(point);
        return;
    }
    // With multiselect on, a click with a key modifier held adds to the selection.
    if (const std::shared_ptr<CTableViewCell> cell = cellInPosition(point))
        selectCell(cell, !m_multiselect || event->keyModifiers() == 0);
    else
        clearSelection();
}

void CTableView::contentOnDblClick(CMouseEvent* event)
{
    const std::shared_ptr<CWidget> content = m_contentWidget.lock();
    if (!event || !content)
        return;
    signalMouseDblClicked.invoke(contentPoint(event->pos(), content));
}

void CTableView::contentPositionChanged(CPointx<float>)
{
    needRedraw();
}

void CTableView::onDraw(CPaintEvent* event)
{
    CWidget::onDraw(event);
}

void CTableView::onScreenDensityChanged(CScreenDensityChangedEvent* event)
{
    if (!event)
        return;
    CWidget::onScreenDensityChanged(event);
    const float d = event->densityFactor();
    m_font = CFont(m_font.familyName(), m_font.styleName(), int(std::trunc(float(m_baseFontHeight) * d)));
    for (const std::shared_ptr<CTableViewCell>& cell : m_cells)
        if (cell)
            cell->onScreenDensityChanged(d);
    calcScrolls();
}
