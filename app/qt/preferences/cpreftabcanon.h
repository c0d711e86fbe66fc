#pragma once
// The Canon page: lens-drive step size, pause after each focus step, autofocus pause,
// mirror lock-up delay and whether the camera's screen stays on in live view, each a combo
// box that the Canon preferences controller fills and that sends the chosen id back to it.

#include "qt/preferences/cpreftabbase.h"

#include "callback/callback.h"
#include "controllers/remote/preferences/ccntprefcanon.h"
#include "text/cstring.h"

class QComboBox;
class Ui_CPrefTabCanon;

class CPrefTabCanon : public CPrefTabBase
{
public:
    CPrefTabCanon(const std::shared_ptr<CControllersRemote>& controllers, QWidget* parent);
    ~CPrefTabCanon() override;

    void fillUI() override;
    void onAccept() override;
    void resetSettings() override;

    QComboBox* controlPtrFromControlType(CCntPrefCanon::ControlType id) const;
    Ui_CPrefTabCanon* form() const { return m_ui; }

protected:
    void changeEvent(QEvent* event) override;

private:
    std::shared_ptr<CCntPrefCanon> controller() const;
    void needAddInCB(CCntPrefCanon::ControlType id, CString text, int itemId);
    void needClearCB(CCntPrefCanon::ControlType id);
    void needSetCurrentItemInCB(CCntPrefCanon::ControlType id, int itemId);
    void currentItemChanged(int index);
    void retranslateUI();

    Ui_CPrefTabCanon* m_ui;
    CSlot m_slotAddItem;
    CSlot m_slotClear;
    CSlot m_slotSetCurrent;
};
