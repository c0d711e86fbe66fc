#include "widgets/csplitter.h"

#include "common/cguicreator.h"

#include <cmath>

#include <tinyxml.h>

CSplitter::CSplitter() = default;

CSplitter::~CSplitter() = default;

bool CSplitter::readsXmlElement(const CString& name) const
{
    return name == CString("orientation") || name == CString("leftPanel") || name == CString("rightPanel");
}

void CSplitter::parseXmlParameters(TiXmlNode* node)
{
    if (!node)
        return;
    CWidget::parseXmlParameters(node);
    CGuiCreator::childrenEnumerator(node, [this](TiXmlNode* child) {
        const CString name(child->Value() ? child->Value() : "");
        if (name == CString("orientation")) {
            const CString value = xmlAttribute(child->ToElement(), "value");
            if (value == CString("horizontal"))
                m_orientation = CWidget::horizontal;
            else if (value == CString("vertical"))
                m_orientation = CWidget::vertical;
        } else if (name == CString("leftPanel") || name == CString("rightPanel")) {
            // Only the first child node describes the panel.
            const std::shared_ptr<CWidget> panel = CGuiCreator::parseWidget(child->FirstChild(), nullptr);
            if (!panel)
                return;
            if (name == CString("leftPanel"))
                setLeftPanel(panel);
            else
                setRightPanel(panel);
            children().addChild(panel);
        }
    });
    layoutPanels();
}

void CSplitter::setPanel(std::weak_ptr<CWidget>& panel, CSlot& slot, const std::shared_ptr<CWidget>& widget)
{
    slot.disconnect();
    panel = widget;
    // The slot is the splitter's own, so the connection never outlives `this`.
    if (widget)
        slot = widget->signalVisibleChanged().connect([this] { layoutPanels(); });
}

void CSplitter::setLeftPanel(const std::shared_ptr<CWidget>& panel)
{
    setPanel(m_leftPanel, m_leftPanelSlot, panel);
}

void CSplitter::setRightPanel(const std::shared_ptr<CWidget>& panel)
{
    setPanel(m_rightPanel, m_rightPanelSlot, panel);
}

void CSplitter::setSliderPosition(float position, bool normalized)
{
    m_sliderPosition = position;
    m_normalized = normalized;
    layoutPanels();
}

float CSplitter::calcSliderPosition() const
{
    const float extent = float(m_orientation == CWidget::horizontal ? width() : height());
    if (m_normalized)
        return extent * m_sliderPosition;
    return m_sliderPosition > extent ? extent : m_sliderPosition;
}

void CSplitter::layoutPanels()
{
    std::shared_ptr<CWidget> first = m_leftPanel.lock();
    std::shared_ptr<CWidget> second = m_rightPanel.lock();
    if (first && !first->isVisible())
        first.reset();
    if (second && !second->isVisible())
        second.reset();
    if (!first && !second)
        return;
    if (!first || !second) {
        (first ? first : second)->setGeometry(CGuiRect(size()));
        return;
    }
    const float d = screenDensity();
    const float p = calcSliderPosition();
    const float t = float(m_sliderThickness) * d;
    const int w = width();
    const int h = height();
    const int secondStart = int(std::trunc(p + t / 2.0f));
    if (m_orientation == CWidget::horizontal) {
        first->setGeometry(CGuiRect(CGuiSize(p - t / 2.0f, float(h), d)));
        second->setGeometry(CGuiRect(secondStart, 0, w, h, d));
    } else {
        first->setGeometry(CGuiRect(CGuiSize(float(w), p - t / 2.0f, d)));
        second->setGeometry(CGuiRect(0, secondStart, w, h, d));
    }
}

void CSplitter::onSizeChanged(CGuiEvent*)
{
    layoutPanels();
}
