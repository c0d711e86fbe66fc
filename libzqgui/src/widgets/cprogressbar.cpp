#include "widgets/cprogressbar.h"

#include "2d/cdraw2d.h"
#include "common/cguicreator.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "script/cscriptbind.h"

#include <tinyxml.h>

#include <algorithm>
#include <cmath>

namespace {

// A number from an attribute; false when it is missing or does not parse.
bool progressNumber(const TiXmlElement* element, const char* name, double& value)
{
    const CString text = xmlAttribute(element, name);
    if (text.isEmpty())
        return false;
    bool ok = false;
    const double parsed = text.toDouble(&ok);
    if (ok)
        value = parsed;
    return ok;
}

std::shared_ptr<CProgressBar> progressBarFromWidget(const std::shared_ptr<CWidget>* self)
{
    return self ? std::dynamic_pointer_cast<CProgressBar>(*self) : nullptr;
}

std::shared_ptr<CWidget> widgetFromProgressBar(const std::shared_ptr<CProgressBar>* self)
{
    return self ? std::shared_ptr<CWidget>(*self) : nullptr;
}

} // namespace

CProgressBar::CProgressBar() = default;
CProgressBar::~CProgressBar() = default;

void CProgressBar::setMinMaxValues(float minimum, float maximum)
{
    m_minimum = minimum;
    m_maximum = maximum;
    needRedraw();
}

void CProgressBar::setValue(float value)
{
    m_value = value;
    needRedraw();
}

void CProgressBar::setOrientation(Orientation orientation)
{
    m_orientation = orientation;
    needRedraw();
}

void CProgressBar::setFrameColor(const CColorf& color)
{
    m_frameColor = color;
    needRedraw();
}

void CProgressBar::setFillColor(const CColorf& color)
{
    m_fillColor = color;
    needRedraw();
}

bool CProgressBar::readsXmlElement(const CString& name) const
{
    for (const char* own : {"background", "frame", "fill", "orientation", "fillBorder", "value"})
        if (name == CString(own))
            return true;
    return false;
}

void CProgressBar::parseXmlParameters(TiXmlNode* node)
{
    if (!node)
        return;
    CGuiCreator::childrenEnumerator(node, [this](TiXmlNode* child) {
        const TiXmlElement* element = child->ToElement();
        if (!element)
            return;
        const CString name(child->Value());
        if (name == CString("background") || name == CString("frame") || name == CString("fill")) {
            parseColors(child);
        } else if (name == CString("orientation")) {
            const CString word = xmlAttribute(element, "value");
            if (word == CString("horizontal"))
                setOrientation(horizontal);
            else if (word == CString("vertical"))
                setOrientation(vertical);
        } else if (name == CString("fillBorder")) {
            double border = 0.0;
            if (progressNumber(element, "value", border))
                m_fillBorder = float(border);
        } else if (name == CString("value")) {
            double minimum = m_minimum, maximum = m_maximum, current = 0.0;
            progressNumber(element, "min", minimum);
            progressNumber(element, "max", maximum);
            setMinMaxValues(float(minimum), float(maximum));
            if (progressNumber(element, "cur", current))
                setValue(float(std::trunc(current)));
        }
    });
    CWidget::parseXmlParameters(node);
}

void CProgressBar::parseColors(TiXmlNode* node)
{
    const TiXmlElement* element = node ? node->ToElement() : nullptr;
    if (!element)
        return;
    const CString name(node->Value());
    std::function<void(const CColorf&)> apply;
    if (name == CString("background"))
        apply = [this](const CColorf& c) { setBackgroundColor(c); };
    else if (name == CString("frame"))
        apply = [this](const CColorf& c) { setFrameColor(c); };
    else if (name == CString("fill"))
        apply = [this](const CColorf& c) { setFillColor(c); };
    else
        return;
    const CString word = xmlAttribute(element, "color");
    if (!word.isEmpty())
        apply(CGuiCreator::parseColorValue(word));
    for (const TiXmlElement* child = element->FirstChildElement("color"); child;
         child = child->NextSiblingElement("color"))
        apply(CGuiCreator::parseColorElem(child));
}

float CProgressBar::fillRatio() const
{
    if (m_minimum >= m_value)
        return 0.0f;
    if (m_value >= m_maximum)
        return 1.0f;
    return (m_value - m_minimum) / (m_maximum - m_minimum);
}

CRectx<float> CProgressBar::fillRect() const
{
    const float r = fillRatio();
    const float w = float(width());
    const float h = float(height());
    const float f = m_fillBorder;
    float left = 0, top = 0, right = 0, bottom = 0;
    if (m_orientation == horizontal) {
        const float t = f > 0 ? std::max(1.0f, h * f) : h * f;
        const float b = t / 2;
        left = b;
        top = b;
        right = r * (w - b);
        bottom = h - b;
    } else if (m_orientation == vertical) {
        const float t = f > 0 ? std::max(1.0f, w * f) : w * f;
        const float b = t / 2;
        left = b;
        top = b + (1 - r) * (h - t);
        right = w - b;
        bottom = h - b;
    }
    return CRectx<float>(std::ceil(left), std::ceil(right), std::ceil(top), std::ceil(bottom));
}

void CProgressBar::onDraw(CPaintEvent* event)
{
    if (!event)
        return;
    CGraphicContext& gc = event->gc();
    const CRectx<float> fill = fillRect();
    const float w = std::ceil(float(width()));
    const float h = std::ceil(float(height()));
    CDraw2D::fillRect(gc, 0.0f, 0.0f, w, h, backgroundColor(), nullptr);
    CDraw2D::fillRect(gc, fill.left, fill.top, fill.right, fill.bottom, m_fillColor, nullptr);
    CDraw2D::line(gc, 0.0f, 0.0f, w, 0.0f, m_frameColor, nullptr);
    CDraw2D::line(gc, w, 0.0f, w, h, m_frameColor, nullptr);
    CDraw2D::line(gc, w, h, 0.0f, h, m_frameColor, nullptr);
    CDraw2D::line(gc, 0.0f, h, 0.0f, 0.0f, m_frameColor, nullptr);
}

void CProgressBar::onUpdate(CUpdateEvent*) {}

void CProgressBar::registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    if (!engine)
        return;
    asIScriptEngine* native = engine->nativeEngine();
    if (!(native != nullptr)) {
        triggerAssertion("native_engine != nullptr", QR_ASSERT_FUNCTION, "src/widgets/cprogressbar", __LINE__);
        return;
    }
    const bool gen = engine->isUseGeneric();
    if (scriptbind::registerSharedPointerType<CProgressBar>(native, gen, "CProgressBar") < asSUCCESS) {
        triggerAssertion("result >= asSUCCESS", QR_ASSERT_FUNCTION, "src/widgets/cprogressbar", __LINE__);
        return;
    }
    if (native->RegisterObjectMethod("CWidget", "const CProgressBar opImplCast() const",
                                     QRAS_OBJLAST(gen, progressBarFromWidget))
            < asSUCCESS
        || native->RegisterObjectMethod("CProgressBar", "const CWidget opImplCast() const",
                                        QRAS_OBJLAST(gen, widgetFromProgressBar))
               < asSUCCESS) {
        triggerAssertion("result >= asSUCCESS", QR_ASSERT_FUNCTION, "src/widgets/cprogressbar", __LINE__);
        return;
    }
    CWidget::registerFuncs(engine, "CProgressBar");
    struct Row
    {
        const char* declaration;
        asSFuncPtr function;
        asDWORD convention;
    };
    const Row rows[] = {
        {"void setValue(float)", QRAS_SPCALL(gen, &CProgressBar::setValue)},
        {"float value() const", QRAS_SPCALL(gen, &CProgressBar::value)},
    };
    for (const Row& row : rows) {
        if (native->RegisterObjectMethod("CProgressBar", row.declaration, row.function, row.convention) < asSUCCESS) {
            triggerAssertion("ret >= asSUCCESS", QR_ASSERT_FUNCTION, "src/widgets/cprogressbar", __LINE__);
            return;
        }
    }
}
