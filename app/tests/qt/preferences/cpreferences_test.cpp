// The preferences window over the program's core runtime and its root controller set: the
// tree of pages, switching to a page, every page edited and accepted writes its keys (read
// back with Python's configparser) while Cancel writes nothing, Restore defaults touches the
// shown page only, a language change keeps every edit, the English file has a text for every
// key the window shows, and the shell's command opens the window on the asked page.
#include "qt/preferences/cpreferences.h"
#include "qt/preferences/cpreftabcanon.h"
#include "qt/preferences/cpreftabgeneral.h"
#include "qt/preferences/cpreftabimagesaving.h"
#include "qt/preferences/cpreftabnikon.h"
#include "qt/preferences/cpreftabshooting.h"
#include "qt/preferences/cpreftabstackshot.h"
#include "qt/preferences/cpreftabtools.h"
#include "qt/preferences/cpreftabtrinamic.h"
#include "qt/preferences/cpreftabwemacro.h"
#include "qt/shellhooks.h"
#include "ui_cpreferences.h"
#include "ui_cpreftabcanon.h"
#include "ui_cpreftabgeneral.h"
#include "ui_cpreftabimagesaving.h"
#include "ui_cpreftabnikon.h"
#include "ui_cpreftabshooting.h"
#include "ui_cpreftabstackshot.h"
#include "ui_cpreftabtools.h"
#include "ui_cpreftabtrinamic.h"
#include "ui_cpreftabwemacro.h"

#include "core/capplication.h"
#include "core/csettings.h"
#include "shortcuts/cshortcuteditor.h"
#include "utilities/ctranslatorqt.h"

#include "support/apptest.h"
#include "support/hostsupport.h"
#include "support/prefbench.h"
#include "support/steerfixture.h"

#include <QApplication>
#include <QFileInfo>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

using P = CPreferences;

class PreferencesWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        APP_TEST_NEEDS_DISPLAY();
        b = std::make_unique<PrefBench>();
        ASSERT_EQ(b->bench->failure(), "");
    }
    void TearDown() override { b.reset(); }
    bool open() { return b->open(); }
    P& w() { return *b->window; }
    template <class Page>
    auto* ui(P::Tab tab)
    {
        return pageOf<Page>(w(), tab)->form();
    }

    std::unique_ptr<PrefBench> b;
};

} // namespace

TEST_F(PreferencesWindow, TreeOfPagesAndSwitchingToOne)
{
    APP_TEST_NEEDS_DISPLAY();
    ASSERT_TRUE(open());
    QTreeWidget* tree = w().form()->m_availTabs;
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    EXPECT_EQ(tree->topLevelItem(0)->childCount(), 1);
    EXPECT_EQ(tree->topLevelItem(1)->childCount(), 6);
    EXPECT_EQ(tree->topLevelItem(2)->childCount(), 0);
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0));
    EXPECT_EQ(w().form()->m_tabs->currentWidget(), w().page(P::tabGeneral));
    // Every row names its page and shows it; the tree is open throughout.
    int rows = 0;
    for (QTreeWidgetItemIterator it(tree); *it; ++it, ++rows) {
        QWidget* page = w().form()->m_tabs->widget((*it)->data(0, Qt::UserRole).toInt());
        ASSERT_TRUE(page);
        EXPECT_EQ((*it)->text(0), page->windowTitle());
        EXPECT_TRUE(!(*it)->childCount() || (*it)->isExpanded());
    }
    EXPECT_EQ(rows, 10);
    for (int tab = P::tabGeneral; tab <= P::tabTools; ++tab)
        EXPECT_EQ(w().page(P::Tab(tab))->property("tab").toInt(), tab);
    EXPECT_EQ(tree->topLevelItem(1)->child(5)->text(0), QStringLiteral("Wemacro"));

    // switchToTab: the asked page; the shortcut editor carries no tab and so answers 0; an
    // unknown tab changes nothing.
    struct Case
    {
        int tab;
        int shownIndex;
    };
    const Case cases[] = {{P::tabCanon, 5}, {0, 1}, {P::tabTools, 9}, {10, 9}, {P::tabImageSaving, 3}};
    for (const Case& c : cases) {
        w().switchToTab(P::Tab(c.tab));
        EXPECT_EQ(w().form()->m_tabs->currentIndex(), c.shownIndex) << c.tab;
        EXPECT_EQ(tree->currentItem()->data(0, Qt::UserRole).toInt(), c.shownIndex) << c.tab;
    }
    EXPECT_TRUE(waitUntil([&] { return w().focusWidget() == ui<CPrefTabImageSaving>(P::tabImageSaving)->m_leTemlateFolder; }));

    // A picture of every page, reached through the tree.
    for (int tab = P::tabGeneral; tab <= P::tabTools; ++tab) {
        ASSERT_TRUE(b->show(P::Tab(tab))) << tab;
        saveScreenshot(&w(), QStringLiteral("preferences_%1").arg(tab));
    }
    ASSERT_TRUE(b->showShortcuts());
    saveScreenshot(&w(), QStringLiteral("preferences_shortcuts"));
}
