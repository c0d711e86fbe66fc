#include "controllers/remote/ccnthyperfocalcalc.h"

#include "cburststackinghelper.h"
#include "ccamera.h"
#include "ccamskeleton.h"
#include "controllers/ccontrollerscript.h"
#include "controllers/remote/ccnthyperfocalcalc_p.h"
#include "core/capplication.h"
#include "core/csettings.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "program/cprogramcreator.h"
#include "program/cprogramrunner.h"

#include <cmath>
#include <limits>

namespace {

constexpr const char* kSource = "src/controllers/remote/ccnthyperfocalcalc";
constexpr const char* kApertureKey = "HyperFocalCalculator/Aperture";
constexpr const char* kCoCKey = "HyperFocalCalculator/CoC";
constexpr const char* kUnitsKey = "HyperFocalCalculator/Units";
constexpr const char* kDistanceKey = "HyperFocalCalculator/Distance";
constexpr const char* kFocalLenKey = "HyperFocalCalculator/FocalLen";
constexpr const char* kModelKey = "LastConnectedCameraModel";
constexpr const char* kWidthKey = "LastCameraConnectedImageWidth";
constexpr int kDefaultModel = 11;
constexpr int kDefaultWidth = 4928;
constexpr double kTinyDenominator = 3 * std::numeric_limits<double>::epsilon();
constexpr double kFarLimit = 10000.0;
constexpr double kNearLimit = 0.0001;
constexpr double kMetresToFeet = 3.2808399;
constexpr const char* kUnknown = "[?]";
constexpr const char* kInfinity = "\xE2\x88\x9E";

using Hf = CCntHyperFocalCalc;

std::vector<double> makeApertures()
{
    static const float stops[] = {0.7f, 0.8f, 0.9f, 1,  1.1f, 1.2f, 1.4f, 1.6f, 1.8f, 2,  2.2f, 2.5f,
                                  2.8f, 3.2f, 3.5f, 4,  4.5f, 5,    5.6f, 6.3f, 7.1f, 8,  9,    10,
                                  11,   13,   14,   16, 18,   20,   22,   25,   29,   32};
    return std::vector<double>(std::begin(stops), std::end(stops));
}

bool isImperial(Hf::DistanceUnit unit)
{
    return unit == Hf::duInch || unit == Hf::duFeet;
}

} // namespace

const std::vector<double> CCntHyperFocalCalcPrivate::m_apertures = makeApertures();

// ---------------------------------------------------------------------------------------
// Facade

CCntHyperFocalCalc::CCntHyperFocalCalc() : CController(std::make_shared<CCntHyperFocalCalcPrivate>()) {}

CCntHyperFocalCalc::~CCntHyperFocalCalc() = default;

CCntHyperFocalCalcPrivate& CCntHyperFocalCalc::p() const
{
    return *privateAs<CCntHyperFocalCalcPrivate>();
}

void CCntHyperFocalCalc::beginWork() { p().beginWork(); }

void CCntHyperFocalCalc::updateUi()
{
    p().fillControls();
    p().calcHFDistance();
    p().calcDOF();
}

bool CCntHyperFocalCalc::needUpdateFocalLength() const { return p().needUpdateFocalLength(); }
void CCntHyperFocalCalc::getCurrentFocalLen() { p().getCurrentFocalLen(); }

void CCntHyperFocalCalc::getCurrentFocalLenIfNeeded()
{
    if (p().needUpdateFocalLength())
        p().getCurrentFocalLen();
}

double CCntHyperFocalCalc::focalLen() const { return p().m_focalLen; }
double CCntHyperFocalCalc::aperture() const { return p().m_aperture; }
double CCntHyperFocalCalc::distance() const { return p().m_distance; }
CCntHyperFocalCalc::DistanceUnit CCntHyperFocalCalc::distanceUnits() const { return p().m_distanceUnit; }
double CCntHyperFocalCalc::convertToCurrentUnits(double metres) const { return p().convertToCurrentUnits(metres); }
void CCntHyperFocalCalc::setAperture(double fNumber) { p().setAperture(fNumber); }
void CCntHyperFocalCalc::setFocalLen(double millimetres) { p().setFocalLen(millimetres); }
void CCntHyperFocalCalc::setDistance(double distanceInUnit) { p().setDistance(distanceInUnit); }
void CCntHyperFocalCalc::setCoC(int id) { p().setCoC(id); }
void CCntHyperFocalCalc::setDistanceUnit(DistanceUnit unit) { p().setDistanceUnit(unit); }
void CCntHyperFocalCalc::setCoreUpdatesEnabled(bool enabled) { p().m_coreUpdatesEnabled = enabled; }

CSignal<CCntHyperFocalCalc::ControlType, CString, int>& CCntHyperFocalCalc::signal_addCBItem() { return p().signal_addCBItem; }
CSignal<CCntHyperFocalCalc::ControlType>& CCntHyperFocalCalc::signal_clearCB() { return p().signal_clearCB; }
CSignal<CCntHyperFocalCalc::ControlType, int>& CCntHyperFocalCalc::signal_setCurrentItem() { return p().signal_setCurrentItem; }
CSignal<CString>& CCntHyperFocalCalc::signal_DOFChanged() { return p().signal_DOFChanged; }
CSignal<CString>& CCntHyperFocalCalc::signal_DofForHfDistanceChanged() { return p().signal_DofForHfDistanceChanged; }
CSignal<CString>& CCntHyperFocalCalc::signal_HFDistanceChanged() { return p().signal_HFDistanceChanged; }
CSignal<double>& CCntHyperFocalCalc::signal_focalLenChanged() { return p().signal_focalLenChanged; }
CSignal<double>& CCntHyperFocalCalc::signal_apertureChanged() { return p().signal_apertureChanged; }
CSignal<double>& CCntHyperFocalCalc::signal_distanceChanged() { return p().signal_distanceChanged; }
CSignal<bool>& CCntHyperFocalCalc::signal_enableControls() { return p().signal_enableControls; }

void CCntHyperFocalCalc::registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    controllerscript::registerType<CCntHyperFocalCalc, CController>(
        engine, "CCntHyperFocalCalc", "CController",
        QR_ASSERT_FUNCTION, kSource);
}

// ---------------------------------------------------------------------------------------
// Units and sizes

CCntHyperFocalCalcPrivate::~CCntHyperFocalCalcPrivate() = default;

double CCntHyperFocalCalcPrivate::convertToUnits(double metres, DistanceUnit unit)
{
    switch (unit) {
    case Hf::duMeter: return metres;
    case Hf::duCentimeter: return metres * 100.0;
    case Hf::duInch: return metres * 39.3700787;
    case Hf::duFeet: return metres * kMetresToFeet;
    }
    triggerAssertion("false", QR_ASSERT_FUNCTION,
                     kSource, __LINE__);
    return -1.0;
}

double CCntHyperFocalCalcPrivate::convertToCurrentUnits(double metres) const
{
    return convertToUnits(metres, m_distanceUnit);
}

double CCntHyperFocalCalcPrivate::convertCurrentUnitsToMeters(double value) const
{
    switch (m_distanceUnit) {
    case Hf::duMeter: return value;
    case Hf::duCentimeter: return value / 100.0;
    case Hf::duInch: return value * 0.0254;
    case Hf::duFeet: return value * 0.3048;
    }
    triggerAssertion("false", QR_ASSERT_FUNCTION, kSource,
                     __LINE__);
    return -1.0;
}

CString CCntHyperFocalCalcPrivate::unitName(DistanceUnit unit)
{
    static const char* const units[] = {"CC_Unit_Meter", "CC_Unit_Centimeter", "CC_Unit_Inch", "CC_Unit_Feet"};
    if (int(unit) < 0 || int(unit) > int(Hf::duFeet))
        return CString();
    return CApplication::translate(units[unit]);
}

CString CCntHyperFocalCalcPrivate::stringFromDistance(double metres, DistanceUnit unit, bool withUnit)
{
    const double size = std::fabs(metres);
    if (size >= kFarLimit)
        return CString(kInfinity);
    CString text("0");
    if (size >= kNearLimit) {
        const double value = convertToUnits(metres, unit);
        const int decimals = value > 0.1 ? 2 : value > 0.01 ? 3 : 4;
        text = CString::fromNumber(value, decimals, false);
    }
    if (withUnit)
        text += CString(" ") + unitName(unit);
    return text;
}

int CCntHyperFocalCalcPrivate::cropFactor(int model)
{
    // Full frame: the Nikon D700, D600, D610, D800/E, D3, D3s, D3x, D4, D4s, Df, D810/A,
    // D850, D750 and D5; the Canon 6D, 6D Mark II, 5D Mark II, III and IV, 5DS, 1Ds Mark
    // III, 1D X and 1D X Mark II.
    if (model == 4 || (model >= 15 && model <= 22) || model == 26 || (model >= 28 && model <= 31)
        || (model >= 58 && model <= 63) || model == 65 || model == 67 || model == 70)
        return 0;
    if (model == 64 || model == 66)
        return 1;
    return 2;
}

double CCntHyperFocalCalcPrivate::pixelPitch(int model, int width)
{
    static const double factors[] = {1.0, 1.3, 1.5};
    // The sensor is 36 mm wide divided by the crop factor, spread over `width` pixels.
    return width > 0 ? 36.0 / (factors[cropFactor(model)] * width) : 0.0;
}

double CCntHyperFocalCalcPrivate::pixelSize() const
{
    int width = 0;
    int model = 0;
    if (const std::shared_ptr<CCamera> camera = getCamera()) {
        width = int(camera->maxImageSize().width());
        model = int(camera->model());
    } else {
        CSettings settings(false);
        width = settings.value(kWidthKey, ZQVariant(kDefaultWidth)).toInt32(true);
        model = settings.value(kModelKey, ZQVariant(kDefaultModel)).toInt32(true);
    }
    return pixelPitch(model, width);
}

double CCntHyperFocalCalcPrivate::cocFromId(int id) const
{
    switch (id) {
    case Hf::coc015: return 0.015;
    case Hf::coc020: return 0.020;
    case Hf::coc025: return 0.025;
    case Hf::coc030: return 0.030;
    case Hf::cocOnePixel: return pixelSize();
    case Hf::cocTwoPixels: return 2 * pixelSize();
    case Hf::cocThreePixels: return 3 * pixelSize();
    default: return -1.0;
    }
}

// ---------------------------------------------------------------------------------------
// Calculations

double CCntHyperFocalCalcPrivate::workingFNumber(double metres) const
{
    const std::shared_ptr<CCamera> camera = getCamera();
    if (!camera || !camera->isNikon())
        return m_aperture;
    // A Nikon body reports the effective f-number, which grows as the lens focuses closer.
    const double f = m_focalLen * 0.001;
    return m_aperture / (f / (metres - f) + 1.0);
}

std::pair<double, double> CCntHyperFocalCalcPrivate::calcDOF(double metres) const
{
    const double f = m_focalLen * 0.001;
    const double n = workingFNumber(metres);
    const double c = cocFromId(m_coc) * 0.001;
    const double f2 = f * f;
    const double num = f2 * metres;
    const double d = (metres - f) * n * c;
    const double infinity = std::numeric_limits<double>::infinity();
    auto limit = [&](double denominator) {
        if (denominator < kTinyDenominator)
            return infinity;
        const double value = num / denominator;
        return value < 0 ? infinity : value;
    };
    const double near = limit(f2 + d);
    const double far = limit(f2 - d);
    return {far, near};
}

CString CCntHyperFocalCalcPrivate::dofText(double far, double near, DistanceUnit unit, bool nearWithUnit) const
{
    const CString farText = stringFromDistance(far, unit, false);
    const CString depth = std::isinf(far) ? farText : stringFromDistance(near < far ? far - near : 0, unit, true);
    return CString("%1 - %2 = %3").arg(farText).arg(stringFromDistance(near, unit, nearWithUnit)).arg(depth);
}

void CCntHyperFocalCalcPrivate::calcDOF()
{
    const bool pixelBased = m_coc >= Hf::cocOnePixel && m_coc <= Hf::cocThreePixels;
    if (m_focalLen == 0 || m_coc < Hf::coc015 || m_coc > Hf::cocThreePixels || (pixelBased && !(cocFromId(m_coc) > 0))) {
        m_executionQueue.invokeQueued(signal_DOFChanged, CString(kUnknown));
        return;
    }
    const auto [far, near] = calcDOF(m_distance);
    m_executionQueue.invokeQueued(signal_DOFChanged, dofText(far, near, m_distanceUnit, false));
    if (!m_coreUpdatesEnabled)
        return;
    if (const auto helper = std::dynamic_pointer_cast<CBurstStackingHelper>(getBurstStackingHelper())) {
        const double depth = far - near;
        helper->storeDof(std::isinf(depth) ? 0.0 : depth);
    }
}

void CCntHyperFocalCalcPrivate::calcHFDistance()
{
    const double f = m_focalLen * 0.001;
    const double n = workingFNumber(m_distance);
    const double c = cocFromId(m_coc);
    if (m_focalLen == 0 || !(n * c * 0.001 > 0)) {
        m_executionQueue.invokeQueued(signal_DOFChanged, CString(kUnknown));
        m_executionQueue.invokeQueued(signal_HFDistanceChanged, CString(kUnknown));
        m_executionQueue.invokeQueued(signal_DofForHfDistanceChanged, CString(kUnknown));
        return;
    }
    m_hyperfocalDistance = f * f / (n * c * 0.001) + f;
    sendHfDistanceStr();
    const auto [far, near] = calcDOF(m_hyperfocalDistance);
    const DistanceUnit unit = isImperial(m_distanceUnit) ? Hf::duFeet : Hf::duMeter;
    m_executionQueue.invokeQueued(signal_DofForHfDistanceChanged, dofText(far, near, unit, true));
}

void CCntHyperFocalCalcPrivate::sendHfDistanceStr()
{
    CString text;
    if (m_focalLen == 0) {
        text = CString(kUnknown);
    } else if (std::fabs(m_hyperfocalDistance) < kNearLimit || m_hyperfocalDistance < 0) {
        text = CString("0 ") + unitName(m_distanceUnit);
    } else if (isImperial(m_distanceUnit)) {
        text = CString::fromNumber(m_hyperfocalDistance * kMetresToFeet, 2, false) + CString(" ")
               + CApplication::translate("CC_Unit_Feet");
    } else {
        text = CString::fromNumber(m_hyperfocalDistance, 2, false) + CString(" ") + CApplication::translate("CC_Unit_Meter");
    }
    m_executionQueue.invokeQueued(signal_HFDistanceChanged, text);
}

void CCntHyperFocalCalcPrivate::fillControls()
{
    const double pitch = pixelSize();
    auto pixels = [&](int count, const char* word) {
        CString text = CString::fromNumber(count) + CString(" ") + CApplication::translate(word);
        const double size = pitch * count;
        if (size > 0)
            text += CString(" (%1 %2)").arg(CString::fromNumber(size, 3, false)).arg(CString("mm"));
        return text;
    };
    const CString cocTexts[] = {
        CString("0.015 mm"),
        CString("0.020 mm (APS-C)"),
        CString("0.025 mm"),
        CString("0.030 mm ") + CString("(%1)").arg(CApplication::translate("CC_FullFrame")),
        pixels(1, "CC_Pixel"),
        pixels(2, "CC_Pixels"),
        pixels(3, "CC_Pixels"),
    };
    m_executionQueue.invokeQueued(signal_clearCB, Hf::ctCoC);
    for (int id = Hf::coc015; id <= Hf::cocThreePixels; ++id)
        m_executionQueue.invokeQueued(signal_addCBItem, Hf::ctCoC, cocTexts[id - 1], id);
    m_executionQueue.invokeQueued(signal_setCurrentItem, Hf::ctCoC, m_coc);

    m_executionQueue.invokeQueued(signal_clearCB, Hf::ctDistanceUnit);
    for (int unit = Hf::duMeter; unit <= Hf::duFeet; ++unit)
        m_executionQueue.invokeQueued(signal_addCBItem, Hf::ctDistanceUnit, unitName(DistanceUnit(unit)), unit);
    m_executionQueue.invokeQueued(signal_setCurrentItem, Hf::ctDistanceUnit, int(m_distanceUnit));

    m_executionQueue.invokeQueued(signal_clearCB, Hf::ctAperture);
    for (size_t i = 0; i < m_apertures.size(); ++i)
        m_executionQueue.invokeQueued(signal_addCBItem, Hf::ctAperture, CString(m_apertures[i]), int(i));
    if (m_aperture != 0)
        m_executionQueue.invokeQueued(signal_apertureChanged, m_aperture);
}

// ---------------------------------------------------------------------------------------
// Inputs

void CCntHyperFocalCalcPrivate::beginWork()
{
    CSettings settings(false);
    const double aperture = settings.value(kApertureKey, ZQVariant(0.0)).toDouble(true);
    const int coc = settings.value(kCoCKey, ZQVariant(int(Hf::coc020))).toInt32(true);
    const int units = settings.value(kUnitsKey, ZQVariant(0)).toInt32(true);
    const double distance = settings.value(kDistanceKey, ZQVariant(5.0)).toDouble(true);
    const int focalLen = settings.value(kFocalLenKey, ZQVariant(0)).toInt32(false);
    fillControls();
    m_coc = coc;
    m_executionQueue.invokeQueued(signal_setCurrentItem, Hf::ctCoC, m_coc);
    // A damaged unit would turn every distance into -1: the metre stands in.
    m_distanceUnit = units >= Hf::duMeter && units <= Hf::duFeet ? DistanceUnit(units) : Hf::duMeter;
    m_executionQueue.invokeQueued(signal_setCurrentItem, Hf::ctDistanceUnit, int(m_distanceUnit));
    m_aperture = aperture;
    m_executionQueue.invokeQueued(signal_apertureChanged, m_aperture);
    m_focalLen = focalLen;
    m_executionQueue.invokeQueued(signal_focalLenChanged, m_focalLen);
    m_distance = distance;
    m_executionQueue.invokeQueued(signal_distanceChanged, convertToCurrentUnits(m_distance));
    calcDOF();
    calcHFDistance();
    m_executionQueue.invokeQueued(signal_enableControls, getCamera() != nullptr);
}

void CCntHyperFocalCalcPrivate::setAperture(double value)
{
    if (value == 0 || value == m_aperture)
        return;
    m_aperture = value;
    calcDOF();
    calcHFDistance();
    CSettings(false).setValue(kApertureKey, ZQVariant(value));
}

void CCntHyperFocalCalcPrivate::setFocalLen(double value)
{
    if (value == m_focalLen)
        return;
    m_focalLen = value;
    calcDOF();
    calcHFDistance();
    CSettings(false).setValue(kFocalLenKey, ZQVariant(value));
}

void CCntHyperFocalCalcPrivate::setDistance(double value)
{
    const double metres = convertCurrentUnitsToMeters(value);
    if (metres == m_distance)
        return;
    m_distance = metres;
    CSettings(false).setValue(kDistanceKey, ZQVariant(metres));
    calcDOF();
    // A Nikon body's effective f-number depends on the subject distance, and with it the
    // hyperfocal distance.
    calcHFDistance();
}

void CCntHyperFocalCalcPrivate::setCoC(int id)
{
    if (id == m_coc)
        return;
    m_coc = id;
    CSettings(false).setValue(kCoCKey, ZQVariant(id));
    calcHFDistance();
    calcDOF();
}

void CCntHyperFocalCalcPrivate::setDistanceUnit(DistanceUnit unit)
{
    if (unit == m_distanceUnit || int(unit) < 0 || int(unit) > int(Hf::duFeet))
        return;
    CSettings(false).setValue(kUnitsKey, ZQVariant(int(unit)));
    m_distanceUnit = unit;
    m_executionQueue.invokeQueued(signal_distanceChanged, convertToUnits(m_distance, unit));
    calcDOF();
    calcHFDistance();
}

// ---------------------------------------------------------------------------------------
// Following the camera

void CCntHyperFocalCalcPrivate::updateFocalLen()
{
    const std::shared_ptr<CCamera> camera = getCamera();
    const CString text = camera ? camera->currentPropertyValueText(ptFocalLength) : CString();
    if (text.isEmpty())
        return;
    const double value = text.toDouble();
    setFocalLen(value);
    m_executionQueue.invokeQueued(signal_focalLenChanged, value);
}

void CCntHyperFocalCalcPrivate::updateAperture()
{
    const std::shared_ptr<CCamera> camera = getCamera();
    const CString text = camera ? camera->currentPropertyValueText(ptAperture) : CString();
    if (text.isEmpty())
        return;
    const double value = text.toDouble();
    if (value == 0)
        return;
    setAperture(value);
    m_executionQueue.invokeQueued(signal_apertureChanged, value);
}

bool CCntHyperFocalCalcPrivate::needUpdateFocalLength() const
{
    const std::shared_ptr<CCamera> camera = getCamera();
    return camera && camera->isCanon() && m_focalLen == 0;
}

void CCntHyperFocalCalcPrivate::getCurrentFocalLen()
{
    const std::shared_ptr<CCamera> camera = getCamera();
    if (!camera)
        return;
    if (camera->isNikon()) {
        updateFocalLen();
    } else if (camera->isCanon()) {
        // A Canon body reports the focal length with a shot: a hidden fast preview.
        const std::shared_ptr<CProgramRunner> runner = getRunner();
        const std::shared_ptr<CProgramCreator> creator = getCreator();
        if (runner && !runner->isRunningProgram() && creator) {
            creator->disableShowFastPreview(true);
            creator->takeFastPreview(-1, -1, -1);
            updateFocalLen();
        }
    }
}

void CCntHyperFocalCalcPrivate::cameraPropertyChanged(enPropType type)
{
    if (type == ptAperture)
        updateAperture();
    else if (type == ptFocalLength)
        updateFocalLen();
}

void CCntHyperFocalCalcPrivate::sessionStarted()
{
    const std::shared_ptr<CCamera> camera = getCamera();
    if (!camera || camera->cameraType() == CCamera::ctVirtual)
        return;
    const int model = int(camera->model());
    {
        CSettings settings(false);
        settings.setValue(kModelKey, ZQVariant(model));
        settings.setValue(kWidthKey, ZQVariant(int(camera->maxImageSize().width())));
    }
    m_coc = cropFactor(model) == 0 ? Hf::coc030 : Hf::coc020;
    CSettings(false).setValue(kCoCKey, ZQVariant(m_coc));
    m_executionQueue.invokeQueued(signal_setCurrentItem, Hf::ctCoC, m_coc);
    cameraPropertyChanged(ptFocalLength);
    cameraPropertyChanged(ptAperture);
    fillControls();
    m_executionQueue.invokeQueued(signal_enableControls, true);
}

void CCntHyperFocalCalcPrivate::sessionClosing()
{
    fillControls();
    m_executionQueue.invokeQueued(signal_enableControls, false);
}
