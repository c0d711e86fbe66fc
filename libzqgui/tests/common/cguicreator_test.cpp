// The GUI XML loader: the shared value syntax (colours, sizes, points, rectangles), platform
// blocks, the document structure with its failures (each one log line with the document and
// the line, the rest of the tree intact), layouts, includes from the resources (by name and
// by path, a cycle, a missing file, paths that try to leave the resources), the class
// registry, and every document the tests ship checked with xmllint and loaded.
#include "common/cguiclassfabric.h"
#include "common/cguicreator.h"
#include "core/cbytearray.h"
#include "io/cmemorydevice.h"
#include "layout/clayout.h"
#include "support/guitestlog.h"
#include "widgets/cwidget.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QResource>
#include <QTemporaryDir>

#include <tinyxml.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>
#include "qrtestpaths.h"

namespace {

// A log line that holds every one of the pieces.
bool hasLineWith(const GuiTestLog& log, std::initializer_list<std::string> pieces)
{
    for (const std::string& line : log.lines()) {
        bool all = true;
        for (const std::string& piece : pieces)
            all = all && line.find(piece) != std::string::npos;
        if (all)
            return true;
    }
    return false;
}

std::vector<std::string> childNames(const std::shared_ptr<CWidget>& widget)
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < widget->children().numChildren(); ++i)
        names.push_back(widget->children().child(i)->name().toStdString());
    return names;
}

// Writes each (name, text) into `base`, compiles them into a resource file and registers it
// under `root` ("/chain" makes "#/chain/<name>"); false when a step fails.
bool registerDocuments(const std::string& base, const std::string& root,
                       const std::vector<std::pair<std::string, std::string>>& documents)
{
    std::string qrc = "<RCC><qresource prefix=\"/\">";
    for (const auto& [name, text] : documents) {
        qrc += "<file>" + name + "</file>";
        QFile file(QString::fromStdString(base + "/" + name));
        if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), qint64(text.size())) != qint64(text.size()))
            return false;
    }
    qrc += "</qresource></RCC>";
    QFile list(QString::fromStdString(base + "/documents.qrc"));
    if (!list.open(QIODevice::WriteOnly))
        return false;
    list.write(qrc.data(), qint64(qrc.size()));
    list.close();
    if (std::system(("cd '" + base + "' && '" QR_RCC "' -binary documents.qrc -o documents.rcc").c_str()) != 0)
        return false;
    return QResource::registerResource(QString::fromStdString(base + "/documents.rcc"), QString::fromStdString(root));
}

class GuiXml : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CWidget::registerInFabric();
        CGuiCreator::setPathToXml("#/guixml/");
    }
    void TearDown() override { CGuiCreator::setPathToXml(CString()); }

    static std::shared_ptr<CWidget> load(const std::string& xml, const char* name = "test.xml")
    {
        CByteArray bytes;
        bytes.append(xml.data(), xml.size());
        CMemoryDevice device(&bytes);
        return CGuiCreator::createWidgetFromIODevice(device, nullptr, name);
    }

    // The first child element of a parsed snippet.
    TiXmlElement* element(const std::string& xml)
    {
        m_document = std::make_unique<TiXmlDocument>();
        m_document->Parse(xml.c_str());
        return m_document->FirstChildElement();
    }

    std::unique_ptr<TiXmlDocument> m_document;
};

} // namespace

TEST_F(GuiXml, ColourElementsAndWords)
{
    GuiTestLog log;
    struct Case {
        const char* xml;
        CColorf want;
    };
    const Case cases[] = {
        {R"(<c name="white" r="0"/>)", CColorf(1, 1, 1, 1)},
        {R"(<c name="nosuchcolour"/>)", CColorf(0, 0, 0, 0)},
        {R"(<c name="quorvanOrange"/>)", CColorf(243 / 255.0f, 125 / 255.0f, 13 / 255.0f, 1)},
        {R"(<c name="darkGrey"/>)", CColorf(64 / 255.0f, 64 / 255.0f, 64 / 255.0f, 1)},
        {R"(<c name="White"/>)", CColorf(0, 0, 0, 0)},   // names are case-sensitive
        {R"(<c r="1"/>)", CColorf(1, 0, 0, 1)},
        {R"(<c r="32.0/255.0" g="0.5" b="1" a="0.25"/>)", CColorf(32 / 255.0f, 0.5f, 1, 0.25f)},
        {R"(<c r="1" a="1+"/>)", CColorf(0, 0, 0, 0)},
        {R"(<c r="2" g="-1"/>)", CColorf(2, -1, 0, 1)},   // not clamped
    };
    for (const Case& c : cases) {
        const CColorf got = CGuiCreator::parseColorElem(element(c.xml));
        EXPECT_FLOAT_EQ(got.r, c.want.r) << c.xml;
        EXPECT_FLOAT_EQ(got.g, c.want.g) << c.xml;
        EXPECT_FLOAT_EQ(got.b, c.want.b) << c.xml;
        EXPECT_FLOAT_EQ(got.a, c.want.a) << c.xml;
    }
    EXPECT_TRUE(CGuiCreator::parseColorElem(static_cast<const TiXmlElement*>(nullptr)).isNull());

    const std::pair<const char*, CColorf> words[] = {
        {"black", CColorf(0, 0, 0, 1)}, {"white", CColorf(1, 1, 1, 1)}, {"null", CColorf(0, 0, 0, 0)},
        {"red", CColorf(1, 0, 0, 1)},   {"green", CColorf(0, 1, 0, 1)}, {"blue", CColorf(0, 0, 1, 1)},
        {"yellow", CColorf(0, 0, 0, 0)},
    };
    for (const auto& [word, want] : words)
        EXPECT_EQ(CGuiCreator::parseColorValue(word), want) << word;
}

TEST_F(GuiXml, SizesPointsAndRectangles)
{
    GuiTestLog log;
    const CGuiSize size = CGuiCreator::parseSize(element(R"(<s width="2.5" height="2.4"/>)"));
    EXPECT_EQ(size.width(), 3);
    EXPECT_EQ(size.height(), 2);
    const CGuiSize noHeight = CGuiCreator::parseSize(element(R"(<s width="7"/>)"));
    EXPECT_EQ(noHeight.width(), 0);
    EXPECT_TRUE(log.contains("!width.isEmpty() && !height.isEmpty()"));
    EXPECT_EQ(CGuiCreator::parseSize(element(R"(<s width="7" height="2*3"/>)")).width(), 0) << "not an expression";
    EXPECT_TRUE(log.contains("Assertion failed: ok"));

    const CGuiPoint point = CGuiCreator::parsePoint(element(R"(<p x="10/4" y="-1.2"/>)"));
    EXPECT_EQ(point.x(), 3);
    EXPECT_EQ(point.y(), -1) << "-1.2 rounds to the nearest whole number";
    const CGuiPoint negative = CGuiCreator::parsePoint(element(R"(<p x="-2" y="-2.5"/>)"));
    EXPECT_EQ(negative.x(), -2) << "a negative whole number stays as it is";
    EXPECT_EQ(negative.y(), -2) << "halves round up";
    log.clear();
    EXPECT_EQ(CGuiCreator::parsePoint(element(R"(<p x="1"/>)")).x(), 0);
    EXPECT_TRUE(log.contains("!x.isEmpty() && !y.isEmpty()"));

    struct Case {
        const char* xml;
        int left, top, right, bottom;
    };
    const Case rects[] = {
        {R"(<g left="1" top="2" right="30" bottom="40"/>)", 1, 2, 30, 40},
        {R"(<g left="5" width="10" height="20"/>)", 0, 0, 10, 20},
        {R"(<g left="5" top="6" width="10" height="20"/>)", 5, 6, 15, 26},
        {R"(<g left="5" top="6" right="9" width="10" height="20"/>)", 5, 6, 15, 26},
        {R"(<g left="5" top="6" right="9"/>)", 0, 0, 0, 0},
        {R"(<g left="5" top="6" width="1.5" height="20"/>)", 0, 0, 0, 0},
    };
    for (const Case& c : rects) {
        const CGuiRect r = CGuiCreator::parseGeometry(element(c.xml));
        EXPECT_EQ(r.left(), c.left) << c.xml;
        EXPECT_EQ(r.top(), c.top) << c.xml;
        EXPECT_EQ(r.right(), c.right) << c.xml;
        EXPECT_EQ(r.bottom(), c.bottom) << c.xml;
        EXPECT_FLOAT_EQ(r.densityFactor(), 1.0f) << c.xml;
    }
}

TEST_F(GuiXml, PlatformBlocksForMobilePlatformsAreSkippedInAnyCase)
{
    TiXmlElement* root = element(R"(<w>
        <a/>
        <platform name="Android"><skipped1/></platform>
        <platform name="iOS"><skipped2/></platform>
        <platform name="MOBILE"><skipped3/></platform>
        <platform name="Desktop"><b/><platform name="ios"><skipped4/></platform><platform><c/></platform></platform>
        <platform name="linux"><d/></platform>
        <platform><e/></platform>
        <f/>
    </w>)");
    std::vector<std::string> seen;
    CGuiCreator::childrenEnumerator(root, [&](TiXmlNode* node) { seen.push_back(node->Value()); });
    EXPECT_EQ(seen, (std::vector<std::string> {"a", "b", "c", "d", "e", "f"}));
}

TEST_F(GuiXml, DocumentStructureAndItsFailures)
{
    GuiTestLog log;
    struct Case {
        const char* what;
        std::string xml;
        bool yieldsWidget;
    };
    const Case cases[] = {
        {"declaration then widget", R"(<?xml version="1.0"?><widget type="CWidget" name="w"/>)", true},
        {"widget alone", R"(<widget type="CWidget"/>)", true},
        {"comment in the root's place", R"(<?xml version="1.0"?><!-- c --><widget type="CWidget"/>)", false},
        {"empty document", "", false},
        {"layout as the root", R"(<layout type="vertical"/>)", false},
        {"other root element", R"(<window/>)", false},
        {"unknown class at the root", R"(<widget type="CNoSuch"/>)", false},
        {"class names are case-sensitive", R"(<widget type="cwidget"/>)", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(load(c.xml) != nullptr, c.yieldsWidget) << c.what;

    // A malformed document: one line with the document's name and the line of the fault.
    log.clear();
    EXPECT_EQ(load("<widget type=\"CWidget\">\n<children>\n<widget type=\"CWidget\">\n</children>\n</widget>\n",
                   "broken.xml"),
              nullptr);
    EXPECT_EQ(log.count("error loading xml document"), 1u);
    EXPECT_TRUE(hasLineWith(log, {"error loading xml document", "broken.xml", "line"}));

    // An unknown class and a "layout" among children are reported with their lines; the
    // siblings load.
    log.clear();
    const std::shared_ptr<CWidget> root = load(R"(<widget type="CWidget" name="root">
  <children>
    <widget type="CWidget" name="first"/>
    <widget type="CNoSuchWidget" name="lost"><children><widget type="CWidget" name="inner"/></children></widget>
    <layout type="vertical"/>
    <bogus/>
    <!-- a comment is not an element -->
    <widget type="CWidget" name="last"/>
  </children>
</widget>)",
                                               "tree.xml");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(childNames(root), (std::vector<std::string> {"first", "last"}));
    EXPECT_EQ(log.count("Unknown widget type (CNoSuchWidget)"), 1u);
    EXPECT_TRUE(hasLineWith(log, {"Unknown widget type (CNoSuchWidget)", "tree.xml", "line 4"}));
    EXPECT_TRUE(hasLineWith(log, {"not implemented", "tree.xml", "line 5"}));
    EXPECT_TRUE(hasLineWith(log, {"\"bogus\"", "tree.xml", "line 6"}));
    EXPECT_EQ(log.lines().size(), 3u);
}

TEST_F(GuiXml, LayoutsNestAndTheirWidgetsJoinTheOwner)
{
    GuiTestLog log;
    const std::shared_ptr<CWidget> panel = CGuiCreator::createWidgetFromFile("#/guixml/layout.xml");
    ASSERT_NE(panel, nullptr);
    const std::shared_ptr<CLayout> column = panel->layout();
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->name(), CString("column"));
    ASSERT_EQ(column->numItems(), 2u);
    EXPECT_EQ(column->itemAt(0).widget()->name(), CString("top"));
    const std::shared_ptr<CLayout> row = column->itemAt(1).layout();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->name(), CString("row"));
    EXPECT_EQ(column->itemAt(1).attributes().marginLeft, 3) << "the row's layoutAttr is read by the column";
    EXPECT_EQ(column->itemAt(1).attributes().marginTop, 4);
    ASSERT_EQ(row->numItems(), 2u);
    EXPECT_EQ(row->itemAt(1).widget()->name(), CString("child")) << "an include joins the layout";
    // Every widget of the layouts is a child of the panel and knows its layout.
    EXPECT_EQ(childNames(panel), (std::vector<std::string> {"top", "left", "child"}));
    EXPECT_EQ(panel->widgetByName("left")->parentLayout(), row);
    EXPECT_EQ(panel->widgetByName("left")->parent(), panel);
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();

    log.clear();
    const std::shared_ptr<CWidget> twice = load(R"(<widget type="CWidget">
  <layout type="horizontal"><widget type="CWidget" name="kept"/></layout>
  <layout type="vertical"><widget type="CWidget" name="dropped"/></layout>
  <children><widget type="CWidget" name="inner">
    <layout type="diagonal"><widget type="CWidget" name="never"/></layout>
  </widget></children>
</widget>)");
    ASSERT_NE(twice, nullptr);
    EXPECT_EQ(twice->layout()->numItems(), 1u);
    EXPECT_EQ(twice->layout()->itemAt(0).widget()->name(), CString("kept"));
    EXPECT_TRUE(log.contains("widget->layout().get() == nullptr"));
    EXPECT_TRUE(hasLineWith(log, {"unknown layout type: diagonal", "line 5"}));
    EXPECT_EQ(twice->widgetByName("never"), nullptr);
    EXPECT_EQ(twice->widgetByName("inner")->layout(), nullptr);
}

TEST_F(GuiXml, IncludesByNameAndByPath)
{
    GuiTestLog log;
    const std::shared_ptr<CWidget> root = CGuiCreator::createWidgetFromFile("#/guixml/root.xml");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(childNames(root), (std::vector<std::string> {"child", "last"}));
    const std::shared_ptr<CWidget> child = root->widgetByName("child");
    EXPECT_EQ(child->geometry().left(), 5);
    EXPECT_EQ(child->parent(), root);
    EXPECT_TRUE(hasLineWith(log, {"Unknown widget type (CNoSuchWidget)", "guixml/root.xml", "line 7"}))
        << "the line names the document that holds the element";

    // A root "file" element loads the document it names: "name" wins over "path".
    const std::shared_ptr<CWidget> redirected = CGuiCreator::createWidgetFromFile("#/guixml/redirect.xml");
    ASSERT_NE(redirected, nullptr);
    EXPECT_EQ(redirected->name(), CString("child"));
    const std::shared_ptr<CWidget> byPath =
        load(R"(<widget type="CWidget"><children><file name="" path="#/guixml/child.xml"/></children></widget>)");
    EXPECT_EQ(childNames(byPath), (std::vector<std::string> {"child"}));

    // With an empty base folder names are looked up at the resource root.
    CGuiCreator::setPathToXml(CString());
    const std::shared_ptr<CWidget> atRoot =
        load(R"(<widget type="CWidget"><children><file name="guixml/child.xml"/></children></widget>)");
    EXPECT_EQ(childNames(atRoot), (std::vector<std::string> {"child"}));
}

TEST_F(GuiXml, IncludeCyclesMissingFilesAndEscapesAreRefusedAndTheRestLoads)
{
    GuiTestLog log;
    const std::shared_ptr<CWidget> a = CGuiCreator::createWidgetFromFile("#/guixml/cycle_a.xml");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(childNames(a), (std::vector<std::string> {"b", "a_sibling"}));
    EXPECT_EQ(childNames(a->widgetByName("b")), (std::vector<std::string> {"b_sibling"}));
    EXPECT_EQ(log.count("include cycle"), 1u);
    EXPECT_TRUE(hasLineWith(log, {"include cycle (guixml/cycle_a.xml)", "in guixml/cycle_b.xml", "line 4"}));

    log.clear();
    const std::shared_ptr<CWidget> self = CGuiCreator::createWidgetFromFile("#/guixml/self.xml");
    ASSERT_NE(self, nullptr);
    EXPECT_TRUE(self->children().numChildren() == 0);
    EXPECT_EQ(log.count("include cycle (guixml/self.xml)"), 1u);

    log.clear();
    const std::shared_ptr<CWidget> holder = CGuiCreator::createWidgetFromFile("#/guixml/missing.xml");
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(childNames(holder), (std::vector<std::string> {"after_missing"}));
    EXPECT_TRUE(hasLineWith(log, {"missing include (guixml/not_there.xml)", "guixml/missing.xml", "line 4"}));
    EXPECT_TRUE(hasLineWith(log, {"error loading xml document", "guixml_malformed/broken.xml", "line 5"}))
        << "a malformed include is named with the line of its fault";
    EXPECT_EQ(log.lines().size(), 2u);

    log.clear();
    const std::shared_ptr<CWidget> escaper = CGuiCreator::createWidgetFromFile("#/guixml/escape.xml");
    ASSERT_NE(escaper, nullptr);
    EXPECT_EQ(childNames(escaper), (std::vector<std::string> {"child"})) << "only the path inside the resources";
    EXPECT_EQ(log.count("include refused"), 2u);
    EXPECT_EQ(CGuiCreator::createWidgetFromFile("#/guixml/../guixml/child.xml"), nullptr);
    EXPECT_EQ(CGuiCreator::createWidgetFromFile("#/guixml/nothing.xml"), nullptr);
}

TEST_F(GuiXml, IncludesNestOnlyToTheirBound)
{
    // A chain of distinct documents, each including the next, longer than the bound.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string base = folder.path().toStdString();
    const int length = CGuiCreator::kMaxIncludeDepth + 8;
    std::vector<std::pair<std::string, std::string>> links;
    for (int i = 0; i < length; ++i)
        links.emplace_back("link" + std::to_string(i) + ".xml",
                               "<widget type=\"CWidget\" name=\"" + std::to_string(i) + "\"><children><file name=\"link"
                                   + std::to_string(i + 1) + ".xml\"/></children></widget>");
    ASSERT_TRUE(registerDocuments(base, "/chain", links));

    GuiTestLog log;
    CGuiCreator::setPathToXml("#/chain/");
    std::shared_ptr<CWidget> link = CGuiCreator::createWidgetFromFile("#/chain/link0.xml");
    int documents = 0;
    for (; link; link = link->children().numChildren() ? link->children().child(0) : nullptr)
        ++documents;
    EXPECT_EQ(documents, CGuiCreator::kMaxIncludeDepth + 1) << "the first document and its nested includes";
    EXPECT_EQ(log.count("includes nested too deep (chain/link17.xml)"), 1u);
    EXPECT_EQ(log.lines().size(), 1u);
    QResource::unregisterResource(QString::fromStdString(base + "/documents.rcc"), "/chain");
}

TEST_F(GuiXml, RegistryKeepsTheFirstFactoryAndMatchesExactly)
{
    class Marked : public CWidget
    {
    public:
        explicit Marked(int mark) : m_mark(mark) {}
        int m_mark;
    };
    const auto factory = [](int mark) {
        return [mark] {
            auto widget = std::make_shared<Marked>(mark);
            widget->init();
            return std::shared_ptr<CWidget>(widget);
        };
    };
    CGuiClassFabric* fabric = CGuiClassFabric::instance();
    EXPECT_EQ(fabric, CGuiClassFabric::instance());
    EXPECT_TRUE(fabric->registerNewWidgetClass("CTestMarked", factory(1)));
    EXPECT_FALSE(fabric->registerNewWidgetClass("CTestMarked", factory(2)));
    const auto made = std::dynamic_pointer_cast<Marked>(load(R"(<widget type="CTestMarked"/>)"));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->m_mark, 1);
    EXPECT_FALSE(fabric->isRegistered("ctestmarked"));
    EXPECT_EQ(fabric->createWidget("ctestmarked"), nullptr);
    // Registering the library's classes again changes nothing.
    CWidget::registerInFabric();
    EXPECT_TRUE(fabric->isRegistered("CWidget"));
    // A factory that gives none counts as an unknown class.
    GuiTestLog log;
    fabric->registerNewWidgetClass("CTestNothing", [] { return std::shared_ptr<CWidget>(); });
    EXPECT_EQ(load(R"(<widget type="CTestNothing"/>)"), nullptr);
    EXPECT_TRUE(log.contains("Unknown widget type (CTestNothing)"));
}

TEST_F(GuiXml, EveryShippedDocumentIsWellFormedAndLoads)
{
    if (std::system("xmllint --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
    // The program's documents (resources/) and the ones these tests ship.
    std::vector<std::string> files;
    const std::string source = testpaths::sourceDir();
    for (const std::string& folder : {source + "/resources", source + "/libzqgui/tests/common/data"}) {
        QDirIterator it(QString::fromStdString(folder), {"*.xml"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.push_back(it.next().toStdString());
    }
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
        if (file.find("/guixml_malformed/") != std::string::npos)
            continue;   // malformed on purpose, for the loader's error path
        EXPECT_EQ(std::system(("xmllint --noout '" + file + "'").c_str()), 0) << file;
        const std::string data = "/libzqgui/tests/common/data/";
        const std::size_t at = file.find(data);
        // Test documents sit at the resource root under their folder; the program's own
        // under the folder the program's resource file gives them.
        const std::string resource = at != std::string::npos ? "#/" + file.substr(at + data.size())
                                                              : "#/" + file.substr(file.find("/resources/") + 11);
        if (at == std::string::npos && !QFile::exists(QString::fromStdString(":/" + resource.substr(2))))
            continue;   // a program document not compiled into the tests
        EXPECT_NE(CGuiCreator::createWidgetFromFile(resource.c_str()), nullptr) << resource;
    }
}

TEST_F(GuiXml, NumbersOutsideTheIntRangeAreRefused)
{
    GuiTestLog log;
    struct Case
    {
        const char* xml;
        bool point;
    };
    const Case cases[] = {
        {R"(<s width="7" height="1e30"/>)", false},
        {R"(<s width="-3e9" height="1"/>)", false},
        {R"(<s width="nan" height="1"/>)", false},
        {R"(<p x="1e9*1e9" y="0"/>)", true},
        {R"(<p x="0" y="-2147483649"/>)", true},
    };
    for (const Case& c : cases) {
        log.clear();
        if (c.point) {
            const CGuiPoint p = CGuiCreator::parsePoint(element(c.xml));
            EXPECT_EQ(p.x(), 0) << c.xml;
            EXPECT_EQ(p.y(), 0) << c.xml;
        } else {
            const CGuiSize s = CGuiCreator::parseSize(element(c.xml));
            EXPECT_EQ(s.width(), 0) << c.xml;
            EXPECT_EQ(s.height(), 0) << c.xml;
        }
        EXPECT_EQ(log.lines().size(), 1u) << c.xml;
    }
    // The ends of the range still read.
    EXPECT_EQ(CGuiCreator::parsePoint(element(R"(<p x="2147483647" y="-2147483648"/>)")).y(), -2147483647 - 1);
    // A rectangle whose right or bottom edge would pass the range.
    log.clear();
    const CGuiRect r = CGuiCreator::parseGeometry(element(R"(<g left="2147483000" top="0" width="1000" height="5"/>)"));
    EXPECT_EQ(r.right(), 0);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(GuiXml, NestingIsBoundedBeforeAndWhileLoading)
{
    GuiTestLog log;
    const auto nestedLayouts = [](int depth) {
        std::string xml = "<widget type=\"CWidget\" name=\"root\"><layout type=\"vertical\">";
        for (int i = 0; i < depth; ++i)
            xml += "<layout type=\"vertical\">";
        xml += "<widget type=\"CWidget\" name=\"leaf\"/>";
        for (int i = 0; i < depth; ++i)
            xml += "</layout>";
        return xml + "</layout></widget>";
    };
    // Deeper than the parser may go: refused before it parses, in one log line.
    EXPECT_FALSE(load(nestedLayouts(20000)));
    EXPECT_TRUE(hasLineWith(log, {"elements nested", "the text is not parsed"}));
    // Within what the parser takes, but deeper than the loader makes: the root loads, the
    // layouts past the bound are refused once.
    log.clear();
    const std::shared_ptr<CWidget> root = load(nestedLayouts(200));
    ASSERT_TRUE(root);
    EXPECT_FALSE(root->widgetByName("leaf"));
    EXPECT_EQ(log.count("layouts nested too deep"), 1u);
    log.clear();
    const std::shared_ptr<CWidget> shallow = load(nestedLayouts(20));
    ASSERT_TRUE(shallow);
    EXPECT_TRUE(shallow->widgetByName("leaf"));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(GuiXml, IncludesThatFanOutStopAtTheElementBudget)
{
    // Three levels of documents, each including the next 30 times: 27,000 widgets at the
    // bottom if nothing stopped them.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string base = folder.path().toStdString();
    std::vector<std::pair<std::string, std::string>> documents;
    for (int level = 0; level < 3; ++level) {
        std::string xml = "<widget type=\"CWidget\" name=\"level" + std::to_string(level) + "\"><children>";
        for (int i = 0; i < 30; ++i)
            xml += level < 2 ? "<file name=\"fan" + std::to_string(level + 1) + ".xml\"/>"
                             : "<widget type=\"CWidget\" name=\"w\"/>";
        documents.emplace_back("fan" + std::to_string(level) + ".xml", xml + "</children></widget>");
    }
    ASSERT_TRUE(registerDocuments(base, "/fan", documents));

    GuiTestLog log;
    CGuiCreator::setPathToXml("#/fan/");
    const std::shared_ptr<CWidget> root = CGuiCreator::createWidgetFromFile("#/fan/fan0.xml");
    ASSERT_TRUE(root);
    size_t widgets = 0;
    std::vector<std::shared_ptr<CWidget>> open{root};
    while (!open.empty()) {
        const std::shared_ptr<CWidget> w = open.back();
        open.pop_back();
        ++widgets;
        for (size_t i = 0; i < w->children().numChildren(); ++i)
            open.push_back(w->children().child(i));
    }
    EXPECT_LE(widgets, CGuiCreator::kMaxElementsPerLoad);
    EXPECT_GT(widgets, CGuiCreator::kMaxElementsPerLoad / 2);
    EXPECT_TRUE(log.contains("elements in one load"));
    // The next load has a budget of its own.
    log.clear();
    EXPECT_TRUE(CGuiCreator::createWidgetFromFile("#/fan/fan1.xml"));
    EXPECT_FALSE(log.contains("elements in one load"));
    QResource::unregisterResource(QString::fromStdString(base + "/documents.rcc"), "/fan");
}

TEST_F(GuiXml, SiblingsAreLaidOutOnceNotOncePerSibling)
{
    // A widget that counts how often a layout asks for its minimum size: once or twice per
    // run of its owner's layout. Laying the owner out again after each added sibling asks
    // every sibling n / 2 times on average.
    class Counted : public CWidget
    {
    public:
        explicit Counted(size_t* asks) : m_asks(asks) {}
        CGuiSize minimumSize() const override
        {
            ++*m_asks;
            return CWidget::minimumSize();
        }

    private:
        size_t* m_asks;
    };
    static size_t asks = 0;
    CGuiClassFabric::instance()->registerNewWidgetClass("CTestCounted", [] {
        auto widget = std::make_shared<Counted>(&asks);
        widget->init();
        return std::shared_ptr<CWidget>(widget);
    });
    constexpr int kSiblings = 1000;
    for (const char* type : {"vertical", "horizontal", "overlay"}) {
        SCOPED_TRACE(type);
        std::string xml = "<widget type=\"CWidget\" name=\"root\">"
                          "<geometry left=\"0\" top=\"0\" width=\"4000\" height=\"4000\"/>"
                          "<layout type=\""
                          + std::string(type) + "\">";
        for (int i = 0; i < kSiblings; ++i)
            xml += "<widget type=\"CTestCounted\" name=\"w" + std::to_string(i) + "\"/>";
        xml += "</layout></widget>";
        asks = 0;
        const std::shared_ptr<CWidget> root = load(xml);
        ASSERT_TRUE(root);
        ASSERT_EQ(root->children().numChildren(), size_t(kSiblings));
        ASSERT_EQ(root->layout()->numItems(), size_t(kSiblings));
        for (int i : {0, kSiblings / 2, kSiblings - 1}) {
            const std::shared_ptr<CWidget> w = root->children().child(size_t(i));
            EXPECT_EQ(w->name(), CString(("w" + std::to_string(i)).c_str()));
            EXPECT_EQ(w->parent(), root);
            EXPECT_TRUE(root->children().isChildExist(w));
        }
        EXPECT_LE(asks, size_t(8 * kSiblings)) << "the layout ran about once per sibling";
        if (std::string(type) == "vertical") {
            // Laid out after all of them were in: each got its share of the height.
            EXPECT_EQ(root->children().child(0)->height(), 4000 / kSiblings);
            EXPECT_EQ(root->children().child(kSiblings - 1)->geometry().top(), (kSiblings - 1) * (4000 / kSiblings));
        }
    }
}
