#pragma once
// The general page: fourteen combo boxes of interface preferences that mirror the general
// preferences controller, which fills them, keeps the user's choices and writes them on OK;
// and a button that asks every switched-off prompt again.

#include "qt/preferences/cpreftabbase.h"

#include "callback/callback.h"
#include "controllers/remote/preferences/ccntprefgeneral.h"
#include "text/cstring.h"

#include <QIcon>

class QComboBox;
class Ui_CPrefTabGeneral;

class CPrefTabGeneral : public CPrefTabBase
{
public:
    CPrefTabGeneral(const std::shared_ptr<CControllersRemote>& controllers, QWidget* parent);
    ~CPrefTabGeneral() override;

    void fillUI() override;
    void onAccept() override;
    void resetSettings() override;

    // The combo box of a control; null for the controls without one.
    QComboBox* controlPtrFromControlType(CCntPrefGeneral::ControlType id) const;
    // The swatch of a grey level between 0 and 1.
    QIcon createGrayIcon(double level) const;
    Ui_CPrefTabGeneral* form() const { return m_ui; }

protected:
    void changeEvent(QEvent* event) override;

private:
    std::shared_ptr<CCntPrefGeneral> controller() const;
    void needAddInCB(CCntPrefGeneral::ControlType id, CString text, int itemId);
    void needClearCB(CCntPrefGeneral::ControlType id);
    void needSetCurrentItemInCB(CCntPrefGeneral::ControlType id, int itemId);
    void currentItemChanged(int index);
    void showAllPrompts();
    void retranslateUI();

    Ui_CPrefTabGeneral* m_ui;
    CSlot m_slotAddItem;
    CSlot m_slotClear;
    CSlot m_slotSetCurrent;
};
