#pragma once
// The WeMacro page: the length of one rail step in micrometres or millimetres, the pause
// after each movement and whether the direction is inverted, read from and written to the
// rail's own settings keys; the rail reads them again when the preferences change.

#include "qt/preferences/cpreftabbase.h"
#include "qt/preferences/railstepsize.h"

class Ui_CPrefTabWemacro;

class CPrefTabWemacro : public CPrefTabBase
{
public:
    CPrefTabWemacro(const std::shared_ptr<CControllersRemote>& controllers, QWidget* parent);
    ~CPrefTabWemacro() override;

    void fillUI() override;
    void onAccept() override;
    void resetSettings() override;

    Ui_CPrefTabWemacro* form() const { return m_ui; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void fillControls();
    void typeStepChanged(int index);

    Ui_CPrefTabWemacro* m_ui;
    RailStepSize m_stepSize;
};
