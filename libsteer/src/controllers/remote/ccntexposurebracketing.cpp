#include "controllers/remote/ccntexposurebracketing.h"

#include "ccamera.h"
#include "cebdata.h"
#include "controllers/ccontrollerscript.h"
#include "controllers/remote/ccntexposurebracketing_p.h"
#include "core/capplication.h"
#include "core/cmessageshower.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "program/ccameraprogram.h"
#include "program/cprogramrunner.h"

#include <iterator>
#include <mutex>

namespace {

constexpr const char* kSource = "src/controllers/remote/ccntexposurebracketing";
constexpr int kNumShotItems = int(std::size(CCntExposureBracketing::kNumberOfShots));

using C = CCntExposureBracketing;

struct ModeItem
{
    CEbData::BracketingMode mode;
    const char* alias;
};
constexpr ModeItem kModes[] = {
    {CEbData::bmSmart, "CC_EBMode_Smart"},
    {CEbData::bmTimeFirst, "CC_EBMode_Time_First"},
    {CEbData::bmIsoFirst, "CC_EBMode_ISO_First"},
};

} // namespace

const int CCntExposureBracketing::kNumberOfShots[20] = {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

// ---------------------------------------------------------------------------------------
// Facade

CCntExposureBracketing::CCntExposureBracketing() : CController(std::make_shared<CCntExposureBracketingPrivate>()) {}

CCntExposureBracketing::~CCntExposureBracketing() = default;

CCntExposureBracketingPrivate& CCntExposureBracketing::p() const
{
    return *privateAs<CCntExposureBracketingPrivate>();
}

void CCntExposureBracketing::setNumShots(int itemId) { p().setNumShots(itemId); }
void CCntExposureBracketing::setStepSize(int ordinal) { p().setStepSize(ordinal); }
void CCntExposureBracketing::setBracketingMode(int mode) { p().setBracketingMode(mode); }
bool CCntExposureBracketing::isEbAvailable() const { return p().isEbAvailable(); }
CString CCntExposureBracketing::bracketingInfo() const { return p().bracketingInfo(); }
void CCntExposureBracketing::sendCurrentState() { p().sendCurrentState(); }
void CCntExposureBracketing::updateUI() { p().updateUI(); }

CSignal<C::ControlType, CString, int>& CCntExposureBracketing::signalAddCBItem() { return p().m_signalAddCBItem; }
CSignal<C::ControlType>& CCntExposureBracketing::signalClearCB() { return p().m_signalClearCB; }
CSignal<C::ControlType, int>& CCntExposureBracketing::signalSetCurrentItem() { return p().m_signalSetCurrentItem; }
CSignal<bool>& CCntExposureBracketing::signalRequestedDynamicRangeCannotBeCovered() { return p().m_signalWarning; }

void CCntExposureBracketing::registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    controllerscript::registerType<CCntExposureBracketing, CController>(
        engine, "CCntExposureBracketing", "CController",
        QR_ASSERT_FUNCTION, kSource);
}

// ---------------------------------------------------------------------------------------
// Private part

CCntExposureBracketingPrivate::~CCntExposureBracketingPrivate() = default;

void CCntExposureBracketingPrivate::queueStateChanged()
{
    m_executionQueue.invokeQueued(m_signalControlStateChanged);
}

void CCntExposureBracketingPrivate::queueClear(C::ControlType type)
{
    m_executionQueue.invokeQueued(m_signalClearCB, type);
}

void CCntExposureBracketingPrivate::disconnectData()
{
    m_slotCameraMode.disconnect();
    m_slotNumPhotos.disconnect();
    m_slotPlan.disconnect();
    m_slotStep.disconnect();
    m_slotDuplicates.disconnect();
}

void CCntExposureBracketingPrivate::updateUI()
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_controlState.clear();
    const std::shared_ptr<CProgramRunner> runner = getRunner();
    // While a video is recorded every control stays disabled.
    if (!runner || runner->runningProgramRole() != CCameraProgram::prVideoRecording) {
        const std::shared_ptr<CEbData> eb = getEbData();
        if (!eb) {
            queueClear(C::ctStepSize);
            queueClear(C::ctNumShots);
            queueClear(C::ctBracketingMode);
        } else {
            const int photos = eb->numPhotos();
            m_controlState[C::ctStepSize].enabled = photos > 0;
            m_controlState[C::ctManualMode].enabled = false;
            m_controlState[C::ctInfo].enabled = false;
            if (!m_virtualCamera && getCamera()) {
                fillNumShotsSelector();
                fillModeSelector();
                if (eb->isEnableBracketing() && eb->numPhotos() > 0) {
                    fillStepSizeSelector();
                    m_controlState[C::ctInfo].enabled = true;
                    m_controlState[C::ctManualMode].enabled = true;
                    m_controlState[C::ctBracketingMode].enabled = true;
                } else {
                    queueClear(C::ctStepSize);
                }
            }
            if (eb->numPhotos() <= 0)
                setInfoButtonBlinking(false);
        }
    }
    queueStateChanged();
}

void CCntExposureBracketingPrivate::fillNumShotsSelector()
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    const std::shared_ptr<CEbData> eb = getEbData();
    const int photos = eb ? eb->numPhotos() : 0;
    int current = 0;
    if (photos >= 2) {
        for (int i = 0; i < kNumShotItems; ++i) {
            if (C::kNumberOfShots[i] == photos)
                current = i;
        }
    }
    std::vector<CController::ComboboxItem> items;
    for (int i = 0; i < kNumShotItems; ++i)
        items.emplace_back(i, CString(C::kNumberOfShots[i]));
    CController::ControlState& state = m_controlState[C::ctNumShots];
    state.enabled = true;
    state.value = ZQVariant(C::kNumberOfShots[current]);
    refillCombobox(C::ctNumShots, items, current, m_signalClearCB, m_signalAddCBItem, m_signalSetCurrentItem);
}

void CCntExposureBracketingPrivate::fillModeSelector()
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    const std::shared_ptr<CEbData> eb = getEbData();
    if (!eb) {
        m_controlState[C::ctBracketingMode].comboboxItems.clear();
        queueClear(C::ctBracketingMode);
        return;
    }
    std::vector<CController::ComboboxItem> items;
    for (const ModeItem& mode : kModes)
        items.emplace_back(int32_t(mode.mode), CApplication::translate(mode.alias));
    refillCombobox(C::ctBracketingMode, items, int32_t(eb->bracketingMode()), m_signalClearCB, m_signalAddCBItem,
                   m_signalSetCurrentItem);
}

void CCntExposureBracketingPrivate::fillStepSizeSelector()
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    const std::shared_ptr<CEbData> eb = getEbData();
    if (!eb) {
        m_controlState[C::ctStepSize].comboboxItems.clear();
        queueClear(C::ctStepSize);
        return;
    }
    std::vector<CController::ComboboxItem> items;
    const int steps = eb->numSteps();
    for (int i = 0; i < steps; ++i)
        items.emplace_back(i, eb->stepNameByOrd(i));
    refillCombobox(C::ctStepSize, items, eb->stepCurrentOrd(), m_signalClearCB, m_signalAddCBItem,
                   m_signalSetCurrentItem);
}

void CCntExposureBracketingPrivate::setInfoButtonBlinking(bool blinking)
{
    m_executionQueue.invokeQueued(m_signalWarning, blinking);
}

void CCntExposureBracketingPrivate::setNumShots(int itemId)
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    // Only the published item ids index the table; anything else is refused.
    if (itemId < 0 || itemId >= kNumShotItems) {
        triggerAssertion("itemId >= 0 && itemId < numberOfShotsCount", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    const std::shared_ptr<CEbData> eb = getEbData();
    if (!eb)
        return;
    if (eb->isEnableBracketing()) {
        CController::ControlState& state = m_controlState[C::ctNumShots];
        state.currentItemId = itemId;
        state.value = ZQVariant(C::kNumberOfShots[itemId]);
        eb->setNumPhotos(C::kNumberOfShots[itemId]);
        updateUI();
        return;
    }
    if (itemId <= 0)
        return;
    CController::ControlState& state = m_controlState[C::ctNumShots];
    state.currentItemId = 0;
    state.value = ZQVariant(0);
    m_executionQueue.invokeQueued(m_signalSetCurrentItem, C::ctNumShots, 0);
    const char* alias = nullptr;
    if (!eb->isManualExposureMode())
        alias = "CC_CANTUSEEB";
    else if (!eb->isManualIso())
        alias = "CC_SET_MANUAL_ISO";
    else if (!eb->isManualShutterSpeed())
        alias = "CC_SET_MANUAL_SHUTTER_SPEED";
    if (alias)
        CMessageShower::showBalloon(CApplication::translate(alias), CMessageShower::mtError);
}

void CCntExposureBracketingPrivate::setStepSize(int ordinal)
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    const std::shared_ptr<CEbData> eb = getEbData();
    if (!eb) {
        triggerAssertion("ebData!=0", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    m_controlState[C::ctStepSize].currentItemId = ordinal;
    eb->setStepById(eb->stepIdByOrd(ordinal));
}

void CCntExposureBracketingPrivate::setBracketingMode(int mode)
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_controlState[C::ctBracketingMode].currentItemId = mode;
    if (const std::shared_ptr<CEbData> eb = getEbData())
        eb->setBracketingMode(CEbData::BracketingMode(mode));
}

bool CCntExposureBracketingPrivate::isEbAvailable() const
{
    const std::shared_ptr<CEbData> eb = getEbData();
    return eb && eb->isEnableBracketing();
}

CString CCntExposureBracketingPrivate::bracketingInfo() const
{
    const std::shared_ptr<CEbData> eb = getEbData();
    return eb ? eb->bracketingInfoHTML() : CString();
}

void CCntExposureBracketingPrivate::sendCurrentState()
{
    queueStateChanged();
}

void CCntExposureBracketingPrivate::sessionStarted()
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    if (const std::shared_ptr<CProgramRunner> runner = getRunner())
        m_slotRunner = runner->signalProgramFinished().connect(std::function<void()>([this] { updateUI(); }));
    if (const std::shared_ptr<CEbData> eb = getEbData()) {
        m_slotCameraMode = eb->signalCameraModeChanged().connect(std::function<void()>([this] { onCameraModeChanged(); }));
        m_slotNumPhotos =
            eb->signalNumPhotosChanged().connect(std::function<void(int)>([this](int n) { onNumPhotosChanged(n); }));
        m_slotPlan =
            eb->signalBracketingDataChanged().connect(std::function<void()>([this] { onBracketingDataChanged(); }));
        m_slotStep = eb->signalStepChanged().connect(std::function<void()>([this] { onStepChanged(); }));
        m_slotDuplicates =
            eb->signalDuplicatesChanged().connect(std::function<void(bool)>([this](bool d) { onDuplicatesChanged(d); }));
    } else {
        disconnectData();
    }
    if (const std::shared_ptr<CCamera> camera = getCamera())
        m_virtualCamera = camera->cameraType() == CCamera::ctVirtual;
    updateUI();
}

void CCntExposureBracketingPrivate::sessionClosing()
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_controlState.clear();
    disconnectData();
    queueClear(C::ctStepSize);
    queueClear(C::ctNumShots);
    queueClear(C::ctBracketingMode);
    queueStateChanged();
}

void CCntExposureBracketingPrivate::stateChanged(CSession::enStates state, bool on)
{
    if (state != CSession::stShooting)
        return;
    if (on) {
        std::lock_guard<CMutex> lock(m_controlStateMutex);
        m_controlState.clear();
        queueStateChanged();
    } else {
        updateUI();
    }
}
