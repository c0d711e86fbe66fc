#include "common/ctextdrawer.h"

#include "common/cguicreator.h"
#include "core/capplication.h"
#include "events/cpaintevent.h"

#include <tinyxml.h>

namespace {

const int kDefaultHeight = 14;

CFont makeFont(const CString& family, const CString& style, int height)
{
    return family.isEmpty() ? CFont(style, height) : CFont(family, style, height);
}

} // namespace

CTextDrawer::CTextDrawer() : m_font(CString("Regular"), kDefaultHeight) {}

CTextDrawer& CTextDrawer::operator=(const CTextDrawer& other)
{
    if (this == &other)
        return *this;
    m_state = other.m_state;
    m_alias = other.m_alias;
    m_displayText = other.m_displayText;
    m_color = other.m_color;
    m_font = other.m_font;
    m_alignHorizontal = other.m_alignHorizontal;
    m_alignVertical = other.m_alignVertical;
    m_fontHeightUnits = other.m_fontHeightUnits;
    m_density = other.m_density;
    return *this;
}

CGuiSize CTextDrawer::measure(const CFont& font, float density) const
{
    if (m_displayText.isEmpty())
        return CGuiSize(0.0f, 0.0f, 1.0f);
    const CSizex<int> size = font.textSize(m_displayText);
    return CGuiSize(float(size.width()), float(size.height()), density);
}

void CTextDrawer::emitIfChanged(const CGuiSize& before, const CGuiSize& after)
{
    if (before.unitsWidth() != after.unitsWidth() || before.unitsHeight() != after.unitsHeight())
        m_signalPreferredSize.invoke(after, m_state);
}

CGuiSize CTextDrawer::preferredSize() const
{
    return measure(m_font, m_density);
}

void CTextDrawer::setText(const CString& text)
{
    const CGuiSize before = preferredSize();
    m_alias = text;
    const CString translated = CApplication::translate(text);
    if (translated == m_displayText)
        return;
    m_displayText = translated;
    emitIfChanged(before, preferredSize());
}

void CTextDrawer::setFont(const CFont& font)
{
    m_font = font;
    m_fontHeightUnits = int(float(font.height()) / m_density);
}

void CTextDrawer::parseXmlParameters(TiXmlNode* node)
{
    if (!node)
        return;
    if (const TiXmlElement* element = node->ToElement()) {
        const CString value = xmlAttribute(element, "value");
        if (!value.isEmpty())
            setText(value);
        xmlWidgetState(xmlAttribute(element, "state"), m_state);
    }
    CGuiCreator::childrenEnumerator(node, [&](TiXmlNode* child) {
        const TiXmlElement* element = child->ToElement();
        if (!element)
            return;
        const CString name(child->Value() ? child->Value() : "");
        if (name == CString("color")) {
            m_color = CGuiCreator::parseColorElem(element);
        } else if (name == CString("align")) {
            static const std::pair<const char*, AlignHorizontal> kHorizontal[] = {
                {"left", ahLeft}, {"center", ahCenter}, {"right", ahRight}};
            static const std::pair<const char*, AlignVertical> kVertical[] = {
                {"top", avTop}, {"center", avCenter}, {"bottom", avBottom}};
            xmlWord(xmlAttribute(element, "horizontal"), kHorizontal, m_alignHorizontal);
            xmlWord(xmlAttribute(element, "vertical"), kVertical, m_alignVertical);
        } else if (name == CString("font")) {
            bool ok = false;
            const double height = xmlAttribute(element, "height").toDouble(&ok);
            if (!ok)
                return;
            m_fontHeightUnits = int(height);
            m_font = makeFont(xmlAttribute(element, "family"), xmlAttribute(element, "style"),
                              int(float(m_fontHeightUnits) * m_density));
        } else {
            CGuiCreator::reportUnknownElement(child, "text");
        }
    });
}

void CTextDrawer::onRender(CPaintEvent* event)
{
    if (!event || m_displayText.isEmpty())
        return;
    const CGuiRect& rect = event->geometry();
    const CSizex<int> size = m_font.textSize(m_displayText);
    const int w = size.width();
    const int h = size.height();
    int x = rect.left();
    if (m_alignHorizontal == ahRight)
        x = rect.right() - w;
    else if (m_alignHorizontal == ahCenter)
        x = rect.left() + int(float(rect.width()) * 0.5f - float(w) * 0.5f);
    int y = rect.top();
    if (m_alignVertical == avBottom)
        y = rect.bottom() - h;
    else if (m_alignVertical == avCenter)
        y = rect.top() + int(float(rect.height()) * 0.5f - float(h) * 0.5f);
    m_font.drawText(event->gc(), m_displayText, float(x), float(y), m_color);
}

void CTextDrawer::onLanguageChanged()
{
    setText(m_alias);
}

void CTextDrawer::onResetAllObjects()
{
    m_font.onResetAllObjects();
}

void CTextDrawer::onScreenDensityChanged(float density)
{
    m_density = density;
    const CGuiSize before = measure(m_font, density);
    m_font = CFont(m_font.familyName(), m_font.styleName(), int(float(m_fontHeightUnits) * density));
    emitIfChanged(before, measure(m_font, density));
}
