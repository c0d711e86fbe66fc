#pragma once
// The Trinamic page: the length of one rail step in microsteps or degrees, the pause after
// each movement, the maximal acceleration and torque, whether the direction is inverted and
// whether the limit switches are used, read from and written to the rail's own settings
// keys; the rail reads them again when the preferences change.

#include "qt/preferences/cpreftabbase.h"
#include "qt/preferences/railstepsize.h"

#include <QImage>

class Ui_CPrefTabTrinamic;

class CPrefTabTrinamic : public CPrefTabBase
{
public:
    CPrefTabTrinamic(const std::shared_ptr<CControllersRemote>& controllers, QWidget* parent);
    ~CPrefTabTrinamic() override;

    void fillUI() override;
    void onAccept() override;
    void resetSettings() override;

    Ui_CPrefTabTrinamic* form() const { return m_ui; }

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void fillControls();
    void typeStepChanged(int index);

    Ui_CPrefTabTrinamic* m_ui;
    RailStepSize m_stepSize;
    QImage m_picture;
};
