#pragma once
// The burst-stacking settings window: the burst frame rate that burst stacking plans with,
// typed or measured with the camera, the camera's continuous shooting speed, how precisely
// the rate is measured, and a check of a rate by ear, during which the window beeps at the
// moments the controller chooses. All logic lives in the burst-stacking settings controller.

#include "callback/callback.h"
#include "cdialog.h"
#include "controllers/remote/ccntburststackingsettings.h"
#include "text/cstring.h"

#include <QString>

#include <memory>

class CControllersRemote;
class QComboBox;
class QSoundEffect;
class Ui_CBurstStacking;

class CBurstStackingSettings : public CDialog
{
public:
    explicit CBurstStackingSettings(QWidget* parent);
    ~CBurstStackingSettings() override;

    void setControllers(const std::shared_ptr<CControllersRemote>& controllers);

    // What the controller sends.
    void needAddInCB(CCntBurstStackingSettings::ControlType type, CString text, int id);
    void needClearCB(CCntBurstStackingSettings::ControlType type);
    void needSetCurrentItemInCB(CCntBurstStackingSettings::ControlType type, int id);
    void setSpinboxValue(CCntBurstStackingSettings::ControlType type, double value);
    void controlsStateChanged();
    void imageProgressChanged(int percent, bool show);
    void dialogCanBeClosed(bool closable);
    // Plays the beep; callable from any thread (the controller beeps from threads of its own).
    void beep();

    // What the user does.
    void currentItemChanged(int index);
    void valueChanged(double value);
    void onMeasureBtnClicked();
    void onStopBtnClicked();
    void onCheckFpsClicked();

    QComboBox* controlPtrFromControlType(CCntBurstStackingSettings::ControlType type) const;
    Ui_CBurstStacking* form() const { return m_ui; }
    // The copy of the beep in the common folder, kept for the user; the beep itself plays
    // from the program's own resource.
    const QString& beepSoundPath() const { return m_beepSoundPath; }
    // True once the beep's sound is loaded and a beep would start at once.
    bool beepLoaded() const;

    void accept() override;
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class Sound;

    void createBeepFile();

    const QString m_beepSoundPath;
    Ui_CBurstStacking* m_ui;
    std::weak_ptr<CCntBurstStackingSettings> m_controller;
    // Owned here and used on the GUI thread only; a beep from another thread reaches it
    // through a weak reference and the GUI thread's event queue.
    std::shared_ptr<Sound> m_sound;
    CSlot m_slotAddItem;
    CSlot m_slotClear;
    CSlot m_slotSetCurrent;
    CSlot m_slotSetValue;
    CSlot m_slotControlState;
    CSlot m_slotProgress;
    CSlot m_slotClosable;
    CSlot m_slotBeep;
};
