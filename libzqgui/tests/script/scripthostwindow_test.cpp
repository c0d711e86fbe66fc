// A script event filter on a widget of a real host window under the X server: Qt's mouse
// input reaches the script's click handler exactly as often as the widget sees a click, and
// a double click adds none of its own.
#include "script/bind/scriptbindings.h"
#include "script/scripttestenv.h"
#include "support/guitestlog.h"
#include "support/hostsupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

class ScriptHostWindow : public HostWindow
{
protected:
    void SetUp() override
    {
        HostWindow::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        renderer_registerInScriptEngine(scripts.engine);
        CWindowManager::registerInScriptEngine(scripts.engine);
        module = scripts.build(R"(
class ClickOnly : IWidgetEventFilter
{
    void onMouseClick(CMouseEvent@ e) { toLog("script click " + e.pos().x() + "," + e.pos().y()); }
}
void attach(CWidget w) { ClickOnly f; w.registerEventFilter(f); }
)");
        ASSERT_TRUE(module);
        std::shared_ptr<CWidget> value = child;
        ASSERT_TRUE(module->callFunctionByName("attach", &value));
    }

    size_t widgetClicks() const
    {
        return size_t(std::count_if(child->log.begin(), child->log.end(),
                                    [](const std::string& line) { return line.rfind("MouseClick", 0) == 0; }));
    }

    GuiTestLog log;
    ScriptHost scripts;
    std::shared_ptr<CScriptModule> module;
};

TEST_F(ScriptHostWindow, ScriptFilterSeesTheClicksOfItsWidget)
{
    QWindow* window = host->windowHandle();
    ASSERT_TRUE(window);
    const QPoint at = window->mapFromGlobal(global(50, 40));
    QTest::mouseMove(window, at);
    child->log.clear();
    QTest::mousePress(window, Qt::LeftButton, {}, at);
    QTest::mouseRelease(window, Qt::LeftButton, {}, at);
    QCoreApplication::processEvents();
    ASSERT_EQ(widgetClicks(), 1u);
    EXPECT_EQ(log.count("angelScript: script click"), 1u);
    EXPECT_EQ(log.count("angelScript: script click 50,40"), 1u);

    QTest::mouseDClick(window, Qt::LeftButton, {}, at);
    QCoreApplication::processEvents();
    EXPECT_EQ(log.count("angelScript: script click"), widgetClicks());
}

} // namespace
