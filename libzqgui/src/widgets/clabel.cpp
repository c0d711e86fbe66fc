#include "widgets/clabel.h"

#include "common/cguicreator.h"
#include "render/cgraphiccontext.h"

#include <tinyxml.h>

#include <algorithm>

CLabel::CLabel()
{
    m_normalText.setState(stNormal);
    m_disabledText.setState(stDisabled);
    connectText(m_normalText, m_normalSlot);
    connectText(m_disabledText, m_disabledSlot);
    setInputTransparent(true);
}

CLabel::~CLabel() = default;

void CLabel::connectText(CTextDrawer& drawer, CSlot& slot)
{
    // The slot is the label's own, so the connection never outlives `this`.
    slot = CSlot(drawer.signalPreferredSizeChanged().connect(
        [this](CGuiSize size, CWidget::States state) { onTextPreferredSizeChanged(size, state); }));
}

bool CLabel::readsXmlElement(const CString& name) const
{
    return name == CString("text");
}

void CLabel::parseXmlParameters(TiXmlNode* node)
{
    if (!node)
        return;
    CWidget::parseXmlParameters(node);
    // Only direct children: a caption inside a platform block is not the label's.
    for (TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
        if (!child->ToElement() || CString(child->Value()) != CString("text"))
            continue;
        CTextDrawer copy(m_normalText);
        copy.parseXmlParameters(child);
        if (copy.state() == stFocus || copy.state() == stPressed || copy.state() == stDisabled) {
            copy.setState(stDisabled);
            m_disabledText = copy;
        } else {
            copy.setState(stNormal);
            m_normalText = copy;
            m_disabledText = copy;
        }
    }
    connectText(m_normalText, m_normalSlot);
    onTextPreferredSizeChanged(m_normalText.preferredSize(), m_normalText.state());
    connectText(m_disabledText, m_disabledSlot);
    onTextPreferredSizeChanged(m_disabledText.preferredSize(), m_disabledText.state());
}

void CLabel::setTextForState(const CString& text, CWidget::States state)
{
    if (state == stNormal) {
        m_normalText.setText(text);
        m_disabledText.setText(text);
    } else if (state == stDisabled) {
        m_disabledText.setText(text);
    }
}

CTextDrawer& CLabel::text(CWidget::States state)
{
    if (state == stNormal)
        return m_normalText;
    if (state == stDisabled)
        return m_disabledText;
    static CTextDrawer spare;
    return spare;
}

CGuiSize CLabel::minimumSize() const
{
    const CGuiSize stored = CWidget::minimumSize();
    const CGuiSize caption = (isEnabled() ? m_normalText : m_disabledText).preferredSize();
    return CGuiSize::fromUnits(std::max(stored.unitsWidth(), caption.unitsWidth()),
                               std::max(stored.unitsHeight(), caption.unitsHeight()), stored.densityFactor());
}

void CLabel::onTextPreferredSizeChanged(CGuiSize size, CWidget::States state)
{
    if (state != (isEnabled() ? stNormal : stDisabled))
        return;
    if (size.height() != 0)
        setMinimumSize(CGuiSize(float(minimumSize().width()), float(size.height()), screenDensity()));
    setPreferredSize(size);
}

void CLabel::onDraw(CPaintEvent* event)
{
    if (!event)
        return;
    CWidget::onDraw(event);
    CGraphicContext& gc = event->gc();
    const bool clip = parent() && event->isClipping();
    if (clip) {
        CGuiRect screen(size());
        toScreen(screen);
        gc.setClipRect(CRectx<int>(screen.left(), screen.right(), screen.top(), screen.bottom()));
    }
    CPaintEvent local(gc, CGuiRect(size()), nullptr);
    (isEnabled() ? m_normalText : m_disabledText).onRender(&local);
    if (clip)
        gc.resetClipRect();
}

void CLabel::onResetAllObjects(CResetEvent* event)
{
    m_normalText.onResetAllObjects();
    m_disabledText.onResetAllObjects();
    CWidget::onResetAllObjects(event);
}

void CLabel::onLanguageChanged(CLanguageChangedEvent*)
{
    m_normalText.onLanguageChanged();
    m_disabledText.onLanguageChanged();
    needRedraw();
}

void CLabel::onScreenDensityChanged(CScreenDensityChangedEvent* event)
{
    if (!event)
        return;
    m_normalText.onScreenDensityChanged(event->densityFactor());
    m_disabledText.onScreenDensityChanged(event->densityFactor());
    CWidget::onScreenDensityChanged(event);
}
