#include "controllers/remote/ccntmanualeb.h"

#include "ccamera.h"
#include "controllers/ccontrollerscript.h"
#include "controllers/remote/ccntmanualeb_p.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "program/cprogramcreator.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

constexpr const char* kSource = "src/controllers/remote/ccntmanualeb";
// Rows whose EVs lie closer than this are flagged as duplicates.
constexpr double kDuplicateEv = 0.02;

using C = CCntManualEB;
using Field = int32_t CEbData::EVDATA::*;

// How many entries the bracketing data's list behind a column has.
int listSize(const CEbData& eb, Field field)
{
    if (field == &CEbData::EVDATA::tv)
        return eb.numTv();
    if (field == &CEbData::EVDATA::iso)
        return eb.numIso();
    return eb.numApertures();
}

} // namespace

// ---------------------------------------------------------------------------------------
// Facade

CCntManualEB::CCntManualEB() : CController(std::make_shared<CCntManualEBPrivate>()) {}

CCntManualEB::~CCntManualEB() = default;

CCntManualEBPrivate& CCntManualEB::p() const
{
    return *privateAs<CCntManualEBPrivate>();
}

void CCntManualEB::updateUI() { p().updateUI(); }
void CCntManualEB::setShutterSpeed(size_t row, int ordinal) { p().setCell(row, ordinal, &CEbData::EVDATA::tv, QR_ASSERT_FUNCTION); }
void CCntManualEB::setIso(size_t row, int ordinal) { p().setCell(row, ordinal, &CEbData::EVDATA::iso, QR_ASSERT_FUNCTION); }
void CCntManualEB::setAperture(size_t row, int ordinal) { p().setCell(row, ordinal, &CEbData::EVDATA::aperture, QR_ASSERT_FUNCTION); }
int CCntManualEB::currentShutterSpeed(size_t row) const { return p().current(row, &CEbData::EVDATA::tv); }
int CCntManualEB::currentIso(size_t row) const { return p().current(row, &CEbData::EVDATA::iso); }
int CCntManualEB::currentAv(size_t row) const { return p().current(row, &CEbData::EVDATA::aperture); }
CCntManualEB::EVInfo CCntManualEB::currentEv(size_t row) const { return p().currentEv(row); }
int CCntManualEB::numShots() const { return p().numShots(); }
void CCntManualEB::shiftShutterSpeed(int steps) { p().shift(steps, &CEbData::EVDATA::tv, QR_ASSERT_FUNCTION); }
void CCntManualEB::shiftISO(int steps) { p().shift(steps, &CEbData::EVDATA::iso, QR_ASSERT_FUNCTION); }
void CCntManualEB::shiftAv(int steps) { p().shift(steps, &CEbData::EVDATA::aperture, QR_ASSERT_FUNCTION); }
void CCntManualEB::takePreview(size_t row) { p().takePreview(row); }
void CCntManualEB::accept() { p().accept(); }
void CCntManualEB::reject() { p().reject(); }

CSignal<C::ControlType, CString, int>& CCntManualEB::signalAddCBItem() { return p().m_signalAddCBItem; }
CSignal<C::ControlType>& CCntManualEB::signalClearCB() { return p().m_signalClearCB; }
CSignal<unsigned long>& CCntManualEB::signalEvChanged() { return p().m_signalEvChanged; }
CSignal<bool>& CCntManualEB::signalDisableControls() { return p().m_signalDisableControls; }
CSignal<>& CCntManualEB::signalCloseDialog() { return p().m_signalCloseDialog; }

void CCntManualEB::registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    controllerscript::registerType<CCntManualEB, CController>(
        engine, "CCntManualEB", "CController",
        QR_ASSERT_FUNCTION, kSource);
}

// ---------------------------------------------------------------------------------------
// Private part

CCntManualEBPrivate::~CCntManualEBPrivate() = default;

void CCntManualEBPrivate::fillColumn(C::ControlType type)
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_controlState[type].comboboxItems.clear();
    m_executionQueue.invokeQueued(m_signalClearCB, type);
    const std::shared_ptr<CEbData> eb = getEbData();
    if (!eb)
        return;
    const int count = type == C::ctShutterSpeed ? eb->numTv() : type == C::ctIso ? eb->numIso() : eb->numApertures();
    for (int i = 0; i < count; ++i) {
        CString text;
        if (type == C::ctShutterSpeed) {
            text = eb->tvNameByOrd(i);
        } else if (type == C::ctIso) {
            text = eb->isoNameByOrd(i);
        } else {
            text = CString("f/");
            text += eb->apertureNameByOrd(i);
        }
        m_controlState[type].comboboxItems.emplace_back(i, text);
        m_executionQueue.invokeQueued(m_signalAddCBItem, type, text, i);
    }
}

void CCntManualEBPrivate::fillShutterSpeedCB() { fillColumn(C::ctShutterSpeed); }
void CCntManualEBPrivate::fillIsoCB() { fillColumn(C::ctIso); }
void CCntManualEBPrivate::fillAvCB() { fillColumn(C::ctAperture); }

void CCntManualEBPrivate::updateUI()
{
    fillAvCB();
    fillIsoCB();
    fillShutterSpeedCB();
}

void CCntManualEBPrivate::resetState()
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_currentEvs.clear();
    const std::shared_ptr<CEbData> eb = getEbData();
    if (!eb)
        return;
    const int photos = eb->numPhotos();
    for (int i = 0; i < photos; ++i)
        m_currentEvs.push_back(eb->manualEVByOrd(i));
    updateControls();
}

void CCntManualEBPrivate::updateControls()
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    const std::shared_ptr<CEbData> eb = getEbData();
    if (!eb || eb->numPhotos() < 2)
        return;
    if (eb->numApertures() != m_numApertures) {
        m_numApertures = eb->numApertures();
        fillAvCB();
    }
    if (eb->numIso() != m_numIso) {
        m_numIso = eb->numIso();
        fillIsoCB();
    }
    if (eb->numTv() != m_numTv) {
        m_numTv = eb->numTv();
        fillShutterSpeedCB();
    }
    m_executionQueue.invokeQueued(m_signalControlStateChanged);
}

bool CCntManualEBPrivate::rowExists(size_t row, const char* function) const
{
    if (row < m_currentEvs.size())
        return true;
    triggerAssertion("shotIdx < m_currentEvs.size()", function, kSource, __LINE__);
    return false;
}

void CCntManualEBPrivate::setCell(size_t row, int ordinal, Field field, const char* function)
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    const std::shared_ptr<CEbData> eb = getEbData();
    if (ordinal < 0 || !eb)
        return;
    if (!rowExists(row, function))
        return;
    // An ordinal beyond its list would index past the camera's values when the row is shot.
    if (ordinal >= listSize(*eb, field)) {
        const char* condition = field == &CEbData::EVDATA::tv    ? "tvIdx >= 0 && tvIdx < ebData->numTv()"
                                : field == &CEbData::EVDATA::iso ? "isoIdx >= 0 && isoIdx < ebData->numIso()"
                                                                 : "avIdx >= 0 && avIdx < ebData->numApertures()";
        triggerAssertion(condition, function, kSource, __LINE__);
        return;
    }
    CEbData::EVDATA& ev = m_currentEvs[row];
    if (ev.*field == ordinal)
        return;
    ev.*field = ordinal;
    eb->calcEv(ev);
    m_executionQueue.invokeQueued(m_signalEvChanged, static_cast<unsigned long>(row));
}

int CCntManualEBPrivate::current(size_t row, Field field) const
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    if (!rowExists(row, QR_ASSERT_FUNCTION))
        return -1;
    return m_currentEvs[row].*field;
}

CCntManualEB::EVInfo CCntManualEBPrivate::currentEv(size_t row) const
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    C::EVInfo info;
    if (!rowExists(row, QR_ASSERT_FUNCTION))
        return info;
    const double ev = m_currentEvs[row].ev;
    // A value that rounds to zero reads "0.0", never "-0.0".
    info.text = std::fabs(ev) < 0.05 ? CString("0.0") : CString::fromNumber<double>(ev, 1, true);
    for (size_t other = 0; other < m_currentEvs.size(); ++other) {
        // Exactly 0.02 apart is not a duplicate, whatever the rounding of the two values.
        if (other != row && std::fabs(m_currentEvs[other].ev - ev) < kDuplicateEv - 1e-9)
            info.duplicate = true;
    }
    return info;
}

int CCntManualEBPrivate::numShots() const
{
    const std::shared_ptr<CEbData> eb = getEbData();
    return eb ? eb->numPhotos() : 0;
}

void CCntManualEBPrivate::shift(int steps, Field field, const char* function)
{
    const bool shutter = field == &CEbData::EVDATA::tv;
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    const std::shared_ptr<CEbData> eb = getEbData();
    if (!eb) {
        if (!shutter)
            triggerAssertion("ebData.get()", function, kSource, __LINE__);
        return;
    }
    if (int(m_currentEvs.size()) != eb->numPhotos()) {
        triggerAssertion("(int)m_currentEvs.size() == ebData->numPhotos()", function, kSource, __LINE__);
        return;
    }
    // A Nikon body lists its shutter speeds the other way round.
    const std::shared_ptr<CCamera> camera = getCamera();
    if (shutter && camera && camera->isNikon())
        steps = -steps;
    const int count = listSize(*eb, field);
    for (const CEbData::EVDATA& ev : m_currentEvs) {
        const int moved = ev.*field + steps;
        if (moved < 0 || moved >= count)
            return;
    }
    for (CEbData::EVDATA& ev : m_currentEvs) {
        ev.*field += steps;
        eb->calcEv(ev);
    }
    m_executionQueue.invokeQueued(m_signalControlStateChanged);
}

void CCntManualEBPrivate::takePreview(size_t row)
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    const std::shared_ptr<CEbData> eb = getEbData();
    if (!eb)
        return;
    if (row >= size_t(std::max(eb->numPhotos(), 0)) || row >= m_currentEvs.size()) {
        triggerAssertion("shotIdx < (size_t)ebData->numPhotos()", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    const std::shared_ptr<CProgramCreator> creator = getCreator();
    if (!creator) {
        triggerAssertion("creator.get()", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    const CEbData::EVDATA& ev = m_currentEvs[row];
    creator->takePreview(eb->tvNativeIndexByOrd(ev.tv), eb->isoNativeIndexByOrd(ev.iso),
                         eb->apertureNativeIndexByOrd(ev.aperture));
}

void CCntManualEBPrivate::accept()
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    const std::shared_ptr<CEbData> eb = getEbData();
    if (!eb)
        return;
    // The rows are copied first: writing manual data announces the manual step, and the
    // handlers of that announcement must see the rows as the user left them.
    const std::vector<CEbData::EVDATA> rows = m_currentEvs;
    const int photos = eb->numPhotos();
    bool changed = false;
    for (int i = 0; i < photos && size_t(i) < rows.size(); ++i) {
        const CEbData::EVDATA stored = eb->manualEVByOrd(i);
        const CEbData::EVDATA& row = rows[size_t(i)];
        if (row.tv != stored.tv || row.iso != stored.iso || row.aperture != stored.aperture) {
            eb->setManualEVByOrd(size_t(i), row);
            changed = true;
        }
    }
    if (!changed)
        return;
    eb->endAddManualData();
    eb->setStepById(ZQVariant(-1));
}

void CCntManualEBPrivate::sessionStarted()
{
    const std::shared_ptr<CEbData> eb = getEbData();
    if (!eb)
        return;
    m_slotCameraMode = eb->signalCameraModeChanged().connect(std::function<void()>([this] { onCameraModeChanged(); }));
    m_slotNumPhotos =
        eb->signalNumPhotosChanged().connect(std::function<void(int)>([this](int n) { onNumPhotosChanged(n); }));
    m_slotPlan = eb->signalBracketingDataChanged().connect(std::function<void()>([this] { onBracketingDataChanged(); }));
    m_slotStep = eb->signalStepChanged().connect(std::function<void()>([this] { onStepChanged(); }));
    resetState();
}

void CCntManualEBPrivate::sessionClosing()
{
    m_executionQueue.invokeQueued(m_signalCloseDialog);
}

void CCntManualEBPrivate::stateChanged(CSession::enStates state, bool on)
{
    if (state == CSession::stShooting)
        m_executionQueue.invokeQueued(m_signalDisableControls, on);
}

void CCntManualEBPrivate::programFinished()
{
    m_executionQueue.invokeQueued(m_signalDisableControls, false);
}

void CCntManualEBPrivate::programTerminated()
{
    m_executionQueue.invokeQueued(m_signalDisableControls, false);
}

void CCntManualEBPrivate::onCameraModeChanged()
{
    const std::shared_ptr<CEbData> eb = getEbData();
    if (!eb || !eb->isEnableBracketing())
        return;
    eb->fillManualModeList();
    resetState();
}

void CCntManualEBPrivate::onNumPhotosChanged(int count)
{
    if (count < 2) {
        m_executionQueue.invokeQueued(m_signalCloseDialog);
        return;
    }
    const std::shared_ptr<CEbData> eb = getEbData();
    if (!eb)
        return;
    eb->fillManualModeList();
    resetState();
}

void CCntManualEBPrivate::onStepChanged()
{
    const std::shared_ptr<CEbData> eb = getEbData();
    if (!eb)
        return;
    // Switching to the manual step keeps the rows; any other step replans them.
    const ZQVariant step = eb->stepIdByOrd(eb->stepCurrentOrd());
    if (step.isValid() && step.toInt32(false) == -1)
        return;
    eb->fillManualModeList();
    resetState();
}
