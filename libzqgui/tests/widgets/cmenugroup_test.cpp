// The menu group: ids, the entries it adds to a menu (after a delimiter when the menu has
// some), clicks that find their action after the group has grown, before-show callbacks
// (the newest one alone runs), and the end of both when the group is gone.
#include "widgets/cmenugroup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(MenuGroup, EntriesAddedToAMenu)
{
    struct Case
    {
        const char* what;
        int entriesBefore;
        int actions;
        // Entries after addToMenu; the index of the delimiter, or -1.
        size_t entriesAfter;
        int delimiter;
    } cases[] = {
        {"two actions into an empty menu", 0, 2, 2, -1},
        {"two actions after three entries", 3, 2, 6, 3},
        {"an empty group after entries adds a lone delimiter", 2, 0, 3, 2},
        {"an empty group into an empty menu adds nothing", 0, 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto menu = std::make_shared<CMenu>();
        for (int i = 0; i < c.entriesBefore; ++i)
            menu->addItem(CMenuItem::makeItem("x", unsigned(i)));
        CMenuGroup group;
        for (int i = 0; i < c.actions; ++i)
            EXPECT_EQ(group.addItem("a", [] {}), unsigned(i + 1));
        group.addToMenu(menu);
        ASSERT_EQ(menu->numItems(), c.entriesAfter);
        for (size_t i = 0; i < menu->numItems(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(menu->item(i)->isClickable(), int(i) != c.delimiter);
            if (int(i) >= c.entriesBefore && int(i) != c.delimiter) {
                EXPECT_EQ(menu->item(i)->id(), 0xFFFFFFFFu) << "group ids do not reach the entries";
                EXPECT_EQ(menu->item(i)->text(), CString("a"));
                EXPECT_EQ(menu->item(i)->menu(), menu);
            }
        }
    }
    CMenuGroup group;
    group.addItem("a", [] {});
    group.addToMenu(nullptr);
}

TEST(MenuGroup, ClicksFindTheirActionAfterTheGroupGrew)
{
    auto menu = std::make_shared<CMenu>();
    auto group = std::make_shared<CMenuGroup>();
    std::vector<std::string> ran;
    group->addItem("Open", [&] { ran.push_back("Open"); });
    group->addItem("Nothing", {});
    group->addItem("Save", [&] { ran.push_back("Save"); });
    group->addToMenu(menu);
    // The list moves to new storage several times over.
    for (int i = 0; i < 100; ++i)
        group->addItem("Later", [&] { ran.push_back("Later"); });
    menu->item(2)->onClick();
    menu->item(0)->onClick();
    menu->item(1)->onClick();
    EXPECT_EQ(ran, (std::vector<std::string>{"Save", "Open"}));

    // The entry's own callback runs after the action.
    menu->item(0)->setCallbackItemClicked(CCallback<>([&] { ran.push_back("callback"); }));
    menu->item(0)->onClick();
    EXPECT_EQ(ran, (std::vector<std::string>{"Save", "Open", "Open", "callback"}));

    // Without the group the actions end; the entry's callback stays.
    group.reset();
    ran.clear();
    menu->item(0)->onClick();
    menu->item(2)->onClick();
    EXPECT_EQ(ran, (std::vector<std::string>{"callback"}));
}

TEST(MenuGroup, BeforeShowCallbacks)
{
    auto menu = std::make_shared<CMenu>();
    auto group = std::make_shared<CMenuGroup>();
    std::vector<std::string> ran;
    const unsigned int open = group->addItem("Open", [] {});
    const unsigned int save = group->addItem("Save", [] {});
    group->setCallbackBeforeShow(open, [&](std::shared_ptr<CMenuItem> item) {
        ran.push_back("open " + std::string(item ? "entry" : "none"));
        item->setEnabled(false);
    });
    group->setCallbackBeforeShow(99, [&](std::shared_ptr<CMenuItem>) { ran.push_back("unknown"); });
    group->addToMenu(menu);
    const auto show = [&] {
        for (size_t i = 0; i < menu->numItems(); ++i)
            menu->item(i)->onShow();
    };
    show();
    EXPECT_EQ(ran, (std::vector<std::string>{"open entry"})) << "set before addToMenu, connected by it";
    EXPECT_FALSE(menu->item(0)->isClickable());
    EXPECT_TRUE(menu->item(1)->isClickable());

    // Set twice after addToMenu: each show runs the newest alone.
    ran.clear();
    group->setCallbackBeforeShow(save, [&](std::shared_ptr<CMenuItem>) { ran.push_back("A"); });
    group->setCallbackBeforeShow(save, [&](std::shared_ptr<CMenuItem> item) {
        ran.push_back("B");
        item->setText("Save as");
    });
    show();
    show();
    EXPECT_EQ(ran, (std::vector<std::string>{"open entry", "B", "open entry", "B"}));
    EXPECT_EQ(menu->item(1)->text(), CString("Save as"));

    // An empty callback replaces the old one too.
    ran.clear();
    group->setCallbackBeforeShow(open, {});
    show();
    EXPECT_EQ(ran, (std::vector<std::string>{"B"}));

    group.reset();
    ran.clear();
    show();
    EXPECT_TRUE(ran.empty()) << "the callbacks end with the group";
}

} // namespace
