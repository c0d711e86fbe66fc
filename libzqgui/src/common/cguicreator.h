#pragma once
// CGuiCreator: turns a GUI XML document into a tree of live widgets. It reads documents from
// the program's resources (or an open device), makes each "widget" element through the class
// registry, lets the widget read its own parameters, builds layouts and follows "file"
// includes. It also owns the value syntax every parameter reader shares: colours, sizes,
// points, rectangles and the child enumerator that applies "platform" blocks.
//
// Problems in a document never stop a load: the offending element yields nothing, one log
// line names the document and the line, and its siblings load as usual.

#include "common/ccolor.h"
#include "text/cstring.h"
#include "widgets/cguigeometry.h"
#include "widgets/cwidget.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

class CIODevice;
class CLayout;
class CWidget;
class TiXmlElement;
class TiXmlNode;

class CGuiCreator
{
public:
    // Includes nest at most this deep; deeper ones are refused.
    static constexpr int kMaxIncludeDepth = 16;
    // Widgets and layouts nest at most this deep over all the documents of one load; deeper
    // ones are refused.
    static constexpr int kMaxWidgetDepth = 128;
    // Elements one load may read, its includes counted each time they are read: includes
    // that fan out stop here instead of making widgets without end.
    static constexpr size_t kMaxElementsPerLoad = 20000;

    CGuiCreator() = delete;

    // The folder of the resources that "file" elements name; prefixed unchanged, so it
    // normally ends in "/".
    static void setPathToXml(const CString& path);
    static CString pathToXml();

    // The root widget of the resource `path` (the include folder is not applied), or none.
    static std::shared_ptr<CWidget> createWidgetFromFile(const CString& path);
    // The root widget of the document read whole from an open device; the root joins
    // `layout` as an item when one is given. `documentName` names the document in log lines.
    static std::shared_ptr<CWidget> createWidgetFromIODevice(CIODevice& device,
                                                             const std::shared_ptr<CLayout>& layout,
                                                             const CString& documentName = CString());

    // One node met as a document root or inside "children".
    static std::shared_ptr<CWidget> parseNode(TiXmlNode* node, const std::shared_ptr<CWidget>& parentWidget,
                                              const std::shared_ptr<CLayout>& layout);
    // One node met inside a "layout" element.
    static std::shared_ptr<CWidget> parseNode(TiXmlNode* node, const std::shared_ptr<CLayout>& layout);
    static std::shared_ptr<CWidget> parseWidget(TiXmlNode* node, const std::shared_ptr<CLayout>& layout);
    static void parseChildren(TiXmlNode* node, const std::shared_ptr<CWidget>& parentWidget);
    static void parseLayout(TiXmlNode* node, const std::shared_ptr<CWidget>& widget);
    static void parseLayout(TiXmlNode* node, const std::shared_ptr<CLayout>& layout);
    static std::shared_ptr<CLayout> createNewLayout(TiXmlNode* node);
    static std::shared_ptr<CWidget> parentWidgetFromLayout(const std::shared_ptr<CLayout>& layout);

    // Calls `handler` with each child of `node` in document order; the children of a
    // "platform" block stand in its place, except in blocks for the mobile platforms.
    static void childrenEnumerator(TiXmlNode* node, const std::function<void(TiXmlNode*)>& handler);

    static CColorf parseColorElem(const TiXmlElement* element);
    static CColorf parseColorElem(const TiXmlNode* node);
    static CColorf parseColorValue(const CString& word);
    static CGuiSize parseSize(const TiXmlNode* node);
    static CGuiPoint parsePoint(const TiXmlNode* node);
    static CGuiRect parseGeometry(const TiXmlNode* node);

    // Logs one line about `node` with the document being loaded and the node's line; the
    // parameter readers call it for elements they do not know.
    static void reportUnknownElement(const TiXmlNode* node, const char* reader);
    // " (in <document>, line <n>)" for `node`: where a problem sits.
    static CString whereIs(const TiXmlNode* node);
};

// An attribute's text, empty when the element or the attribute is missing.
CString xmlAttribute(const TiXmlElement* element, const char* name);

// Sets `target` to the value of the first entry of `table` whose word equals `word` (exact,
// case-sensitive); any other word leaves it unchanged. Returns whether one matched.
template <class E, std::size_t N>
bool xmlWord(const CString& word, const std::pair<const char*, E> (&table)[N], E& target)
{
    for (const auto& [text, value] : table)
        if (word == CString(text)) {
            target = value;
            return true;
        }
    return false;
}

// The widget state words "normal", "focus", "pressed" and "disabled".
bool xmlWidgetState(const CString& word, CWidget::States& state);
