// The table view: its cell list and ids, the row walk behind hit tests with scrolling and rows
// of height 0, selection by tap and click (single, multiple, right and double clicks), the
// content height, its drawing on the OpenGL 2 backend, and under the X server a table scrolled
// by the wheel whose rows are selected by clicks.
#include "2d/cdraw2d.h"
#include "common/cguiclassfabric.h"
#include "events/ctouchevent.h"
#include "support/fontdrawingbackend.h"
#include "widgets/basicwidgets_support.h"
#include "widgets/cscrollarea.h"
#include "widgets/ctableview.h"
#include "support/shotfolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

using namespace basicwidgets;

namespace {

// A row of a fixed height, whatever its text.
class FixedCell : public CTableViewCell
{
public:
    explicit FixedCell(unsigned int height, unsigned int id) : m_height(height) { setCellId(id); }
    unsigned int cellHeight() const override { return m_height; }

private:
    unsigned int m_height;
};

std::shared_ptr<CTableView> makeTable(int width, int height)
{
    auto table = std::make_shared<CTableView>();
    table->init();
    table->setGeometry(CGuiRect(0, 0, width, height, 1.0f));
    return table;
}

// Rows of the heights given, with ids 0, 1, 2 ...
void addRows(CTableView& table, const std::vector<unsigned int>& heights)
{
    for (unsigned int i = 0; i < heights.size(); ++i)
        table.addCell(std::make_shared<FixedCell>(heights[i], i));
}

// The id of the cell under a content point, or -1.
int idAt(const CTableView& table, int x, int y)
{
    const std::shared_ptr<CTableViewCell> cell = table.cellInPosition(CPointx<int>(x, y));
    return cell ? int(cell->cellId()) : -1;
}

std::vector<int> selectedIds(const CTableView& table)
{
    std::vector<int> ids;
    for (const auto& cell : table.selectedCells())
        ids.push_back(cell ? int(cell->cellId()) : -1);
    return ids;
}

struct SelectionRecorder
{
    explicit SelectionRecorder(CTableView& table)
        : selected(table.signalCellSelected.connect([this](std::shared_ptr<CTableViewCell> cell) {
              ids.push_back(cell ? int(cell->cellId()) : -1);
          })),
          right(table.signalMouseRightClicked.connect([this](CPointx<int> p) { rights.push_back(p); })),
          dbl(table.signalMouseDblClicked.connect([this](CPointx<int> p) { doubles.push_back(p); }))
    {
    }
    std::vector<int> ids;
    std::vector<CPointx<int>> rights;
    std::vector<CPointx<int>> doubles;
    CSlot selected, right, dbl;
};

TEST(TableView, BuildsItsScrollAreaAndContent)
{
    CWidget::registerInFabric();
    auto table = std::dynamic_pointer_cast<CTableView>(CGuiClassFabric::instance()->createWidget("CTableView"));
    ASSERT_TRUE(table);
    ASSERT_TRUE(table->scrollArea());
    ASSERT_TRUE(table->contentWidget());
    EXPECT_EQ(table->scrollArea()->contentWidget(), table->contentWidget());
    EXPECT_EQ(table->children().numChildren(), 1u) << "the scroll area is the only child";
    EXPECT_EQ(table->backgroundColor(), CColorf(0, 0, 0, 1));
    EXPECT_EQ(table->font().height(), 14);
    table->setGeometry(CGuiRect(0, 0, 200, 100, 1.0f));
    EXPECT_EQ(table->scrollArea()->geometry().width(), 200) << "the scroll area fills the table";
    EXPECT_EQ(table->scrollArea()->geometry().height(), 100);
}

TEST(TableView, CellListAndIds)
{
    auto table = makeTable(200, 100);
    table->addCell(nullptr);
    EXPECT_EQ(table->numCells(), 0u);
    addRows(*table, {20, 30, 10});
    table->cellByOrd(2)->setCellId(7);
    EXPECT_EQ(table->numCells(), 3u);
    EXPECT_EQ(table->cellHeight(), 30u) << "the largest row height";
    EXPECT_EQ(table->cellByOrd(0)->tableView(), table);
    EXPECT_FALSE(table->cellByOrd(3));
    EXPECT_EQ(table->cellOrdById(7), 2u);
    EXPECT_EQ(table->cellByOrdId(7), table->cellByOrd(2));
    EXPECT_EQ(table->cellOrdById(99), std::numeric_limits<unsigned long>::max());
    EXPECT_FALSE(table->cellByOrdId(99));
    EXPECT_EQ(table->scrollArea()->contentSize().height(), 60.0f);

    table->removeCellByOrd(3);
    EXPECT_EQ(table->numCells(), 3u) << "an index equal to the count does nothing";
    const std::shared_ptr<CTableViewCell> removed = table->cellByOrd(1);
    table->removeCellByOrd(1);
    EXPECT_EQ(table->numCells(), 2u);
    EXPECT_EQ(table->cellOrdById(7), 1u) << "later cells move up";
    EXPECT_EQ(table->cellHeight(), 30u) << "the largest row height is kept";
    EXPECT_EQ(removed->tableView(), table) << "the removed cell keeps its link";
    EXPECT_EQ(table->scrollArea()->contentSize().height(), 30.0f);

    table->removeAllCells();
    EXPECT_EQ(table->numCells(), 0u);
    EXPECT_EQ(table->cellHeight(), 0u);
    EXPECT_EQ(table->scrollArea()->contentSize().height(), 0.0f);
}

TEST(TableView, HitTestFollowsTheScrollPosition)
{
    // 200 x 100 with the viewport 92 high. The row of height 0 counts as 30 for the content
    // height (20 + 30 + 30 + 20 * 4 = 160, so the range is 68) and while it lies above the
    // view, but takes no room when visited.
    auto table = makeTable(200, 100);
    addRows(*table, {20, 0, 30, 20, 20, 20, 20});
    EXPECT_EQ(table->scrollArea()->contentSize().height(), 160.0f);
    const struct
    {
        float scroll;
        int x, y;
        int id;
    } cases[] = {
        // Rows at 0-20, 20-20, 20-50, 50-70, 70-90, 90-110; the next one's top, 110, is past
        // the table's bottom, so the walk stops before it.
        {0, 10, 0, 0},   {0, 10, 20, 0},   {0, 10, 21, 2},  {0, 10, 50, 2},  {0, 10, 51, 3},
        {0, 200, 60, 3}, {0, 201, 60, -1}, {0, -1, 60, -1}, {0, 10, 95, 5},  {0, 10, 115, -1},
        // Scrolled by 25: row 1 is visited at -5 and takes no room, so row 2 starts there too.
        {25, 10, 0, 2},  {25, 10, 25, 2},  {25, 10, 26, 3},
        // Scrolled as far as it goes (68): row 1 lies above the view and counts 30.
        {100, 10, 0, 2}, {100, 10, 12, 2}, {100, 10, 13, 3}, {100, 10, 90, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "scroll " << c.scroll << " at " << c.x << "," << c.y);
        table->scrollArea()->setContentPosition(CPointx<float>(0.0f, c.scroll));
        EXPECT_EQ(idAt(*table, c.x, c.y), c.id);
    }
}

TEST(TableView, SelectionByTapAndClick)
{
    auto table = makeTable(200, 100);
    addRows(*table, {20, 20, 20});
    SelectionRecorder seen(*table);
    const auto tap = [&](int x, int y) {
        CTouchEvent e(CGuiEvent::TouchTap, CPointx<int>(x, y));
        table->contentWidget()->runEvent(&e);
    };
    const auto click = [&](int x, int y, CMouseEvent::MouseButtons button, KeyModifiers modifiers = 0) {
        CMouseEvent e(CPointx<int>(x, y), button, modifiers);
        e.setEventType(CGuiEvent::MouseClick);
        table->contentWidget()->runEvent(&e);
    };

    tap(10, 5);
    tap(10, 45);
    EXPECT_EQ(selectedIds(*table), std::vector<int>{2}) << "one at a time without multiselect";
    tap(10, 80);
    EXPECT_TRUE(selectedIds(*table).empty()) << "a tap below the rows empties the selection";
    EXPECT_EQ(seen.ids, (std::vector<int>{0, 2})) << "and emits nothing";

    table->setEnableMultiselect(true);
    tap(10, 25);
    tap(10, 25);
    tap(10, 5);
    EXPECT_EQ(selectedIds(*table), (std::vector<int>{1, 1, 0})) << "the same cell twice";
    table->setEnableMultiselect(false);
    EXPECT_EQ(selectedIds(*table).size(), 3u) << "switching multiselect keeps the selection";
    table->setEnableMultiselect(true);

    std::shared_ptr<CTableViewCell> second = table->cellByOrd(1);
    table->removeCellByOrd(1);
    EXPECT_EQ(selectedIds(*table), (std::vector<int>{1, 0})) << "only the first entry goes";
    EXPECT_TRUE(table->isSelectedCell(second));
    second.reset();
    EXPECT_EQ(selectedIds(*table), (std::vector<int>{-1, 0})) << "a cell that is gone gives null";
    EXPECT_FALSE(table->isSelectedCell(nullptr));

    // Rows are now 0 (0-20) and 2 (20-40). Multiselect: a click with a modifier adds, a plain
    // click selects only its cell.
    table->clearSelection();
    click(10, 5, CMouseEvent::LeftButton);
    click(10, 25, CMouseEvent::LeftButton, 1);
    EXPECT_EQ(selectedIds(*table), (std::vector<int>{0, 2}));
    click(10, 25, CMouseEvent::LeftButton);
    EXPECT_EQ(selectedIds(*table), std::vector<int>{2});
    click(10, 5, CMouseEvent::RightButton);
    EXPECT_EQ(selectedIds(*table), std::vector<int>{2}) << "a right click never selects";
    ASSERT_EQ(seen.rights.size(), 1u);
    EXPECT_EQ(seen.rights[0], CPointx<int>(10, 5));
    CMouseEvent dbl(CPointx<int>(12, 7), CMouseEvent::LeftButton, 0);
    dbl.setEventType(CGuiEvent::MouseDblClick);
    table->contentWidget()->runEvent(&dbl);
    ASSERT_EQ(seen.doubles.size(), 1u);
    EXPECT_EQ(seen.doubles[0], CPointx<int>(12, 7));
    EXPECT_EQ(selectedIds(*table), std::vector<int>{2}) << "a double click never selects";
    click(10, 90, CMouseEvent::LeftButton);
    EXPECT_TRUE(selectedIds(*table).empty());
}

TEST(TableView, TextCellsTakeTheTablesFontAndHeight)
{
    const std::string why = fonttest::ensureFontEnvironment();
    if (!why.empty())
        GTEST_SKIP() << why;
    auto table = makeTable(200, 100);
    auto cell = std::make_shared<CTableViewCell>();
    EXPECT_EQ(cell->cellId(), 0xFFFFFFFFu);
    EXPECT_EQ(cell->cellHeight(), 5u) << "an empty text";
    cell->setText(CString("Row"));
    table->addCell(cell);
    EXPECT_EQ(cell->textDrawer().font().height(), 14);
    EXPECT_EQ(cell->cellHeight(), unsigned(cell->textDrawer().preferredSize().height() + 5));
    EXPECT_GT(cell->cellHeight(), 14u);
    EXPECT_EQ(table->cellHeight(), cell->cellHeight());
    EXPECT_EQ(cell->textDrawer().alignHorizontal(), CTextDrawer::ahLeft);
    EXPECT_EQ(cell->textDrawer().alignVertical(), CTextDrawer::avCenter);
}

// Draws tables on the OpenGL 2 backend, 320 x 64 pixels.
class TableViewDrawing : public FontDrawingBackend
{
protected:
    bool colourAt(int x, int y, int r, int g, int b)
    {
        const Rgba p = pixelAtTop(x, y);
        return near(p, {r, g, b, p.a}, 4);
    }
    // A one-pixel line drawn at y lands on y or a neighbouring row.
    bool separatorNear(int x, int y)
    {
        return colourAt(x, y - 1, 127, 127, 127) || colourAt(x, y, 127, 127, 127) || colourAt(x, y + 1, 127, 127, 127);
    }
    int brightestRed(int x0, int x1, int y0, int y1)
    {
        int best = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                best = std::max(best, pixelAtTop(x, y).r);
        return best;
    }
};

TEST_F(TableViewDrawing, RowsSeparatorsAndSelection)
{
    auto table = makeTable(200, 60);
    addRows(*table, {20, 20, 20, 20});
    table->cellByOrd(1)->setText(CString("Selected"));
    CTouchEvent tap(CGuiEvent::TouchTap, CPointx<int>(10, 30));
    table->contentWidget()->runEvent(&tap);
    ASSERT_EQ(selectedIds(*table), std::vector<int>{1});
    // The content widget is 192 x 52 beside the bars' room.
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    table->onRender(*gc);
    saveShot("tableview_gl", grabRgb(), targetWidth, targetHeight);
    EXPECT_TRUE(colourAt(150, 10, 0, 0, 0)) << "the black background";
    // Each row draws its separator at its bottom, and the next row's tint covers it.
    EXPECT_TRUE(colourAt(150, 20, 89, 89, 165)) << "the first row's separator under the second row's tint";
    EXPECT_TRUE(separatorNear(150, 40)) << "the separator under the selected row";
    EXPECT_TRUE(colourAt(150, 30, 0, 0, 77)) << "the selected row tinted blue";
    EXPECT_GT(brightestRed(5, 80, 22, 38), 150) << "the selected row's text";
    EXPECT_TRUE(colourAt(150, 50, 0, 0, 0)) << "the next row untinted";
    EXPECT_TRUE(colourAt(250, 30, 255, 255, 255)) << "nothing outside the table";

    // Scrolled by 10: the separators move up by 10.
    table->scrollArea()->setContentPosition(CPointx<float>(0.0f, 10.0f));
    glClear(GL_COLOR_BUFFER_BIT);
    table->onRender(*gc);
    EXPECT_TRUE(separatorNear(150, 30));
    EXPECT_TRUE(colourAt(150, 20, 0, 0, 77));

    // Drawing ends without a clip rectangle.
    CDraw2D::fillRect(*gc, 0.0f, 0.0f, 320.0f, 64.0f, CColorf(0, 1, 0, 1), nullptr);
    EXPECT_TRUE(colourAt(300, 60, 0, 255, 0)) << "a clip rectangle was left set";
}

class TableViewWindow : public WidgetWindow
{
};

// Twenty rows in a 180 x 130 table, scrolled by three wheel notches (10 pixels each) over it;
// clicks then select the rows under the pointer, and the selected row is drawn tinted.
TEST_F(TableViewWindow, ScrolledByTheWheelAndSelectedByClicks)
{
    if (runTool("xdotool", {"version"}) != 0)
        GTEST_SKIP() << "xdotool is not installed";
    const std::string why = fonttest::ensureFontEnvironment();
    if (!why.empty())
        GTEST_SKIP() << why;
    constexpr int kLeft = 10, kTop = 10;
    auto table = std::make_shared<CTableView>();
    table->init();
    place(table, kLeft, kTop, 180, 130);
    for (unsigned int i = 0; i < 20; ++i) {
        auto cell = std::make_shared<CTableViewCell>();
        cell->setText(CString("Row ") + CString(int(i)));
        cell->setCellId(i);
        table->addCell(cell);
    }
    SelectionRecorder seen(*table);
    const int rowH = int(table->cellHeight());
    ASSERT_GT(rowH, 10);

    ASSERT_EQ(movePointer(kLeft + 90, kTop + 60), 0);
    ASSERT_EQ(runTool("xdotool", {"click", "--repeat", "3", "5"}), 0);
    ASSERT_TRUE(waitUntil([&] { return table->scrollArea()->contentPosition().y_sc() == 30.0f; }))
        << "the wheel did not scroll the table by 30 pixels";

    // The window row through the middle of row n, now that the content is 30 pixels up; rows
    // 2 to 4 lie inside the 122 pixels high viewport.
    const auto rowMiddle = [&](int n) { return kTop + int((float(n) + 0.5f) * float(rowH)) - 30; };
    ASSERT_GT(rowMiddle(2), kTop);
    ASSERT_LT(rowMiddle(4), kTop + 122);
    const auto click = [&](int x, int y, const char* button) {
        return movePointer(x, y) == 0 && runTool("xdotool", {"click", button}) == 0;
    };
    const auto tinted = [&](const QImage& image, int n) {
        return pixelIs(image, kLeft + 165, rowMiddle(n), 0, 0, 77, 6);
    };

    ASSERT_TRUE(click(kLeft + 40, rowMiddle(2), "1"));
    ASSERT_TRUE(waitUntil([&] { return !seen.ids.empty(); })) << "the click did not select";
    EXPECT_EQ(seen.ids, std::vector<int>{2});
    const bool drawn = waitForPixels([&](const QImage& image) { return tinted(image, 2) && !tinted(image, 3); });
    saveShot(grabScreen(), "tableview.png");
    EXPECT_TRUE(drawn) << "the selected row is not tinted";

    ASSERT_TRUE(click(kLeft + 40, rowMiddle(4), "1"));
    ASSERT_TRUE(waitUntil([&] { return seen.ids.size() == 2; }));
    EXPECT_EQ(selectedIds(*table), std::vector<int>{4});
    EXPECT_TRUE(waitForPixels([&](const QImage& image) { return tinted(image, 4) && !tinted(image, 2); }));

    // A right click reports its point in content pixels and keeps the selection.
    ASSERT_TRUE(click(kLeft + 40, rowMiddle(3), "3"));
    ASSERT_TRUE(waitUntil([&] { return !seen.rights.empty(); }));
    EXPECT_EQ(seen.rights[0], CPointx<int>(40, rowMiddle(3) - kTop));
    EXPECT_EQ(selectedIds(*table), std::vector<int>{4});
}

} // namespace
