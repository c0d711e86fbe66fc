#pragma once
// The private part of CCntContinuousShooting. Everything runs on the GUI thread; the control
// rules rewrite the control-state map under its mutex.

#include "controllers/ccontroller.h"
#include "controllers/remote/ccntcontinuousshooting.h"

class CCntContinuousShootingPrivate : public CControllerPrivate
{
public:
    using C = CCntContinuousShooting;

    CCntContinuousShootingPrivate();
    ~CCntContinuousShootingPrivate() override;

    void sessionStarted() override;
    void sessionClosing() override;
    void stateChanged(CSession::enStates state, bool on) override;
    void programStarted() override;
    void programFinished() override;
    void programTerminated() override;
    void cameraPropertyChanged(enPropType type) override;

    void updateControls();
    void setNumShots(int n);
    void setShootingMode(int id);
    void shoot();
    void stopShooting();
    void continuousShootingInProgress(bool on);
    // Appends the Canon burst to `program`: the button held, images downloaded and stored
    // until a stop is asked for, then the button released and the rest collected.
    static void buildCanonBurst(const std::shared_ptr<CCameraProgram>& program);

    CSignal<C::ControlType, CString, int> m_signalAddCBItem;
    CSignal<C::ControlType> m_signalClearCB;
    CSignal<C::ControlType, int> m_signalSetCurrentItem;
    CSignal<int> m_signalSetNumShots;
    CSignal<unsigned int> m_signalMaxNumShotsChanged;

    int m_shootingMode = 1;
    int m_numShots = 3;
    unsigned int m_maxNumShots = 100000;

private:
    void fillControls();
    void shootNikon();
    void shootCanon();
    void refuse(const char* key);

    CSlot m_slotInProgress;
    CSlot m_slotUnsupported;
};
