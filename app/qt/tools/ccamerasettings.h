#pragma once
// The camera settings panel: the camera's name on a button that opens the device-list
// popup, the battery indicator, and six combo boxes (exposure mode, shutter speed,
// aperture, ISO, exposure compensation, image quality) that mirror the camera-settings
// controller and send the user's choices back to it.

#include "callback/callback.h"
#include "controllers/remote/ccntcamerasettings.h"
#include "text/cstring.h"

#include <QWidget>

#include <memory>

class CControllersRemote;
class CDlgDeviceList;
class QComboBox;
class Ui_CCameraSettings;

class CCameraSettings : public QWidget
{
public:
    explicit CCameraSettings(QWidget* parent = nullptr);
    ~CCameraSettings() override;

    void setControllers(const std::shared_ptr<CControllersRemote>& controllers);

    void controlStateChanged();
    void cameraNameChanged(CString name);
    void addCBItem(CCntCameraSettings::ControlType type, CString text, int id);
    void clearCB(CCntCameraSettings::ControlType type);
    void setCurrentItem(CCntCameraSettings::ControlType type, int id);
    void setBatteryValue(int level);

    void propertyChanged(int index);
    void deviceList();
    void showDeviceListAtCorrectPosition();

    static int findItemById(QComboBox* box, int id);
    QComboBox* controlByType(CCntCameraSettings::ControlType type) const;

    Ui_CCameraSettings* form() const { return m_ui; }
    CDlgDeviceList* deviceListPopup() const { return m_deviceList; }

protected:
    void changeEvent(QEvent* event) override;

private:
    Ui_CCameraSettings* m_ui;
    std::weak_ptr<CCntCameraSettings> m_controller;
    CDlgDeviceList* m_deviceList;
    CSlotHolder m_slots;
};
