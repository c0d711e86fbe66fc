#pragma once
// The lens motor of a Canon EOS camera as a focus device: one lens-drive request per step,
// each sent after the previous answer and a settling pause, advanced by polling isBusy().

#include "callback/callback.h"
#include "cfocusdevice.h"

#include <chrono>
#include <cstdint>

class CFocusDeviceCanon : public CCallableObject<CFocusDevice>
{
public:
    CFocusDeviceCanon();
    ~CFocusDeviceCanon() override;

    int deviceType() const override { return 0; }
    CString name() const override { return CString("Canon Camera"); }
    int driveLens(Direction direction, int steps) override;
    using CFocusDevice::driveLens;
    bool isBusy() override;
    // ZQ_ERR_TIMEOUT once a move ended because the camera refused its steps too often in a
    // row; 0 again with the next move.
    int lastError() const override;
    void onPreferencesChanged() override;

    void loadSettings();
    bool setTaskFocusDrive();
    void focusDriven(int err);

    int stepsLeft() const { return m_stepsLeft; }
    bool waitingForAnswer() const { return m_waitingForAnswer; }
    // Called when the step size changed while a stack plan holds stored points; the
    // program layer clears them and warns. Without it nothing is cleared.
    static void setStepSizeChangedHook(const std::function<void(const std::shared_ptr<CCamera>&)>& hook);

private:
    std::shared_ptr<CFocusDevice> self();

    int32_t m_stepSize = 1;
    int32_t m_stepsLeft = 0;
    int32_t m_totalSteps = 0;
    Direction m_direction = dirToCamera;
    uint64_t m_stepPause = 200;
    bool m_waitingForAnswer = false;
    // Answers in a row that refused a step, and how many end the move
    // ("Preferences/General/FocusStepAttempts").
    int32_t m_refusedInARow = 0;
    int32_t m_attempts = kDefaultAttempts;
    int m_lastError = 0;

public:
    static constexpr int32_t kDefaultAttempts = 5;
};
