// The menu widget and the popup menu: the hit test (only y, both ends of an entry count), a
// click (inside the widget only) against a tap, hovering with its one redraw, the widget's
// size from the entries and after a density change, and the popup's show, choice and close.
// Under the X server a real popup is clicked through xdotool, with entries and group actions
// added while it is open (AddressSanitizer sees a click that reaches freed memory).
#include "events/ctouchevent.h"
#include "support/fonttestenv.h"
#include "widgets/basicwidgets_support.h"
#include "widgets/cmenugroup.h"
#include "widgets/cmenuwidget.h"
#include "widgets/cpopover.h"
#include "support/shotfolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace basicwidgets;

namespace {

// An entry of a fixed size (scaled by its density) that logs its pointer notices.
class FixedItem : public CMenuItem
{
public:
    FixedItem(const char* name, int width, int height, std::vector<std::string>* log)
        : CMenuItem(name), m_name(name), m_width(width), m_height(height), m_log(log)
    {
    }
    void calcSize() override
    {
        m_itemWidth = int(float(m_width) * m_density);
        m_itemHeight = int(float(m_height) * m_density);
    }
    void onMouseEnter() override
    {
        CMenuItem::onMouseEnter();
        if (m_log)
            m_log->push_back(std::string("enter ") + m_name);
    }
    void onMouseLeave() override
    {
        CMenuItem::onMouseLeave();
        if (m_log)
            m_log->push_back(std::string("leave ") + m_name);
    }

private:
    const char* m_name;
    int m_width, m_height;
    std::vector<std::string>* m_log;
};

// A menu of entries 23, 3 (a delimiter) and 23 pixels high; the widest is 80 pixels.
struct ThreeEntries
{
    explicit ThreeEntries(std::vector<std::string>* log = nullptr)
    {
        menu->addItem(std::make_shared<FixedItem>("first", 60, 23, log));
        menu->addDelimiter();
        menu->addItem(std::make_shared<FixedItem>("third", 80, 23, log));
        for (size_t i : {size_t(0), size_t(2)})
            clicks.push_back(CSlot(menu->item(i)->signalItemClicked().connect([this, i] { clicked.push_back(int(i)); })));
        widget = std::dynamic_pointer_cast<CMenuWidget>(menu->makeMenuWidget());
        selected = CSlot(widget->signal_itemSelected().connect([this] { ++selections; }));
    }
    std::shared_ptr<CPopupMenu> menu = std::make_shared<CPopupMenu>();
    std::shared_ptr<CMenuWidget> widget;
    std::vector<int> clicked;
    int selections = 0;
    std::vector<CSlot> clicks;
    CSlot selected;
};

int menuIndexOf(const CMenu& menu, const std::shared_ptr<CMenuItem>& item)
{
    for (size_t i = 0; i < menu.numItems(); ++i)
        if (menu.item(i) == item)
            return int(i);
    return -1;
}

// The menu widget of the popup's last show while it is open, or null.
std::shared_ptr<CMenuWidget> shownWidget(const CPopupMenu& menu)
{
    const std::shared_ptr<CPopover> popover = menu.popover();
    if (!popover)
        return nullptr;
    for (size_t i = 0; i < popover->children().numChildren(); ++i)
        if (auto widget = std::dynamic_pointer_cast<CMenuWidget>(popover->children().child(i)))
            return widget;
    return nullptr;
}

// A point `dx` pixels into the middle row of entry `index` of the shown widget, in window
// pixels; (-1, -1) when nothing is shown.
QPoint entryPoint(const CPopupMenu& menu, size_t index, int dx)
{
    const std::shared_ptr<CMenuWidget> widget = shownWidget(menu);
    if (!widget)
        return QPoint(-1, -1);
    CGuiRect rect(widget->size());
    widget->toScreen(rect);
    int top = rect.top();
    for (size_t i = 0; i < index; ++i)
        top += menu.item(i)->itemSize().height();
    return QPoint(rect.left() + dx, top + menu.item(index)->itemSize().height() / 2);
}

TEST(MenuWidget, SizeAndHitTest)
{
    ThreeEntries m;
    ASSERT_TRUE(m.widget);
    EXPECT_EQ(m.widget->width(), 80);
    EXPECT_EQ(m.widget->height(), 49);
    const struct
    {
        int x, y, index;
    } cases[] = {{5, 0, 0}, {5, 23, 0}, {5, 24, 1}, {5, 26, 1}, {5, 27, 2}, {5, 49, 2}, {5, 50, -1}, {5, -1, -1},
                 {-100, 10, 0}, {1000, 30, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(menuIndexOf(*m.menu, m.widget->selectItem(CPointx<int>(c.x, c.y))), c.index);
    }

    // An empty menu gives a 0 x 0 widget; a widget whose menu is gone finds nothing.
    auto empty = std::make_shared<CMenu>();
    std::shared_ptr<CWidget> none = empty->makeMenuWidget();
    EXPECT_EQ(none->width(), 0);
    EXPECT_EQ(none->height(), 0);
    auto orphan = std::dynamic_pointer_cast<CMenuWidget>(ThreeEntries().widget);
    ASSERT_TRUE(orphan);
    EXPECT_EQ(orphan->selectItem(CPointx<int>(5, 5)), nullptr);
    CMouseEvent click = mouse(CGuiEvent::MouseClick, 5, 5);
    orphan->runEvent(&click);
}

TEST(MenuWidget, ClickAndTap)
{
    struct Case
    {
        const char* what;
        bool tap;
        int x, y;
        bool disableFirst;
        std::vector<int> clicked;
    } cases[] = {
        {"a click on the first entry", false, 10, 10, false, {0}},
        {"a click on the third entry's last row is outside the widget", false, 10, 49, false, {}},
        {"a tap there picks the third entry", true, 10, 49, false, {2}},
        {"a tap below it picks nothing", true, 10, 50, false, {}},
        {"a click right of the widget does nothing", false, 80, 10, false, {}},
        {"a tap right of the widget picks by y alone", true, 500, 30, false, {2}},
        {"a click on the delimiter does nothing", false, 10, 25, false, {}},
        {"a click on a disabled entry does nothing", false, 10, 10, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ThreeEntries m;
        // The widget sits at (100, 200): event positions are its parent's pixels.
        m.widget->setPosition(CGuiPoint(100, 200, 1.0f));
        if (c.disableFirst)
            m.menu->item(0)->setEnabled(false);
        if (c.tap) {
            CTouchEvent tap(CGuiEvent::TouchTap, CPointx<int>(100 + c.x, 200 + c.y));
            m.widget->runEvent(&tap);
        } else {
            CMouseEvent click = mouse(CGuiEvent::MouseClick, 100 + c.x, 200 + c.y);
            m.widget->runEvent(&click);
        }
        EXPECT_EQ(m.clicked, c.clicked);
        EXPECT_EQ(m.selections, int(c.clicked.size()));
    }
}

TEST(MenuWidget, HoverLeavesTheOldEntryFirstAndRedrawsOncePerChange)
{
    std::vector<std::string> log;
    ThreeEntries m(&log);
    auto desktop = std::make_shared<CDesktop>();
    desktop->addWidget(m.widget);
    int redraws = 0;
    CSlot counting(desktop->signal_needRedraw().connect([&](std::shared_ptr<CDesktop>) { ++redraws; }));
    const auto move = [&](int y) {
        CMouseEvent e = mouse(CGuiEvent::MouseMove, 5, y);
        m.widget->runEvent(&e);
    };
    move(5);
    EXPECT_EQ(log, (std::vector<std::string>{"enter first"}));
    EXPECT_EQ(redraws, 1);
    move(20);
    EXPECT_EQ(redraws, 1) << "moving within one entry changes nothing";
    move(40);
    EXPECT_EQ(log, (std::vector<std::string>{"enter first", "leave first", "enter third"}));
    EXPECT_EQ(redraws, 2);
    EXPECT_TRUE(m.menu->item(2)->selected());
    EXPECT_FALSE(m.menu->item(0)->selected());
    EXPECT_EQ(m.widget->hoveredItem(), m.menu->item(2));
    move(80);
    EXPECT_EQ(log.back(), "leave third");
    EXPECT_EQ(m.widget->hoveredItem(), nullptr);
    EXPECT_EQ(redraws, 3);
    move(10);
    CMouseEvent leave = mouse(CGuiEvent::MouseLeave, 500, 500);
    m.widget->runEvent(&leave);
    EXPECT_EQ(log.back(), "leave first");
    EXPECT_EQ(redraws, 5);
    m.widget->runEvent(&leave);
    EXPECT_EQ(redraws, 5) << "leaving with nothing hovered changes nothing";

    // A new widget starts with every entry unselected.
    m.menu->item(2)->setSelected(true);
    m.menu->makeMenuWidget();
    EXPECT_FALSE(m.menu->item(2)->selected());
}

TEST(MenuWidget, DensityChangeResizesTheWidget)
{
    ThreeEntries m;
    CScreenDensityChangedEvent twice(2.0f);
    m.widget->runEvent(&twice);
    EXPECT_EQ(m.menu->densityFactor(), 2.0f);
    EXPECT_EQ(m.menu->item(0)->densityFactor(), 2.0f);
    // Widths 120 and 160; heights 46 + 3 + 46 (the delimiter does not scale).
    EXPECT_EQ(m.widget->width(), 160);
    EXPECT_EQ(m.widget->height(), 95);
}

// A popup shown over an anchor in a window manager without a screen.
class PopupMenu : public ::testing::Test
{
protected:
    void SetUp() override
    {
        wm = std::make_shared<CWindowManager>();
        desktop = wm->createDesktop();
        wm->onWindowSizeChanged(CSizex<int>(800, 600));
        anchor = std::make_shared<CWidget>();
        anchor->init();
        anchor->setGeometry(CGuiRect(0, 0, 800, 600, 1.0f));
        desktop->addWidget(anchor);
    }

    // A click on entry `index` of the shown widget, through the desktop.
    void clickEntry(const CPopupMenu& menu, size_t index)
    {
        ASSERT_TRUE(shownWidget(menu));
        const QPoint p = entryPoint(menu, index, 5);
        CMouseEvent click = mouse(CGuiEvent::MouseClick, p.x(), p.y());
        desktop->doMouseEvent(&click);
    }

    std::shared_ptr<CWindowManager> wm;
    std::shared_ptr<CDesktop> desktop;
    std::shared_ptr<CWidget> anchor;
};

TEST_F(PopupMenu, ShowChooseAndClose)
{
    auto menu = std::make_shared<CPopupMenu>();
    int shows = 0;
    std::vector<std::string> ran;
    menu->addItem(std::make_shared<FixedItem>("a", 60, 20, nullptr));
    menu->addItem(std::make_shared<FixedItem>("b", 60, 20, nullptr));
    CSlot beforeShow(menu->item(1)->signalBeforeShow().connect([&] {
        ++shows;
        menu->item(1)->setEnabled(shows > 1);
    }));
    menu->item(0)->setCallbackItemClicked(CCallback<>([&] { ran.push_back("a"); }));
    menu->item(1)->setCallbackItemClicked(CCallback<>([&] { ran.push_back("b"); }));

    menu->show(nullptr, CPointx<int>(10, 10));
    auto stray = std::make_shared<CWidget>();
    menu->show(stray, CPointx<int>(10, 10));
    EXPECT_EQ(shows, 0) << "no show without an anchor in a window";
    EXPECT_EQ(menu->popover(), nullptr);

    menu->show(anchor, CPointx<int>(10, 10));
    EXPECT_EQ(shows, 1);
    ASSERT_TRUE(menu->popover());
    EXPECT_EQ(desktop->numPIPs(), 1u);
    ASSERT_TRUE(shownWidget(*menu));
    EXPECT_EQ(shownWidget(*menu)->height(), 40);

    clickEntry(*menu, 1);
    EXPECT_TRUE(ran.empty()) << "the entry was disabled before the show";
    EXPECT_EQ(desktop->numPIPs(), 1u) << "a click on a disabled entry keeps the popup open";
    clickEntry(*menu, 0);
    EXPECT_EQ(ran, (std::vector<std::string>{"a"}));
    EXPECT_EQ(desktop->numPIPs(), 0u);
    EXPECT_EQ(menu->popover(), nullptr) << "the desktop held the only reference";

    menu->show(anchor, CPointx<int>(10, 10));
    EXPECT_EQ(shows, 2);
    clickEntry(*menu, 1);
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(desktop->numPIPs(), 0u);

    // Only the last show's widget hides its popover on a choice.
    menu->show(anchor, CPointx<int>(10, 10));
    const std::shared_ptr<CMenuWidget> first = shownWidget(*menu);
    menu->show(anchor, CPointx<int>(10, 10));
    EXPECT_EQ(desktop->numPIPs(), 2u);
    CTouchEvent tap(CGuiEvent::TouchTap, CPointx<int>(first->geometry().left() + 1, first->geometry().top() + 1));
    first->runEvent(&tap);
    EXPECT_EQ(ran.back(), "a");
    EXPECT_EQ(desktop->numPIPs(), 2u);
    clickEntry(*menu, 0);
    EXPECT_EQ(desktop->numPIPs(), 1u);
}

TEST_F(PopupMenu, EntriesAndGroupActionsAddedWhileOpenThenClicked)
{
    const std::string why = fonttest::ensureFontEnvironment();
    if (!why.empty())
        GTEST_SKIP() << why;
    auto menu = std::make_shared<CPopupMenu>();
    auto group = std::make_shared<CMenuGroup>();
    std::vector<std::string> ran;
    group->addItem("Open", [&] { ran.push_back("Open"); });
    // An action that adds to its own group while it runs.
    group->addItem("Save", [&] {
        for (int i = 0; i < 40; ++i)
            group->addItem("More", [] {});
        ran.push_back("Save");
    });
    group->addToMenu(menu);
    for (size_t i = 0; i < menu->numItems(); ++i)
        ASSERT_GT(menu->item(i)->itemSize().height(), 0);
    menu->show(anchor, CPointx<int>(10, 10));
    ASSERT_EQ(desktop->numPIPs(), 1u);

    // The group's list grows well past its capacity, and the menu takes an entry, while open.
    for (int i = 0; i < 40; ++i)
        group->addItem(CString("Later"), [&ran] { ran.push_back("Later"); });
    auto late = CMenuItem::makeItem("Late", 9);
    late->setCallbackItemClicked(CCallback<>([&] { ran.push_back("Late"); }));
    menu->addItem(late);

    clickEntry(*menu, 0);
    EXPECT_EQ(ran, (std::vector<std::string>{"Open"}));
    EXPECT_EQ(desktop->numPIPs(), 0u);
    menu->show(anchor, CPointx<int>(10, 10));
    clickEntry(*menu, 1);
    EXPECT_EQ(ran.back(), "Save");
    EXPECT_EQ(group->numItems(), 82u);
    menu->show(anchor, CPointx<int>(10, 10));
    clickEntry(*menu, 2);
    EXPECT_EQ(ran.back(), "Late");
    menu->show(anchor, CPointx<int>(10, 10));
    clickEntry(*menu, 1);
    EXPECT_EQ(ran.back(), "Save");

    // Once the group is gone its entries' clicks run nothing, and still close the popup.
    group.reset();
    menu->show(anchor, CPointx<int>(10, 10));
    const size_t before = ran.size();
    clickEntry(*menu, 0);
    EXPECT_EQ(ran.size(), before);
    EXPECT_EQ(desktop->numPIPs(), 0u);
}

class MenuWindow : public WidgetWindow
{
protected:
    void SetUp() override
    {
        const std::string why = fonttest::ensureFontEnvironment();
        if (!why.empty())
            GTEST_SKIP() << why;
        if (runTool("xdotool", {"version"}) != 0)
            GTEST_SKIP() << "xdotool is not installed";
        WidgetWindow::SetUp();
    }

    int moveTo(const QPoint& p)
    {
        const QPoint g = global(p.x(), p.y());
        return runTool("xdotool", {"mousemove", "--sync", QString::number(g.x()), QString::number(g.y())});
    }

    int clickAt(const QPoint& p)
    {
        const int moved = moveTo(p);
        return moved != 0 ? moved : runTool("xdotool", {"click", "1"});
    }
};

TEST_F(MenuWindow, EntriesDrawAtTheirPlacesAtEachDensity)
{
    for (const float density : {1.0f, 2.0f}) {
        SCOPED_TRACE(density);
        auto menu = std::make_shared<CMenu>();
        menu->addItem(CMenuItem::makeItem("Open", 1));
        menu->addDelimiter();
        menu->addItem(CMenuItem::makeItem("Quit", 2));
        std::shared_ptr<CWidget> widget = menu->makeMenuWidget();
        constexpr int left = 20, top = 10;
        // The window's density is 1, which joining the root passes on; the entries then get
        // their own density straight from the menu, and the widget its size from them.
        place(widget, left, top, widget->width(), widget->height());
        menu->onScreenDensityChanged(density);
        const CSizex<int> content = CMenuWidget::contentSize(*menu);
        widget->setSize(CGuiSize(float(content.width()), float(content.height()), 1.0f));
        menu->item(0)->setSelected(true);
        menu->item(2)->setEnabled(false);
        const int w = widget->width(), h0 = menu->item(0)->itemSize().height();
        EXPECT_EQ(w, std::max(menu->item(0)->itemSize().width(), menu->item(2)->itemSize().width()));
        ASSERT_LT(top + widget->height(), kHeight) << "the menu fits the window";
        const int row = top + h0 / 2;
        // The first column of the caption's ink in the selected row: the text colour (0.8
        // grey) on the selected fill (0.3 grey).
        const auto firstInk = [&](const QImage& image) {
            for (int x = left; x < left + w; ++x)
                for (int y = top; y < top + h0; ++y)
                    if (image.valid(x, y) && image.pixelColor(x, y).red() > 140)
                        return x - left;
            return -1;
        };
        int ink = -1;
        EXPECT_TRUE(waitForPixels([&](const QImage& image) {
            ink = firstInk(image);
            return pixelIs(image, left + 1, row, 77, 77, 77, 4) && pixelIs(image, left + w - 2, row, 77, 77, 77, 4)
                && pixelIs(image, left + 1, top + h0 + 1, 106, 106, 106, 4)
                && pixelIs(image, left + 1, top + h0 + 3 + 2, 20, 20, 20, 4) && ink >= 0;
        })) << "selected fill over the whole width, delimiter, background behind the disabled entry";
        // The caption starts 20 units in, plus the glyph's own bearing of a pixel or two.
        EXPECT_GE(ink, int(20 * density));
        EXPECT_LE(ink, int(20 * density) + 3);
        if (density == 2.0f)
            saveShot(grabScreen(), "menus-density2.png");
        root->children().removeChild(widget);
    }
}

TEST_F(MenuWindow, ItemsAddedWhileOpenAreClickedThroughTheServer)
{
    auto menu = std::make_shared<CPopupMenu>();
    auto group = std::make_shared<CMenuGroup>();
    std::vector<std::string> ran;
    group->addItem("Open", [&] { ran.push_back("Open"); });
    const unsigned int remove = group->addItem("Delete", [&] { ran.push_back("Delete"); });
    int shows = 0;
    // The newest before-show callback alone runs: the first would enable the entry.
    group->setCallbackBeforeShow(remove, [&](std::shared_ptr<CMenuItem> item) { item->setEnabled(true); });
    group->addToMenu(menu);
    group->setCallbackBeforeShow(remove, [&](std::shared_ptr<CMenuItem> item) {
        ++shows;
        item->setEnabled(false);
    });

    menu->show(root, CPointx<int>(10, 10));
    EXPECT_EQ(shows, 1);
    ASSERT_TRUE(shownWidget(*menu));
    EXPECT_FALSE(menu->item(1)->enabled());
    const QPoint open = entryPoint(*menu, 0, 10);
    const QPoint del = entryPoint(*menu, 1, 10);
    // The menu's background (20/255 grey) shows beside the captions.
    ASSERT_TRUE(waitForPixels([&](const QImage& image) {
        const std::shared_ptr<CMenuWidget> w = shownWidget(*menu);
        CGuiRect rect(w->size());
        w->toScreen(rect);
        return pixelIs(image, rect.right() - 2, rect.top() + 2, 20, 20, 20, 4);
    })) << "the popup was not drawn";

    // While it is open the group's list grows (and moves) and the menu takes a new entry.
    for (int i = 0; i < 40; ++i)
        group->addItem(CString("Later"), [&ran] { ran.push_back("Later"); });
    auto late = CMenuItem::makeItem("Late", 9);
    late->setCallbackItemClicked(CCallback<>([&] { ran.push_back("Late"); }));
    menu->addItem(late);

    // Hovering selects and redraws the entry in the selected colour (0.3 grey).
    ASSERT_EQ(moveTo(open), 0);
    ASSERT_TRUE(waitUntil([&] { return menu->item(0)->selected(); })) << "the pointer move did not arrive";
    EXPECT_TRUE(waitForPixels([&](const QImage& image) { return pixelIs(image, open.x() - 6, open.y(), 77, 77, 77, 4); }));
    saveShot(grabScreen(), "menus-popup.png");

    // The disabled entry ignores the click and the popup stays; the next click chooses.
    ASSERT_EQ(clickAt(del), 0);
    ASSERT_EQ(clickAt(open), 0);
    ASSERT_TRUE(waitUntil([&] { return !ran.empty(); })) << "the click did not arrive";
    EXPECT_EQ(ran, (std::vector<std::string>{"Open"}));
    EXPECT_TRUE(waitUntil([&] { return desktop->numPIPs() == 0; })) << "the popup did not close";

    // The next show includes the late entry; a click outside the menu closes it unchosen.
    menu->show(root, CPointx<int>(10, 10));
    EXPECT_EQ(shows, 2);
    ASSERT_EQ(desktop->numPIPs(), 1u);
    ASSERT_EQ(clickAt(QPoint(5, 140)), 0);
    ASSERT_TRUE(waitUntil([&] { return desktop->numPIPs() == 0; })) << "a click outside did not close the popup";
    // Three entries fit the small window only above and to the left of a point near its
    // bottom-right corner.
    menu->show(root, CPointx<int>(180, 130));
    const QPoint lateAt = entryPoint(*menu, 2, 10);
    ASSERT_GT(lateAt.y(), 0);
    ASSERT_EQ(clickAt(lateAt), 0);
    ASSERT_TRUE(waitUntil([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran.back(), "Late");
    EXPECT_TRUE(waitUntil([&] { return desktop->numPIPs() == 0; }));
}

} // namespace
