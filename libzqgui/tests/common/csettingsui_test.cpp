// The look settings: keys by text and by number, empty and zero keys, replacement, and
// colours from their "r;g;b;a" text.
#include "common/csettingsui.h"
#include "support/guitestlog.h"

#include <gtest/gtest.h>

TEST(SettingsUi, KeysByTextAndByNumber)
{
    CSettingsUi settings;
    settings.setValue(CString(), ZQVariant(CString("x")));
    settings.setValue(0u, ZQVariant(CString("x")));
    EXPECT_FALSE(settings.existValue(0u));
    EXPECT_FALSE(settings.existValue(CString()));
    EXPECT_FALSE(settings.value(CString(), ZQVariant(7)).isValid()) << "an empty key ignores the default";

    settings.setValue("menu_color", ZQVariant(CString("1;0;0;1")));
    settings.setValue("menu_color", ZQVariant(CString("0;1;0;1")));
    EXPECT_EQ(settings.value("menu_color", ZQVariant()).toString(), CString("0;1;0;1"));
    // A text key is its hash: both ways reach one entry.
    const uint32_t hash = CString("menu_color").hash();
    EXPECT_TRUE(settings.existValue(hash));
    EXPECT_EQ(settings.value(hash, ZQVariant()).toString(), CString("0;1;0;1"));
    EXPECT_EQ(settings.value("menu_fontSize", ZQVariant(14)).toInt32(), 14);
    EXPECT_FALSE(settings.existValue("menu_fontSize"));

    settings.setValue(42u, ZQVariant(3));
    EXPECT_EQ(settings.value(42u, ZQVariant()).toInt32(), 3);
    settings.clear();
    EXPECT_FALSE(settings.existValue(42u));
    EXPECT_FALSE(settings.existValue("menu_color"));
}

TEST(SettingsUi, ColoursFromText)
{
    GuiTestLog log;
    struct Case {
        ZQVariant value;
        CColorf want;
        size_t errorLines;
    };
    const Case cases[] = {
        {ZQVariant(CString("20.0/255.0;20.0/255.0;20.0/255.0;1.0")), CColorf(20 / 255.0f, 20 / 255.0f, 20 / 255.0f, 1), 0},
        {ZQVariant(CString("1;0;0")), CColorf(0, 0, 0, 0), 0},
        {ZQVariant(CString("1;0;0;1;5")), CColorf(1, 0, 0, 1), 0},
        {ZQVariant(CString("0.5;x;0;1")), CColorf(0.5f, 0, 0, 1), 1},
        {ZQVariant(CString(";;;")), CColorf(0, 0, 0, 0), 4},
        {ZQVariant(7), CColorf(0, 0, 0, 0), 0},
    };
    for (const Case& c : cases) {
        log.clear();
        const CColorf got = CSettingsUi::value2Color(c.value);
        EXPECT_EQ(got, c.want) << c.value.toString().toStdString();
        EXPECT_EQ(log.lines().size(), c.errorLines) << c.value.toString().toStdString();
    }
}
