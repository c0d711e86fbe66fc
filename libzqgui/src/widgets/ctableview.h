#pragma once
// CTableView: a scrolling single-column list of text rows. Each row is a CTableViewCell with
// a text and an id; a subclass may report its own row height. The table draws the rows itself
// on a plain content widget inside a scroll area, highlights the selected ones and reports
// selection, right clicks and double clicks through its signals.

#include "common/ctextdrawer.h"
#include "font/cfont.h"
#include "widgets/cwidget.h"

#include <memory>
#include <vector>

class CScrollArea;
class CTableView;

class CTableViewCell
{
public:
    CTableViewCell();
    virtual ~CTableViewCell();

    // Stores the table weakly and takes its font.
    void setTableView(const std::shared_ptr<CTableView>& table);
    std::shared_ptr<CTableView> tableView() const { return m_table.lock(); }

    // The row's height in pixels: the text's height plus 5.
    virtual unsigned int cellHeight() const;

    void setCellId(unsigned int id) { m_cellId = id; }
    unsigned int cellId() const { return m_cellId; }
    void setText(const CString& text) { m_text.setText(text); }
    CString text() const { return m_text.text(); }
    CTextDrawer& textDrawer() { return m_text; }

    // Draws the text left-aligned, 5 units in from both sides, centred in the row; the
    // model-view matrix is already at the row's top.
    void onDraw(const std::shared_ptr<CTableView>& table, CGraphicContext& gc, const CGuiSize& contentSize);
    void onScreenDensityChanged(float density);

private:
    std::weak_ptr<CTableView> m_table;
    unsigned int m_cellId = 0xFFFFFFFFu;
    CTextDrawer m_text;
};

class CTableView : public CCallableObject<CWidget>
{
public:
    CTableView();
    ~CTableView() override;

    // Makes the content widget and the scroll area around it, which fills the table.
    void init() override;

    void addCell(const std::shared_ptr<CTableViewCell>& cell);
    void removeAllCells();
    // Removes the cell and its first selection entry; out of range does nothing.
    void removeCellByOrd(unsigned long index);
    unsigned long numCells() const { return m_cells.size(); }
    std::shared_ptr<CTableViewCell> cellByOrd(unsigned long index) const;
    std::shared_ptr<CTableViewCell> cellByOrdId(unsigned int id) const;
    // The index of the first cell with the id, or the largest unsigned long.
    unsigned long cellOrdById(unsigned int id) const;
    // The greatest row height seen when cells were added; rows reporting 0 take it.
    unsigned int cellHeight() const { return m_largestRowHeight; }
    // The cell under a point in pixels of the content widget, or null.
    std::shared_ptr<CTableViewCell> cellInPosition(const CPointx<int>& point) const;

    // One entry per selection, in selection order; null where the cell is gone.
    std::vector<std::shared_ptr<CTableViewCell>> selectedCells() const;
    void clearSelection();
    bool isSelectedCell(const std::shared_ptr<CTableViewCell>& cell) const;
    void setEnableMultiselect(bool enable) { m_multiselect = enable; }
    bool isEnableMultiselect() const { return m_multiselect; }

    // The content height (the sum of the row heights) handed to the scroll area.
    void calcScrolls();
    void renderTable(CGraphicContext& gc);
    void contentOnDraw(CPaintEvent* event);
    void contentEventFilter(std::shared_ptr<CWidget> widget, CGuiEvent* event);
    void contentOnTap(CTouchEvent* event);
    void contentOnClick(CMouseEvent* event);
    void contentOnDblClick(CMouseEvent* event);
    void contentPositionChanged(CPointx<float> position);

    CFont font() const { return m_font; }
    std::shared_ptr<CScrollArea> scrollArea() const { return m_scrollArea.lock(); }
    std::shared_ptr<CWidget> contentWidget() const { return m_contentWidget.lock(); }

    CSignal<std::shared_ptr<CTableViewCell>> signalCellSelected;
    // Points in pixels of the content widget, as cellInPosition takes them.
    CSignal<CPointx<int>> signalMouseRightClicked;
    CSignal<CPointx<int>> signalMouseDblClicked;

protected:
    void onDraw(CPaintEvent* event) override;
    void onScreenDensityChanged(CScreenDensityChangedEvent* event) override;

private:
    // A cell's height for layout: its own, or the largest row height when it reports 0.
    unsigned int rowHeight(const CTableViewCell& cell) const;
    // Visits the rows in view from the top, each with its top edge in content pixels, until
    // `visit` answers true or the rows pass the table's bottom.
    template <class F>
    void walkRows(F&& visit) const;
    // An event's window position in pixels of the content widget.
    CPointx<int> contentPoint(const CPointx<int>& pos, const std::shared_ptr<CWidget>& content) const;
    // Selects the cell, emptying the selection first when `replace`, emits and redraws.
    void selectCell(const std::shared_ptr<CTableViewCell>& cell, bool replace);

    std::weak_ptr<CWidget> m_contentWidget;
    std::weak_ptr<CScrollArea> m_scrollArea;
    std::vector<std::shared_ptr<CTableViewCell>> m_cells;
    unsigned int m_largestRowHeight = 0;
    std::vector<std::weak_ptr<CTableViewCell>> m_selection;
    bool m_multiselect = false;
    CFont m_font;
    int m_baseFontHeight = 14;
    CSlot m_positionSlot;
};
