#pragma once
// The shooting page: flash pause, shooting through live view, live view off after a stack,
// the huge, big and medium focus step sizes, the preview quality and the custom exposure.
// It mirrors the shooting preferences controller: choices reach it as they change, the
// numbers on OK, and the controller writes the settings.

#include "qt/preferences/cpreftabbase.h"

#include "callback/callback.h"
#include "controllers/remote/preferences/ccntprefshooting.h"
#include "text/cstring.h"

class QComboBox;
class Ui_CPrefTabShooting;

class CPrefTabShooting : public CPrefTabBase
{
public:
    CPrefTabShooting(const std::shared_ptr<CControllersRemote>& controllers, QWidget* parent);
    ~CPrefTabShooting() override;

    void fillUI() override;
    void onAccept() override;
    void resetSettings() override;

    Ui_CPrefTabShooting* form() const { return m_ui; }

protected:
    void changeEvent(QEvent* event) override;

private:
    std::shared_ptr<CCntPrefShooting> controller() const;
    void currentItemChanged(int index);
    void setNumber(CCntPrefShooting::ControlType id, int value);
    void needAddInCB(CCntPrefShooting::ControlType id, CString text, int itemId);
    void needClearCB(CCntPrefShooting::ControlType id);
    void needSetCurrentItemInCB(CCntPrefShooting::ControlType id, int itemId);
    QComboBox* controlPtrFromControlType(CCntPrefShooting::ControlType id) const;

    Ui_CPrefTabShooting* m_ui;
    CSlot m_slotAddItem;
    CSlot m_slotClear;
    CSlot m_slotSetCurrent;
    CSlot m_slotSetNumber;
};
