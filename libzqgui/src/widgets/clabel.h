#pragma once
// CLabel: a translated caption, one for the enabled and one for the disabled look. Its
// minimum and preferred sizes follow the caption it shows, and pointer input passes through
// it to whatever lies beneath.

#include "common/ctextdrawer.h"
#include "widgets/cwidget.h"

class CLabel : public CWidget
{
public:
    CLabel();
    ~CLabel() override;

    void parseXmlParameters(TiXmlNode* node) override;
    CGuiSize minimumSize() const override;

    // Normal sets the normal and the disabled caption, disabled only the disabled one; any
    // other state is ignored.
    void setTextForState(const CString& text, CWidget::States state);
    // The normal or the disabled drawer; any other state gets a spare drawer shared by all
    // labels that is never drawn.
    CTextDrawer& text(CWidget::States state);

    void onTextPreferredSizeChanged(CGuiSize size, CWidget::States state);

protected:
    bool readsXmlElement(const CString& name) const override;
    void onDraw(CPaintEvent* event) override;
    void onResetAllObjects(CResetEvent* event) override;
    void onLanguageChanged(CLanguageChangedEvent* event) override;
    void onScreenDensityChanged(CScreenDensityChangedEvent* event) override;

private:
    void connectText(CTextDrawer& drawer, CSlot& slot);

    CTextDrawer m_normalText;
    CTextDrawer m_disabledText;
    CSlot m_normalSlot;
    CSlot m_disabledSlot;
};
