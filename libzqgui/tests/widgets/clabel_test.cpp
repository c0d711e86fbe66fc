// The label: its captions from XML and code, its sizes following the caption, pointer input
// passing through it; and every widget type of this group made from a GUI XML tree and
// reached from a script.
#include "script/bind/scriptbindings.h"
#include "script/scripttestenv.h"
#include "support/fonttestenv.h"
#include "support/guitestlog.h"
#include "widgets/basicwidgets_support.h"
#include "widgets/cbutton.h"
#include "widgets/clabel.h"
#include "widgets/cprogressbar.h"
#include "widgets/cswitch.h"

#include <gtest/gtest.h>

using namespace basicwidgets;

namespace {

class LabelFonts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string why = fonttest::ensureFontEnvironment();
        if (!why.empty())
            GTEST_SKIP() << why;
    }
};

TEST_F(LabelFonts, XmlCaptionsForNormalAndDisabled)
{
    std::shared_ptr<CWidget> widget = loadXml(R"(<widget type="CLabel">
        <text value="Hello" state="normal"/>
        <text state="disabled"><color name="red"/></text>
    </widget>)");
    auto label = std::dynamic_pointer_cast<CLabel>(widget);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(CWidget::stNormal).text(), CString("Hello"));
    EXPECT_EQ(label->text(CWidget::stDisabled).text(), CString("Hello")) << "a disabled caption keeps the text";
    EXPECT_EQ(label->text(CWidget::stDisabled).color(), CColorf(1, 0, 0, 1));
    EXPECT_EQ(label->text(CWidget::stNormal).color(), CColorf(1, 1, 1, 1));
    EXPECT_GT(label->minimumSize().height(), 0) << "the minimum height follows the caption";

    std::shared_ptr<CWidget> pressed = loadXml(R"(<widget type="CLabel">
        <text value="A" state="default"/>
        <text value="B" state="pressed"/>
    </widget>)");
    auto second = std::dynamic_pointer_cast<CLabel>(pressed);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->text(CWidget::stNormal).text(), CString("A"));
    EXPECT_EQ(second->text(CWidget::stDisabled).text(), CString("B")) << "pressed means the disabled caption";
}

TEST_F(LabelFonts, MinimumWidthKeepsTheLongestTextAndPreferredFollowsTheLatest)
{
    auto label = std::make_shared<CLabel>();
    label->init();
    label->setTextForState("A much longer caption", CWidget::stNormal);
    const CGuiSize longSize = label->text(CWidget::stNormal).preferredSize();
    label->setTextForState("Short", CWidget::stNormal);
    const CGuiSize shortSize = label->text(CWidget::stNormal).preferredSize();
    ASSERT_LT(shortSize.width(), longSize.width());
    EXPECT_EQ(label->minimumSize().width(), longSize.width());
    // The widget base bounds the preferred size below by the minimum, which keeps the width.
    EXPECT_EQ(label->preferredSize().width(), longSize.width());
    EXPECT_EQ(label->preferredSize().height(), shortSize.height());
    EXPECT_EQ(label->text(CWidget::stDisabled).text(), CString("Short"));

    // The disabled caption alone; other states reach a spare drawer no label draws.
    label->setTextForState("Off", CWidget::stDisabled);
    EXPECT_EQ(label->text(CWidget::stNormal).text(), CString("Short"));
    label->setTextForState("Ignored", CWidget::stFocus);
    label->text(CWidget::stPressed).setText("Spare");
    EXPECT_EQ(label->text(CWidget::stDisabled).text(), CString("Off"));
    EXPECT_EQ(&label->text(CWidget::stPressed), &label->text(CWidget::stFocus));
}

TEST(Label, PointerInputPassesThrough)
{
    auto parent = std::make_shared<CWidget>();
    parent->init();
    parent->setGeometry(CGuiRect(0, 0, 100, 100, 1.0f));
    auto label = std::make_shared<CLabel>();
    label->init();
    label->setGeometry(CGuiRect(10, 10, 60, 30, 1.0f));
    parent->children().addChild(label);
    EXPECT_EQ(parent->hasMouse(CPointx<int>(20, 20)), parent);
}

TEST(BasicWidgets, EachTypeFromXmlAndInAScript)
{
    CWidget::registerInFabric();
    GuiTestLog log;
    ScriptHost scripts;
    renderer_registerInScriptEngine(scripts.engine);
    CWindowManager::registerInScriptEngine(scripts.engine);
    std::shared_ptr<CScriptModule> module = scripts.build(R"(
void show(CWidget root)
{
    toLog("label " + root.widgetByName("label").width());
    toLog("button " + root.widgetByName("button").width());
    toLog("switch " + root.widgetByName("switch").width());
    CProgressBar bar = root.widgetByName("bar");
    bar.setValue(0.25f);
    toLog("bar " + bar.width() + " " + int(bar.value() * 100));
}
)");
    ASSERT_TRUE(module);
    std::shared_ptr<CWidget> root = loadXml(R"(<widget type="CWidget" name="root">
        <geometry left="0" top="0" width="300" height="200"/>
        <layout type="vertical">
            <widget type="CLabel" name="label"/>
            <widget type="CButton" name="button"/>
            <widget type="CSwitch" name="switch"/>
            <widget type="CProgressBar" name="bar"/>
        </layout>
    </widget>)");
    ASSERT_TRUE(root);
    EXPECT_TRUE(std::dynamic_pointer_cast<CLabel>(root->widgetByName("label")));
    EXPECT_TRUE(std::dynamic_pointer_cast<CButton>(root->widgetByName("button")));
    EXPECT_TRUE(std::dynamic_pointer_cast<CSwitch>(root->widgetByName("switch")));
    auto bar = std::dynamic_pointer_cast<CProgressBar>(root->widgetByName("bar"));
    ASSERT_TRUE(bar);
    ASSERT_TRUE(module->callFunctionByName("show", &root));
    EXPECT_EQ(root->widgetByName("switch")->width(), 33) << "the switch keeps its fixed size in a layout";
    for (const char* name : {"label", "button", "switch"}) {
        const std::string line = std::string("angelScript: ") + name + " " + std::to_string(root->widgetByName(name)->width());
        EXPECT_TRUE(log.contains(line)) << line;
    }
    EXPECT_TRUE(log.contains("angelScript: bar " + std::to_string(bar->width()) + " 25"));
    EXPECT_EQ(bar->value(), 0.25f);
}

} // namespace
