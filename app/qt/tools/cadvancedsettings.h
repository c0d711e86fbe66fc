#pragma once
// The advanced settings panel: flash compensation, flash mode, white balance and its colour
// temperature of the current camera, each a combo box that mirrors the advanced-settings
// controller and sends the chosen value's id back to it.

#include "callback/callback.h"
#include "controllers/remote/ccntadvancedsettings.h"
#include "text/cstring.h"

#include <QWidget>

#include <memory>

class CControllersRemote;
class QComboBox;
class Ui_CAdvancedSettings;

class CAdvancedSettings : public QWidget
{
public:
    explicit CAdvancedSettings(QWidget* parent = nullptr);
    ~CAdvancedSettings() override;

    void setControllers(const std::shared_ptr<CControllersRemote>& controllers);

    void addCBItem(CCntAdvancedSettings::ControlType type, CString text, int id);
    void clearCB(CCntAdvancedSettings::ControlType type);
    void setCurrentItem(CCntAdvancedSettings::ControlType type, int id);
    void controlStateChanged();
    void propertyChanged(int index);

    // The combo box of a control; null for the exposure simulation, which has none here.
    QComboBox* controlByType(CCntAdvancedSettings::ControlType type) const;
    static int findItemById(QComboBox* combo, int id);

    Ui_CAdvancedSettings* form() const { return m_ui; }

protected:
    void changeEvent(QEvent* event) override;

private:
    CSlot m_slotAddItem;
    CSlot m_slotClear;
    CSlot m_slotSetCurrent;
    CSlot m_slotControlState;
    Ui_CAdvancedSettings* m_ui;
    std::weak_ptr<CCntAdvancedSettings> m_controller;
};
