#pragma once
// The lens of a Nikon camera as a focus device: steps become manual-focus drive amounts,
// sent in bounded chunks while live view runs; live view tells when the lens has stopped.

#include "cfocusdevice.h"

#include <cstdint>
#include <functional>
#include <memory>

class CDeviceListInfo;

class CFocusDevicePTPNikon : public CFocusDevice
{
public:
    // The largest amount one drive command carries (a signed 16-bit number).
    static constexpr int kMaxChunk = 32767;

    // Clears the stored near and far focus points of the node's stack; true when there were
    // any. The device-list layer installs it; stored points are counted in steps and lose
    // their meaning when a step's size changes.
    using ClearStoredFocusPoints = std::function<bool(const std::shared_ptr<CDeviceListInfo>&)>;
    static void setClearStoredFocusPoints(const ClearStoredFocusPoints& clear);

    CFocusDevicePTPNikon();

    int deviceType() const override { return 0; }
    CString name() const override;
    // 0 when the first chunk was queued; -1 (after the drive-finished signal) otherwise.
    int driveLens(Direction direction, int steps) override;
    // Polled until false; sends the next chunk once the lens has stopped. A drive that
    // cannot go on (live view off, a chunk refused) ends with drive-finished and an error.
    bool isBusy() override;
    void onPreferencesChanged() override;

    void loadSettings();
    bool setTaskFocusDrive();
    // The error that ended the last drive early, 0 when it ran whole.
    int lastDriveError() const { return m_driveError; }

private:
    void finishDrive(int error);
    std::shared_ptr<CFocusDevice> self();
    // The chunk's answer from the camera.
    void chunkAnswered(int result);

    int m_stepSize = 15;
    int m_stepsLeft = 0;
    int m_stepsTotal = 0;
    int m_stepsSinceReport = 0;
    Direction m_direction = dirToCamera;
    int m_safeStepSize = 75;
    bool m_safeStepEnabled = false;
    bool m_driving = false;
    int m_driveError = 0;
    // Counts the moves, so that the answer to a chunk of a replaced move is not taken for
    // one of the current move.
    uint32_t m_moveNumber = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
