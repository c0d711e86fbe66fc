#include "ptp/canon/ccameraptpcanon.h"

#include "ccameraproperties.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "cptpcanon.h"
#include "cptpqueuerunner.h"
#include "io/cnetmsg.h"
#include "ptp/canon/canonnetmsg.h"
#include "ptp/canon/ccameralvptpcanon.h"
#include "ptp/canon/cfocusdevicecanon.h"
#include "ptp/canon/cptppropcanon.h"
#include "ptp/canon/cptppropcanonshspeed.h"
#include "server/cclient.h"
#include "thread/cmutex.h"

#include <mutex>

namespace {
struct HookHolder
{
    CMutex mutex;
    CCameraPtpCanon::ProgramHooks hooks;
};

HookHolder& hookHolder()
{
    static HookHolder holder;
    return holder;
}

template <class Prop>
std::shared_ptr<CCameraPropBase> mirrorOf(const std::shared_ptr<CCamera>& camera)
{
    return std::make_shared<Prop>(std::dynamic_pointer_cast<CCameraPtp>(camera));
}
} // namespace

void CCameraPtpCanon::setProgramHooks(const ProgramHooks& hooks)
{
    std::lock_guard<CMutex> guard(hookHolder().mutex);
    hookHolder().hooks = hooks;
}

CCameraPtpCanon::ProgramHooks CCameraPtpCanon::programHooks()
{
    std::lock_guard<CMutex> guard(hookHolder().mutex);
    return hookHolder().hooks;
}

void CCameraPtpCanon::registerClass()
{
    CCameraPtp::registerCameraFactory(pdtCanon, [] { return std::make_shared<CCameraPtpCanon>(); });
    CCameraProperties::registerMirrorFactory(CPtpPropCanonAEMode::kObjectType, mirrorOf<CPtpPropCanonAEMode>);
    CCameraProperties::registerMirrorFactory(CPtpPropCanonAperture::kObjectType, mirrorOf<CPtpPropCanonAperture>);
    CCameraProperties::registerMirrorFactory(CPtpPropCanonShSpeed::kObjectType, mirrorOf<CPtpPropCanonShSpeed>);
    CCameraProperties::registerMirrorFactory(CPtpPropCanonIso::kObjectType, mirrorOf<CPtpPropCanonIso>);
    CCameraProperties::registerMirrorFactory(CPtpPropCanonEv::kObjectType, mirrorOf<CPtpPropCanonEv>);
    CCameraProperties::registerMirrorFactory(CPtpPropCanonImageQual::kObjectType, mirrorOf<CPtpPropCanonImageQual>);
    CCameraProperties::registerMirrorFactory(CPtpPropCanonWhiteBalance::kObjectType,
                                             mirrorOf<CPtpPropCanonWhiteBalance>);
    CCameraProperties::registerMirrorFactory(CPtpPropCanonWBColorTemp::kObjectType, mirrorOf<CPtpPropCanonWBColorTemp>);
    CCameraProperties::registerMirrorFactory(CPtpPropCanonFlashComp::kObjectType, mirrorOf<CPtpPropCanonFlashComp>);
    CCameraProperties::registerMirrorFactory(CPtpPropCanonDOF::kObjectType, mirrorOf<CPtpPropCanonDOF>);
    CCameraProperties::registerMirrorFactory(CPtpPropCanonMLU::kObjectType, [](const std::shared_ptr<CCamera>& c) {
        return std::make_shared<CPtpPropCanonMLU>(std::dynamic_pointer_cast<CCameraPtp>(c), 0xD1A0);
    });
    CCameraProperties::registerMirrorFactory(CPtpPropCanonBatteryLevel::kObjectType,
                                             mirrorOf<CPtpPropCanonBatteryLevel>);
    CCameraProperties::registerMirrorFactory(CPtpPropCanonFocalLength::kObjectType, mirrorOf<CPtpPropCanonFocalLength>);
    CCameraProperties::registerMirrorFactory(CPtpPropCanonFocusMode::kObjectType, mirrorOf<CPtpPropCanonFocusMode>);
    CCameraProperties::registerMirrorFactory(CPtpPropCanonLvDisplayMode::kObjectType,
                                             mirrorOf<CPtpPropCanonLvDisplayMode>);
}

void CCameraPtpCanon::unregisterClass()
{
    CCameraPtp::registerCameraFactory(pdtCanon, CameraFactory());
    for (uint32_t type = CPtpPropCanonAEMode::kObjectType; type <= CPtpPropCanonLvDisplayMode::kObjectType; ++type) {
        CCameraProperties::unregisterMirrorFactory(type);
    }
}

CCameraPtpCanon::CCameraPtpCanon() = default;

CCameraPtpCanon::~CCameraPtpCanon()
{
    releaseCallbacks();
}

uint32_t CCameraPtpCanon::objectType() const
{
    return kObjectType;
}

std::shared_ptr<CPtpCanon> CCameraPtpCanon::ptpCanon() const
{
    return std::dynamic_pointer_cast<CPtpCanon>(m_ptp);
}

// ---------------------------------------------------------------------------------------
// Binding and session

void CCameraPtpCanon::setPtp(const std::shared_ptr<CPtp>& ptp)
{
    m_canonSlots = CSlotHolder();
    CCameraPtp::setPtp(ptp);
    if (!ptp) {
        return;
    }
    std::shared_ptr<CPtpCanon> canon = ptpCanon();
    if (!canon) {
        triggerAssertion("ptpCanon", QR_ASSERT_FUNCTION, kFile,
                         __LINE__);
        return;
    }
    m_canonSlots += canon->signal_objectInRAM.connect(this, &CCameraPtpCanon::receivedObjectInRAM);
    m_canonSlots += canon->signal_objectAdded.connect(this, &CCameraPtpCanon::receivedObjectInFlash);
    m_canonSlots += canon->signal_storageInfoChanged.connect(this, &CCameraPtpCanon::onStorageInfoReceived);
    m_canonSlots += canon->signalUnsupportedVideomodeStateChanged().connect(
        [this](bool on) { m_signalUnsupportedCameraStateChanged.invoke(on); });
    canon->keepLcdOnDuringLv(setting("Preferences/Canon/LvKeepLCDOn", ZQVariant(0)).toBool());
}

int CCameraPtpCanon::startSession()
{
    if (!m_ptp) {
        return -5;
    }
    if (m_ptp->isSessionOpened()) {
        m_signalSessionStarted.invoke(selfPtr());
        return ZQ_OK;
    }
    CQueueHelper helper(m_ptp, nullptr);
    if (helper.error() != ZQ_OK) {
        return helper.error();
    }
    return m_ptp->openSession(helper.runner());
}

int CCameraPtpCanon::stopSession()
{
    m_sessionInitFinished = false;
    return CCameraPtp::stopSession();
}

void CCameraPtpCanon::finishedOpenSession(int err)
{
    if (!m_ptp || !m_ptp->deviceInfoRequested()) {
        return;
    }
    Logger() << QR_LOG_FUNCTION;
    if (err != 0) {
        Logger() << QR_LOG_FUNCTION << "ERROR (err = " << err << ")";
    } else {
        m_bSessionStarted = true;
    }
    CQueueHelper helper(m_ptp, nullptr);
    if (helper.error() != ZQ_OK) {
        return;
    }
    m_ptp->getEventsList(helper.runner());
    m_ptp->readProprties(helper.runner(), CCallback<int>());
    m_ptp->pause(helper.runner(), 2000);
    helper.runner()->addFinishedCallback(CCallback<int>(this, &CCameraPtpCanon::finishSessionInit));
}

void CCameraPtpCanon::finishSessionInit(int err)
{
    if (m_sessionInitFinished) {
        return;
    }
    m_sessionInitFinished = true;
    Logger() << QR_LOG_FUNCTION;
    if (err != 0) {
        Logger() << QR_LOG_FUNCTION << ": error session init( err = " << err << ")";
        triggerAssertion("err == ZQ_OK", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return;
    }
    if (ICameraPtpLiveView* lv = ptpLiveView()) {
        lv->sessionStarted();
    }
    onSessionStarted();
    m_signalSessionStarted.invoke(selfPtr());
    if (readMaxImageSize() != ZQ_OK) {
        triggerAssertion("readMaxImageSize() == ZQ_OK", QR_ASSERT_FUNCTION, kFile, __LINE__);
    }
}

// ---------------------------------------------------------------------------------------
// Model-specific objects

bool CCameraPtpCanon::isNewCamera(CameraModel model)
{
    switch (model) {
    case cmCanon7D:
    case cmCanon6D:
    case cmCanon5DMarkII:
    case cmCanon5DMarkIII:
    case cmCanon5DS:
    case cmCanon1DX:
    case cmCanon1DC:
        return false;
    default:
        return true;
    }
}

bool CCameraPtpCanon::hasOldMluProperty(CameraModel model)
{
    switch (model) {
    case cmCanon450D:
    case cmCanon500D:
    case cmCanon550D:
    case cmCanon600D:
    case cmCanon650D:
    case cmCanon1000D:
    case cmCanon1100D:
    case cmCanon1200D:
    case cmCanon1300D:
    case cmCanon1500D_2000D:
    case cmCanon3000D_4000D:
    case cmCanon100D:
    case cmCanon200D:
    case cmCanon40D:
    case cmCanon50D:
    case cmCanon60D:
    case cmCanon5DMarkII:
    case cmCanon1DMarkIII:
    case cmCanon1DsMarkIII:
        return true;
    default:
        return false;
    }
}

void CCameraPtpCanon::createModelSpecificObjects()
{
    std::shared_ptr<CCameraPtpCanon> thisPtr = std::dynamic_pointer_cast<CCameraPtpCanon>(selfPtr());
    if (!thisPtr) {
        triggerAssertion("thisPtr.get()", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return;
    }
    const std::weak_ptr<CCameraPtp> self = thisPtr;
    std::shared_ptr<CCameraProperties> props = properties();
    if (props) {
        props->addProperty(std::make_shared<CPtpPropCanonAEMode>(self));
        props->addProperty(std::make_shared<CPtpPropCanonAperture>(self));
        props->addProperty(std::make_shared<CPtpPropCanonShSpeed>(self));
        props->addProperty(std::make_shared<CPtpPropCanonIso>(self));
        props->addProperty(std::make_shared<CPtpPropCanonEv>(self));
        props->addProperty(std::make_shared<CPtpPropCanonImageQual>(self));
        props->addProperty(std::make_shared<CPtpPropCanonWhiteBalance>(self));
        props->addProperty(std::make_shared<CPtpPropCanonWBColorTemp>(self));
        props->addProperty(std::make_shared<CPtpPropCanonBatteryLevel>(self));
        props->addProperty(std::make_shared<CPtpPropCanonFocalLength>(self));
        props->addProperty(std::make_shared<CPtpPropCanonDOF>(self));
        props->addProperty(std::make_shared<CPtpPropCanonFocusMode>(self));
        props->addProperty(std::make_shared<CPtpPropCanonShootingMode>(self));
        if (hasOldMluProperty(model())) {
            props->addProperty(std::make_shared<CPtpPropCanonMLU>(self, 0xD1A0));
        } else {
            props->addProperty(std::make_shared<CPtpPropCanonNewMLU>(self));
        }
        props->addProperty(std::make_shared<CPtpPropCanonLvDisplayMode>(self));
    }
    m_lv = std::make_shared<CCameraLvPtpCanon>(thisPtr);
    auto focus = std::make_shared<CFocusDeviceCanon>();
    focus->setRole(CFocusDevice::rlFocus);
    addFocusDevice(focus);
}

// ---------------------------------------------------------------------------------------
// Queries

bool CCameraPtpCanon::hasAutofocus() const
{
    std::shared_ptr<CPtpCanon> canon = ptpCanon();
    return canon && canon->hasAf();
}

bool CCameraPtpCanon::hasSmartAutofocus() const
{
    std::shared_ptr<CPtpCanon> canon = ptpCanon();
    return canon && canon->hasButtonPressApi();
}

float CCameraPtpCanon::currentExposureTime()
{
    std::shared_ptr<CCameraProperties> props = properties();
    auto speed = props ? std::dynamic_pointer_cast<CPtpPropCanonShSpeed>(props->propertyByType(ptShutterSpeed)) : nullptr;
    return speed ? speed->duration(speed->currentItem()) : 0.0f;
}

uint32_t CCameraPtpCanon::shootingModeId(ShootingMode mode) const
{
    if (mode == ContinuousHS) {
        mode = ContinuousLS;
    }
    if (mode == OtherShootingMode) {
        triggerAssertion("mode != OtherShootingMode", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return 0xFFFFFFFF;
    }
    std::shared_ptr<CCameraProperties> props = properties();
    std::shared_ptr<CCameraPropBase> shootingModeProp = props ? props->propertyByType(ptShootingMode) : nullptr;
    if (!shootingModeProp) {
        triggerAssertion("shootingModeProp.get()", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return 0xFFFFFFFF;
    }
    const uint32_t current = shootingModeProp->currentItemId();
    if (CPtpPropCanonShootingMode::shootingModeForId(current) == uint32_t(mode)) {
        return current;
    }
    const int32_t n = shootingModeProp->numItems();
    if (n <= 1 || !shootingModeProp->canWrite()) {
        // The body offers no other drive mode (a read-only one, or one without a choice in
        // its present mode): there is no id to switch to, and the shot is taken in the mode
        // the body is in.
        Logger() << "The drive mode cannot be changed: the camera keeps its own";
        return 0xFFFFFFFF;
    }
    // The programs shoot series at the low continuous speed; a body that lists only the
    // high one shoots them at that.
    uint32_t fallback = 0xFFFFFFFF;
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t id = shootingModeProp->itemId(i);
        const uint32_t kind = CPtpPropCanonShootingMode::shootingModeForId(id);
        if (kind == uint32_t(mode)) {
            return id;
        }
        if (mode == ContinuousLS && kind == uint32_t(ContinuousHS) && fallback == 0xFFFFFFFF) {
            fallback = id;
        }
    }
    if (fallback != 0xFFFFFFFF) {
        return fallback;
    }
    triggerAssertion_x("false", CString("ID not found for shooting mode ") + CString(uint32_t(mode)), QR_ASSERT_FUNCTION, kFile,
                       __LINE__);
    return 0xFFFFFFFF;
}

bool CCameraPtpCanon::canSaveToFlash() const
{
    return memoryCardPresent();
}

bool CCameraPtpCanon::isInUnsupportedState() const
{
    std::shared_ptr<CPtpCanon> canon = ptpCanon();
    return canon && canon->unsupportedVideoModeActive();
}

CSizex<uint32_t> CCameraPtpCanon::maxImageSize() const
{
    return m_maxImageSize;
}

// ---------------------------------------------------------------------------------------
// Network state

void CCameraPtpCanon::sendState(CNetMsg& msg)
{
    CCameraPtp::sendState(msg);
    msg.write(&m_focalLength, sizeof m_focalLength);
}

void CCameraPtpCanon::recvState(CNetMsg& msg)
{
    CCameraPtp::recvState(msg);
    if (msg.dataLeft() >= sizeof m_focalLength) {
        msg.read(&m_focalLength, sizeof m_focalLength);
    }
}

void CCameraPtpCanon::processNetMsg(uint32_t msgId, CNetMsg& msg, CClient& from)
{
    if (msgId < MsgFocalLength || msgId > MsgMaxImageSize) {
        CCameraPtp::processNetMsg(msgId, msg, from);
        return;
    }
    // All four travel from the publishing camera to its mirrors.
    if (!canonnet::acceptFromPublisher(*this, msgId, from, QR_LOG_FUNCTION)) {
        return;
    }
    switch (msgId) {
    case MsgFocalLength:
        if (canonnet::hasBytes(msg, sizeof m_focalLength, QR_LOG_FUNCTION)) {
            msg.read(&m_focalLength, sizeof m_focalLength);
        }
        break;
    case MsgLensTexts: {
        CString lens, focus;
        msg >> lens >> focus;
        m_lensName = lens;
        m_focusInfo = focus;
        break;
    }
    case MsgRotation:
        if (canonnet::hasBytes(msg, 4, QR_LOG_FUNCTION)) {
            m_imageRotation = int32_t(msg.readUInt32());
        }
        break;
    case MsgMaxImageSize:
        if (canonnet::hasBytes(msg, 8, QR_LOG_FUNCTION)) {
            const uint32_t w = msg.readUInt32();
            const uint32_t h = msg.readUInt32();
            m_maxImageSize = CSizex<uint32_t>(w, h);
        }
        break;
    default:
        break;
    }
}

std::shared_ptr<CNetObject> CCameraPtpCanon::createNetObject(uint32_t type) const
{
    if (type == CCameraLvPtpCanon::kObjectType) {
        // The mirror of the live view; it finds its camera from the state it receives.
        return std::make_shared<CCameraLvPtpCanon>(nullptr);
    }
    return CCameraPtp::createNetObject(type);
}
