#pragma once
// The private part of CCntBurstStackingSettings.

#include "controllers/ccontroller.h"
#include "controllers/remote/ccntburststackingsettings.h"
#include "controllers/remote/cfpsmeasurement.h"

struct ObjectInfo;

class CCntBurstStackingSettingsPrivate : public CControllerPrivate
{
public:
    using ControlType = CCntBurstStackingSettings::ControlType;

    enum MeasurementImageKind
    {
        ikUnknown = 0,
        ikRaw = 1,
        ikJpeg = 2,
        ikTiff = 3,
        ikRawAndJpeg = 4,
    };

    CCntBurstStackingSettingsPrivate();
    ~CCntBurstStackingSettingsPrivate() override;

    void onUpdateCore(float ms) override;
    void sessionStarted() override;
    void sessionClosing() override;
    void programStarted() override;
    void programFinished() override;
    void programTerminated() override;

    // What the dialog picked or typed; no check, no emission.
    void setCurrentItem(ControlType type, int id);
    void setValue(ControlType type, double value);
    void loadSettings();
    void updateUI();
    void settingsAccepted();
    void settingsRejected();
    CCntBurstStackingSettings::ShootingSpeed shootingSpeed() const;
    void measureFps(bool check);
    void checkFps();
    void stopNikonMeasurement();
    void resetMeasurement();
    void measurementFinished();
    void beep();

    void continuousShootingStartConfirmed(int result);
    void continuousShootingFinishConfirmed(int result);
    void continuousShootingInProgress(bool inProgress);
    void objectInfoReceived(const ObjectInfo& info);

    // The FPS value, the accuracy (0 or 1) and the speed item (0 or 1) as the dialog has them.
    double fpsValue() const;
    int accuracy() const;
    int speedItem() const;
    // Whether a measurement or an FPS check runs.
    bool measuring() const { return m_bFPSMeasurementInProgress; }
    bool checking() const { return m_bFpsCheckInProgress; }

    CSignal<ControlType, CString, int> signal_addCBItem;
    CSignal<ControlType> signal_clearCB;
    CSignal<ControlType, int> signal_setCurrentItem;
    CSignal<ControlType, double> signal_setValue;
    CSignal<int, bool> signal_downloadProgressChanged;
    CSignal<bool> signal_dialogCanBeClosed;
    CSignal<> signal_beep;

    CFpsMeasurement m_measurement;
    float m_elapsedMs = 0;
    int m_expectedImages = 0;
    int m_receivedImages = 0;
    bool m_bFPSMeasurementInProgress = false;
    bool m_bStopRequested = false;
    bool m_bDialogCanBeClosed = true;
    bool m_bFpsCheckInProgress = false;
    bool m_bShootingStarted = false;
    int m_imageKind = ikUnknown;

private:
    void setDialogCanBeClosed(bool closable);

    CSlot m_slotStartConfirmed;
    CSlot m_slotFinishConfirmed;
    CSlot m_slotShootingInProgress;
    CSlot m_slotObjectInfo;
};
