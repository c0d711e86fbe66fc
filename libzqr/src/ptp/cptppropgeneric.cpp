#include "ptp/cptppropgeneric.h"

#include "ccameraproperties.h"
#include "core/capplication.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "cpreferencesnotice.h"
#include "cptp.h"
#include "cptpqueuerunner.h"
#include "ptp/ccameraptp.h"
#include "ptp/ptplabeltable.h"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <sstream>

namespace {
// Not kFile: inside the members of the property classes that name would be their base
// class's own, and the log lines would name the base's file.
const char* const kSourceName = "src/ptp/cptppropgeneric";

using ptplabels::Label;
using ptplabels::labelOrEmpty;
using ptplabels::lookup;

// A number with the given significant digits in the stream's default notation.
CString significant(double value, int digits)
{
    std::ostringstream out;
    out.precision(digits);
    out << value;
    return CString(out.str());
}

const Label kAeModes[] = {
    {1, "M"}, {2, "P"}, {3, "A"}, {4, "S"},
    {0x8010, "CC_RCC_AEM_GREEN_MODE"}, {0x8011, "CC_RCC_AEM_NIGHT_PORTRAIT"}, {0x8012, "CC_RCC_AEM_LANDSCAPE"},
    {0x8013, "CC_RCC_AEM_CLOSE_UP"}, {0x8014, "CC_RCC_AEM_SPORTS"}, {0x8015, "CC_RCC_AEM_NIGHT_PORTRAIT"},
    {0x8016, "CC_RCC_AEM_NO_STROBO"}, {0x8017, "Child"}, {0x8018, "Scene"}, {0x8019, "Effects"},
    {0x8050, "U1"}, {0x8051, "U2"},
};

const Label kIsoLabels[] = {
    {100, "LO 1"}, {125, "LO 0.7"}, {140, "LO 0.5"}, {160, "LO 0.3"}, {4000, "HI 0.3"}, {4500, "HI 0.5"},
    {5000, "HI 0.7"}, {6400, "HI 1"}, {12800, "HI"}, {25600, "HI 2"}, {0xFFFFFFFE, "CC_RCC_AUTO"},
};

const Label kFocusModes[] = {
    {1, "M (MF)"}, {0x8010, "S (AF-S)"}, {0x8011, "C (AF-C)"}, {0x8012, "A (AF-A)"}, {0x8013, "Constant AF servo"},
};

const Label kWhiteBalances[] = {
    {2, "Auto"}, {4, "Sunny"}, {5, "Fluorescent"}, {6, "Incandescent"}, {7, "Flash"},
    {0x8010, "Cloudy"}, {0x8011, "Sunny shade"}, {0x8012, "Color temperature"}, {0x8013, "Preset"},
    {0x8016, "Natural light auto"},
};

const Label kFlashModes[] = {
    {2, "Flash prohibited"}, {4, "Red-eye reduction flash"}, {0x8010, "Front curtain sync"},
    {0x8011, "Slow sync"}, {0x8012, "Rear curtain sync"}, {0x8013, "Red-eye reduction slow sync"},
};

// The host-timed exposures offered after the camera's own speeds, in seconds over 1.
const uint32_t kBulbList[] = {
    0x002A0001, 0x003C0001, 0x00550001, 0x00780001, 0x00AA0001, 0x00F00001, 0x01540001,
    0x01E00001, 0x02A80001, 0x03C00001, 0x05460001, 0x07800001, 0xFFFFFFFC,
};
} // namespace

// ---------------------------------------------------------------------------------------

CPtpPropAeMode::CPtpPropAeMode(const std::weak_ptr<CCameraPtp>& camera) : CCameraPtpPropBase(camera, 0x500E) {}

CString CPtpPropAeMode::itemName(int32_t ord) const
{
    const uint32_t id = itemId(ord);
    if (const char* text = lookup(kAeModes, id)) {
        return CString(text);
    }
    Logger() << QR_LOG_FUNCTION << " unknown exposure mode id " << lmHex << id
             << lmDec << " for ord " << ord;
    return CString("CC_RCC_Unknown");
}

// ---------------------------------------------------------------------------------------

CPtpPropAutoIso::CPtpPropAutoIso(const std::weak_ptr<CCameraPtp>& camera, CPtpPropIso* isoProp)
    : CCameraPtpPropBase(camera, 0xD054), m_isoProp(isoProp)
{
    if (!m_isoProp) {
        triggerAssertion("m_isoProp", QR_ASSERT_FUNCTION,
                         kSourceName, __LINE__);
    }
}

CString CPtpPropAutoIso::itemName(int32_t) const
{
    return CString();
}

void CPtpPropAutoIso::propChanged()
{
    // The ISO list shows the automatic item as current or not: it changes with the switch.
    if (m_isoProp) {
        m_isoProp->propChanged();
    }
    CCameraPtpPropBase::propChanged();
}

CPtpPropIso::CPtpPropIso(const std::weak_ptr<CCameraPtp>& camera)
    : CCameraPtpPropBase(camera, 0x500F), m_autoIso(std::make_shared<CPtpPropAutoIso>(camera, this))
{
}

CPtpPropIso::~CPtpPropIso() = default;

int32_t CPtpPropIso::numItems() const
{
    const int32_t base = CCameraPtpPropBase::numItems();
    return base >= 1 ? base + 1 : 0;
}

uint32_t CPtpPropIso::itemId(int32_t ord) const
{
    const int32_t n = numItems();
    if (n > 0 && ord == n - 1) {
        return kAutoIsoId;
    }
    return CCameraPtpPropBase::itemId(ord);
}

CString CPtpPropIso::itemName(int32_t ord) const
{
    const uint32_t id = itemId(ord);
    if (const char* text = lookup(kIsoLabels, id)) {
        return CString(text);
    }
    return CString(id);
}

int32_t CPtpPropIso::currentItem() const
{
    const int32_t n = numItems();
    if (m_autoIso->currentItemId() == 1 && n >= 1) {
        return n - 1;
    }
    return CCameraPtpPropBase::currentItem();
}

int CPtpPropIso::setValue(uint32_t id)
{
    // A mirror forwards the choice; the publishing side decides on the switch.
    if (isVirtualObject()) {
        return CCameraPtpPropBase::setValue(id);
    }
    const uint32_t autoState = m_autoIso->currentItemId();
    if (id == kAutoIsoId) {
        // The automatic item is a switch, never a sensitivity: choosing it while it is
        // already on writes the switch again, so the request still completes.
        return m_autoIso->setValue(1);
    }
    if (autoState == 0) {
        return CCameraPtpPropBase::setValue(id);
    }
    // Switching automatic ISO off and writing the sensitivity are one request: both go on
    // one runner, whose end completes the request once.
    std::shared_ptr<CPtp> device = ptp();
    if (!device) {
        return ZQ_ERR_PRECONDITION;
    }
    CQueueHelper helper(device, nullptr);
    if (helper.error() != 0) {
        return helper.error();
    }
    if (m_autoIso->setValueSuper(0, helper.runner()) != ZQ_OK) {
        helper.runner()->clear();
        return -1;
    }
    const int rc = setValueSuper(id, helper.runner());
    if (rc != ZQ_OK) {
        helper.runner()->clear();
        return rc;
    }
    helper.runner()->addFinishedCallback(CCallback<int>(this, &CCameraPtpPropBase::requestComplete));
    return ZQ_OK;
}

void CPtpPropIso::inited()
{
    std::shared_ptr<CCameraPtp> cam = camera();
    if (!cam || int32_t(cam->model()) != 27) {
        m_autoIso->inited();
    }
    CCameraPtpPropBase::inited();
}

// ---------------------------------------------------------------------------------------

bool CNikonPropBulbShutter::isBulbExposureDurationSet()
{
    auto* expTime = dynamic_cast<CPtpPropExpTime*>(m_prop);
    if (!expTime) {
        return false;
    }
    std::shared_ptr<CPtp> device = expTime->ptp();
    return device && device->bulbCaptureAvailable() && expTime->selectedBulbId() != CPtpPropExpTime::kBulbId;
}

float CNikonPropBulbShutter::exposureDuration()
{
    auto* expTime = dynamic_cast<CPtpPropExpTime*>(m_prop);
    if (!expTime || expTime->selectedBulbId() == CPtpPropExpTime::kBulbId) {
        return 0.0f;
    }
    return expTime->duration(expTime->itemOrdById(expTime->selectedBulbId()));
}

CPtpPropExpTime::CPtpPropExpTime(const std::weak_ptr<CCameraPtp>& camera)
    : CCameraPtpPropBase(camera, 0xD100), m_bulbShutter(std::make_shared<CNikonPropBulbShutter>(this))
{
    if (CSignal<>* preferences = corepreferences::changedSignal()) {
        m_preferencesSlot = preferences->connect(this, &CPtpPropExpTime::preferencesChanged);
    }
    std::shared_ptr<CCameraPtp> cameraPtr = camera.lock();
    if (!cameraPtr) {
        triggerAssertion("cameraPtr.get()", QR_ASSERT_FUNCTION,
                         kSourceName, __LINE__);
        return;
    }
    if (std::shared_ptr<CCameraProperties> props = cameraPtr->properties()) {
        m_propertiesSlot = props->signalPropertyChanged().connect(this, &CPtpPropExpTime::aeModeChanged);
    }
}

CPtpPropExpTime::~CPtpPropExpTime()
{
    m_preferencesSlot.disconnect();
    m_propertiesSlot.disconnect();
}

uint32_t CPtpPropExpTime::selectedBulbId() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_selectedBulbId;
}

bool CPtpPropExpTime::bulbAvailable() const
{
    std::shared_ptr<CPtp> device = ptp();
    return device && device->bulbCaptureAvailable();
}

int32_t CPtpPropExpTime::baseCount() const
{
    return CCameraPtpPropBase::numItems();
}

int CPtpPropExpTime::readProp()
{
    const int rc = CCameraPtpPropBase::readProp();
    if (rc != ZQ_OK) {
        return rc;
    }
    const bool bulb = bulbAvailable();
    {
        std::lock_guard<CMutex> guard(m_mutex);
        if (bulb) {
            const uint32_t current = m_desc.currentValue.toUInt32();
            if (current != kBulbId && current != kTimeId) {
                m_selectedBulbId = kBulbId;
            } else if (m_selectedBulbId == kBulbId) {
                m_selectedBulbId = kCustomExposureId;
            }
        }
        std::vector<ZQVariant> kept;
        for (const ZQVariant& v : m_desc.enumeration) {
            const uint32_t id = v.toUInt32();
            if (id != kBulbId && id != kTimeId) {
                kept.push_back(v);
            }
        }
        m_desc.enumeration.swap(kept);
    }
    updateBulbShList();
    return ZQ_OK;
}

void CPtpPropExpTime::updateBulbShList()
{
    std::shared_ptr<CCameraPtp> cam = camera();
    const bool offer = cam && bulbAvailable() && cam->isManualMode();
    {
        std::lock_guard<CMutex> guard(m_mutex);
        m_bulbShList.clear();
        if (offer) {
            m_bulbShList.assign(std::begin(kBulbList), std::end(kBulbList));
        } else {
            m_selectedBulbId = kBulbId;
        }
    }
    propChanged();
}

void CPtpPropExpTime::aeModeChanged(enPropType type)
{
    if (type == ptExposureMode) {
        updateBulbShList();
    }
}

void CPtpPropExpTime::preferencesChanged()
{
    bool filled;
    {
        std::lock_guard<CMutex> guard(m_mutex);
        filled = !m_bulbShList.empty();
    }
    if (filled) {
        propChanged();
    }
}

bool CPtpPropExpTime::canWrite() const
{
    {
        std::lock_guard<CMutex> guard(m_mutex);
        if (!m_bulbShList.empty()) {
            return true;
        }
    }
    return CCameraPtpPropBase::canWrite();
}

int32_t CPtpPropExpTime::numItems() const
{
    const int32_t n = baseCount();
    std::lock_guard<CMutex> guard(m_mutex);
    return n + (n >= 1 ? int32_t(m_bulbShList.size()) : 0);
}

uint32_t CPtpPropExpTime::itemId(int32_t ord) const
{
    const int32_t n = baseCount();
    {
        std::lock_guard<CMutex> guard(m_mutex);
        if (ord >= n && ord < n + int32_t(m_bulbShList.size())) {
            return m_bulbShList[size_t(ord - n)];
        }
    }
    return CCameraPtpPropBase::itemId(ord);
}

int32_t CPtpPropExpTime::itemOrdById(uint32_t id) const
{
    const int32_t ord = CCameraPtpPropBase::itemOrdById(id);
    if (ord >= 0) {
        return ord;
    }
    const int32_t n = baseCount();
    std::lock_guard<CMutex> guard(m_mutex);
    for (size_t i = 0; i < m_bulbShList.size(); ++i) {
        if (m_bulbShList[i] == id) {
            return n + int32_t(i);
        }
    }
    return -1;
}

int32_t CPtpPropExpTime::currentItem() const
{
    const uint32_t selected = selectedBulbId();
    if (selected == kBulbId) {
        return CCameraPtpPropBase::currentItem();
    }
    return itemOrdById(selected);
}

int CPtpPropExpTime::setValue(uint32_t id)
{
    if (CCameraPtpPropBase::itemOrdById(id) >= 0 && desc().formFlag == DevicePropDesc::ffEnumeration) {
        {
            std::lock_guard<CMutex> guard(m_mutex);
            m_selectedBulbId = kBulbId;
        }
        return CCameraPtpPropBase::setValue(id);
    }
    {
        std::lock_guard<CMutex> guard(m_mutex);
        m_selectedBulbId = id;
    }
    return CCameraPtpPropBase::setValue(kBulbId);
}

void CPtpPropExpTime::requestComplete(int result)
{
    CCameraPtpPropBase::requestComplete(result);
}

uint32_t CPtpPropExpTime::customExposureSeconds()
{
    return CCameraPtp::setting("Preferences/Shooting/CustomExposure", ZQVariant(180)).toUInt32();
}

CString CPtpPropExpTime::customExposureLabel()
{
    return CString("%2 (%1)").arg(CApplication::translate("CC_Custom_Exposure")).arg(durationText(customExposureSeconds()));
}

CString CPtpPropExpTime::durationText(uint32_t s)
{
    const CString minutes = CApplication::translate("ALS_MINUTES_SHORT_3");
    const CString seconds = CApplication::translate("ALS_SECONDS_SHORT_1");
    CString time;
    if (s % 60 == 0) {
        time = CString("%1 %2").arg(CString(s / 60)).arg(minutes);
    } else if (s < 60) {
        time = CString("%3 %4").arg(CString(s)).arg(seconds);
    } else {
        time = CString("%1 %2 %3 %4").arg(CString(s / 60)).arg(minutes).arg(CString(s % 60)).arg(seconds);
    }
    return time;
}

float CPtpPropExpTime::duration(int32_t ord)
{
    const uint32_t id = itemId(ord);
    if (id == kCustomExposureId) {
        return float(customExposureSeconds());
    }
    if (id >= kFlashSyncId) {
        return -1.0f;
    }
    const uint32_t num = id >> 16;
    const uint32_t den = id & 0xFFFF;
    if (den == 0) {
        return -1.0f;
    }
    return float(num) / float(den);
}

CString CPtpPropExpTime::itemName(int32_t ord) const
{
    const uint32_t id = itemId(ord);
    if (id == kCustomExposureId) {
        return customExposureLabel();
    }
    if (id == kFlashSyncId) {
        return CApplication::translate("CC_Flash_Sync_Speed");
    }
    if (id == kBulbId) {
        return bulbAvailable() ? customExposureLabel() : CString("Bulb");
    }
    const uint32_t num = id >> 16;
    const uint32_t den = id & 0xFFFF;
    if (den == 1) {
        if (num < 60) {
            return CString("%1").arg(CString(num));
        }
        const CString minutes = CApplication::translate("ALS_MINUTES_SHORT_3");
        if (num == 60) {
            return CString("%1 %2").arg(CString(1)).arg(minutes);
        }
        return CString("%1 %2 %3 %4")
            .arg(CString(num / 60))
            .arg(minutes)
            .arg(CString(num % 60))
            .arg(CApplication::translate("ALS_SECONDS_SHORT_1"));
    }
    if (den == 0 || num == 0) {
        return CString(id);
    }
    const double q = double(num) / double(den);
    if (q >= 1) {
        return significant(q, 2);
    }
    if (num == 1) {
        return CString("1/%1").arg(CString(den));
    }
    return CString("1/%1").arg(significant(double(den) / double(num), 2));
}

// ---------------------------------------------------------------------------------------

CPtpPropAperture::CPtpPropAperture(const std::weak_ptr<CCameraPtp>& camera) : CCameraPtpPropBase(camera, 0x5007) {}

CString CPtpPropAperture::itemName(int32_t ord) const
{
    return significant(double(float(itemId(ord)) / 100.0f), 6);
}

CPtpPropImageQuality::CPtpPropImageQuality(const std::weak_ptr<CCameraPtp>& camera, unsigned short code)
    : CCameraPtpPropBase(camera, code)
{
}

int32_t CPtpPropImageQuality::bestJpegImageQualityItemIndex() const
{
    const int32_t n = numItems();
    for (int pass = 0; pass < 2; ++pass) {
        for (int32_t ord = 0; ord < n; ++ord) {
            const CString name = itemName(ord);
            const CString lower = name.toLower();
            if (lower.contains(CString("raw")) || lower.contains(CString("tif")) || !lower.contains(CString("jpeg"))
                || !lower.contains(CString("large"))) {
                continue;
            }
            if (pass == 0 && !lower.contains(CString("fine"))) {
                continue;
            }
            Logger() << (pass == 0 ? "Best quality found: " : "Best quality found (no quality setting): ") << name;
            return ord;
        }
    }
    triggerAssertion("Best quality not found", QR_ASSERT_FUNCTION,
                     kSourceName, __LINE__);
    Logger() << "Known qualities: ";
    for (int32_t ord = 0; ord < n; ++ord) {
        Logger() << itemName(ord).toLower();
    }
    return -1;
}

CPtpPropExpComp::CPtpPropExpComp(const std::weak_ptr<CCameraPtp>& camera) : CCameraPtpPropBase(camera, 0x5010) {}

CString CPtpPropExpComp::itemName(int32_t ord) const
{
    const int16_t value = int16_t(uint16_t(itemId(ord) & 0xFFFF));
    const int magnitude = std::abs(int(value));
    int tenths = int(magnitude / 100.0 + 0.5);
    if (value < 0) {
        tenths = -tenths;
    }
    return CString("%1 ev").arg(CString(float(tenths / 10.0)));
}

CPtpPropBatteryLevel::CPtpPropBatteryLevel(const std::weak_ptr<CCameraPtp>& camera)
    : CCameraPtpPropBase(camera, 0x5001)
{
}

uint32_t CPtpPropBatteryLevel::itemId(int32_t) const
{
    return desc().currentValue.toUInt32();
}

int32_t CPtpPropBatteryLevel::currentItem() const
{
    return int32_t(desc().currentValue.toUInt32());
}

CString CPtpPropBatteryLevel::itemName(int32_t ord) const
{
    return CString(itemId(ord));
}

CPtpPropFocalLength::CPtpPropFocalLength(const std::weak_ptr<CCameraPtp>& camera)
    : CCameraPtpPropBase(camera, 0x5008)
{
}

uint32_t CPtpPropFocalLength::itemId(int32_t) const
{
    return desc().currentValue.toUInt32();
}

CString CPtpPropFocalLength::itemName(int32_t ord) const
{
    return CString::fromNumber<float>(float(itemId(ord)) / 100.0f, 0, false);
}

CPtpPropFocusMode::CPtpPropFocusMode(const std::weak_ptr<CCameraPtp>& camera) : CCameraPtpPropBase(camera, 0x500A) {}

CString CPtpPropFocusMode::itemName(int32_t ord) const
{
    return labelOrEmpty(kFocusModes, itemId(ord));
}

CPtpPropLvZoom::CPtpPropLvZoom(const std::weak_ptr<CCameraPtp>& camera, unsigned short code)
    : CCameraPtpPropBase(camera, code)
{
}

CPtpPropWB::CPtpPropWB(const std::weak_ptr<CCameraPtp>& camera) : CCameraPtpPropBase(camera, 0x5005) {}

int CPtpPropWB::readProp()
{
    const int rc = CCameraPtpPropBase::readProp();
    if (std::shared_ptr<CCameraProperties> container = owner()) {
        if (std::shared_ptr<CCameraPropBase> temperature = container->propertyByType(ptWbColorTemp)) {
            temperature->readProp();
        }
    }
    return rc;
}

CString CPtpPropWB::itemName(int32_t ord) const
{
    return labelOrEmpty(kWhiteBalances, itemId(ord));
}

CPtpPropWb_Temperature::CPtpPropWb_Temperature(const std::weak_ptr<CCameraPtp>& camera, unsigned short code)
    : CCameraPtpPropBase(camera, code)
{
}

CPtpPropFlashMode::CPtpPropFlashMode(const std::weak_ptr<CCameraPtp>& camera) : CCameraPtpPropBase(camera, 0x500C) {}

int CPtpPropFlashMode::readProp()
{
    std::shared_ptr<CPtp> device = ptp();
    if (!device) {
        return ZQ_ERR_PRECONDITION;
    }
    // Always taken and announced: the flash state is shown even when its descriptor did
    // not change.
    takeDesc(device->getProperty(m_propCode), true);
    return ZQ_OK;
}

CString CPtpPropFlashMode::itemName(int32_t ord) const
{
    return labelOrEmpty(kFlashModes, itemId(ord));
}

CPtpPropFlashComp::CPtpPropFlashComp(const std::weak_ptr<CCameraPtp>& camera, unsigned short code)
    : CCameraPtpPropBase(camera, code)
{
}

CPtpPropExposureMeter::CPtpPropExposureMeter(const std::weak_ptr<CCameraPtp>& camera)
    : CCameraPtpPropBase(camera, 0xD1B1)
{
}

float CPtpPropExposureMeter::evValue() const
{
    // A signed count: a meter below the mark reads negative, never as a huge number.
    return float(int32_t(currentItemId())) / 6.0f;
}

CPtpPropLvExposureSimulation::CPtpPropLvExposureSimulation(const std::weak_ptr<CCameraPtp>& camera,
                                                           unsigned short code)
    : CCameraPtpPropBase(camera, code)
{
}
