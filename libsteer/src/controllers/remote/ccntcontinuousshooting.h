#pragma once
// The controller behind the continuous-shooting tool: a Nikon burst of a set number of
// frames at low or high speed, or a Canon burst that lasts until the user stops it. It
// follows the Nikon body's current burst limit and keeps the speed and the frame count in
// the settings.

#include "controllers/ccontroller.h"

class CCntContinuousShootingPrivate;

class CCntContinuousShooting : public CController
{
public:
    enum ControlType
    {
        ctShootingMode = 0,
        ctNumShots = 1,
        ctShoot = 2,
        ctStopShooting = 3,
    };
    // The smallest and the largest burst the tool offers; a Nikon body refuses fewer than two.
    static constexpr int kMinShots = 2;
    static constexpr int kMaxShots = 100;

    CCntContinuousShooting();
    ~CCntContinuousShooting() override;

    static void registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);

    // Store and persist; nothing is echoed back to the views.
    void setNumShots(int n);
    void setShootingMode(int id);
    int numShots() const;
    int shootingMode() const;
    void shoot();
    void stopShooting();
    bool isCanonCamera() const;
    bool isCameraPresent() const;
    unsigned int maxNumShots() const;
    void updateUI();

    CSignal<ControlType, CString, int>& signalAddCBItem();
    CSignal<ControlType>& signalClearCB();
    CSignal<ControlType, int>& signalSetCurrentItem();
    CSignal<int>& signalSetNumShots();
    CSignal<unsigned int>& signalMaxNumShotsChanged();

private:
    CCntContinuousShootingPrivate& p() const;
};
