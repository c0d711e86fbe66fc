#pragma once
// The StackShot page: the length of one rail step in microsteps, millimetres or inches, the
// pause after each movement and whether the direction is inverted, read from and written to
// the rail's own settings keys; the rail reads them again when the preferences change.

#include "qt/preferences/cpreftabbase.h"
#include "qt/preferences/railstepsize.h"

#include <QImage>

class Ui_CPrefTabStackShot;

class CPrefTabStackShot : public CPrefTabBase
{
public:
    CPrefTabStackShot(const std::shared_ptr<CControllersRemote>& controllers, QWidget* parent);
    ~CPrefTabStackShot() override;

    void fillUI() override;
    void onAccept() override;
    void resetSettings() override;

    Ui_CPrefTabStackShot* form() const { return m_ui; }

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void fillControls();
    void typeStepChanged(int index);

    Ui_CPrefTabStackShot* m_ui;
    RailStepSize m_stepSize;
    QImage m_picture;
};
