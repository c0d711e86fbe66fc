#pragma once
// A camera whose request completions follow a script (code and delay per request), with a
// live view, properties and a focus device that answer through it, and a device node around
// it. Time passes only through advance(), so pauses, quanta and time-outs are exact.

#include "ccamera.h"
#include "ccameralv.h"
#include "ccameraproperties.h"
#include "cebdata.h"
#include "cfocusdevice.h"
#include "core/cmessageshower.h"
#include "cshoot.h"
#include "csession.h"
#include "devicelist/cdevicelistinfo.h"
#include "program/ccameraprogram.h"
#include "program/cprogramcreator.h"
#include "program/cprogramrunner.h"
#include "program/cprogramsettings.h"
#include "support/testcamera.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qrtest {

class ScriptedCamera;

// One scripted answer: the completion code and the tick time before it arrives.
struct Completion
{
    int code = ZQ_OK;
    float delayMs = 0.0f;
};

class ScriptedLiveView : public CCameraLV
{
public:
    explicit ScriptedLiveView(ScriptedCamera* camera) : m_camera(camera) {}
    bool startLiveView() override;
    bool stopLiveView() override;
    bool isStarted() const override { return started; }
    bool setZoom(int32_t mode) override;

    bool started = false;

private:
    ScriptedCamera* m_camera;
};

// A property whose writes complete through the camera's script.
class ScriptedProperty : public TestProperty
{
public:
    ScriptedProperty(ScriptedCamera* camera, enPropType type, std::vector<uint32_t> ids, int32_t current)
        : TestProperty(type, names(ids), ids, current), m_camera(camera)
    {
    }
    int setValue(uint32_t id) override;

private:
    static std::vector<std::string> names(const std::vector<uint32_t>& ids)
    {
        std::vector<std::string> out;
        for (uint32_t id : ids) {
            out.push_back(std::to_string(id));
        }
        return out;
    }
    ScriptedCamera* m_camera;
};

class ScriptedFocusDevice : public TestFocusDevice
{
public:
    explicit ScriptedFocusDevice(int type = 1) : TestFocusDevice(type, "rail") {}
    int driveLens(Direction direction, int steps) override
    {
        if (failures > 0) {
            --failures;
            ++failedDrives;
            return ZQ_ERR_FAILED;
        }
        TestFocusDevice::driveLens(direction, steps);
        position += direction == dirToInfinity ? steps : -steps;
        busyPolls = busyPollsPerDrive;
        signalLensDriven().invoke(std::static_pointer_cast<CFocusDevice>(shared_from_this_nothrow()), direction,
                                  steps);
        return ZQ_OK;
    }
    bool isBusy() override
    {
        if (busyPolls > 0) {
            --busyPolls;
            return true;
        }
        return false;
    }

    int setMovementSpeed(double speed) override
    {
        speeds.push_back(speed);
        if (refuseSpeed) {
            return ZQ_ERR_FAILED;
        }
        speed_ = speed;
        return ZQ_OK;
    }
    double movementSpeed() const override { return speed_; }
    double maxMovementSpeed() const override { return maxSpeed; }
    double minMovementSpeed() const override { return minSpeed; }
    double physicalStepSize() const override { return stepSizeMetres; }

    std::vector<double> speeds;
    bool refuseSpeed = false;
    double speed_ = 0.0;
    double maxSpeed = 0.00495;
    double minSpeed = 0.0001;
    double stepSizeMetres = 0.00001;
    int failures = 0;
    int failedDrives = 0;
    int busyPollsPerDrive = 0;
    int busyPolls = 0;
    int position = 0;
};

class ScriptedCamera : public qrtest::TestCamera
{
public:
    CameraType cameraType() const override { return ctVirtual; }
    bool isCanon() const override { return canon; }
    bool isNikon() const override { return nikon; }
    bool isDoubleImage() const override { return doubleImage; }
    bool usesPtpIpTransport() const override { return ptpIp; }
    std::shared_ptr<CCameraLV> liveView() override { return lv; }
    bool useLiveViewForShooting() const override { return liveViewForShooting; }
    bool canShoot() override { return shootingAllowed; }
    bool isManualMode() override { return manualMode; }
    // A body with a fixed drive mode has no id for any other.
    uint32_t shootingModeId(ShootingMode mode) const override { return fixedDriveMode ? 0xFFFFFFFFu : 100 + uint32_t(mode); }
    uint32_t bestJpegImageQualityId() const override { return 41; }
    uint32_t freeImageQualityId() const override { return 40; }

    int shoot(bool) override
    {
        journal.push_back("shoot");
        const Completion c = next();
        const int files = doubleImage ? 2 : 1;
        schedule(c, [this, c, files] {
            if (c.code == ZQ_OK) {
                onCard += files;
            }
        });
        return ZQ_OK;
    }
    int numImages() override { return onCard; }
    int downloadImage(size_t) override
    {
        journal.push_back("download");
        const Completion c = downloadScript.empty() ? Completion() : popFront(downloadScript);
        schedule(c, [this, c] {
            if (onCard > 0) {
                --onCard;
            }
            if (c.code == ZQ_OK) {
                IMAGE image;
                image.data.data = CDownloadedData(CString(), true);
                image.data.data.appendData(CByteArray("jpegbytes", 9));
                image.data.ptpObjectInfo.handle = ++handles;
                image.extension = CString(nextExtension());
                addImage(image);
            }
        });
        return ZQ_OK;
    }
    void clearDownloadedImages() override
    {
        journal.push_back("clear");
        CCamera::clearDownloadedImages();
    }

    int startVideoRecording() override
    {
        journal.push_back("video on");
        schedule(next(), [this] { recording = true; });
        return ZQ_OK;
    }
    int stopVideoRecording() override
    {
        journal.push_back("video off");
        schedule(next(), [this] { recording = false; });
        return ZQ_OK;
    }
    bool isVideoRecInProgress() const override { return recording; }
    bool hasContinuousShootingControl() const override { return canon; }
    int startContinuousShooting() override
    {
        journal.push_back("burst on");
        return ZQ_OK;
    }
    int stopContinuousShooting() override
    {
        journal.push_back("burst off");
        schedule(next());
        return ZQ_OK;
    }
    bool bulbCaptureAvailable() override { return bulbSeconds > 0; }
    bool isBulbExposureDurationSet() const override { return bulbSeconds > 0; }
    double bulbExposureDuration() const override { return bulbSeconds; }
    int startBulbCapture() override
    {
        journal.push_back("bulb open");
        schedule(next(), [this] { ++onCard; });
        return ZQ_OK;
    }
    int stopBulbCapture(const CCallback<int>&) override
    {
        journal.push_back("bulb close at " + std::to_string(int(clock)));
        return ZQ_OK;
    }

    // Delivers the completions that are due after `ms` more milliseconds.
    void advance(float ms)
    {
        clock += ms;
        std::vector<Pending> due;
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            it->remaining -= ms;
            if (it->remaining <= 0.0f) {
                due.push_back(*it);
                it = m_pending.erase(it);
            } else {
                ++it;
            }
        }
        for (const Pending& p : due) {
            if (p.effect) {
                p.effect();
            }
            programRequestComplete(p.code);
        }
    }

    // The next scripted answer of a request; success at once when the script is empty.
    Completion next() { return script.empty() ? Completion() : popFront(script); }
    void schedule(const Completion& c, std::function<void()> effect = {})
    {
        m_pending.push_back({c.delayMs, c.code, std::move(effect)});
    }
    size_t pendingCompletions() const { return m_pending.size(); }

    std::shared_ptr<ScriptedProperty> addProperty(enPropType type, std::vector<uint32_t> ids, int32_t current)
    {
        auto prop = std::make_shared<ScriptedProperty>(this, type, std::move(ids), current);
        properties()->addProperty(prop);
        return prop;
    }

    std::deque<Completion> script;
    std::deque<Completion> downloadScript;
    std::vector<std::string> journal;
    std::vector<std::string> extensions{"jpg"};
    std::shared_ptr<ScriptedLiveView> lv;
    bool canon = false;
    bool nikon = false;
    bool doubleImage = false;
    bool fixedDriveMode = false;
    bool ptpIp = false;
    bool liveViewForShooting = false;
    bool shootingAllowed = true;
    bool manualMode = false;
    bool recording = false;
    double bulbSeconds = 0;
    float clock = 0;
    int onCard = 0;

private:
    struct Pending
    {
        float remaining;
        int code;
        std::function<void()> effect;
    };
    static Completion popFront(std::deque<Completion>& q)
    {
        Completion c = q.front();
        q.pop_front();
        return c;
    }
    const char* nextExtension()
    {
        const std::string& e = extensions[size_t(m_extensionIndex++) % extensions.size()];
        return e.c_str();
    }

    std::vector<Pending> m_pending;
    uint32_t handles = 0;
    int m_extensionIndex = 0;
};

inline bool ScriptedLiveView::startLiveView()
{
    m_camera->journal.push_back("lv on");
    started = true;
    m_camera->schedule(m_camera->next());
    return true;
}

inline bool ScriptedLiveView::stopLiveView()
{
    m_camera->journal.push_back("lv off");
    started = false;
    m_camera->schedule(m_camera->next());
    return true;
}

inline bool ScriptedLiveView::setZoom(int32_t mode)
{
    m_camera->journal.push_back("zoom " + std::to_string(mode));
    m_camera->schedule(m_camera->next());
    return true;
}

inline int ScriptedProperty::setValue(uint32_t id)
{
    m_camera->journal.push_back("set " + std::to_string(uint32_t(type())) + "=" + std::to_string(id));
    const Completion c = m_camera->next();
    TestProperty::setValue(id);
    m_camera->schedule(c);
    return ZQ_OK;
}

// A device node with a scripted camera; tick() advances the camera's clock and the node.
struct ProgramFixture
{
    ProgramFixture()
    {
        programsettings::setReader([this](const char* key, const ZQVariant& def) {
            auto it = settings.find(key);
            return it != settings.end() ? it->second : def;
        });
        CCameraProgram::setWaitImageTimeLimit(45000.0f);
        node = std::make_shared<CDeviceListInfo>();
        node->init();
        camera = std::make_shared<ScriptedCamera>();
        camera->init();
        node->setCamera(camera);
        node->shoot()->sessionStarted();
        slots += CMessageShower::instance().signalShowDialog.connect(
            [this](CMessageShower::Dialog d) { dialogs.push_back(d); });
        slots += CMessageShower::instance().signalShowBalloon.connect(
            [this](const CString& text, CMessageShower::MessageType) { balloons.push_back(text); });
        slots += CMessageShower::instance().signalShowTimeoutMessage.connect([this] { ++timeouts; });
    }
    ~ProgramFixture()
    {
        programsettings::setReader({});
        CCameraProgram::setWaitImageTimeLimit(0.0f);
    }

    void tick(float ms)
    {
        camera->advance(ms);
        node->onUpdate(ms);
    }
    // Ticks of `ms` until `done` holds; false when it does not within `limit` ticks.
    bool runUntil(const std::function<bool()>& done, float ms = 50.0f, int limit = 10000)
    {
        for (int k = 0; k < limit; ++k) {
            if (done()) {
                return true;
            }
            tick(ms);
        }
        return done();
    }
    std::shared_ptr<CCameraProgram> program() { return node->creator()->createDefaultProgram(); }
    // A manual exposure with shutter-speed and ISO lists (added unless present), read into the
    // node's bracketing data, so that a bracket can be set.
    void enableBracketing()
    {
        camera->manualMode = true;
        if (!camera->hasProperty(ptShutterSpeed)) {
            camera->addProperty(ptShutterSpeed, {10, 11, 12}, 1);
        }
        if (!camera->hasProperty(ptIso)) {
            camera->addProperty(ptIso, {20, 21, 22}, 1);
        }
        node->ebData()->sessionStarted();
    }
    std::shared_ptr<CProgramRunner> runner() { return node->runner(); }
    std::shared_ptr<CSession> session() { return node->session(); }

    std::map<std::string, ZQVariant> settings;
    std::shared_ptr<CDeviceListInfo> node;
    std::shared_ptr<ScriptedCamera> camera;
    std::vector<CMessageShower::Dialog> dialogs;
    std::vector<CString> balloons;
    int timeouts = 0;
    CSlotHolder slots;
};

} // namespace qrtest
