#pragma once
// The Nikon page: the lens-drive step size, whether the number of steps is limited and the
// limit, mirrored from the Nikon preferences controller, which keeps what the user enters
// and writes it on OK.

#include "qt/preferences/cpreftabbase.h"

#include "callback/callback.h"
#include "controllers/remote/preferences/ccntprefnikon.h"
#include "text/cstring.h"

class QComboBox;
class Ui_CPrefTabNikon;

class CPrefTabNikon : public CPrefTabBase
{
public:
    CPrefTabNikon(const std::shared_ptr<CControllersRemote>& controllers, QWidget* parent);
    ~CPrefTabNikon() override;

    void fillUI() override;
    void onAccept() override;
    void resetSettings() override;

    QComboBox* controlPtrFromControlType(CCntPrefNikon::ControlType id) const;
    Ui_CPrefTabNikon* form() const { return m_ui; }

protected:
    void changeEvent(QEvent* event) override;

private:
    std::shared_ptr<CCntPrefNikon> controller() const;
    void setNumber(CCntPrefNikon::ControlType id, int value);
    void needAddInCB(CCntPrefNikon::ControlType id, CString text, int itemId);
    void needClearCB(CCntPrefNikon::ControlType id);
    void needSetCurrentItemInCB(CCntPrefNikon::ControlType id, int itemId);
    void stepSizeChanged(int value);
    void maxStepChanged(int value);
    void currentItemChanged(int index);

    Ui_CPrefTabNikon* m_ui;
    CSlot m_slotSetNumber;
    CSlot m_slotAddItem;
    CSlot m_slotClear;
    CSlot m_slotSetCurrent;
};
