#include "widgets/cbutton.h"

#include "common/cguicreator.h"
#include "io/cresourcereader.h"
#include "text/xmlparse.h"
#include "windowmanager/cdesktop.h"

#include <tinyxml.h>

#include <string>

namespace {

constexpr CWidget::States kButtonStates[] = {CWidget::stNormal, CWidget::stFocus, CWidget::stPressed, CWidget::stDisabled};

} // namespace

CButton::CButton()
{
    for (size_t i = 0; i < m_drawers.size(); ++i) {
        m_drawerSlots[i] = CSlot(m_drawers[i].signalNeedRedraw().connect([this] { needRedraw(); }));
        connectText(i);
    }
}

CButton::~CButton() = default;

void CButton::connectText(size_t index)
{
    m_textSlots[index] = CSlot(m_texts[index].signalPreferredSizeChanged().connect(
        [this](CGuiSize size, CWidget::States state) { onTextPreferredSizeChanged(size, state); }));
}

CGeometryDrawer* CButton::drawerByState(CWidget::States state)
{
    return state < m_drawers.size() ? &m_drawers[state] : nullptr;
}

CTextDrawer& CButton::textDrawer(CWidget::States state)
{
    return m_texts[state < m_texts.size() ? state : stNormal];
}

void CButton::setText(CWidget::States state, const CString& text)
{
    if (state >= m_texts.size())
        return;
    m_texts[state].setText(text);
    if (state == stNormal)
        for (CWidget::States other : {stDisabled, stPressed, stFocus})
            m_texts[other].setText(text);
}

void CButton::setPressed(bool pressed)
{
    if (!m_toggle)
        return;
    m_state = pressed ? stPressed : stNormal;
    needRedraw();
}

bool CButton::readsXmlElement(const CString& name) const
{
    return name == CString("state") || name == CString("text");
}

void CButton::parseXmlParameters(TiXmlNode* node)
{
    if (!node)
        return;
    const TiXmlElement* element = node->ToElement();
    const CString style = xmlAttribute(element, "style");
    if (!style.isEmpty()) {
        // A style is an embedded resource read as if it were the button's own element; one
        // that is missing, empty or malformed is skipped. The GUI XML folder carries its own
        // resource mark ("#/..."); the reader takes a name without one as a resource too.
        CResourceReader reader;
        reader.setFileName(CGuiCreator::pathToXml() + style);
        if (reader.open(CIODevice::ReadOnly)) {
            const CByteArray bytes = reader.readAll();
            TiXmlDocument document;
            parseXmlText(document, bytes.getData(), bytes.getSize());
            TiXmlNode* first = bytes.getSize() == 0 || document.Error() ? nullptr : document.FirstChild();
            if (first && first->ToDeclaration())
                first = first->NextSibling();
            if (first) {
                CWidget::parseXmlParameters(first);
                CGuiCreator::childrenEnumerator(first, [this](TiXmlNode* child) { readChild(child); });
            }
        }
    }
    CWidget::parseXmlParameters(node);
    CGuiCreator::childrenEnumerator(node, [this](TiXmlNode* child) { readChild(child); });
    for (size_t i = 0; i < m_texts.size(); ++i) {
        connectText(i);
        onTextPreferredSizeChanged(m_texts[i].preferredSize(), kButtonStates[i]);
    }
}

void CButton::readChild(TiXmlNode* child)
{
    const TiXmlElement* element = child->ToElement();
    if (!element)
        return;
    const CString name(child->Value());
    if (name == CString("state")) {
        CWidget::States state = stNormal;
        if (!xmlWidgetState(xmlAttribute(element, "type"), state))
            return;
        m_drawers[state].parseXmlParameters(child);
        if (state == stNormal)
            for (CWidget::States other : {stDisabled, stFocus, stPressed})
                m_drawers[other] = m_drawers[stNormal];
    } else if (name == CString("text")) {
        CTextDrawer copy(m_texts[stNormal]);
        copy.parseXmlParameters(child);
        const CWidget::States target = copy.state();
        if (target == CTextDrawer::kNoState || target == stNormal) {
            for (CTextDrawer& text : m_texts)
                text = copy;
        } else if (target < m_texts.size()) {
            m_texts[target] = copy;
        }
    } else if (name == CString("flags")) {
        m_toggle = xmlAttribute(element, "toggle").toBool();
    }
}

void CButton::onTextPreferredSizeChanged(CGuiSize size, CWidget::States state)
{
    if (state != m_state || m_state >= m_texts.size() || m_texts[m_state].text().isEmpty())
        return;
    if (size.height() != 0)
        setMinimumSize(CGuiSize(float(minimumSize().width()), float(size.height()), screenDensity()));
    const CGuiSize preferred = preferredSize();
    if (preferred.unitsWidth() != size.unitsWidth() || preferred.unitsHeight() != size.unitsHeight()) {
        setPreferredSize(size);
        setMinimumSize(size);
    }
}

void CButton::followCurrentText()
{
    onTextPreferredSizeChanged(m_texts[m_state].preferredSize(), m_state);
}

void CButton::showState(CWidget::States state)
{
    m_state = state;
    followCurrentText();
    needRedraw();
}

void CButton::down()
{
    if (std::shared_ptr<CDesktop> d = desktop())
        d->lockMouse(shared_from_this_nothrow());
    m_mouseDown = true;
    if (!m_toggle)
        showState(stPressed);
}

void CButton::up(const CPointx<int>& position)
{
    if (std::shared_ptr<CDesktop> d = desktop())
        d->unlockMouse();
    m_mouseDown = false;
    const bool over = hasMouse(position) != nullptr;
    CWidget::States next = m_state;
    if (m_toggle) {
        if (over)
            next = m_state == stPressed ? stNormal : stPressed;
    } else {
        next = over ? stFocus : stNormal;
    }
    showState(next);
    // A press dragged off the button and released elsewhere is a cancel, not a click.
    if (over)
        m_signalClicked.invoke();
}

void CButton::onMouseDownEvent(CMouseEvent* event)
{
    if (!event || event->mouseButton() != CMouseEvent::LeftButton)
        return;
    down();
    event->accept();
}

void CButton::onMouseUpEvent(CMouseEvent* event)
{
    if (!event || !m_mouseDown || event->mouseButton() != CMouseEvent::LeftButton)
        return;
    up(event->pos());
    event->accept();
}

void CButton::onMouseEnterEvent(CMouseEvent* event)
{
    CWidget::onMouseEnterEvent(event);
    if (!m_toggle)
        showState(m_mouseDown ? stPressed : stFocus);
}

void CButton::onMouseLeaveEvent(CMouseEvent* event)
{
    CWidget::onMouseLeaveEvent(event);
    if (!m_toggle)
        showState(stNormal);
}

void CButton::onTouchTap(CTouchEvent* event)
{
    m_signalClicked.invoke();
    if (event)
        event->accept();
}

void CButton::onTouchLongTap(CTouchEvent* event)
{
    m_signalLongTap.invoke();
    if (event)
        event->accept();
}

void CButton::onDraw(CPaintEvent* event)
{
    if (!event)
        return;
    CWidget::onDraw(event);
    CPaintEvent local(event->gc(), CGuiRect(size()), nullptr);
    m_drawers[drawnState()].onRender(&local);
    m_texts[drawnState()].onRender(&local);
}

void CButton::onUpdate(CUpdateEvent* event)
{
    if (!event || !isVisible())
        return;
    m_drawers[drawnState()].onUpdate(event->elapsed());
}

void CButton::onResetAllObjects(CResetEvent*)
{
    for (size_t i = 0; i < m_texts.size(); ++i) {
        m_texts[i].onResetAllObjects();
        m_drawers[i].onResetAllObjects();
    }
}

void CButton::onLanguageChanged(CLanguageChangedEvent*)
{
    for (CTextDrawer& text : m_texts)
        text.onLanguageChanged();
    needRedraw();
}

void CButton::onSurfSizeChanged(CSurfSizeChangedEvent* event)
{
    CWidget::onSurfSizeChanged(event);
    for (CGeometryDrawer& drawer : m_drawers)
        drawer.onSurfaceSizeChanged();
}

void CButton::onScreenDensityChanged(CScreenDensityChangedEvent* event)
{
    if (!event)
        return;
    CWidget::onScreenDensityChanged(event);
    for (size_t i = 0; i < m_texts.size(); ++i) {
        m_texts[i].onScreenDensityChanged(event->densityFactor());
        m_drawers[i].onScreenDensityChanged(event->densityFactor());
    }
}
