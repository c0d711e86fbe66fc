#include "common/cguicreator.h"

#include "common/cguiclassfabric.h"
#include "core/cexpressionparser.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "io/cresourcereader.h"
#include "layout/clinearlayout.h"
#include "layout/coverlaylayout.h"
#include "text/xmlparse.h"
#include "widgets/cwidget.h"

#include <tinyxml.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

const char* const kSource = "src/common/cguicreator";

CString& includeFolder()
{
    static CString path;
    return path;
}

// The documents being loaded, outermost first, by their resource names: the innermost one
// names log lines, and a name met again is an include cycle.
std::vector<CString>& openDocuments()
{
    static std::vector<CString> names;
    return names;
}

// How deep the widget or layout being made sits, counted over all open documents.
int& widgetDepth()
{
    static int depth = 0;
    return depth;
}

// Elements read so far by the load in progress, its includes counted.
size_t& loadElements()
{
    static size_t count = 0;
    return count;
}

class DepthScope
{
public:
    DepthScope() { ++widgetDepth(); }
    ~DepthScope() { --widgetDepth(); }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;
};

class DocumentScope
{
public:
    explicit DocumentScope(const CString& name) { openDocuments().push_back(name); }
    ~DocumentScope() { openDocuments().pop_back(); }
    DocumentScope(const DocumentScope&) = delete;
    DocumentScope& operator=(const DocumentScope&) = delete;
};

CString nodeName(const TiXmlNode* node)
{
    const char* value = node ? node->Value() : nullptr;
    return CString(value ? value : "");
}

bool isElementNamed(const TiXmlNode* node, const char* name)
{
    return node && node->ToElement() && nodeName(node) == CString(name);
}

struct NamedColor
{
    const char* name;
    int r, g, b;
};

const NamedColor kNamedColors[] = {
    {"quorvanOrange", 243, 125, 13},
    {"quorvanOrangeNormal", 219, 112, 12},
    {"quorvanOrangePressed", 170, 88, 9},
    {"quorvanBlue", 116, 179, 224},
    {"quorvanBlueNormal", 104, 161, 202},
    {"quorvanBluePressed", 81, 125, 157},
    {"yellow", 255, 255, 0},
    {"blue", 0, 0, 255},
    {"red", 255, 0, 0},
    {"darkRed", 139, 0, 0},
    {"green", 0, 255, 0},
    {"white", 255, 255, 255},
    {"magenta", 255, 0, 255},
    {"violet", 127, 0, 255},
    {"black", 0, 0, 0},
    {"grey", 127, 127, 127},
    {"darkGrey", 64, 64, 64},
};

// The resource name of an include, relative to the resource root, or empty when it is
// refused: a ".." part would climb out of the folder it names, and an empty name names
// nothing. "#" and ":" both stand for the resource root.
CString resourceKey(const CString& name)
{
    std::string text = name.toStdString();
    if (!text.empty() && (text[0] == '#' || text[0] == ':'))
        text.erase(0, 1);
    std::string key;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string part = text.substr(start, end - start);
        if (part == "..")
            return CString();
        if (!part.empty() && part != ".") {
            if (!key.empty())
                key += '/';
            key += part;
        }
        start = end + 1;
    }
    return CString(key.c_str());
}

// Loads the document an include names; its root joins `layout` when one is given.
std::shared_ptr<CWidget> loadInclude(const TiXmlNode* node, const std::shared_ptr<CLayout>& layout)
{
    const TiXmlElement* element = node->ToElement();
    const CString name = xmlAttribute(element, "name");
    const CString requested = name.isEmpty() ? xmlAttribute(element, "path") : includeFolder() + name;
    const CString key = resourceKey(requested);
    if (key.isEmpty()) {
        triggerAssertion_x("include inside the resources", "include refused (" + requested + ")" + CGuiCreator::whereIs(node),
                           QR_ASSERT_FUNCTION, kSource, __LINE__);
        return nullptr;
    }
    for (const CString& open : openDocuments())
        if (open == key) {
            triggerAssertion_x("no include cycle", "include cycle (" + key + ")" + CGuiCreator::whereIs(node), QR_ASSERT_FUNCTION,
                               kSource, __LINE__);
            return nullptr;
        }
    if (int(openDocuments().size()) > CGuiCreator::kMaxIncludeDepth) {
        triggerAssertion_x("include depth", "includes nested too deep (" + key + ")" + CGuiCreator::whereIs(node),
                           QR_ASSERT_FUNCTION, kSource, __LINE__);
        return nullptr;
    }
    CResourceReader reader;
    reader.setFileName("#/" + key);
    if (!reader.open(CIODevice::ReadOnly)) {
        triggerAssertion_x("include opens", "missing include (" + key + ")" + CGuiCreator::whereIs(node), QR_ASSERT_FUNCTION,
                           kSource, __LINE__);
        return nullptr;
    }
    return CGuiCreator::createWidgetFromIODevice(reader, layout, key);
}

// A "widget" element or an include makes a widget (or fails to); `isWidget` tells whether
// the node was one of the two.
std::shared_ptr<CWidget> widgetOrInclude(TiXmlNode* node, const std::shared_ptr<CLayout>& layout, bool* isWidget)
{
    const CString name = nodeName(node);
    *isWidget = name == CString("widget") || name == CString("file");
    if (name == CString("widget"))
        return CGuiCreator::parseWidget(node, layout);
    if (name == CString("file"))
        return loadInclude(node, layout);
    return nullptr;
}

float evaluate(const CString& text, bool* ok)
{
    return float(CExpressionParser::parseNumericalExpression(text, ok));
}

} // namespace

CString xmlAttribute(const TiXmlElement* element, const char* name)
{
    const char* value = element ? element->Attribute(name) : nullptr;
    return CString(value ? value : "");
}

bool xmlWidgetState(const CString& word, CWidget::States& state)
{
    static const std::pair<const char*, CWidget::States> kStates[] = {
        {"normal", CWidget::stNormal},
        {"focus", CWidget::stFocus},
        {"pressed", CWidget::stPressed},
        {"disabled", CWidget::stDisabled},
    };
    return xmlWord(word, kStates, state);
}

void CGuiCreator::setPathToXml(const CString& path)
{
    includeFolder() = path;
}

CString CGuiCreator::pathToXml()
{
    return includeFolder();
}

std::shared_ptr<CWidget> CGuiCreator::createWidgetFromFile(const CString& path)
{
    const CString key = resourceKey(path);
    if (key.isEmpty()) {
        triggerAssertion_x("document inside the resources", "document refused (" + path + ")",
                           QR_ASSERT_FUNCTION, kSource,
                           __LINE__);
        return nullptr;
    }
    CResourceReader reader;
    reader.setFileName("#/" + key);
    if (!reader.open(CIODevice::ReadOnly))
        return nullptr;
    return createWidgetFromIODevice(reader, nullptr, key);
}

std::shared_ptr<CWidget> CGuiCreator::createWidgetFromIODevice(CIODevice& device,
                                                               const std::shared_ptr<CLayout>& layout,
                                                               const CString& documentName)
{
    if (!device.isOpen())
        return nullptr;
    const CByteArray bytes = device.readAll();
    if (bytes.getSize() == 0)
        return nullptr;
    const CString name = documentName.isEmpty() ? CString("(unnamed document)") : documentName;
    if (openDocuments().empty())
        loadElements() = 0;   // a new load
    TiXmlDocument document;
    XmlOutline outline;
    parseXmlText(document, bytes.getData(), bytes.getSize(), &outline);
    loadElements() += outline.elements;
    if (loadElements() > kMaxElementsPerLoad) {
        triggerAssertion_x("element budget",
                           "more than " + CString(int(kMaxElementsPerLoad)) + " elements in one load (" + name
                               + ")",
                           QR_ASSERT_FUNCTION,
                           kSource, __LINE__);
        return nullptr;
    }
    if (document.Error()) {
        Logger() << QR_LOG_FUNCTION
                 << "error loading xml document" << name << "line" << document.ErrorRow() << ":"
                 << CString(document.ErrorDesc() ? document.ErrorDesc() : "");
        return nullptr;
    }
    TiXmlNode* root = document.FirstChild();
    if (root && root->ToDeclaration())
        root = root->NextSibling();
    if (!root)
        return nullptr;
    DocumentScope scope(name);
    // Each widget's layout runs once its children are all in, not once per child.
    CWidgetChildren::LayoutBatch batch;
    return parseNode(root, nullptr, layout);
}

std::shared_ptr<CWidget> CGuiCreator::parseNode(TiXmlNode* node, const std::shared_ptr<CWidget>& parentWidget,
                                                const std::shared_ptr<CLayout>& layout)
{
    if (!node || !node->ToElement())
        return nullptr;
    const CString name = nodeName(node);
    bool isWidget = false;
    const std::shared_ptr<CWidget> widget = widgetOrInclude(node, layout, &isWidget);
    if (isWidget) {
        if (widget && parentWidget)
            parentWidget->children().addChild(widget);
        return widget;
    }
    if (name == CString("layout")) {
        triggerAssertion_u("not implemented" + whereIs(node),
                           QR_ASSERT_FUNCTION,
                           kSource, __LINE__);
        return nullptr;
    } else {
        reportUnknownElement(node, "widget tree");
    }
    return nullptr;
}

std::shared_ptr<CWidget> CGuiCreator::parseNode(TiXmlNode* node, const std::shared_ptr<CLayout>& layout)
{
    if (!node || !layout || !node->ToElement())
        return nullptr;
    const CString name = nodeName(node);
    bool isWidget = false;
    const std::shared_ptr<CWidget> widget = widgetOrInclude(node, layout, &isWidget);
    if (!isWidget) {
        if (name == CString("layout")) {
            parseLayout(node, layout);
        } else if (name == CString("layoutAttr")) {
            const CLayout::CLayoutItem parent = layout->parent();
            if (parent.isLayout())
                parent.layout()->parseXmlParameters(node, layout);
        } else {
            reportUnknownElement(node, "layout");
        }
        return nullptr;
    }
    if (widget)
        if (const std::shared_ptr<CWidget> owner = parentWidgetFromLayout(layout))
            owner->children().addChild(widget);
    return widget;
}

std::shared_ptr<CWidget> CGuiCreator::parseWidget(TiXmlNode* node, const std::shared_ptr<CLayout>& layout)
{
    if (!isElementNamed(node, "widget"))
        return nullptr;
    const CString type = xmlAttribute(node->ToElement(), "type");
    if (widgetDepth() >= kMaxWidgetDepth) {
        triggerAssertion_x("widget depth", "widgets nested too deep (" + type + ")" + whereIs(node), QR_ASSERT_FUNCTION, kSource,
                           __LINE__);
        return nullptr;
    }
    const std::shared_ptr<CWidget> widget = CGuiClassFabric::instance()->createWidget(type);
    if (!widget) {
        triggerAssertion_x("widget", "Unknown widget type (" + type + ")" + whereIs(node), QR_ASSERT_FUNCTION, kSource, __LINE__);
        return nullptr;
    }
    if (layout)
        layout->addItem(widget);
    DepthScope depth;
    widget->parseXmlParameters(node);
    return widget;
}

void CGuiCreator::parseChildren(TiXmlNode* node, const std::shared_ptr<CWidget>& parentWidget)
{
    if (!node)
        return;
    for (TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling())
        parseNode(child, parentWidget, nullptr);
}

void CGuiCreator::parseLayout(TiXmlNode* node, const std::shared_ptr<CWidget>& widget)
{
    if (!node || !widget)
        return;
    if (widget->layout()) {
        triggerAssertion_x("widget->layout().get() == nullptr", "second layout" + whereIs(node),
                           QR_ASSERT_FUNCTION,
                           kSource, __LINE__);
        return;
    }
    const std::shared_ptr<CLayout> layout = createNewLayout(node);
    if (!layout)
        return;
    widget->setLayout(layout);
    for (TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling())
        parseNode(child, layout);
}

void CGuiCreator::parseLayout(TiXmlNode* node, const std::shared_ptr<CLayout>& layout)
{
    if (!node)
        return;
    if (!layout) {
        triggerAssertion("layout.get() != nullptr",
                         QR_ASSERT_FUNCTION, kSource,
                         __LINE__);
        return;
    }
    if (widgetDepth() >= kMaxWidgetDepth) {
        triggerAssertion_x("widget depth", "layouts nested too deep" + whereIs(node),
                           QR_ASSERT_FUNCTION, kSource,
                           __LINE__);
        return;
    }
    const std::shared_ptr<CLayout> nested = createNewLayout(node);
    if (!nested)
        return;
    layout->addItem(nested);
    DepthScope depth;
    for (TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling())
        parseNode(child, nested);
}

std::shared_ptr<CLayout> CGuiCreator::createNewLayout(TiXmlNode* node)
{
    if (!node || !node->ToElement())
        return nullptr;
    const TiXmlElement* element = node->ToElement();
    const CString type = xmlAttribute(element, "type");
    std::shared_ptr<CLayout> layout;
    if (type == CString("horizontal"))
        layout = std::make_shared<CHorizontalLayout>();
    else if (type == CString("vertical"))
        layout = std::make_shared<CVerticalLayout>();
    else if (type == CString("overlay"))
        layout = std::make_shared<COverlayLayout>();
    if (!layout) {
        triggerAssertion_u("unknown layout type: " + type + whereIs(node),
                           QR_ASSERT_FUNCTION, kSource,
                           __LINE__);
        return nullptr;
    }
    const CString name = xmlAttribute(element, "name");
    if (!name.isEmpty())
        layout->setName(name);
    return layout;
}

std::shared_ptr<CWidget> CGuiCreator::parentWidgetFromLayout(const std::shared_ptr<CLayout>& layout)
{
    for (std::shared_ptr<CLayout> current = layout; current;) {
        const CLayout::CLayoutItem item = current->parent();
        if (item.isEmpty()) {
            triggerAssertion("!item.isEmpty()",
                             QR_ASSERT_FUNCTION,
                             kSource, __LINE__);
            return nullptr;
        }
        if (const std::shared_ptr<CWidget> widget = item.widget())
            return widget;
        current = item.layout();
    }
    return nullptr;
}

void CGuiCreator::childrenEnumerator(TiXmlNode* node, const std::function<void(TiXmlNode*)>& handler)
{
    if (!node || !handler)
        return;
    for (TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
        if (!isElementNamed(child, "platform")) {
            handler(child);
            continue;
        }
        const CString platform = xmlAttribute(child->ToElement(), "name").toLower();
        if (platform == CString("android") || platform == CString("ios") || platform == CString("mobile"))
            continue;
        childrenEnumerator(child, handler);
    }
}

CColorf CGuiCreator::parseColorElem(const TiXmlNode* node)
{
    return parseColorElem(node ? node->ToElement() : nullptr);
}

CColorf CGuiCreator::parseColorElem(const TiXmlElement* element)
{
    if (!element)
        return CColorf();
    const CString a = xmlAttribute(element, "a");
    const CString r = xmlAttribute(element, "r");
    const CString g = xmlAttribute(element, "g");
    const CString b = xmlAttribute(element, "b");
    const CString name = xmlAttribute(element, "name");
    if (!name.isEmpty()) {
        for (const NamedColor& c : kNamedColors)
            if (name == CString(c.name))
                return CColorf(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f);
        return CColorf();
    }
    CColorf color(0.0f, 0.0f, 0.0f, 1.0f);
    bool ok = true;
    if (!a.isEmpty() && (color.a = evaluate(a, &ok), !ok))
        return CColorf();
    if (!r.isEmpty() && (color.r = evaluate(r, &ok), !ok))
        return CColorf();
    if (!g.isEmpty() && (color.g = evaluate(g, &ok), !ok))
        return CColorf();
    if (!b.isEmpty() && (color.b = evaluate(b, &ok), !ok))
        return CColorf();
    return color;
}

CColorf CGuiCreator::parseColorValue(const CString& word)
{
    if (word == CString("black"))
        return CColorf(0, 0, 0, 1);
    if (word == CString("white"))
        return CColorf(1, 1, 1, 1);
    if (word == CString("red"))
        return CColorf(1, 0, 0, 1);
    if (word == CString("green"))
        return CColorf(0, 1, 0, 1);
    if (word == CString("blue"))
        return CColorf(0, 0, 1, 1);
    return CColorf();   // "null" and every other word
}

namespace {

// Reads the two required attributes of a size or point element with `convert`; a missing
// attribute or a value that does not convert is reported and gives false.
bool readPair(const TiXmlNode* node, const char* first, const char* second, const char* missingCondition,
              const char* function, double (*convert)(const CString&, bool*), double values[2])
{
    const TiXmlElement* element = node ? node->ToElement() : nullptr;
    if (!element)
        return false;
    const CString a = xmlAttribute(element, first);
    const CString b = xmlAttribute(element, second);
    if (a.isEmpty() || b.isEmpty()) {
        triggerAssertion_x(missingCondition, CGuiCreator::whereIs(node), function, kSource, __LINE__);
        return false;
    }
    bool okA = false;
    bool okB = false;
    values[0] = convert(a, &okA);
    values[1] = convert(b, &okB);
    if (!okA || !okB) {
        triggerAssertion_x("ok", CGuiCreator::whereIs(node), function, kSource, __LINE__);
        return false;
    }
    return true;
}

double decimal(const CString& text, bool* ok)
{
    return text.toDouble(ok);
}

// A value read for a pixel coordinate or size, rounded half up, when it is a number an int
// holds; `ok` false otherwise.
int wholePixels(double value, bool* ok)
{
    const double rounded = std::floor(value + 0.5);
    *ok = std::isfinite(rounded) && rounded >= double(std::numeric_limits<int>::min())
          && rounded <= double(std::numeric_limits<int>::max());
    return *ok ? int(rounded) : 0;
}

bool reportOutOfRange(const TiXmlNode* node, const char* function)
{
    triggerAssertion_x("value in the int range", "value out of range" + CGuiCreator::whereIs(node), function, kSource,
                       __LINE__);
    return false;
}

double expression(const CString& text, bool* ok)
{
    return CExpressionParser::parseNumericalExpression(text, ok);
}

} // namespace

CGuiSize CGuiCreator::parseSize(const TiXmlNode* node)
{
    double v[2];
    if (!readPair(node, "width", "height", "!width.isEmpty() && !height.isEmpty()", QR_ASSERT_FUNCTION, decimal, v))
        return CGuiSize(0.0f, 0.0f, 1.0f);
    // Cut towards zero after adding a half, as sizes always were; only the int range is new.
    bool okW = false;
    bool okH = false;
    const int w = wholePixels(std::trunc(v[0] + 0.5), &okW);
    const int h = wholePixels(std::trunc(v[1] + 0.5), &okH);
    if (!okW || !okH) {
        reportOutOfRange(node, QR_ASSERT_FUNCTION);
        return CGuiSize(0.0f, 0.0f, 1.0f);
    }
    return CGuiSize(float(w), float(h), 1.0f);
}

CGuiPoint CGuiCreator::parsePoint(const TiXmlNode* node)
{
    double v[2];
    if (!readPair(node, "x", "y", "!x.isEmpty() && !y.isEmpty()", QR_ASSERT_FUNCTION, expression, v))
        return CGuiPoint(0, 0, 1.0f);
    // Halves round up on both sides of zero; cutting v + 0.5 towards zero would move every
    // negative whole number one step towards zero (-2 would read as -1).
    bool okX = false;
    bool okY = false;
    const int x = wholePixels(v[0], &okX);
    const int y = wholePixels(v[1], &okY);
    if (!okX || !okY) {
        reportOutOfRange(node, QR_ASSERT_FUNCTION);
        return CGuiPoint(0, 0, 1.0f);
    }
    return CGuiPoint(x, y, 1.0f);
}

CGuiRect CGuiCreator::parseGeometry(const TiXmlNode* node)
{
    const TiXmlElement* element = node ? node->ToElement() : nullptr;
    if (!element)
        return CGuiRect(0, 0, 0, 0, 1.0f);
    bool ok = true;
    const auto whole = [&](const char* name) {
        bool good = false;
        const int value = xmlAttribute(element, name).toInt(&good);
        ok = ok && good;
        return value;
    };
    const auto has = [&](const char* name) { return !xmlAttribute(element, name).isEmpty(); };
    int left = 0;
    int top = 0;
    if (has("left") && has("top")) {
        left = whole("left");
        top = whole("top");
    }
    CGuiRect rect(0, 0, 0, 0, 1.0f);
    if (has("right") && has("bottom")) {
        const int right = whole("right");
        const int bottom = whole("bottom");
        rect = CGuiRect(left, top, right, bottom, 1.0f);
    } else if (has("width") && has("height")) {
        const int width = whole("width");
        const int height = whole("height");
        const int64_t right = int64_t(left) + width;
        const int64_t bottom = int64_t(top) + height;
        const auto fits = [](int64_t v) {
            return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
        };
        ok = ok && fits(right) && fits(bottom);
        if (ok)
            rect = CGuiRect(left, top, int(right), int(bottom), 1.0f);
    }
    if (!ok) {
        triggerAssertion_x("ok", whereIs(node), QR_ASSERT_FUNCTION, kSource,
                           __LINE__);
        return CGuiRect(0, 0, 0, 0, 1.0f);
    }
    return rect;
}

CString CGuiCreator::whereIs(const TiXmlNode* node)
{
    const CString document = openDocuments().empty() ? CString("(unnamed document)") : openDocuments().back();
    CString text = " (in " + document;
    if (node) {
        text += ", line ";
        text += node->Row();
    }
    text += ")";
    return text;
}

void CGuiCreator::reportUnknownElement(const TiXmlNode* node, const char* reader)
{
    if (!node || !node->ToElement())
        return;   // comments and text carry no parameters
    Logger() << "GUI XML:" << CString(reader ? reader : "") << "ignores the unknown element"
             << "\"" + nodeName(node) + "\"" + whereIs(node);
}
