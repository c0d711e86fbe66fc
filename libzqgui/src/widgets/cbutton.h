#pragma once
// CButton: the push and toggle button. Everything it shows comes from four per-state
// geometry drawers and four per-state captions read from the GUI description; it reports
// activation through signal_clicked(). A press captures the mouse, so the release reaches
// the button wherever it happens; only a release over the button activates it.

#include "common/ctextdrawer.h"
#include "widgets/cwidget.h"

#include <array>

class CButton : public CWidget
{
public:
    CButton();
    ~CButton() override;

    void parseXmlParameters(TiXmlNode* node) override;

    // The drawer of one of the four states, null for any other value.
    CGeometryDrawer* drawerByState(CWidget::States state);
    CTextDrawer& textDrawer(CWidget::States state);
    // The normal caption is also given to the disabled, pressed and focus states.
    void setText(CWidget::States state, const CString& text);

    void setToggle(bool toggle) { m_toggle = toggle; }
    bool toggleButton() const { return m_toggle; }
    // Toggle buttons only: shows pressed or normal, without a signal.
    void setPressed(bool pressed);
    CWidget::States state() const { return m_state; }
    CSignal<>& signal_clicked() { return m_signalClicked; }

    void down();
    // The release at `position` (desktop pixels).
    void up(const CPointx<int>& position);
    void move() {}

    void onTextPreferredSizeChanged(CGuiSize size, CWidget::States state);

protected:
    bool readsXmlElement(const CString& name) const override;
    void onDraw(CPaintEvent* event) override;
    void onUpdate(CUpdateEvent* event) override;
    void onResetAllObjects(CResetEvent* event) override;
    void onLanguageChanged(CLanguageChangedEvent* event) override;
    void onSurfSizeChanged(CSurfSizeChangedEvent* event) override;
    void onScreenDensityChanged(CScreenDensityChangedEvent* event) override;
    void onTouchTap(CTouchEvent* event) override;
    void onTouchLongTap(CTouchEvent* event) override;
    void onMouseDownEvent(CMouseEvent* event) override;
    void onMouseUpEvent(CMouseEvent* event) override;
    void onMouseEnterEvent(CMouseEvent* event) override;
    void onMouseLeaveEvent(CMouseEvent* event) override;

private:
    void readChild(TiXmlNode* child);
    void connectText(size_t index);
    // The size follow-up for the current state's caption.
    void followCurrentText();
    void showState(CWidget::States state);
    CWidget::States drawnState() const { return isEnabled() ? m_state : stDisabled; }

    std::array<CGeometryDrawer, 4> m_drawers;
    std::array<CSlot, 4> m_drawerSlots;
    CWidget::States m_state = stNormal;
    bool m_mouseDown = false;
    bool m_toggle = false;
    std::array<CTextDrawer, 4> m_texts;
    CSignal<> m_signalClicked;
    CSignal<> m_signalLongTap;
    std::array<CSlot, 4> m_textSlots;
};
