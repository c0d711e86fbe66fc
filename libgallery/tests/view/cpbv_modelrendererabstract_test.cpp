// The grid renderer's headless side: columns, group records and content size, the group and
// tile under a point, and the selection, at densities 1 and 2, on a real grid view whose
// content widget has the width of each case.
#include "view/cpbv_modelrendererabstract.h"

#include "cpb_view.h"
#include "core/capplication.h"
#include "support/logcapture.h"
#include "support/privateapplication.h"
#include "support/sourcetest.h"
#include "widgets/cscrollarea.h"
#include "windowmanager/cdesktop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr unsigned int kNoId = CPBV_ModelRendererAbstract::kNoId;

// A renderer whose tiles have a fixed size per group, and that counts selections.
class TileRenderer : public CPBV_ModelRendererAbstract
{
public:
    CSizex<int> itemSize(unsigned int groupId) const override
    {
        const auto it = sizes.find(groupId);
        return it == sizes.end() ? CSizex<int>(150, 150) : it->second;
    }
    void onItemSelected(const std::shared_ptr<CPBM_GroupItem>&) override { ++selectedCalls; }

    std::map<unsigned int, CSizex<int>> sizes;
    int selectedCalls = 0;
};

// A grid view on a desktop of the given density, its content widget `width` pixels wide,
// showing a model through a TileRenderer.
struct Grid
{
    Grid(float density, int width, int height = 800)
    {
        view->init();
        desktop->addWidget(view);
        desktop->setScreenDensity(density);
        view->contentWidget()->setGeometry(CGuiRect(0, 0, width, height, density));
        renderer->setModel(model);
        view->setModelRenderer(renderer);
    }
    // A group of `count` tiles with ids first, first + 1, ...
    std::shared_ptr<CPBM_GroupOfItems> addGroup(unsigned int groupId, unsigned int count, unsigned int first = 100)
    {
        model->addGroupOfItems(std::to_string(groupId).c_str(), groupId);
        const auto group = model->groupById(groupId);
        for (unsigned int i = 0; i < count; ++i) {
            auto item = std::make_shared<CPBM_GroupItem>();
            item->name = "tile";
            group->addItem(first + i, item);
        }
        return group;
    }
    std::shared_ptr<CPBM_GroupItem> item(unsigned int groupId, unsigned int itemId) const
    {
        return model->groupById(groupId)->itemById(itemId);
    }

    std::shared_ptr<CDesktop> desktop = std::make_shared<CDesktop>();
    std::shared_ptr<CPB_View> view = std::make_shared<CPB_View>();
    std::shared_ptr<CPB_ModelAbstract> model = std::make_shared<CPB_ModelAbstract>();
    std::shared_ptr<TileRenderer> renderer = std::make_shared<TileRenderer>();
};

struct LayoutCase
{
    const char* name;
    float density;
    int contentWidth;
    int tileWidth;
    unsigned int items;
    bool collapsed;
    // Expected:
    unsigned int columns;
    int spacing; // -1: not checked
    int x0;
    int groupWidth;
    int headerHeight;
    int indent;
    int itemsHeight;
    int groupHeight;
};

// Minimum indent 5 (the default), tiles 150 high, the title font 12 points (24 pixels at
// density 2), so the caption strip is 10 + 12 = 22 pixels at density 1 and 20 + 24 = 44 at 2.
const LayoutCase kLayoutCases[] = {
    // 1000 / 155 = 6 columns, 155 * 6 + 5 = 935 fits; spacing (1000 - 900 - 5) / 6 = 15; 2 rows
    // of pitch 150 + 22 + 5 = 177: 2 * 177 + 5 = 359, plus header 28 and indent 5 = 392.
    {"six columns", 1.0f, 1000, 150, 7, false, 6, 15, 7, 0, 28, 5, 359, 392},
    // A row that exactly fills the width reports that width.
    {"exact fill", 1.0f, 935, 150, 6, false, 6, 5, 2, 935, 28, 5, 182, 215},
    // Fewer tiles than columns sit at the left, one indent apart.
    {"short group", 1.0f, 1000, 150, 3, false, 6, 5, 5, 0, 28, 5, 182, 215},
    // Content narrower than a tile: one column, no negative spacing, the overflow reported.
    {"narrow", 1.0f, 100, 150, 2, false, 1, 0, 0, 60, 28, 5, 359, 392},
    // Zero-width tiles: one column, spread as one.
    {"zero-width tile", 1.0f, 1000, 0, 2, false, 1, 995, 497, 0, 28, 5, 359, 392},
    {"collapsed", 1.0f, 1000, 150, 7, true, 1, -1, -1, 0, 28, 5, 0, 33},
    // At density 2 the indent is 10 and the columns count it scaled: 935 / 160 = 5 columns,
    // 160 * 5 + 10 = 810 fits, so the row does not overflow; spacing (935 - 750 - 10) / 5 =
    // 35; 2 rows of pitch 150 + 44 + 10 = 204: 2 * 204 + 10 = 418, plus 56 and 10 = 484.
    {"density 2", 2.0f, 935, 150, 7, false, 5, 35, 17, 0, 56, 10, 418, 484},
    {"density 2 collapsed", 2.0f, 935, 150, 7, true, 1, -1, -1, 0, 56, 10, 0, 66},
};

TEST(ModelRendererLayout, GroupRecordsFromTheWorkedNumbers)
{
    for (const LayoutCase& c : kLayoutCases) {
        SCOPED_TRACE(c.name);
        Grid grid(c.density, c.contentWidth);
        grid.renderer->sizes[1] = CSizex<int>(c.tileWidth, 150);
        const auto group = grid.addGroup(1, c.items);
        if (c.collapsed) {
            grid.renderer->calcContentSize();
            grid.renderer->groupInfo(1).collapsed = true;
        }
        EXPECT_EQ(grid.view->titleFont().height(), int(12 * c.density));
        if (!c.collapsed) {
            EXPECT_EQ(grid.renderer->calcNumItemsInRow(group), c.columns);
        }
        const CSizex<int> size = grid.renderer->calcContentSize();
        EXPECT_EQ(size.width(), c.groupWidth);
        EXPECT_EQ(size.height(), c.groupHeight);
        ASSERT_TRUE(grid.renderer->existGroupInfo(1));
        const auto& info = grid.renderer->groupInfo(1);
        EXPECT_EQ(info.groupId, 1u);
        EXPECT_EQ(info.numItemsInRow, c.columns);
        EXPECT_EQ(info.headerHeight, c.headerHeight);
        EXPECT_EQ(info.indent, c.indent);
        EXPECT_EQ(info.itemsHeight, c.itemsHeight);
        EXPECT_EQ(info.itemSize.width(), c.tileWidth);
        if (c.spacing >= 0) {
            const auto cols = grid.renderer->columns(info, c.items, c.contentWidth);
            EXPECT_EQ(cols.spacing, c.spacing);
            EXPECT_EQ(cols.x0, c.x0);
        }
    }
}

using gallerytest::PrivateApplication;

TEST(ModelRendererLayout, TheMinimumIndentIsReadFromTheSettingsAtEachLayout)
{
    PrivateApplication app;
    Grid grid(1.0f, 1000);
    const auto group = grid.addGroup(1, 7);
    // Without the key: the default 5.
    EXPECT_EQ(grid.renderer->calcContentSize().height(), 392);

    // 8: 1000 / 158 = 6 columns, 158 * 6 + 8 = 956 fits; 2 rows of 150 + 22 + 8.
    app.settings().setValue("PhotoBrowser/PB_MinIndent", ZQVariant(8));
    EXPECT_EQ(grid.renderer->calcContentSize().height(), 2 * 180 + 8 + 28 + 8);
    EXPECT_EQ(grid.renderer->groupInfo(1).indent, 8);
    EXPECT_EQ(grid.renderer->calcNumItemsInRow(group), 6u);

    // A negative gap from a hand-edited file counts as none: 1000 / 150 = 6 columns.
    app.settings().setValue("PhotoBrowser/PB_MinIndent", ZQVariant(-150));
    EXPECT_EQ(grid.renderer->calcNumItemsInRow(group), 6u);
    EXPECT_EQ(grid.renderer->calcContentSize().height(), 2 * 172 + 28);
}

TEST(ModelRendererLayout, ContentSizeSumsTheGroupsThatHaveTiles)
{
    Grid grid(1.0f, 1000);
    grid.addGroup(1, 7);
    grid.model->addGroupOfItems("empty", 2);
    grid.addGroup(3, 3, 500);
    grid.renderer->sizes[3] = CSizex<int>(1100, 100);
    const CSizex<int> size = grid.renderer->calcContentSize();
    // The wide group has one column, so 3 rows: 3 * (100 + 22 + 5) + 5 + 28 + 5 = 419; it
    // overflows by 1100 + 5 + 5 - 1000.
    EXPECT_EQ(size.height(), 392 + 419);
    EXPECT_EQ(size.width(), 110);
    EXPECT_FALSE(grid.renderer->existGroupInfo(2));
    EXPECT_EQ(grid.renderer->groupInfo(2).headerHeight, 28);

    // Without a model, or without a view, nothing is laid out.
    TileRenderer alone;
    EXPECT_EQ(alone.calcContentSize().height(), 0);
    alone.setModel(grid.model);
    EXPECT_EQ(alone.calcGroupSize(grid.model->groupById(1)).height(), 0);
    EXPECT_EQ(alone.calcNumItemsInRow(grid.model->groupById(1)), 1u);
}

TEST(ModelRendererLayout, ModelChangesRefreshTheViewsContentSizeOncePerTick)
{
    Grid grid(1.0f, 1000, 300);
    int announced = 0;
    CSlot counter = grid.model->signal_changed().connect([&] { ++announced; });
    grid.addGroup(1, 7);
    EXPECT_EQ(grid.view->scrollArea()->contentSize().height(), 0.0f);
    CUpdateEvent tick(16.0f);
    grid.view->runEvent(&tick);
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(grid.view->scrollArea()->contentSize().height(), 392.0f);
    grid.view->runEvent(&tick);
    EXPECT_EQ(announced, 1);

    // A removed group's record, selection included, goes at once.
    grid.renderer->selectAllInGroup(1);
    grid.model->removeGroup(1);
    EXPECT_FALSE(grid.renderer->existGroupInfo(1));
    EXPECT_EQ(grid.renderer->numSelected(), 0u);
}

struct HitCase
{
    const char* name;
    int x;
    int y;
    unsigned int itemId; // kNoId: no tile
    int xIn;
    int yIn;
};

// Density 1, width 1000, 7 tiles of 150 in 6 columns: the first column at x 7, a column
// every 165; the tile area starts at y 28 + 5 = 33, a row every 177.
const HitCase kHitCases1[] = {
    {"inside the first tile", 17, 53, 100, 10, 20},
    {"first column, first pixel", 7, 33, 100, 0, 0},
    {"left margin", 6, 53, kNoId, 0, 0},
    {"left edge of the second column", 172, 53, kNoId, 0, 0},
    {"one pixel into the second column", 173, 53, 101, 1, 20},
    {"gap between tiles", 162, 53, kNoId, 0, 0},
    {"caption strip", 17, 33 + 160, kNoId, 0, 0},
    {"bottom line of the first row", 17, 33 + 150, 100, 10, 150},
    {"top edge of the second row", 17, 33 + 177, kNoId, 0, 0},
    {"one pixel into the second row", 17, 33 + 178, 106, 10, 1},
    {"second row past the last tile", 182, 33 + 190, kNoId, 0, 0},
    {"right of the last column", 998, 53, kNoId, 0, 0},
    {"in the header", 17, 20, kNoId, 0, 0},
};

// Density 2, width 935, 5 columns: the first at x 17, one every 185; tiles start at
// y 56 + 10 = 66, a row every 204.
const HitCase kHitCases2[] = {
    {"inside the first tile", 27, 86, 100, 10, 20},
    {"left margin", 16, 86, kNoId, 0, 0},
    {"second column", 17 + 185 + 1, 67, 101, 1, 1},
    {"fifth column", 17 + 4 * 185 + 150, 66 + 150, 104, 150, 150},
    {"second row, second column", 17 + 185 + 3, 66 + 204 + 3, 106, 3, 3},
    {"second row past the last tile", 17 + 2 * 185 + 3, 66 + 204 + 3, kNoId, 0, 0},
    {"caption strip", 27, 66 + 151, kNoId, 0, 0},
};

void checkHits(float density, int width, const HitCase* begin, const HitCase* end, float groupTop)
{
    Grid grid(density, width);
    const auto group = grid.addGroup(1, 7);
    grid.renderer->calcContentSize();
    for (const HitCase* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->name);
        CPointx<int> in(-99, -99);
        const CPointx<int> point(c->x, c->y + int(groupTop));
        const auto item = grid.renderer->calcObjectPosition(point, in, groupTop, group);
        if (c->itemId == kNoId) {
            EXPECT_EQ(item, nullptr);
            continue;
        }
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->id, c->itemId);
        EXPECT_EQ(in.x_sc(), c->xIn);
        EXPECT_EQ(in.y_sc(), c->yIn);
    }
}

TEST(ModelRendererHitTest, TilesUnderPointsAtDensityOne)
{
    checkHits(1.0f, 1000, std::begin(kHitCases1), std::end(kHitCases1), 0.0f);
    checkHits(1.0f, 1000, std::begin(kHitCases1), std::end(kHitCases1), -250.0f);
}

TEST(ModelRendererHitTest, TilesUnderPointsAtDensityTwo)
{
    checkHits(2.0f, 935, std::begin(kHitCases2), std::end(kHitCases2), 0.0f);
}

TEST(ModelRendererHitTest, AShortGroupSitsAtTheLeft)
{
    Grid grid(1.0f, 1000);
    const auto group = grid.addGroup(1, 3);
    grid.renderer->calcContentSize();
    CPointx<int> in;
    // Tiles at x 5, 160, 315.
    for (const auto& [x, id] : std::vector<std::pair<int, unsigned int>>{{5, 100}, {161, 101}, {316, 102}, {470, kNoId}}) {
        const auto item = grid.renderer->calcObjectPosition(CPointx<int>(x, 40), in, 0.0f, group);
        EXPECT_EQ(item ? item->id : kNoId, id) << "x " << x;
    }
}

TEST(ModelRendererHitTest, GroupUnderAPointWhenScrolled)
{
    Grid grid(1.0f, 1000);
    grid.addGroup(1, 7);
    grid.model->addGroupOfItems("never laid out", 2);
    const auto second = grid.addGroup(3, 3, 500);
    grid.renderer->calcContentSize();
    // The second group: 28 + (177 + 5) + 5 = 215 high.
    float offset = -500.0f;
    EXPECT_EQ(grid.renderer->calcGroupInPosition(CPointx<int>(10, 50), offset), second);
    EXPECT_EQ(offset, -108.0f);
    offset = -500.0f;
    EXPECT_EQ(grid.renderer->calcGroupInPosition(CPointx<int>(10, 150), offset), nullptr);
    EXPECT_EQ(offset, 107.0f);
    offset = 0.0f;
    EXPECT_EQ(grid.renderer->calcGroupInPosition(CPointx<int>(10, 391), offset), grid.model->groupById(1));
    EXPECT_EQ(offset, 0.0f);

    // An emptied group keeps its record but takes no space, as in the content size.
    grid.model->groupById(1)->clear();
    EXPECT_EQ(grid.renderer->calcContentSize().height(), 215);
    offset = 0.0f;
    EXPECT_EQ(grid.renderer->calcGroupInPosition(CPointx<int>(10, 50), offset), second);
    EXPECT_EQ(offset, 0.0f);
}

TEST(ModelRendererHitTest, CollapsedGroupIsHitButNoTile)
{
    Grid grid(1.0f, 1000);
    const auto group = grid.addGroup(1, 7);
    grid.renderer->calcContentSize();
    grid.renderer->groupInfo(1).collapsed = true;
    EXPECT_EQ(grid.renderer->calcContentSize().height(), 33);
    float offset = 0.0f;
    EXPECT_EQ(grid.renderer->calcGroupInPosition(CPointx<int>(10, 30), offset), group);
    CPointx<int> in;
    EXPECT_EQ(grid.renderer->calcObjectPosition(CPointx<int>(17, 31), in, 0.0f, group), nullptr);
    EXPECT_EQ(grid.renderer->calcObjectPosition(CPointx<int>(17, 60), in, 0.0f, group), nullptr);
}

TEST(ModelRendererSelection, AcrossGroups)
{
    Grid grid(1.0f, 1000);
    grid.addGroup(1, 7);
    grid.addGroup(2, 4, 200);
    grid.renderer->calcContentSize();
    auto& r = *grid.renderer;

    // Single tiles added one by one in both groups, as a control-click does.
    r.toggleSelection(grid.item(1, 101));
    r.toggleSelection(grid.item(2, 203));
    r.toggleSelection(grid.item(1, 104));
    EXPECT_EQ(r.numSelected(), 3u);
    EXPECT_EQ(r.numSelectedInGroup(1), 2u);
    EXPECT_EQ(r.numSelectedInGroup(2), 1u);
    EXPECT_TRUE(r.itemSelected(grid.item(2, 203)));
    EXPECT_FALSE(r.itemSelected(grid.item(2, 200)));
    EXPECT_EQ(r.selectedCalls, 3);

    // A whole group, then one tile of it taken out again.
    r.selectAllInGroup(2);
    EXPECT_EQ(r.numSelectedInGroup(2), 4u);
    r.toggleSelection(grid.item(2, 200));
    EXPECT_EQ(r.numSelected(), 2u + 3u);
    EXPECT_EQ(r.selectedCalls, 3);
    r.unselectAllInGroup(1);
    EXPECT_EQ(r.numSelected(), 3u);

    // Toggling twice leaves a tile unselected and reports one selection.
    r.toggleSelection(grid.item(1, 106));
    r.toggleSelection(grid.item(1, 106));
    EXPECT_FALSE(r.itemSelected(grid.item(1, 106)));
    EXPECT_EQ(r.selectedCalls, 4);

    r.clearSelection();
    EXPECT_EQ(r.numSelected(), 0u);
}

TEST(ModelRendererSelection, EdgesOfTheSelection)
{
    Grid grid(1.0f, 1000);
    grid.addGroup(1, 3);
    grid.addGroup(2, 2, 200);
    auto& r = *grid.renderer;
    // Before any layout no group has a record: nothing can be selected.
    r.selectItem(grid.item(1, 100));
    EXPECT_EQ(r.numSelected(), 0u);
    r.calcContentSize();

    {
        LogCapture log;
        r.unselectItem(grid.item(1, 101));
        EXPECT_EQ(log.assertions().size(), 1u);
        EXPECT_TRUE(log.contains("unimplemented"));
    }
    EXPECT_EQ(r.numSelected(), 0u);
    r.selectItem(nullptr);
    r.toggleSelection(nullptr);
    EXPECT_FALSE(r.itemSelected(nullptr));
    auto orphan = std::make_shared<CPBM_GroupItem>();
    r.selectItem(orphan);
    EXPECT_EQ(r.numSelected(), 0u);
    r.selectAllInGroup(99);
    EXPECT_EQ(r.numSelectedInGroup(99), 0u);

    // The selection of a group the model drops without a signal is cleared all the same.
    r.selectAllInGroup(1);
    r.selectAllInGroup(2);
    grid.model->clearGroups();
    EXPECT_EQ(r.numSelected(), 5u);
    r.clearSelection();
    EXPECT_EQ(r.numSelected(), 0u);
}

TEST(ModelRendererSelection, TheViewClearsItWhenSelectModeEndsOrTheRendererChanges)
{
    Grid grid(1.0f, 1000);
    grid.addGroup(1, 3);
    grid.renderer->calcContentSize();
    grid.view->setEnableSelectMode(true);
    grid.renderer->selectAllInGroup(1);
    grid.view->setEnableSelectMode(true);
    EXPECT_EQ(grid.view->numSelected(), 3u);
    grid.view->setEnableSelectMode(false);
    EXPECT_EQ(grid.view->numSelected(), 0u);

    grid.view->setEnableSelectMode(true);
    grid.renderer->selectAllInGroup(1);
    grid.view->setModelRenderer(grid.renderer);
    EXPECT_FALSE(grid.view->enabledSelectionMode());
    EXPECT_EQ(grid.view->numSelected(), 0u);
}

} // namespace
