// The parameters every widget reads from its "widget" element: a table of elements with their
// effect on the built widget, the order in which they apply, flags, platform blocks, layout
// item parameters, the frame, and the one log line an unknown element gives.
#include "common/cguicreator.h"
#include "core/cbytearray.h"
#include "io/cmemorydevice.h"
#include "support/guitestlog.h"
#include "widgets/cwidget.h"

#include <tinyxml.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

std::shared_ptr<CWidget> loadWidget(const std::string& body, const char* attributes = "name=\"w\"")
{
    CWidget::registerInFabric();
    const std::string xml = std::string("<widget type=\"CWidget\" ") + attributes + ">\n" + body + "</widget>\n";
    CByteArray bytes;
    bytes.append(xml.data(), xml.size());
    CMemoryDevice device(&bytes);
    return CGuiCreator::createWidgetFromIODevice(device, nullptr, "params.xml");
}

struct Rect
{
    int left, top, right, bottom;
};

Rect rectOf(const std::shared_ptr<CWidget>& w)
{
    const CGuiRect r = w->geometry();
    return {r.left(), r.top(), r.right(), r.bottom()};
}

} // namespace

TEST(WidgetXmlParameters, EachElementAndItsEffect)
{
    GuiTestLog log;
    struct Case {
        const char* what;
        std::string body;
        std::function<void(const std::shared_ptr<CWidget>&)> check;
    };
    const auto geometryIs = [](Rect want) {
        return [want](const std::shared_ptr<CWidget>& w) {
            const Rect got = rectOf(w);
            EXPECT_EQ(got.left, want.left);
            EXPECT_EQ(got.top, want.top);
            EXPECT_EQ(got.right, want.right);
            EXPECT_EQ(got.bottom, want.bottom);
        };
    };
    const Case cases[] = {
        {"geometry", R"(<geometry left="3" top="4" width="50" height="60"/>)", geometryIs({3, 4, 53, 64})},
        {"minimumSize after geometry enlarges it",
         R"(<geometry left="0" top="0" width="10" height="10"/><minimumSize width="30" height="20"/>)",
         geometryIs({0, 0, 30, 20})},
        {"geometry after minimumSize is clamped on arrival",
         R"(<minimumSize width="30" height="20"/><geometry left="1" top="1" width="10" height="50"/>)",
         geometryIs({1, 1, 31, 51})},
        {"maximumSize shrinks the geometry",
         R"(<geometry left="0" top="0" width="100" height="100"/><maximumSize width="40" height="50"/>)",
         geometryIs({0, 0, 40, 50})},
        {"preferredSize resizes in place",
         R"(<geometry left="10" top="20" width="5" height="5"/><preferredSize width="100" height="40"/>)",
         [](const std::shared_ptr<CWidget>& w) {
             const Rect r = rectOf(w);
             EXPECT_EQ(r.left, 10);
             EXPECT_EQ(r.top, 20);
             EXPECT_EQ(r.right, 110);
             EXPECT_EQ(r.bottom, 60);
             EXPECT_EQ(w->preferredSize().width(), 100);
             EXPECT_EQ(w->preferredSize().height(), 40);
         }},
        {"keepProportions sets only the preferred size",
         R"(<geometry left="10" top="20" width="5" height="5"/><keepProportions width="4" height="3"/>)",
         [](const std::shared_ptr<CWidget>& w) {
             EXPECT_EQ(rectOf(w).right, 15);
             EXPECT_EQ(w->preferredSize().width(), 4);
             EXPECT_EQ(w->preferredSize().height(), 3);
         }},
        {"preferredSize below the minimum is raised",
         R"(<minimumSize width="50" height="50"/><preferredSize width="10" height="60"/>)",
         [](const std::shared_ptr<CWidget>& w) {
             EXPECT_EQ(w->preferredSize().width(), 50);
             EXPECT_EQ(w->preferredSize().height(), 60);
         }},
        {"flags", R"(<flags visible="false" transparentForInput="true" enable="false" alwaysOnTop="true"/>)",
         [](const std::shared_ptr<CWidget>& w) {
             EXPECT_FALSE(w->isVisible());
             EXPECT_TRUE(w->isInputTransparent());
             EXPECT_FALSE(w->isEnabled());
             EXPECT_TRUE(w->alwaysOnTop());
         }},
        {"flags that are not boolean words change nothing",
         R"(<flags visible="maybe" transparentForInput="" enable="2x"/>)",
         [](const std::shared_ptr<CWidget>& w) {
             EXPECT_TRUE(w->isVisible());
             EXPECT_FALSE(w->isInputTransparent());
             EXPECT_TRUE(w->isEnabled());
         }},
        {"backgroundColor", R"(<backgroundColor r="1" g="0.5"/>)",
         [](const std::shared_ptr<CWidget>& w) { EXPECT_EQ(w->backgroundColor(), CColorf(1, 0.5f, 0, 1)); }},
        {"backgroundColor with an unknown name is none", R"(<backgroundColor name="chartreuse"/>)",
         [](const std::shared_ptr<CWidget>& w) { EXPECT_TRUE(w->backgroundColor().isNull()); }},
        {"frame fills the geometry drawer",
         R"(<frame><fill_rect><color name="red"/></fill_rect><line/><circle radius="0.25"/></frame>)",
         [](const std::shared_ptr<CWidget>& w) { EXPECT_EQ(w->frameDrawer().numPrimitives(), 3u); }},
        {"children", R"(<children><widget type="CWidget" name="c1"/><widget type="CWidget" name="c2"/></children>)",
         [](const std::shared_ptr<CWidget>& w) {
             ASSERT_EQ(w->children().numChildren(), 2u);
             EXPECT_EQ(w->children().child(1)->name(), CString("c2"));
             EXPECT_EQ(w->children().child(1)->parent(), w);
         }},
        {"a layoutAttr of a direct child is ignored",
         R"(<children><widget type="CWidget" name="c"><layoutAttr><margin left="9"/></layoutAttr></widget></children>)",
         [](const std::shared_ptr<CWidget>& w) { EXPECT_EQ(w->widgetByName("c")->parentLayout(), nullptr); }},
        {"a layoutAttr of a layout's widget sets its item parameters",
         R"(<geometry left="0" top="0" width="100" height="50"/>
            <layout type="horizontal"><widget type="CWidget" name="c"><layoutAttr><margin left="9"/></layoutAttr></widget></layout>)",
         [](const std::shared_ptr<CWidget>& w) {
             EXPECT_EQ(w->layout()->itemAt(0).attributes().marginLeft, 9);
             EXPECT_EQ(w->widgetByName("c")->geometry().left(), 9) << "the layout was updated at the end";
         }},
        {"a platform block for ios is not read, one for desktop is",
         R"(<platform name="ios"><geometry left="1" top="1" width="1" height="1"/></platform>
            <platform name="desktop"><geometry left="2" top="2" width="8" height="8"/></platform>)",
         geometryIs({2, 2, 10, 10})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::shared_ptr<CWidget> w = loadWidget(c.body);
        ASSERT_NE(w, nullptr);
        c.check(w);
    }
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

TEST(WidgetXmlParameters, NameUnknownElementsAndWidgetsWithoutOwner)
{
    GuiTestLog log;
    EXPECT_EQ(loadWidget("", "name=\"panel\"")->name(), CString("panel"));
    // A class may name its widget in init(); an element without "name" clears it.
    class Named : public CWidget
    {
    public:
        void init() override
        {
            CWidget::init();
            setName("fromInit");
        }
    };
    auto named = std::make_shared<Named>();
    named->init();
    TiXmlDocument document;
    document.Parse(R"(<widget type="Named"><geometry left="0" top="0" width="10" height="10"/></widget>)");
    named->parseXmlParameters(document.RootElement());
    EXPECT_EQ(named->name(), CString());
    EXPECT_EQ(named->width(), 10);

    // A misspelt element changes nothing and is named with its line.
    const std::shared_ptr<CWidget> w = loadWidget("<geometry left=\"0\" top=\"0\" width=\"5\" height=\"5\"/>\n"
                                                  "<geomtery left=\"0\" top=\"0\" width=\"50\" height=\"50\"/>\n");
    EXPECT_EQ(w->width(), 5);
    EXPECT_EQ(log.count("\"geomtery\""), 1u);
    EXPECT_EQ(log.count("params.xml, line 3"), 1u);

    // A widget not held by a shared pointer reads its own values and leaves out what would
    // attach to it.
    CWidget loose;
    TiXmlDocument looseDocument;
    looseDocument.Parse(R"(<widget name="loose"><children><widget type="CWidget"/></children>
        <layout type="vertical"/><geometry left="1" top="2" width="3" height="4"/></widget>)");
    loose.parseXmlParameters(looseDocument.RootElement());
    EXPECT_EQ(loose.name(), CString("loose"));
    EXPECT_EQ(loose.children().numChildren(), 0u);
    EXPECT_EQ(loose.layout(), nullptr);
    EXPECT_EQ(loose.geometry().right(), 4);
    loose.parseXmlParameters(nullptr);
    EXPECT_EQ(loose.name(), CString("loose"));
}
