#include "controllers/remote/ccntdofcalculator.h"

#include "ccamera.h"
#include "ccameraproperties.h"
#include "controllers/ccontrollerscript.h"
#include "controllers/remote/ccntdofcalculator_p.h"
#include "core/csettings.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "cstackinfo.h"
#include "program/cprogramcreator.h"
#include "program/cprogramrunner.h"
#include "ptp/canon/cptppropcanonshspeed.h"

#include <climits>
#include <cmath>

namespace {

constexpr const char* kSource = "src/controllers/remote/ccntdofcalculator";
constexpr const char* kCanonStepKey = "Preferences/General/StepSize";
constexpr const char* kNikonStepKey = "Preferences/General/StepSizeNikon";
// The fast preview's shutter: short enough not to blur, long enough to need no flash.
constexpr float kPreviewShutterSeconds = 0.008f;
constexpr float kLongestPreviewShutterSeconds = 2.0f;

double numberOf(const CString& text)
{
    return text.isEmpty() ? 0.0 : text.toDouble();
}

// The step truncated toward zero; a step beyond an int's range (a Nikon step setting of 0
// makes it infinite) counts as the largest.
int truncated(double step)
{
    if (!(step < double(INT_MAX)))
        return step != step ? 0 : INT_MAX; // NaN gives 0
    return step > double(INT_MIN) ? int(step) : INT_MIN;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Facade

CCntDofCalculator::CCntDofCalculator() : CController(std::make_shared<CCntDofCalculatorPrivate>()) {}

CCntDofCalculator::~CCntDofCalculator() = default;

CCntDofCalculatorPrivate& CCntDofCalculator::p() const
{
    return *privateAs<CCntDofCalculatorPrivate>();
}

double CCntDofCalculator::focalLen() const { return p().m_focalLen; }
double CCntDofCalculator::aperture() const { return p().m_aperture; }
double CCntDofCalculator::corrFactor() const { return p().m_corrFactor; }
double CCntDofCalculator::stepSize() const { return p().m_stepSize; }
void CCntDofCalculator::setFocalLen(double millimetres) { p().setFocalLen(millimetres); }
void CCntDofCalculator::setAperture(double fNumber) { p().setAperture(fNumber); }
void CCntDofCalculator::setCorrFactor(double factor) { p().setCorrFactor(factor); }
void CCntDofCalculator::reset() { p().reset(); }
bool CCntDofCalculator::userSetParameters() const { return p().userSetParameters(); }
void CCntDofCalculator::rereadFocalLen() { p().rereadFocalLen(); }

void CCntDofCalculator::maybeRereadFocalLen()
{
    if (p().needRereadFocalLength())
        p().rereadFocalLen();
}

void CCntDofCalculator::updateAperture() { p().updateAperture(); }
CSignal<double>& CCntDofCalculator::signal_corrFactorChanged() { return p().m_corrFactorChanged; }
CSignal<double>& CCntDofCalculator::signal_stepSizeChanged() { return p().m_stepSizeChanged; }
CSignal<double>& CCntDofCalculator::signal_apertureChanged() { return p().m_apertureChanged; }
CSignal<double>& CCntDofCalculator::signal_focalLenChanged() { return p().m_focalLenChanged; }

void CCntDofCalculator::registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    controllerscript::registerType<CCntDofCalculator, CController>(
        engine, "CCntDofCalculator", "CController",
        QR_ASSERT_FUNCTION, kSource);
}

// ---------------------------------------------------------------------------------------
// Private part

CCntDofCalculatorPrivate::CCntDofCalculatorPrivate()
{
    m_corrFactor = CSettings(false).value(CCntDofCalculator::kCorrFactorKey, ZQVariant(1.0)).toDouble(true);
}

CCntDofCalculatorPrivate::~CCntDofCalculatorPrivate()
{
    m_slotDefaultDevice.disconnect();
}

double CCntDofCalculatorPrivate::stepFor(double fNumber, double focalMm, double factor, Vendor vendor,
                                         int canonStepSetting, double nikonStepSetting)
{
    if (focalMm == 0 || fNumber == 0)
        return 0;
    double base = fNumber * 77.0 * factor;
    base = base * 100.0 / (focalMm * focalMm);
    switch (vendor) {
    case Vendor::Canon: return canonStepSetting == 1 ? (base * 0.25) * 3.0 : base * 3.0;
    case Vendor::Nikon: return (base * (15.0 / nikonStepSetting)) * 0.5625;
    case Vendor::Other: break;
    }
    return base;
}

int64_t CCntDofCalculatorPrivate::previewShutterId(const std::vector<std::pair<float, uint32_t>>& items)
{
    int64_t chosen = -1;
    for (const auto& [seconds, id] : items) {
        // Bulb and unknown speeds report no positive time: a preview with them would wait on
        // the shutter, or take whatever the camera holds.
        if (!(seconds > 0))
            continue;
        if (seconds <= kPreviewShutterSeconds)
            return id;
        if (seconds <= kLongestPreviewShutterSeconds)
            chosen = id;
    }
    return chosen;
}

bool CCntDofCalculatorPrivate::needRereadFocalLength() const
{
    const std::shared_ptr<CCamera> camera = getCamera();
    return camera && camera->isCanon() && m_focalLen == 0;
}

void CCntDofCalculatorPrivate::calcStepSize()
{
    const std::shared_ptr<CCamera> camera = getCamera();
    const std::shared_ptr<CStackInfo> plan = getStackInfo();
    if (!camera || !plan || !camera->focusDeviceIsCamera())
        return;
    if (m_focalLen == 0 || m_aperture == 0) {
        const double old = m_stepSize;
        m_stepSize = 0;
        if (old != 0) {
            m_executionQueue.invokeQueued(m_stepSizeChanged, 0.0);
            if (plan->autoDistanceMode())
                plan->setNumSteps(0, true);
        }
        return;
    }
    Vendor vendor = Vendor::Other;
    int canonStep = 1;
    double nikonStep = 15.0;
    if (camera->isCanon()) {
        vendor = Vendor::Canon;
        canonStep = CSettings(false).value(kCanonStepKey, ZQVariant(1)).toInt32(true);
    } else if (camera->isNikon()) {
        vendor = Vendor::Nikon;
        nikonStep = CSettings(false).value(kNikonStepKey, ZQVariant(15.0)).toDouble(true);
    }
    const double step = stepFor(m_aperture, m_focalLen, m_corrFactor, vendor, canonStep, nikonStep);
    const int steps = truncated(step);
    if (step == m_stepSize && plan->numSteps() == steps)
        return;
    m_stepSize = step;
    m_executionQueue.invokeQueued(m_stepSizeChanged, step);
    if (!plan->autoDistanceMode() && plan->numSteps() != 0)
        return;
    plan->setNumSteps(steps < 1 ? 1 : steps, true);
}

void CCntDofCalculatorPrivate::setFocalLen(double value)
{
    if (value == m_focalLen)
        return;
    m_focalLen = value;
    calcStepSize();
}

void CCntDofCalculatorPrivate::setAperture(double value)
{
    if (value == 0 || value == m_aperture)
        return;
    m_aperture = value;
    calcStepSize();
}

void CCntDofCalculatorPrivate::setCorrFactor(double value)
{
    if (!(value > 0) || std::fabs(m_corrFactor - value) < 0.001)
        return;
    m_corrFactor = value;
    CSettings(false).setValue(CCntDofCalculator::kCorrFactorKey, ZQVariant(value));
    calcStepSize();
}

void CCntDofCalculatorPrivate::reset()
{
    if (m_focalLen == 0)
        return;
    m_focalLen = 0;
    calcStepSize();
}

void CCntDofCalculatorPrivate::updateFocalLen()
{
    const std::shared_ptr<CCamera> camera = getCamera();
    m_focalLen = camera ? numberOf(camera->currentPropertyValueText(ptFocalLength)) : 0.0;
    m_executionQueue.invokeQueued(m_focalLenChanged, m_focalLen);
    if (m_focalLen != 0)
        calcStepSize();
}

void CCntDofCalculatorPrivate::updateAperture()
{
    const std::shared_ptr<CCamera> camera = getCamera();
    if (!camera)
        return;
    const CString text = camera->currentPropertyValueText(ptAperture);
    if (text.isEmpty())
        return;
    const double value = text.toDouble();
    if (value == 0 || value == m_aperture)
        return;
    m_aperture = value;
    m_executionQueue.invokeQueued(m_apertureChanged, value);
    calcStepSize();
}

void CCntDofCalculatorPrivate::rereadFocalLen()
{
    const std::shared_ptr<CCamera> camera = getCamera();
    if (!camera)
        return;
    if (!camera->isCanon()) {
        updateFocalLen();
        return;
    }
    const std::shared_ptr<CProgramRunner> runner = getRunner();
    const std::shared_ptr<CProgramCreator> creator = getCreator();
    if (!runner || runner->isRunningProgram() || !creator)
        return;
    creator->disableShowFastPreview(true);
    const std::shared_ptr<CCameraProperties> properties = camera->properties();
    const auto shutter = std::dynamic_pointer_cast<CPtpPropCanonShSpeed>(
        properties ? properties->propertyByType(ptShutterSpeed) : nullptr);
    if (!shutter)
        return;
    int64_t shutterId = -1;
    if (shutter->canWrite()) {
        std::vector<std::pair<float, uint32_t>> items;
        const int32_t count = shutter->numItems();
        for (int32_t i = 0; i < count; ++i)
            items.emplace_back(shutter->duration(i), shutter->itemId(i));
        shutterId = previewShutterId(items);
    }
    Logger() << QR_LOG_FUNCTION << "Focal length unknown, updating";
    creator->takeFastPreview(int(shutterId), -1, -1);
    updateFocalLen();
}

bool CCntDofCalculatorPrivate::userSetParameters() const
{
    const std::shared_ptr<CCamera> camera = getCamera();
    if (!camera)
        return false;
    const double cameraFocal = numberOf(camera->currentPropertyValueText(ptFocalLength));
    const double cameraAperture = numberOf(camera->currentPropertyValueText(ptAperture));
    if (cameraAperture == 0)
        Logger() << QR_LOG_FUNCTION << ": camera says aperture is 0";
    return cameraFocal != m_focalLen || (cameraAperture != 0 && cameraAperture != m_aperture);
}

void CCntDofCalculatorPrivate::cameraPropertyChanged(enPropType type)
{
    if (type == ptAperture)
        updateAperture();
    else if (type == ptFocalLength)
        updateFocalLen();
}

void CCntDofCalculatorPrivate::defaultFocusDeviceChanged(CFocusDevice::Role role, std::shared_ptr<CFocusDevice> newDevice,
                                                         std::shared_ptr<CFocusDevice>)
{
    const std::shared_ptr<CStackInfo> plan = getStackInfo();
    const std::shared_ptr<CCamera> camera = getCamera();
    if (!plan || !camera || role != CFocusDevice::rlFocus || !newDevice || !plan->autoDistanceMode()
        || !camera->focusDeviceIsCamera())
        return;
    calcStepSize();
}

void CCntDofCalculatorPrivate::sessionStarted()
{
    if (m_focalLen != 0) {
        m_focalLen = 0;
        calcStepSize();
    }
    const std::shared_ptr<CCamera> camera = getCamera();
    if (!camera)
        return;
    // A rail may be attached on the thread that found it: the change is handled on the GUI
    // thread, where every other input of the calculator arrives.
    const std::weak_ptr<CControllerPrivate> weakSelf = shared_from_this_nothrow();
    m_slotDefaultDevice = camera->signalDefaultFDChnaged().connect(
        std::function<void(CFocusDevice::Role, std::shared_ptr<CFocusDevice>, std::shared_ptr<CFocusDevice>)>(
            [weakSelf](CFocusDevice::Role role, std::shared_ptr<CFocusDevice> device, std::shared_ptr<CFocusDevice> old) {
                const std::shared_ptr<CControllerPrivate> self = weakSelf.lock();
                if (!self)
                    return;
                self->executionQueue().invokeQueued([weakSelf, role, device, old] {
                    if (const auto calc = std::static_pointer_cast<CCntDofCalculatorPrivate>(weakSelf.lock()))
                        calc->defaultFocusDeviceChanged(role, device, old);
                });
            }));
    cameraPropertyChanged(ptFocalLength);
    cameraPropertyChanged(ptAperture);
}

void CCntDofCalculatorPrivate::sessionClosing()
{
    m_slotDefaultDevice.disconnect();
    if (m_focalLen != 0) {
        m_focalLen = 0;
        calcStepSize();
    }
}
