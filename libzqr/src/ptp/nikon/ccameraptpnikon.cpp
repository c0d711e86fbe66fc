#include "ptp/nikon/ccameraptpnikon.h"

#include "ccameralv.h"
#include "ccameraproperties.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "core/tickdue.h"
#include "cptpnikon.h"
#include "ptp/nikon/ccameraptppropnikon.h"
#include "ptp/nikon/cfocusdeviceptpnikon.h"

#include <algorithm>
#include <mutex>

namespace {
// Not kFile: inside the members of the camera and property classes that name would be their
// base class's own, and the log lines would name the base's file.
const char* const kSourceName = "src/ptp/nikon/ccameraptpnikon";

struct FactoryHolder
{
    CMutex mutex;
    CCameraPtpNikon::LiveViewFactory factory;
};

FactoryHolder& liveViewFactoryHolder()
{
    static FactoryHolder holder;
    return holder;
}

CCameraPtpNikon::LiveViewFactory liveViewFactory()
{
    FactoryHolder& holder = liveViewFactoryHolder();
    std::lock_guard<CMutex> guard(holder.mutex);
    return holder.factory;
}

// The count a capacity or limit property holds. These are plain values without a list, so
// the value itself is read, not the id of a current list item (which would be no item).
uint32_t countOf(const std::shared_ptr<CCameraPropBase>& prop)
{
    if (auto ptpProp = std::dynamic_pointer_cast<CCameraPtpPropBase>(prop)) {
        return ptpProp->desc().currentValue.toUInt32();
    }
    return prop->currentItemId();
}

bool within(int32_t model, int32_t first, int32_t last)
{
    return model >= first && model <= last;
}

template <class Prop>
std::shared_ptr<CCameraPropBase> make(const std::weak_ptr<CCameraPtp>& camera)
{
    return std::make_shared<Prop>(camera);
}

std::shared_ptr<CCameraPropBase> makeIso(CCameraPtpNikon::IsoClass iso, const std::weak_ptr<CCameraPtp>& c)
{
    switch (iso) {
    case CCameraPtpNikon::isoGeneric: return make<CPtpPropIso>(c);
    case CCameraPtpNikon::isoD700_D3: return make<CPtpPropNikonD700_D3Iso>(c);
    case CCameraPtpNikon::isoD3s: return make<CPtpPropNikonD3sIso>(c);
    case CCameraPtpNikon::isoD3x: return make<CPtpPropNikonD3xIso>(c);
    case CCameraPtpNikon::isoD800_D4_D600: return make<CPtpPropNikonD800_D4_D600_Iso>(c);
    case CCameraPtpNikon::isoD4s: return make<CPtpPropNikonD4s_Iso>(c);
    case CCameraPtpNikon::isoD500_D5: return make<CPtpPropNikonD500_D5_Iso>(c);
    case CCameraPtpNikon::isoD7xxx_D5xxx: return make<CPtpPropNikonD7xxx_D5xxxIso>(c);
    case CCameraPtpNikon::isoD750: return make<CPtpPropNikon_D750_Iso>(c);
    case CCameraPtpNikon::isoD5300: return make<CPtpPropNikon_D5300_Iso>(c);
    case CCameraPtpNikon::isoD810: return make<CPtpPropNikonD810_Iso>(c);
    case CCameraPtpNikon::isoD850: return make<CPtpPropNikonD850_Iso>(c);
    case CCameraPtpNikon::isoDf: return make<CPtpPropNikon_Df_Iso>(c);
    case CCameraPtpNikon::isoNumbersOnly: return make<CPtpPropNikonIso_NumbersOnly>(c);
    case CCameraPtpNikon::isoNone: break;
    }
    return nullptr;
}

std::shared_ptr<CCameraPropBase> makeZoom(CCameraPtpNikon::ZoomClass zoom, const std::weak_ptr<CCameraPtp>& c)
{
    switch (zoom) {
    case CCameraPtpNikon::zoomGeneric: return make<CPtpPropNikonLvZoom>(c);
    case CCameraPtpNikon::zoomDf: return make<CPtpPropNikonDfLvZoom>(c);
    case CCameraPtpNikon::zoomD600: return make<CPtpPropNikonD600LvZoom>(c);
    case CCameraPtpNikon::zoomD4: return make<CPtpPropNikonD4LvZoom>(c);
    case CCameraPtpNikon::zoomD3x: return make<CPtpPropNikonD3xLvZoom>(c);
    case CCameraPtpNikon::zoomD7100_D750: return make<CPtpPropNikonD7100_D750LvZoom>(c);
    case CCameraPtpNikon::zoomD810: return make<CPtpPropNikonD810LvZoom>(c);
    case CCameraPtpNikon::zoomD4s: return make<CPtpPropNikonD4sLvZoom>(c);
    case CCameraPtpNikon::zoomD850: return make<CPtpPropNikonD850LvZoom>(c);
    case CCameraPtpNikon::zoomNone: break;
    }
    return nullptr;
}
} // namespace

void CCameraPtpNikon::setLiveViewFactory(const LiveViewFactory& factory)
{
    FactoryHolder& holder = liveViewFactoryHolder();
    std::lock_guard<CMutex> guard(holder.mutex);
    holder.factory = factory;
}

void CCameraPtpNikon::registerCameraClass()
{
    registerCameraFactory(pdtNikon, [] { return std::static_pointer_cast<CCameraPtp>(std::make_shared<CCameraPtpNikon>()); });
}

CCameraPtpNikon::ModelRow CCameraPtpNikon::modelRow(int32_t model)
{
    ModelRow row{};
    row.basicExposureProps = model != 27;
    row.maxBurstLengthWithVideo = !within(model, 6, 11);
    row.ramBufferCapacity = within(model, 1, 6) || model == 11 || within(model, 15, 21);
    row.cardCapacity = !(within(model, 1, 5) || model == 18);
    if (within(model, 1, 4) || model == 11 || model == 12 || model == 15 || model == 16 || within(model, 18, 20)) {
        row.temperature = tempIndex;
    } else if (within(model, 5, 10) || model == 27) {
        row.temperature = tempNone;
    } else {
        row.temperature = tempKelvin;
    }
    row.lvExposureSimulation =
        model == 14 || model == 17 || model == 21 || model == 22 || model == 26 || within(model, 28, 32);
    switch (model) {
    case 1: case 2: case 3: row.iso = isoGeneric; row.zoom = zoomGeneric; break;
    case 4: case 18: row.iso = isoD700_D3; row.zoom = zoomGeneric; break;
    case 19: row.iso = isoD3s; row.zoom = zoomGeneric; break;
    case 20: row.iso = isoD3x; row.zoom = zoomD3x; break;
    case 21: row.iso = isoD800_D4_D600; row.zoom = zoomD4; break;
    case 15: case 16: row.iso = isoD800_D4_D600; row.zoom = zoomD600; break;
    case 17: row.iso = isoD800_D4_D600; row.zoom = zoomGeneric; break;
    case 22: row.iso = isoD4s; row.zoom = zoomD4s; break;
    case 31: case 32: case 14: row.iso = isoD500_D5; row.zoom = zoomD4s; break;
    case 5: case 6: case 7: case 11: row.iso = isoD7xxx_D5xxx; row.zoom = zoomGeneric; break;
    case 12: case 13: row.iso = isoD7xxx_D5xxx; row.zoom = zoomD7100_D750; break;
    case 30: row.iso = isoD750; row.zoom = zoomD7100_D750; break;
    case 8: row.iso = isoD5300; row.zoom = zoomGeneric; break;
    case 28: row.iso = isoD810; row.zoom = zoomD810; break;
    case 29: row.iso = isoD850; row.zoom = zoomD850; break;
    case 26: row.iso = isoDf; row.zoom = zoomDf; break;
    case 27: row.iso = isoNone; row.zoom = zoomNone; break;
    default: row.iso = isoNumbersOnly; row.zoom = zoomGeneric; break;
    }
    return row;
}

CCameraPtpNikon::CCameraPtpNikon() = default;

CCameraPtpNikon::~CCameraPtpNikon()
{
    // The device's signal must no longer reach a camera that is going.
    m_shootingCommandSlot.disconnect();
}

std::shared_ptr<CPtpNikon> CCameraPtpNikon::nikon() const
{
    return std::dynamic_pointer_cast<CPtpNikon>(ptp());
}

std::shared_ptr<CNetObject> CCameraPtpNikon::createNetObject(uint32_t type) const
{
    if (type == 29) {
        if (LiveViewFactory factory = liveViewFactory()) {
            if (std::shared_ptr<CCameraLV> mirror = factory(nullptr)) {
                return mirror;
            }
        }
    }
    return CCameraPtp::createNetObject(type);
}

void CCameraPtpNikon::setPtp(const std::shared_ptr<CPtp>& ptp)
{
    CCameraPtp::setPtp(ptp);
    if (!ptp) {
        return;
    }
    std::shared_ptr<CPtpNikon> device = nikon();
    if (!device) {
        triggerAssertion("ptpNikon != nullptr", QR_ASSERT_FUNCTION,
                         kSourceName, __LINE__);
        return;
    }
    m_shootingCommandSlot = device->signal_shootingCommandAccepted.connect(this, &CCameraPtpNikon::shootingCommandAccepted);
}

void CCameraPtpNikon::shootingCommandAccepted(int err)
{
    signal_continuousShootingStartConfirmed().invoke(err);
}

bool CCameraPtpNikon::canShoot()
{
    std::shared_ptr<CPtpNikon> device = nikon();
    if (!device) {
        triggerAssertion("ptpNikon != nullptr", QR_ASSERT_FUNCTION, kSourceName, __LINE__);
        return false;
    }
    return device->canShoot();
}

uint32_t CCameraPtpNikon::shootingModeId(ShootingMode mode) const
{
    if (mode == OtherShootingMode) {
        triggerAssertion("mode != OtherShootingMode", QR_ASSERT_FUNCTION, kSourceName, __LINE__);
        return 0xFFFFFFFF;
    }
    std::shared_ptr<CCameraPropBase> prop = property(ptShootingMode);
    if (!prop) {
        triggerAssertion("shootingModeProp.get()", QR_ASSERT_FUNCTION, kSourceName, __LINE__);
        return 0xFFFFFFFF;
    }
    const uint32_t current = prop->currentItemId();
    if (CPtpPropNikonShootingMode::shootingModeForId(current) == uint32_t(mode)) {
        return current;
    }
    const int32_t n = prop->numItems();
    if (n <= 1 || !prop->canWrite()) {
        // A read-only still-capture mode (set on the body's dial) or one without a choice:
        // there is no id to switch to, and the body shoots in the mode it is in.
        Logger() << "The still-capture mode cannot be changed: the camera keeps its own";
        return 0xFFFFFFFF;
    }
    for (int32_t ord = 0; ord < n; ++ord) {
        const uint32_t id = prop->itemId(ord);
        if (CPtpPropNikonShootingMode::shootingModeForId(id) == uint32_t(mode)) {
            return id;
        }
    }
    return 0xFFFFFFFF;
}

int CCameraPtpNikon::setHostMode(bool on)
{
    std::shared_ptr<CPtpNikon> device = nikon();
    if (!device) {
        return -1;
    }
    if (device->isInLiveView()) {
        triggerAssertion_u("Cannot set host mode while LV is active", QR_ASSERT_FUNCTION, kSourceName,
                           __LINE__);
        return -3;
    }
    return device->setHostMode(on, CCallback<int>(this, &CCameraPtp::queueFinished));
}

int CCameraPtpNikon::onUpdate(float ms)
{
    const int rc = CCameraPtp::onUpdate(ms);
    if (!m_shutterSpeedRereadPending) {
        return rc;
    }
    if (m_shutterSpeedRereadTimer < 1000.0f) {
        m_shutterSpeedRereadTimer += ms;
        coretickpace::noteDueWithin(std::max(1000.0f - m_shutterSpeedRereadTimer, 0.0f));
        return rc;
    }
    m_shutterSpeedRereadPending = false;
    if (std::shared_ptr<CCameraPropBase> speed = property(ptShutterSpeed)) {
        speed->readProp();
    }
    return rc;
}

uint32_t CCameraPtpNikon::maxNumShotsFlash()
{
    if (!canSaveToFlash()) {
        return 0;
    }
    if (std::shared_ptr<CCameraPropBase> capacity = property(ptFlashCardCapacity)) {
        const uint32_t count = countOf(capacity);
        Logger() << QR_LOG_FUNCTION
                 << "Maximum possible number of shots that fits the flash card:" << count;
        return count;
    }
    triggerAssertion_u("Saving the image to flash but camera doesn't have the flash card capacity property",
                       QR_ASSERT_FUNCTION, kSourceName, __LINE__);
    return 0;
}

uint32_t CCameraPtpNikon::maxNumShotsRAM()
{
    if (std::shared_ptr<CCameraPropBase> ram = property(ptRamBufferCapacity)) {
        const uint32_t value = countOf(ram);
        Logger() << QR_LOG_FUNCTION << "ptRamBufferCapacity:" << value;
        return value;
    }
    if (std::shared_ptr<CCameraPropBase> limit = property(ptBurstShotsCountLimit)) {
        const uint32_t value = countOf(limit);
        Logger() << QR_LOG_FUNCTION << "ptBurstShotsCountLimit:" << value;
        return value;
    }
    triggerAssertion_u("Camera doesn't have ptRamBufferCapacity nor ptBurstShotsCountLimit", QR_ASSERT_FUNCTION, kSourceName, __LINE__);
    return 0;
}

bool CCameraPtpNikon::hasHostMode() const
{
    return true;
}

bool CCameraPtpNikon::isBulbExposureDurationSet() const
{
    auto speed = std::dynamic_pointer_cast<CPtpPropExpTime>(property(ptShutterSpeed));
    return speed && speed->bulbShutter() && speed->bulbShutter()->isBulbExposureDurationSet();
}

double CCameraPtpNikon::bulbExposureDuration() const
{
    auto speed = std::dynamic_pointer_cast<CPtpPropExpTime>(property(ptShutterSpeed));
    return speed && speed->bulbShutter() ? double(speed->bulbShutter()->exposureDuration()) : 0.0;
}

bool CCameraPtpNikon::hasBurstLimits() const
{
    return true;
}

uint32_t CCameraPtpNikon::maxBurstShotsPossible()
{
    if (savingToFlashRequested() && canSaveToFlash()) {
        return maxNumShotsFlash();
    }
    return std::max(maxNumShotsFlash(), maxNumShotsRAM());
}

void CCameraPtpNikon::createModelSpecificObjects()
{
    std::shared_ptr<CCameraProperties> props = properties();
    std::shared_ptr<CCameraPtp> self = selfPtr();
    if (!props || !self || !m_ptp) {
        return;
    }
    // Built again when the device information arrives again: the earlier set goes first.
    props->removeAllProperties();
    if (m_lens) {
        removeFocusDevice(m_lens);
        m_lens.reset();
    }
    const std::weak_ptr<CCameraPtp> weak = self;
    const int32_t model = m_ptp->cameraModel();
    const ModelRow row = modelRow(model);
    auto add = [&](const std::shared_ptr<CCameraPropBase>& prop) {
        if (prop) {
            props->addProperty(prop);
        }
    };

    add(make<CPtpPropAeMode>(weak));
    add(make<CPtpPropExpTime>(weak));
    add(make<CPtpPropBatteryLevel>(weak));
    if (row.basicExposureProps) {
        add(make<CPtpPropWB>(weak));
        add(make<CPtpPropFocalLength>(weak));
        add(make<CPtpPropFlashMode>(weak));
        add(make<CPtpPropExpComp>(weak));
    }
    add(make<CPtpPropFocusMode>(weak));
    if (LiveViewFactory factory = liveViewFactory()) {
        m_lv = factory(self);
    }
    add(make<CPtpPropNikonImageQuality>(weak));
    add(make<CPtpPropNikonExposureMeter>(weak));
    add(make<CPtpPropNikonAperture>(weak));
    add(make<CPtpPropNikonLongExposureNoiseReduction>(weak));
    add(make<CPtpPropNikonHighIsoNoiseReduction>(weak));
    add(make<CPtpPropNikonShootingMode>(weak));
    add(make<CPtpPropNikonBurstLength>(weak));
    std::shared_ptr<CPtpNikon> device = nikon();
    if (!device) {
        triggerAssertion("ptpNikon != nullptr", QR_ASSERT_FUNCTION, kSourceName,
                         __LINE__);
    }
    const bool video = device && !device->cameraHasNoVideoSupport();
    if (row.maxBurstLengthWithVideo && video) {
        add(make<CPtpPropNikonMaxBurstLength>(weak));
    }
    if (row.ramBufferCapacity) {
        add(make<CPtpPropNikonRamBufferCapacity>(weak));
    } else {
        add(make<CPtpPropNikonBurstShotsCountLimit>(weak));
    }
    if (row.cardCapacity) {
        add(make<CPtpPropNikonMemoryCardCapacity>(weak));
    }
    if (row.temperature == tempIndex) {
        add(make<CPtpPropNikonWBTemperature>(weak));
    } else if (row.temperature == tempKelvin) {
        add(make<CPtpPropNikon_WBTemperature_New>(weak));
    }
    if (row.lvExposureSimulation) {
        add(make<CPtpPropNikonLvExposureSimulation>(weak));
    }
    add(makeIso(row.iso, weak));
    add(makeZoom(row.zoom, weak));
    if (row.basicExposureProps) {
        add(make<CPtpPropNikonFlashComp>(weak));
    }
    m_lens = std::make_shared<CFocusDevicePTPNikon>();
    m_lens->setRole(CFocusDevice::rlFocus);
    addFocusDevice(m_lens);
}
