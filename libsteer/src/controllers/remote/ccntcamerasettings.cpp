#include "controllers/remote/ccntcamerasettings.h"

#include "ccamera.h"
#include "ccameraproperties.h"
#include "ccamskeleton.h"
#include "controllers/ccontrollersbase.h"
#include "controllers/ccontrollerscript.h"
#include "controllers/remote/ccntcamerasettings_p.h"
#include "controllers/remote/cpropertycombo.h"
#include "core/capplication.h"
#include "core/cmessageshower.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "devicelist/cdevicelist.h"
#include "devicelist/cdevicelistinfo.h"
#include "ptp/canon/ccameraptpcanon.h"
#include "ptp/ccameraptp.h"
#include "text/cstringlist.h"

#include <algorithm>

namespace {

constexpr const char* kSource = "src/controllers/remote/ccntcamerasettings";
constexpr uint32_t kNoId = 0xFFFFFFFFu;
constexpr float kBatteryDelayMs = 5000.0f;
// Levels below this wait for the battery delay: a camera reports a low level at first.
constexpr int kLowBatteryLevel = 6;

using Cs = CCntCameraSettings;

} // namespace

// ---------------------------------------------------------------------------------------
// Facade

CCntCameraSettings::CCntCameraSettings() : CController(std::make_shared<CCntCameraSettingsPrivate>()) {}

CCntCameraSettings::~CCntCameraSettings() = default;

CCntCameraSettingsPrivate& CCntCameraSettings::p() const
{
    return *privateAs<CCntCameraSettingsPrivate>();
}

void CCntCameraSettings::setCameraProperty(ControlType type, unsigned int valueId)
{
    p().changeCameraProperty(type, valueId);
}

void CCntCameraSettings::updateUI()
{
    p().updateUI();
}

CSignal<CString>& CCntCameraSettings::signalSetCameraName()
{
    return p().m_signalSetCameraName;
}

CSignal<CCntCameraSettings::ControlType, CString, int>& CCntCameraSettings::signalAddCBItem()
{
    return p().m_signalAddCBItem;
}

CSignal<CCntCameraSettings::ControlType>& CCntCameraSettings::signalClearCB()
{
    return p().m_signalClearCB;
}

CSignal<CCntCameraSettings::ControlType, int>& CCntCameraSettings::signalSetCurrentCBItem()
{
    return p().m_signalSetCurrentCBItem;
}

CSignal<int>& CCntCameraSettings::signalBateryValChanged()
{
    return p().m_signalBateryValChanged;
}

void CCntCameraSettings::registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    controllerscript::registerType<CCntCameraSettings, CController>(
        engine, "CCntCameraSettings", "CController",
        QR_ASSERT_FUNCTION, kSource);
}

// ---------------------------------------------------------------------------------------
// Private part

CCntCameraSettingsPrivate::~CCntCameraSettingsPrivate() = default;

enPropType CCntCameraSettingsPrivate::propertyTypeForControlType(ControlType type)
{
    switch (type) {
    case Cs::ctBattery: return ptBattery;
    case Cs::ctExposureMode: return ptExposureMode;
    case Cs::ctShutterSpeed: return ptShutterSpeed;
    case Cs::ctAperture: return ptAperture;
    case Cs::ctIso: return ptIso;
    case Cs::ctExposureCompensation: return ptExposureCompensation;
    case Cs::ctImageQuality: return ptImageQuality;
    default: return ptNumProperties;
    }
}

CCntCameraSettings::ControlType CCntCameraSettingsPrivate::controlTypeForPropType(enPropType type)
{
    switch (type) {
    case ptExposureMode: return Cs::ctExposureMode;
    case ptIso: return Cs::ctIso;
    case ptShutterSpeed: return Cs::ctShutterSpeed;
    case ptAperture: return Cs::ctAperture;
    case ptImageQuality: return Cs::ctImageQuality;
    case ptExposureCompensation: return Cs::ctExposureCompensation;
    default: return Cs::ctNumControls;
    }
}

void CCntCameraSettingsPrivate::queueStateChanged()
{
    m_executionQueue.invokeQueued(m_signalControlStateChanged);
}

void CCntCameraSettingsPrivate::init()
{
    const std::shared_ptr<CControllersBase> set = controllers();
    if (!set || set->deviceListInfo())
        return;
    const auto list = std::dynamic_pointer_cast<CDeviceList>(getDeviceList());
    const std::shared_ptr<CDeviceListInfo> root = list ? list->deviceListInfo() : nullptr;
    if (!root)
        return;
    m_slotInfoAdded = root->signal_infoAdded().connect(
        std::function<void(unsigned int, unsigned int)>([this](unsigned int a, unsigned int b) { addDeviceInfo(a, b); }));
    m_slotInfoRemoved = root->signal_infoRemoved().connect(std::function<void(unsigned int, unsigned int)>(
        [this](unsigned int a, unsigned int b) { removedDeviceInfo(a, b); }));
}

void CCntCameraSettingsPrivate::deinit()
{
    m_slotInfoAdded.disconnect();
    m_slotInfoRemoved.disconnect();
    m_slotVideoStarted.disconnect();
    m_slotVideoStopped.disconnect();
}

void CCntCameraSettingsPrivate::onUpdate(float ms)
{
    if (m_cameraNameCheckPending.exchange(false))
        checkCurrentCameraName();
    m_deliveringNotifications = true;
    CControllerPrivate::onUpdate(ms);
    m_deliveringNotifications = false;
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_timeSinceSessionStart += ms;
    if (m_timeSinceSessionStart >= kBatteryDelayMs && !m_batteryDelayElapsed) {
        m_batteryDelayElapsed = true;
        cameraPropertyChanged(ptBattery);
    }
}

CString CCntCameraSettingsPrivate::retranslateImgQuality(const CString& name)
{
    const CStringList parts = CStringList::splitString(name, CString(";"), false, false);
    CStringList shown;
    for (size_t i = 0; i < parts.size(); ++i) {
        const CString key = CString("CC_%1").arg(parts[i]);
        const CString translated = CApplication::translate(key);
        shown.push_back(translated != key ? translated : parts[i]);
    }
    return shown.join(CString(", "));
}

uint32_t CCntCameraSettingsPrivate::findFineQuality(const std::vector<CController::ComboboxItem>& items,
                                                    ImageFormat format, ImageSize size)
{
    static const char* const sizeWords[] = {"Small", "Medium", "Large"};
    const int sizeIndex = int(size);
    for (size_t i = 0; i < items.size(); ++i) {
        const CString& text = items[i].text;
        bool match = false;
        if (format == ifRaw) {
            match = text == CString("RAW");
        } else if (format == ifJpeg || format == ifRawPlusJpeg) {
            const bool plus = text.contains(CString("+"));
            const bool formatOk = format == ifJpeg
                                      ? !plus
                                      : plus && !text.contains(CString("SRAW")) && !text.contains(CString("MRAW"));
            match = formatOk && sizeIndex >= 0 && sizeIndex <= 2 && text.contains(CString("JPEG"))
                    && text.contains(CString("Fine")) && text.contains(CString(sizeWords[sizeIndex]));
        }
        if (match)
            return uint32_t(i);
    }
    return kNoId;
}

std::vector<CController::ComboboxItem> CCntCameraSettingsPrivate::preferredQualityOrder(
    const std::vector<CController::ComboboxItem>& items)
{
    static const std::pair<ImageFormat, ImageSize> preferred[] = {
        {ifRaw, isLarge},   {ifJpeg, isLarge},         {ifRawPlusJpeg, isLarge}, {ifJpeg, isMedium},
        {ifJpeg, isSmall},  {ifRawPlusJpeg, isMedium}, {ifRawPlusJpeg, isSmall},
    };
    std::vector<CController::ComboboxItem> ordered;
    auto listed = [&](int32_t id) {
        return std::any_of(ordered.begin(), ordered.end(), [id](const CController::ComboboxItem& i) { return i.id == id; });
    };
    for (const auto& [format, size] : preferred) {
        const uint32_t index = findFineQuality(items, format, size);
        if (index != kNoId && !listed(items[index].id))
            ordered.push_back(items[index]);
    }
    for (const CController::ComboboxItem& item : items) {
        if (!listed(item.id))
            ordered.push_back(item);
    }
    return ordered;
}

void CCntCameraSettingsPrivate::updateProperty(const std::shared_ptr<CCameraPropBase>& prop, ControlType type,
                                               bool force)
{
    if (int(type) > Cs::ctImageQuality || !prop)
        return;
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    const bool quality = type == Cs::ctImageQuality;
    std::vector<CController::ComboboxItem> list;
    const int32_t count = std::max<int32_t>(prop->numItems(), 0);
    for (int32_t i = 0; i < count; ++i) {
        const CString name = prop->itemName(i);
        list.emplace_back(int32_t(prop->itemId(i)), quality ? retranslateImgQuality(name) : propertycombo::displayText(name));
    }
    CController::ControlState& state = m_controlState[type];
    const bool unchanged = !force && state.comboboxItems == list;
    const int32_t current = prop->currentItem();
    state.enabled = prop->canWrite() && current != -1;
    if (!unchanged) {
        state.comboboxItems.clear();
        m_executionQueue.invokeQueued(m_signalClearCB, type);
        state.comboboxItems = quality ? preferredQualityOrder(list) : list;
        for (const CController::ComboboxItem& item : state.comboboxItems)
            m_executionQueue.invokeQueued(m_signalAddCBItem, type, item.text, int(item.id));
    }
    const uint32_t currentId = prop->itemId(current);
    state.currentItemId = int32_t(currentId);
    m_executionQueue.invokeQueued(m_signalSetCurrentCBItem, type, int(currentId));
    if (quality) {
        m_imageQualityId = currentId;
        m_imageQualityName = current >= 0 ? prop->itemName(current) : CString("UNKNOWN");
    }
}

void CCntCameraSettingsPrivate::changeCameraProperty(ControlType type, unsigned int valueId)
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    if (m_deliveringNotifications)
        return;
    const std::shared_ptr<CCamera> camera = getCamera();
    const std::shared_ptr<CCameraProperties> props = camera ? camera->properties() : nullptr;
    if (!props)
        return;
    const enPropType kind = propertyTypeForControlType(type);
    if (kind == ptNumProperties) {
        triggerAssertion("type != ptNumProperties", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    if (type == Cs::ctShutterSpeed) {
        const std::shared_ptr<CCameraPropBase> speed = props->propertyByType(ptShutterSpeed);
        if (!speed) {
            triggerAssertion("prop.get()", QR_ASSERT_FUNCTION, kSource, __LINE__);
            return;
        }
        // The host times a bulb exposure itself; picked here it would leave the shutter open.
        if (speed->itemName(propertycombo::ordinalOfId(*speed, valueId)).toUpper() == CString("BULB")) {
            CMessageShower::showBalloon(CApplication::translate("CC_DONTSETTHISSHSPEED"), CMessageShower::mtInfo);
            updateProperty(speed, Cs::ctShutterSpeed, false);
            return;
        }
    }
    if (type == Cs::ctExposureCompensation) {
        const std::shared_ptr<CCameraPropBase> mode = props->propertyByType(ptExposureMode);
        const std::shared_ptr<CCameraPropBase> iso = props->propertyByType(ptIso);
        const std::shared_ptr<CCameraPropBase> comp = props->propertyByType(ptExposureCompensation);
        if (mode && iso && comp
            && (mode->currentItemName() == CString("M") || mode->currentItemName().toLower() == CString("bulb"))
            && iso->currentItemName() != CString("CC_RCC_AUTO") && comp->currentItemId() != valueId)
            CMessageShower::showBalloon(CApplication::translate("CC_Ev_Ineffective"), CMessageShower::mtInfo);
    }
    const std::shared_ptr<CCameraPropBase> prop = props->propertyByType(kind);
    if (!prop) {
        triggerAssertion("prop", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    if (prop->currentItemId() == valueId)
        return;
    // Disabled until the program has ended: a second pick cannot overtake the first.
    m_controlState[type].enabled = false;
    queueStateChanged();
    const std::shared_ptr<CProgramCreator> creator = getCreator();
    if (!creator) {
        triggerAssertion("creator", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    const CCallback<> ended(this, std::function<void()>([this, type] { propertyProgramEnded(type); }));
    if (!propertycombo::setPropertyProgram(creator, *prop, kind, valueId, ended)) {
        // Nothing was handed over: the control shows the camera's value again.
        propertyProgramEnded(type);
    }
}

void CCntCameraSettingsPrivate::propertyProgramEnded(ControlType type)
{
    const std::shared_ptr<CCamera> camera = getCamera();
    if (!camera)
        return;
    const std::shared_ptr<CCameraPropBase> dof = camera->property(ptDof);
    if (type == Cs::ctIso && camera->isCanon() && dof && dof->currentItemId() != 0) {
        // With depth-of-field preview on, a Canon body reports the ISO late: only its
        // writability is taken now.
        std::lock_guard<CMutex> lock(m_controlStateMutex);
        if (const std::shared_ptr<CCameraPropBase> iso = camera->property(ptIso))
            m_controlState[Cs::ctIso].enabled = iso->canWrite();
        queueStateChanged();
        return;
    }
    cameraPropertyChanged(propertyTypeForControlType(type));
}

void CCntCameraSettingsPrivate::clearAndDisable(ControlType type)
{
    m_executionQueue.invokeQueued(m_signalClearCB, type);
    m_controlState[type].enabled = false;
    if (!m_bulkRefresh)
        queueStateChanged();
}

void CCntCameraSettingsPrivate::cameraPropertyChanged(enPropType type)
{
    static const enPropType handled[] = {ptExposureMode, ptIso,          ptShutterSpeed, ptAperture,
                                         ptImageQuality, ptExposureCompensation, ptBattery};
    if (std::find(std::begin(handled), std::end(handled), type) == std::end(handled))
        return;
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    const ControlType control = controlTypeForPropType(type);
    const std::shared_ptr<CCamera> camera = getCamera();
    const std::shared_ptr<CSession> session = getSession();
    if (!camera || !session) {
        if (type != ptBattery)
            clearAndDisable(control);
        return;
    }
    if (session->state(CSession::stShooting))
        return;
    const std::shared_ptr<CCameraProperties> props = camera->properties();
    if (!props)
        return;
    const std::shared_ptr<CCameraPropBase> prop = props->propertyByType(type);
    if (!prop) {
        if (type != ptBattery)
            clearAndDisable(control);
        return;
    }
    switch (type) {
    case ptExposureMode:
        updateProperty(prop, Cs::ctExposureMode, false);
        Logger() << QR_LOG_FUNCTION << camera->name() << ": AEMode: " << prop->currentItemName() << " (id = " << lmHex
                 << prop->currentItemId() << lmDec << ")";
        exposureModeWarning(prop);
        break;
    case ptImageQuality:
        updateProperty(prop, Cs::ctImageQuality, false);
        Logger() << QR_LOG_FUNCTION << camera->name() << ": ImageQuality: " << m_imageQualityName << "( id = " << lmHex
                 << m_imageQualityId << lmDec << ")";
        break;
    case ptBattery: {
        const int level = prop->currentItem();
        Logger() << QR_LOG_FUNCTION << camera->name() << ": battery level: " << level << ", id:" << lmHex << prop->itemId(0)
                 << lmDec;
        if (m_batteryDelayElapsed || level >= kLowBatteryLevel) {
            m_controlState[Cs::ctBattery].value = ZQVariant(level);
            m_executionQueue.invokeQueued(m_signalBateryValChanged, level);
        }
        break;
    }
    default:
        updateProperty(prop, control, false);
        break;
    }
    if (!m_bulkRefresh)
        queueStateChanged();
}

void CCntCameraSettingsPrivate::exposureModeWarning(const std::shared_ptr<CCameraPropBase>& mode)
{
    const std::shared_ptr<CCamera> camera = getCamera();
    const auto ptpCamera = std::dynamic_pointer_cast<CCameraPtp>(camera);
    if (!ptpCamera)
        triggerAssertion("cameraPtp != nullptr", QR_ASSERT_FUNCTION, kSource,
                         __LINE__);
    const uint32_t id = mode->currentItemId();
    if (id == m_lastExposureModeId)
        return;
    m_lastExposureModeId = id;
    if (!ptpCamera)
        return;
    bool warn = false;
    if (ptpCamera->isCanon()) {
        const auto canon = std::dynamic_pointer_cast<CCameraPtpCanon>(ptpCamera);
        warn = !ptpCamera->isManualMode() && id >= 4 && id != kNoId && !ptpCamera->isVideoRecInProgress()
               && !(canon && canon->videoRecordingStartupInProgress());
    } else if (ptpCamera->isNikon()) {
        const CString name = mode->currentItemName();
        warn = !ptpCamera->isManualMode() && name != CString("S") && name != CString("A") && name != CString("P");
    }
    if (warn) {
        CMessageShower::showBalloon(
            CApplication::translate("CC_Exposure_Mode_Warning").arg(CApplication::translate(mode->currentItemName())),
            CMessageShower::mtInfo);
    }
}

void CCntCameraSettingsPrivate::checkCurrentCameraName()
{
    // A rail on its own stands on the virtual camera, which is no camera to name: the
    // button asks for one as when nothing is chosen.
    if (const std::shared_ptr<CCamera> camera = getCamera(); camera && !camera->isVirtual()) {
        m_executionQueue.invokeQueued(m_signalSetCameraName, camera->name());
        std::lock_guard<CMutex> lock(m_controlStateMutex);
        m_controlState[Cs::ctCameraSelection].enabled = true;
        queueStateChanged();
        return;
    }
    const auto list = std::dynamic_pointer_cast<CDeviceList>(getDeviceList());
    const std::shared_ptr<CDeviceListInfo> root = list ? list->deviceListInfo() : nullptr;
    const bool devices = root && root->numOfInfo() > 0;
    m_executionQueue.invokeQueued(m_signalSetCameraName,
                                  CApplication::translate(devices ? "CC_SelectCamera" : "CC_CameraNotFound"));
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_controlState[Cs::ctCameraSelection].enabled = devices;
    queueStateChanged();
}

void CCntCameraSettingsPrivate::resendControlInfo(ControlType type)
{
    if (type < Cs::ctBattery || type > Cs::ctImageQuality)
        return;
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    const enPropType kind = propertyTypeForControlType(type);
    if (type != Cs::ctBattery) {
        const std::shared_ptr<CCamera> camera = getCamera();
        const std::shared_ptr<CCameraProperties> props = camera ? camera->properties() : nullptr;
        if (const std::shared_ptr<CCameraPropBase> prop = props ? props->propertyByType(kind) : nullptr)
            updateProperty(prop, type, true);
    }
    cameraPropertyChanged(kind);
}

void CCntCameraSettingsPrivate::updateUI()
{
    {
        std::lock_guard<CMutex> lock(m_controlStateMutex);
        m_controlState[Cs::ctCameraSelection].visible = true;
        for (int type = Cs::ctCameraSelection; type <= Cs::ctImageQuality; ++type)
            resendControlInfo(ControlType(type));
        queueStateChanged();
    }
    checkCurrentCameraName();
}

void CCntCameraSettingsPrivate::sessionStarted()
{
    checkCurrentCameraName();
    const std::shared_ptr<CCamera> camera = getCamera();
    if (!camera)
        return;
    m_slotVideoStarted = camera->signal_videoRecordingStarted().connect(
        std::function<void()>([this] { videoRecordingStarted(); }));
    m_slotVideoStopped = camera->signal_videoRecordingStopped().connect(
        std::function<void()>([this] { videoRecordingStopped(); }));
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_bulkRefresh = true;
    for (int type = Cs::ctExposureMode; type <= Cs::ctImageQuality; ++type)
        m_controlState[type].enabled = false;
    m_controlState[Cs::ctBattery].visible = true;
    for (enPropType kind : {ptBattery, ptExposureMode, ptShutterSpeed, ptAperture, ptIso, ptExposureCompensation,
                            ptImageQuality})
        cameraPropertyChanged(kind);
    m_timeSinceSessionStart = 0;
    m_batteryDelayElapsed = false;
    m_bulkRefresh = false;
    queueStateChanged();
}

void CCntCameraSettingsPrivate::sessionClosing()
{
    m_slotVideoStarted.disconnect();
    m_slotVideoStopped.disconnect();
    {
        std::lock_guard<CMutex> lock(m_controlStateMutex);
        m_controlState.clear();
        m_controlState[Cs::ctCameraSelection].visible = true;
        m_controlState[Cs::ctBattery].visible = false;
        m_controlState[Cs::ctBattery].value = ZQVariant(-1);
    }
    for (int type = Cs::ctExposureMode; type <= Cs::ctImageQuality; ++type)
        m_executionQueue.invokeQueued(m_signalClearCB, ControlType(type));
    m_executionQueue.invokeQueued(m_signalBateryValChanged, -1);
    checkCurrentCameraName();
}

void CCntCameraSettingsPrivate::stateChanged(CSession::enStates state, bool on)
{
    if (state != CSession::stShooting)
        return;
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_bulkRefresh = true;
    if (on) {
        for (int type = Cs::ctCameraSelection; type <= Cs::ctImageQuality; ++type)
            m_controlState[type].enabled = false;
    } else {
        for (enPropType kind : {ptExposureMode, ptShutterSpeed, ptAperture, ptIso, ptExposureCompensation,
                                ptImageQuality, ptBattery})
            cameraPropertyChanged(kind);
        checkCurrentCameraName();
    }
    m_bulkRefresh = false;
    queueStateChanged();
}

void CCntCameraSettingsPrivate::videoRecordingStarted()
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    for (int type = Cs::ctBattery; type <= Cs::ctImageQuality; ++type)
        m_controlState[type].enabled = false;
    queueStateChanged();
}

void CCntCameraSettingsPrivate::videoRecordingStopped()
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_bulkRefresh = true;
    for (enPropType kind :
         {ptExposureMode, ptShutterSpeed, ptAperture, ptIso, ptExposureCompensation, ptImageQuality, ptBattery})
        cameraPropertyChanged(kind);
    checkCurrentCameraName();
    m_bulkRefresh = false;
    queueStateChanged();
}
