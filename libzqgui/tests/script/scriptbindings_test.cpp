// The registered script API on the real engine under both calling conventions: every
// registration succeeds, script event filters on real widgets, the shared-pointer values'
// null-pointer exception, effects, animations and the drawing layer called from scripts.
#include "effects/ceffect.h"
#include "effects/ceffectpropertyanim.h"
#include "events/cmouseevent.h"
#include "events/cpaintevent.h"
#include "render/cgraphiccontext.h"
#include "script/bind/scriptbindings.h"
#include "script/scripttestenv.h"
#include "support/guitestlog.h"
#include "support/recordingwidget.h"
#include "windowmanager/cdesktop.h"
#include "windowmanager/cwindowmanager.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr const char* kBindingScript = R"(
class ClickOnly : IWidgetEventFilter
{
    void onMouseClick(CMouseEvent@ e) { toLog("click " + e.pos().x() + "," + e.pos().y()); }
}
class Drawer : IWidgetEventFilter
{
    void onEvent(CGuiEvent@ e) { toLog("event " + int(e.eventType())); }
    void onDraw(CPaintEvent@ e, CWidget &in w) { toLog("draw " + w.width()); e.accept(); }
}
void attachClickOnly(CWidget w) { ClickOnly f; w.registerEventFilter(f); }
void attachTwice(CWidget w) { ClickOnly f; w.registerEventFilter(f); w.registerEventFilter(f); }
void attachDrawer(CWidget w) { Drawer d; w.registerEventFilter(d); }
int sizes(CWidget w) { return w.width() * 1000 + w.height(); }
int childWidth(CWidget w) { CWidget c = w.widgetByName("child"); return c.width(); }
int nullWidget() { CWidget w; CWidget x = w.widgetByName("a"); return 1; }
int nullEffect() { CEffect e; e.start(); return 1; }
int nullPixels() { CPixelBuffer b; return b.width(); }
int effect()
{
    CEffect e = CEffect_createEffect(PropertyAnim);
    CEffectPropertyAnim p = e;
    p.setEffectTime(150);
    p.setEffectDirection(Back);
    p.start();
    return (e.started() ? 100 : 0) + int(p.stage()) * 10;
}
int draw(CPaintEvent@ e)
{
    CDraw2D_fillRect(e.gc(), 0, 0, 10, 10, CColorf(1, 0, 0));
    CDraw2D_circle(e.gc(), 5, 5, 3, CColorf_white());
    CFont font;
    CSize text = font.textSize("abc");
    CSize window = e.gc().windowSize();
    return text.width() + window.width() + window.height();
}
)";

class ScriptBindingsTest : public ::testing::TestWithParam<CScriptEngine::Convention>
{
protected:
    void SetUp() override
    {
        renderer_registerInScriptEngine(host.engine);
        CWindowManager::registerInScriptEngine(host.engine);
        registrationLog = log.lines();
        log.clear();
        module = host.build(kBindingScript);
        ASSERT_TRUE(module);

        desktop = windowManager->createDesktop();
        desktop->setScreenDensity(2.0f);
        // Geometry set once in the tree, so that it takes the desktop's density.
        widget = RecordingWidget::make("w", &journal);
        desktop->addWidget(widget);
        widget->setGeometry(CGuiRect::fromUnits(0.0f, 0.0f, 100.0f, 40.0f, 2.0f));
        child = RecordingWidget::make("child", &journal);
        widget->children().addChild(child);
        child->setGeometry(CGuiRect::fromUnits(0.0f, 0.0f, 30.0f, 10.0f, 2.0f));
    }

    void attach(const char* function)
    {
        std::shared_ptr<CWidget> value = widget;
        ASSERT_TRUE(module->callFunctionByName(function, &value));
    }

    void paint()
    {
        CGraphicContext gc;
        CPaintEvent event(gc, widget->geometry());
        widget->runEvent(&event);
    }

    void send(CGuiEvent::EventType type)
    {
        CMouseEvent event(CPointx<int>(12, 3), CMouseEvent::LeftButton, 0);
        event.setEventType(type);
        widget->runEvent(&event);
    }

    int call(const char* name, bool* ok = nullptr)
    {
        std::shared_ptr<CScriptContext> context = module->makeContextForFunction(module->functionByName(name, false));
        std::shared_ptr<CWidget> value = widget;
        if (context->nativeContext()->GetFunction()->GetParamCount() > 0)
            context->setArg(0, &value);
        const bool finished = context->execute();
        if (ok)
            *ok = finished;
        return int(context->returnValueDWord());
    }

    GuiTestLog log;
    ScriptHost host{GetParam()};
    std::vector<std::string> registrationLog;
    std::shared_ptr<CScriptModule> module;
    Journal journal;
    std::shared_ptr<CWindowManager> windowManager = std::make_shared<CWindowManager>();
    std::shared_ptr<CDesktop> desktop;
    std::shared_ptr<RecordingWidget> widget;
    std::shared_ptr<RecordingWidget> child;
};

TEST_P(ScriptBindingsTest, EveryRegistrationSucceeds)
{
    EXPECT_TRUE(registrationLog.empty()) << registrationLog.front();
}

TEST_P(ScriptBindingsTest, FilterWithOnlyAClickHandlerSeesOnlyClicks)
{
    attach("attachClickOnly");
    send(CGuiEvent::MouseDblClick);
    send(CGuiEvent::MouseMove);
    paint();
    EXPECT_EQ(log.count("angelScript: click"), 0u);
    send(CGuiEvent::MouseClick);
    EXPECT_EQ(log.count("angelScript: click"), 1u);
    EXPECT_TRUE(log.contains("angelScript: click 12,3"));
}

TEST_P(ScriptBindingsTest, SameFilterObjectRegisteredTwiceRunsTwice)
{
    attach("attachTwice");
    send(CGuiEvent::MouseClick);
    EXPECT_EQ(log.count("angelScript: click"), 2u);
}

TEST_P(ScriptBindingsTest, DrawHandlerThatAcceptsSuppressesTheWidgetsOwnDrawing)
{
    attach("attachDrawer");
    journal.clear();
    paint();
    EXPECT_TRUE(log.contains("angelScript: event 1"));
    EXPECT_TRUE(log.contains("angelScript: draw 200"));
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "w:Paint"), 0);

    // onEvent runs for other types too; the widget's own handler still gets them.
    send(CGuiEvent::MouseClick);
    EXPECT_TRUE(log.contains("angelScript: event 21"));
    EXPECT_FALSE(journal.empty());
}

TEST_P(ScriptBindingsTest, WidgetSizesAreInPixels)
{
    bool ok = false;
    EXPECT_EQ(call("sizes", &ok), 200 * 1000 + 80);
    EXPECT_TRUE(ok);
    EXPECT_EQ(call("childWidth", &ok), 60);
    EXPECT_TRUE(ok);
}

TEST_P(ScriptBindingsTest, CallsOnEmptyValuesRaiseTheNullPointerException)
{
    for (const char* function : {"nullWidget", "nullEffect", "nullPixels"}) {
        log.clear();
        bool ok = true;
        call(function, &ok);
        EXPECT_FALSE(ok) << function;
        EXPECT_EQ(log.count("Attempting to call member function of a null pointer"), 1u) << function;
    }
}

TEST_P(ScriptBindingsTest, EffectsAndDrawingRunFromScripts)
{
    bool ok = false;
    EXPECT_EQ(call("effect", &ok), 110);
    EXPECT_TRUE(ok);

    CGraphicContext gc;
    CPaintEvent event(gc, widget->geometry());
    std::shared_ptr<CScriptContext> context = module->makeContextForFunction(module->functionByName("draw", false));
    context->setArg(0, &event);
    EXPECT_TRUE(context->execute());
    EXPECT_EQ(context->returnValueDWord(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Conventions, ScriptBindingsTest,
                         ::testing::Values(CScriptEngine::Convention::Library, CScriptEngine::Convention::Generic));

} // namespace
