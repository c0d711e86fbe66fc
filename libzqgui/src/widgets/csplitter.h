#pragma once
// CSplitter: a container that divides its area between two panels, side by side or one above
// the other, with a thin gap at the slider position. The position is a fraction of the
// splitter's extent or an offset in pixels, and is set from code only. A hidden panel gives
// its room to the other one. The splitter holds its panels weakly: they belong to its child
// list when they come from XML, otherwise to whoever added them.

#include "widgets/cwidget.h"

class CSplitter : public CWidget
{
public:
    CSplitter();
    ~CSplitter() override;

    void parseXmlParameters(TiXmlNode* node) override;

    void setOrientation(CWidget::Orientation orientation) { m_orientation = orientation; }
    CWidget::Orientation orientation() const { return m_orientation; }
    // Store the panel and follow its visibility. Neither adds the panel to the children nor
    // lays it out.
    void setLeftPanel(const std::shared_ptr<CWidget>& panel);
    void setRightPanel(const std::shared_ptr<CWidget>& panel);
    std::shared_ptr<CWidget> leftPanel() const { return m_leftPanel.lock(); }
    std::shared_ptr<CWidget> rightPanel() const { return m_rightPanel.lock(); }

    // Stores the position, a fraction of the extent when `normalized`, else pixels, and lays
    // the panels out.
    void setSliderPosition(float position, bool normalized);
    float sliderPosition() const { return m_sliderPosition; }
    bool normalizedPosition() const { return m_normalized; }
    // The slider position in pixels: a pixel position is lowered to the extent, never raised.
    float calcSliderPosition() const;
    // The gap between the panels in pixels at density 1.
    int sliderThickness() const { return m_sliderThickness; }

    void layoutPanels();

protected:
    bool readsXmlElement(const CString& name) const override;
    void onSizeChanged(CGuiEvent* event) override;

private:
    void setPanel(std::weak_ptr<CWidget>& panel, CSlot& slot, const std::shared_ptr<CWidget>& widget);

    CWidget::Orientation m_orientation = CWidget::horizontal;
    std::weak_ptr<CWidget> m_leftPanel;
    CSlot m_leftPanelSlot;
    std::weak_ptr<CWidget> m_rightPanel;
    CSlot m_rightPanelSlot;
    float m_sliderPosition = 0.5f;
    bool m_normalized = true;
    int m_sliderThickness = 3;
};
