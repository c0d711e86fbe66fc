#pragma once
// A scripted camera for the burst and time-lapse controllers: a Nikon body with a burst limit
// or a Canon body with the remote shutter button, whose burst the test confirms and ends by
// hand, and a device node around it that the test makes the root set's current device.

#include "controllers/remote/ccontrollersremote.h"
#include "devicelist/cdevicelistinfo.h"
#include "program/cprogramrunner.h"

// The scripted camera's fixtures hold a member named "slots", which Qt's keyword macro
// (present in the app's tests) would swallow.
#pragma push_macro("slots")
#undef slots
#include "support/scriptedcamera.h"
#pragma pop_macro("slots")

#include <memory>

namespace qrtest {

class BurstCamera : public ScriptedCamera
{
public:
    bool hasSmartAutofocus() const override { return canon && remoteButton; }
    bool hasContinuousShootingControl() const override { return canon && remoteButton; }
    bool hasBurstLimits() const override { return nikon; }
    uint32_t maxNumShotsFlash() override { return 0; }
    uint32_t maxNumShotsRAM() override { return ramLimit; }
    bool continuousShootingInProgress() const override { return bursting; }
    bool isInUnsupportedState() const override { return unsupported; }
    CameraModel model() const override { return cameraModel; }
    float currentExposureTime() override { return exposureSeconds; }

    // The next `failShots` shots complete with an error.
    int shoot(bool autofocus) override
    {
        if (failShots > 0) {
            --failShots;
            script.push_front({ZQ_ERR_FAILED, 0.f});
        }
        return ScriptedCamera::shoot(autofocus);
    }

    // The camera's own reports of a burst.
    void confirmStart(int result = 0) { signal_continuousShootingStartConfirmed().invoke(result); }
    void setBursting(bool on)
    {
        bursting = on;
        signal_continuousShootingInProgress().invoke(on);
    }

    int failShots = 0;
    bool remoteButton = true;
    bool bursting = false;
    bool unsupported = false;
    uint32_t ramLimit = 15;
    CameraModel cameraModel = CameraModel(72);
    float exposureSeconds = 0.01f;
};

// The node of a BurstCamera with its speed property, made the set's current device with
// its session started; ticks move the runner, the camera's completions and the set.
class BurstNode
{
public:
    explicit BurstNode(const std::shared_ptr<CControllersRemote>& set);
    ~BurstNode();

    // Makes the camera a Nikon or a Canon body and starts its session on the set.
    void start(bool nikon);
    // `ms` of runner time, camera time and the set's GUI and core ticks.
    void tick(float ms = 50.f);
    bool tickUntil(const std::function<bool()>& done, int ticks = 2000);
    std::shared_ptr<CCameraProgram> running() const { return node->runner()->runningProgram(); }

    std::shared_ptr<CControllersRemote> root;
    std::shared_ptr<CDeviceListInfo> node;
    std::shared_ptr<BurstCamera> camera;
};

} // namespace qrtest
