// The menu model: the menu's and the entries' look settings (where each value comes from,
// what the density does), entry sizes from the measured caption, the delimiter, the
// clicked signal before the callback, and the operations on a menu as a table of cases.
#include "support/fonttestenv.h"
#include "widgets/cmenu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

bool sameColor(const CColorf& a, const CColorf& b)
{
    return std::abs(a.r - b.r) < 1e-4f && std::abs(a.g - b.g) < 1e-4f && std::abs(a.b - b.b) < 1e-4f
        && std::abs(a.a - b.a) < 1e-4f;
}

TEST(Menu, OperationsTable)
{
    struct Case
    {
        const char* what;
        std::function<void(CMenu&)> build;
        size_t items;
        // For every entry, whether it is clickable and whether it is a 1 x 3 delimiter.
        std::vector<std::pair<bool, bool>> entries;
    } cases[] = {
        {"a new menu is empty", [](CMenu&) {}, 0, {}},
        {"a null entry is ignored", [](CMenu& m) { m.addItem(nullptr); }, 0, {}},
        {"a lone delimiter counts and is not clickable", [](CMenu& m) { m.addDelimiter(); }, 1, {{false, true}}},
        {"entries and delimiters keep their order",
         [](CMenu& m) {
             m.addItem(CMenuItem::makeItem("A", 1));
             m.addDelimiter();
             m.addItem(std::make_shared<CMenuItem>("B"));
         },
         3,
         {{true, false}, {false, true}, {true, false}}},
        {"a disabled entry is not clickable",
         [](CMenu& m) {
             auto item = CMenuItem::makeItem("A", 1);
             item->setEnabled(false);
             m.addItem(item);
         },
         1,
         {{false, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto menu = std::make_shared<CMenu>();
        c.build(*menu);
        ASSERT_EQ(menu->numItems(), c.items);
        EXPECT_EQ(menu->item(menu->numItems()), nullptr);
        EXPECT_EQ(menu->item(size_t(-1)), nullptr);
        for (size_t i = 0; i < c.entries.size(); ++i) {
            SCOPED_TRACE(i);
            const std::shared_ptr<CMenuItem> item = menu->item(i);
            ASSERT_TRUE(item);
            EXPECT_EQ(item->isClickable(), c.entries[i].first);
            if (c.entries[i].second) {
                EXPECT_EQ(item->itemSize().width(), 1);
                EXPECT_EQ(item->itemSize().height(), 3);
                EXPECT_EQ(item->menu(), nullptr) << "a delimiter gets no parent";
            } else {
                EXPECT_EQ(item->menu(), menu);
            }
        }
    }
}

TEST(Menu, IdsAndEntriesWithoutAMenu)
{
    auto made = CMenuItem::makeItem("Open", 7);
    EXPECT_EQ(made->id(), 7u);
    EXPECT_EQ(made->itemSize().width(), 0);
    EXPECT_EQ(made->itemSize().height(), 0);
    EXPECT_EQ(made->menu(), nullptr);
    // Without a menu the lookup goes from the entry's own settings straight to the default.
    EXPECT_EQ(made->valueFromSettings("menu_colorItem", ZQVariant("x")).toString(), CString("x"));
    EXPECT_TRUE(sameColor(made->textColor(), CColorf(0, 0, 0, 0))) << "no look before a menu";
    EXPECT_EQ(std::make_shared<CMenuItem>("Close")->id(), 0xFFFFFFFFu);

    // A menu that is not owned by a shared pointer gives its entries no parent.
    CMenu onStack;
    auto item = CMenuItem::makeItem("A", 1);
    onStack.addItem(item);
    EXPECT_EQ(onStack.numItems(), 1u);
    EXPECT_EQ(item->menu(), nullptr);

    // An entry holds its menu weakly.
    auto entry = CMenuItem::makeItem("B", 2);
    {
        auto menu = std::make_shared<CMenu>();
        menu->addItem(entry);
        EXPECT_EQ(entry->menu(), menu);
    }
    EXPECT_EQ(entry->menu(), nullptr);
}

TEST(Menu, MenuLookFromItsSettings)
{
    auto menu = std::make_shared<CMenu>();
    EXPECT_TRUE(sameColor(menu->backgroundColor(), CColorf(20.0f / 255, 20.0f / 255, 20.0f / 255, 1)));
    EXPECT_EQ(menu->font().height(), 14);
    EXPECT_EQ(menu->font().styleName(), CString("Regular"));
    EXPECT_EQ(menu->settingsUi().value("menu_fontSize", ZQVariant(0)).toInt32(), 14);

    struct Case
    {
        const char* what;
        float density;
        std::vector<std::pair<const char*, ZQVariant>> settings;
        int fontHeight;
        CColorf background;
    } cases[] = {
        {"empty settings: defaults", 1.0f, {}, 10, CColorf(0, 0, 0, 1)},
        {"the default height follows the density, rounded", 1.25f, {}, 13, CColorf(0, 0, 0, 1)},
        {"a stored height ignores the density", 2.0f, {{"menu_fontSize", ZQVariant(9)}}, 9, CColorf(0, 0, 0, 1)},
        {"colour expressions", 1.0f, {{"menu_color", ZQVariant("1/2;0.25;0;1")}}, 10, CColorf(0.5f, 0.25f, 0, 1)},
        {"a colour of three parts is null", 1.0f, {{"menu_color", ZQVariant("1;1;1")}}, 10, CColorf(0, 0, 0, 0)},
        {"a colour that is no text is null", 1.0f, {{"menu_color", ZQVariant(3)}}, 10, CColorf(0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = std::make_shared<CMenu>();
        m->onScreenDensityChanged(c.density);
        CSettingsUi settings;
        for (const auto& [key, value] : c.settings)
            settings.setValue(key, value);
        m->setSettings(settings);
        EXPECT_EQ(m->font().height(), c.fontHeight);
        EXPECT_TRUE(sameColor(m->backgroundColor(), c.background));
    }
}

TEST(Menu, EntryColoursComeFromItsOwnSettingsThenTheMenusThenTheDefault)
{
    const CColorf own(1, 0, 0, 1), fromMenu(0, 1, 0, 1), fallback(0.8f, 0.8f, 0.8f, 1);
    struct Case
    {
        const char* what;
        bool ownValue, menuValue;
        CColorf expected;
    } cases[] = {
        {"own wins", true, true, own},
        {"the menu's without an own value", false, true, fromMenu},
        {"the default without either", false, false, fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto menu = std::make_shared<CMenu>();
        if (c.menuValue) {
            CSettingsUi settings = menu->settingsUi();
            settings.setValue("menu_colorItem", ZQVariant("0;1;0;1"));
            menu->setSettings(settings);
        }
        auto item = CMenuItem::makeItem("A", 1);
        if (c.ownValue) {
            CSettingsUi settings;
            settings.setValue("menu_colorItem", ZQVariant("1;0;0;1"));
            item->setSettings(settings);
        }
        menu->addItem(item);
        EXPECT_TRUE(sameColor(item->textColor(), c.expected));
    }

    // The defaults of the other colours, and the colours drawn in each state.
    auto menu = std::make_shared<CMenu>();
    auto item = CMenuItem::makeItem("A", 1);
    menu->addItem(item);
    EXPECT_TRUE(sameColor(item->selectedTextColor(), CColorf(0.8f, 0.8f, 0.8f, 1)));
    EXPECT_TRUE(sameColor(item->backgroundColor(), CColorf(0, 0, 0, 0)));
    EXPECT_TRUE(sameColor(item->selectedBackgroundColor(), CColorf(0.3f, 0.3f, 0.3f, 1)));
    EXPECT_TRUE(sameColor(item->disabledTextColor(), CColorf(0.3f, 0.3f, 0.3f, 1)));
    EXPECT_TRUE(sameColor(item->disabledBackgroundColor(), CColorf(0, 0, 0, 0)));
    struct State
    {
        bool enabled, selected;
        CColorf fill, text;
    } states[] = {
        {true, false, item->backgroundColor(), item->textColor()},
        {true, true, item->selectedBackgroundColor(), item->selectedTextColor()},
        {false, false, item->disabledBackgroundColor(), item->disabledTextColor()},
        {false, true, item->disabledBackgroundColor(), item->disabledTextColor()},
    };
    for (const State& s : states) {
        SCOPED_TRACE(std::to_string(s.enabled) + std::to_string(s.selected));
        item->setEnabled(s.enabled);
        item->setSelected(s.selected);
        EXPECT_TRUE(sameColor(item->drawnFillColor(), s.fill));
        EXPECT_TRUE(sameColor(item->drawnTextColor(), s.text));
    }
}

TEST(Menu, PointerAndClick)
{
    auto menu = std::make_shared<CMenu>();
    auto item = CMenuItem::makeItem("A", 1);
    menu->addItem(item);
    menu->addDelimiter();
    item->onMouseEnter();
    EXPECT_TRUE(item->selected());
    item->onMouseLeave();
    EXPECT_FALSE(item->selected());
    menu->item(1)->onMouseEnter();
    EXPECT_FALSE(menu->item(1)->selected()) << "a delimiter is never selected";

    // The signal runs before the callback; a callback whose object is gone does nothing.
    std::vector<std::string> order;
    CSlot clicked(item->signalItemClicked().connect([&] { order.push_back("signal"); }));
    CSlot shown(item->signalBeforeShow().connect([&] { order.push_back("show"); }));
    item->setCallbackItemClicked(CCallback<>([&] { order.push_back("callback"); }));
    item->onShow();
    item->onClick();
    EXPECT_EQ(order, (std::vector<std::string>{"show", "signal", "callback"}));
    order.clear();
    {
        auto target = std::make_shared<CCallableObject<>>();
        item->setCallbackItemClicked(CCallback<>(target.get(), [&] { order.push_back("gone"); }));
    }
    item->onClick();
    EXPECT_EQ(order, (std::vector<std::string>{"signal"}));
    order.clear();
    menu->item(1)->onClick();
    EXPECT_TRUE(order.empty());
}

class MenuFonts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string why = fonttest::ensureFontEnvironment();
        if (!why.empty())
            GTEST_SKIP() << why;
    }
};

TEST_F(MenuFonts, EntrySizeFollowsTheCaptionAndTheDensity)
{
    auto menu = std::make_shared<CMenu>();
    auto item = CMenuItem::makeItem("Open the file", 3);
    menu->addItem(item);
    ASSERT_TRUE(item->font().isValid()) << "the test fonts are installed";
    EXPECT_EQ(item->font().height(), 14) << "the entry's own default, not the menu's stored 14 by chance";
    struct Case
    {
        float density;
        int fontHeight;
    } cases[] = {{1.0f, 14}, {2.0f, 28}, {1.5f, 21}, {1.3f, 18}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.density);
        menu->onScreenDensityChanged(c.density);
        EXPECT_EQ(item->densityFactor(), c.density);
        EXPECT_EQ(item->font().height(), c.fontHeight);
        const CSizex<int> text = CFont("Regular", c.fontHeight).textSize("Open the file");
        ASSERT_GT(text.width(), 0);
        EXPECT_EQ(item->textSize().width(), text.width());
        EXPECT_EQ(item->textSize().height(), text.height());
        EXPECT_EQ(item->itemSize().width(), int(25.0f * c.density + float(text.width())));
        EXPECT_EQ(item->itemSize().height(), text.height() + 40 * text.height() / 100);
    }
    EXPECT_EQ(menu->font().height(), 14) << "the menu's stored size does not follow the density";

    // Renaming measures again; a font size on the menu reaches the menu font only.
    menu->onScreenDensityChanged(1.0f);
    const int before = item->itemSize().width();
    item->setText("Open the file again");
    EXPECT_GT(item->itemSize().width(), before);
    CSettingsUi settings = menu->settingsUi();
    settings.setValue("menu_fontSize", ZQVariant(30));
    menu->setSettings(settings);
    EXPECT_EQ(menu->font().height(), 30);
    EXPECT_EQ(item->font().height(), 14);

    // The entry's own size setting is used unchanged, whatever the density.
    CSettingsUi own;
    own.setValue("menu_fontSize", ZQVariant(11));
    item->setSettings(own);
    menu->onScreenDensityChanged(2.0f);
    EXPECT_EQ(item->font().height(), 11);
}

} // namespace
