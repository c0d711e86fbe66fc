#pragma once
// The continuous shooting panel: the burst speed, the number of frames (red above what the
// camera can take in one burst now), and the buttons that start and stop a burst, all
// mirrored from the continuous-shooting controller.

#include "callback/callback.h"
#include "controllers/remote/ccntcontinuousshooting.h"
#include "text/cstring.h"

#include <QWidget>

#include <memory>

class CControllersRemote;
class QComboBox;
class Ui_CContinuousShooting;

class CContinuousShooting : public QWidget
{
public:
    explicit CContinuousShooting(QWidget* parent = nullptr);
    ~CContinuousShooting() override;

    void setControllers(const std::shared_ptr<CControllersRemote>& controllers);

    void controlStateChanged();
    void addCBItem(CCntContinuousShooting::ControlType type, CString text, int id);
    void clearCB(CCntContinuousShooting::ControlType type);
    void setCurrentItem(CCntContinuousShooting::ControlType type, int id);
    void setNumShots(int n);
    void maxNumShotsChanged(unsigned int max);

    void shootingModeChanged(int index);
    void numShotsChanged(int value);
    void shootButtonPressed();
    void stopShootingButtonPressed();

    QComboBox* controlByType(CCntContinuousShooting::ControlType type) const;
    static int findItemById(QComboBox* combo, int id);

    Ui_CContinuousShooting* form() const { return m_ui; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void updateNumShotsEditorColor();
    void updateTooltips();

    Ui_CContinuousShooting* m_ui;
    std::weak_ptr<CCntContinuousShooting> m_controller;
    CSlot m_slotSetNumShots;
    CSlot m_slotMaxChanged;
    CSlot m_slotControlState;
    CSlot m_slotAddItem;
    CSlot m_slotClear;
    CSlot m_slotSetCurrent;
};
