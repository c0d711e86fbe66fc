#include "controllers/remote/ccntadvancedsettings.h"

#include "ccamera.h"
#include "ccameraproperties.h"
#include "controllers/ccontrollerscript.h"
#include "controllers/remote/ccntadvancedsettings_p.h"
#include "controllers/remote/cpropertycombo.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "ptp/cptppropgeneric.h"

#include <algorithm>

namespace {

constexpr const char* kSource = "src/controllers/remote/ccntadvancedsettings";

using As = CCntAdvancedSettings;

// The order in which every refresh reads the properties.
constexpr enPropType kRefreshOrder[] = {ptWbColorTemp, ptFlashCompensation, ptFlashMode, ptWb, ptLvExposureSimulation};

} // namespace

// ---------------------------------------------------------------------------------------
// Facade

CCntAdvancedSettings::CCntAdvancedSettings() : CController(std::make_shared<CCntAdvancedSettingsPrivate>()) {}

CCntAdvancedSettings::~CCntAdvancedSettings() = default;

CCntAdvancedSettingsPrivate& CCntAdvancedSettings::p() const
{
    return *privateAs<CCntAdvancedSettingsPrivate>();
}

void CCntAdvancedSettings::updateUI()
{
    p().updateUI();
}

void CCntAdvancedSettings::setCameraProperty(ControlType type, unsigned int valueId)
{
    p().setCameraProperty(type, valueId);
}

void CCntAdvancedSettings::enableExposureSimulation(bool on)
{
    p().enableExposureSimulation(on);
}

CSignal<CCntAdvancedSettings::ControlType, CString, int>& CCntAdvancedSettings::signalAddCBItem()
{
    return p().m_signalAddCBItem;
}

CSignal<CCntAdvancedSettings::ControlType>& CCntAdvancedSettings::signalClearCB()
{
    return p().m_signalClearCB;
}

CSignal<CCntAdvancedSettings::ControlType, int>& CCntAdvancedSettings::signalSetCurrentItem()
{
    return p().m_signalSetCurrentItem;
}

void CCntAdvancedSettings::registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    controllerscript::registerType<CCntAdvancedSettings, CController>(
        engine, "CCntAdvancedSettings", "CController",
        QR_ASSERT_FUNCTION, kSource);
}

// ---------------------------------------------------------------------------------------
// Private part

CCntAdvancedSettingsPrivate::~CCntAdvancedSettingsPrivate() = default;

enPropType CCntAdvancedSettingsPrivate::propTypeByControlType(ControlType type)
{
    switch (type) {
    case As::ctWbColorTemp: return ptWbColorTemp;
    case As::ctFlashCompensation: return ptFlashCompensation;
    case As::ctFlashMode: return ptFlashMode;
    case As::ctWhiteBalance: return ptWb;
    case As::ctLvExposureSimulation: return ptLvExposureSimulation;
    default:
        triggerAssertion("Unknown control type",
                         QR_ASSERT_FUNCTION,
                         kSource, __LINE__);
        return ptNumProperties;
    }
}

CCntAdvancedSettings::ControlType CCntAdvancedSettingsPrivate::controlTypeByPropType(enPropType type)
{
    switch (type) {
    case ptWb: return As::ctWhiteBalance;
    case ptWbColorTemp: return As::ctWbColorTemp;
    case ptFlashMode: return As::ctFlashMode;
    case ptFlashCompensation: return As::ctFlashCompensation;
    case ptLvExposureSimulation: return As::ctLvExposureSimulation;
    default: return As::ctNumControls;
    }
}

void CCntAdvancedSettingsPrivate::queueStateChanged()
{
    m_executionQueue.invokeQueued(m_signalControlStateChanged);
}

void CCntAdvancedSettingsPrivate::onUpdate(float ms)
{
    m_deliveringNotifications = true;
    CControllerPrivate::onUpdate(ms);
    m_deliveringNotifications = false;
}

void CCntAdvancedSettingsPrivate::updateUI()
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    for (enPropType kind : kRefreshOrder)
        cameraPropertyChanged(kind);
    if (!m_bulkRefresh)
        queueStateChanged();
}

void CCntAdvancedSettingsPrivate::setCameraProperty(ControlType type, unsigned int valueId)
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    if (m_deliveringNotifications)
        return;
    const std::shared_ptr<CCamera> camera = getCamera();
    const std::shared_ptr<CCameraProperties> props = camera ? camera->properties() : nullptr;
    const std::shared_ptr<CProgramCreator> creator = getCreator();
    if (!props || !creator)
        return;
    const enPropType kind = type < As::ctNumControls ? propTypeByControlType(type) : ptNumProperties;
    if (kind == ptNumProperties) {
        triggerAssertion("false", QR_ASSERT_FUNCTION,
                         kSource, __LINE__);
        return;
    }
    const std::shared_ptr<CCameraPropBase> prop = props->propertyByType(kind);
    if (!prop || prop->currentItemId() == valueId)
        return;
    // Disabled until the program has ended, whether the camera took the value or not.
    m_controlState[type].enabled = false;
    queueStateChanged();
    const CCallback<> ended(this, std::function<void()>([this, kind] {
        std::lock_guard<CMutex> lock(m_controlStateMutex);
        cameraPropertyChanged(kind);
    }));
    if (!propertycombo::setPropertyProgram(creator, *prop, kind, valueId, ended))
        cameraPropertyChanged(kind);
}

bool CCntAdvancedSettingsPrivate::exposureSimulationEnabled() const
{
    const std::shared_ptr<CCamera> camera = getCamera();
    const auto prop = std::dynamic_pointer_cast<CPtpPropLvExposureSimulation>(
        camera ? camera->property(ptLvExposureSimulation) : nullptr);
    return prop && prop->exposureSimulationEnabled();
}

void CCntAdvancedSettingsPrivate::enableExposureSimulation(bool on)
{
    const std::shared_ptr<CCamera> camera = getCamera();
    const auto prop = std::dynamic_pointer_cast<CPtpPropLvExposureSimulation>(
        camera ? camera->property(ptLvExposureSimulation) : nullptr);
    if (prop && prop->canWrite())
        prop->enableExposureSimulation(on);
}

void CCntAdvancedSettingsPrivate::cameraPropertyChanged(enPropType type)
{
    const ControlType control = controlTypeByPropType(type);
    if (control == As::ctNumControls)
        return;
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_controlState[control] = CController::ControlState();
    const std::shared_ptr<CSession> session = getSession();
    const std::shared_ptr<CCamera> camera = getCamera();
    const std::shared_ptr<CCameraProperties> props = camera ? camera->properties() : nullptr;
    if (!session || session->state(CSession::stShooting) || !props)
        return;
    const std::shared_ptr<CCameraPropBase> prop = props->propertyByType(type);
    if (!prop) {
        m_executionQueue.invokeQueued(m_signalClearCB, control);
        if (!m_bulkRefresh)
            queueStateChanged();
        return;
    }
    // Refilled combo boxes must not echo their selection back; the flag may already be set
    // by the queue's delivery, which this refresh can run inside of.
    const bool delivering = m_deliveringNotifications;
    m_deliveringNotifications = true;
    updateProperty(prop, control);
    if (prop->type() == ptWb) {
        // The colour temperature is writable only with some white balances.
        if (const std::shared_ptr<CCameraPropBase> temperature = props->propertyByType(ptWbColorTemp)) {
            m_controlState[As::ctWbColorTemp] = CController::ControlState();
            updateProperty(temperature, As::ctWbColorTemp);
        }
    }
    m_deliveringNotifications = delivering;
    if (!m_bulkRefresh)
        queueStateChanged();
}

void CCntAdvancedSettingsPrivate::updateProperty(const std::shared_ptr<CCameraPropBase>& prop, ControlType type)
{
    if (type == As::ctNumControls || !prop)
        return;
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    CController::ControlState& state = m_controlState[type];
    state.comboboxItems.clear();
    m_executionQueue.invokeQueued(m_signalClearCB, type);
    const int32_t current = prop->currentItem();
    state.enabled = prop->canWrite() && current != -1;
    if (type == As::ctLvExposureSimulation)
        state.pushed = exposureSimulationEnabled();
    if (!state.enabled && type == As::ctWbColorTemp)
        return;
    const int32_t count = std::max<int32_t>(prop->numItems(), 0);
    for (int32_t i = 0; i < count; ++i) {
        const CString text = propertycombo::prefixedText(prop->itemName(i));
        state.comboboxItems.emplace_back(int32_t(prop->itemId(i)), text);
        m_executionQueue.invokeQueued(m_signalAddCBItem, type, text, int(prop->itemId(i)));
    }
    state.currentItemId = int32_t(prop->itemId(current));
    m_executionQueue.invokeQueued(m_signalSetCurrentItem, type, int(state.currentItemId));
}

void CCntAdvancedSettingsPrivate::rereadAll()
{
    for (enPropType kind : kRefreshOrder)
        cameraPropertyChanged(kind);
}

void CCntAdvancedSettingsPrivate::disableAll()
{
    for (int type = As::ctWbColorTemp; type < As::ctNumControls; ++type)
        m_controlState[type].enabled = false;
}

void CCntAdvancedSettingsPrivate::sessionStarted()
{
    const std::shared_ptr<CCamera> camera = getCamera();
    if (!camera || !camera->properties())
        return;
    m_slotVideoStarted = camera->signal_videoRecordingStarted().connect(
        std::function<void()>([this] { videoRecordingStarted(); }));
    m_slotVideoStopped = camera->signal_videoRecordingStopped().connect(
        std::function<void()>([this] { videoRecordingStopped(); }));
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_bulkRefresh = true;
    m_controlState.clear();
    rereadAll();
    m_bulkRefresh = false;
    queueStateChanged();
}

void CCntAdvancedSettingsPrivate::sessionClosing()
{
    m_slotVideoStarted.disconnect();
    m_slotVideoStopped.disconnect();
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_controlState.clear();
    for (int type = As::ctWbColorTemp; type < As::ctNumControls; ++type)
        m_executionQueue.invokeQueued(m_signalClearCB, ControlType(type));
    queueStateChanged();
}

void CCntAdvancedSettingsPrivate::stateChanged(CSession::enStates state, bool on)
{
    if (state != CSession::stShooting || !getSession())
        return;
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_bulkRefresh = true;
    if (on)
        disableAll();
    else
        rereadAll();
    m_bulkRefresh = false;
    queueStateChanged();
}

void CCntAdvancedSettingsPrivate::videoRecordingStarted()
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    disableAll();
    queueStateChanged();
}

void CCntAdvancedSettingsPrivate::videoRecordingStopped()
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_bulkRefresh = true;
    rereadAll();
    m_bulkRefresh = false;
    queueStateChanged();
}
