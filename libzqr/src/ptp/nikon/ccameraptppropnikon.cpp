#include "ptp/nikon/ccameraptppropnikon.h"

#include "ccameraproperties.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "cptp.h"
#include "cptpqueuerunner.h"
#include "ptp/ccameraptp.h"

#include <mutex>
#include <sstream>

namespace {
// Not kFile: inside the members of the camera and property classes that name would be their
// base class's own, and the log lines would name the base's file.
const char* const kSourceName = "src/ptp/nikon/ccameraptppropnikon";

CString oneSignificantDigit(double value)
{
    std::ostringstream out;
    out.precision(1);
    out << value;
    return CString(out.str());
}
} // namespace

// ---------------------------------------------------------------------------------------
// Aperture

int CPtpPropNikonAperture::setValueSuper(uint32_t id, const std::shared_ptr<CPtpQueueRunner>& runner)
{
    std::shared_ptr<CPtp> device = ptp();
    if (!device) {
        return ZQ_ERR_PRECONDITION;
    }
    if (!device->existProperty(kCommandDialCode)) {
        return CPtpPropAperture::setValueSuper(id, runner);
    }
    const DevicePropDesc dial = device->getProperty(kCommandDialCode);
    const uint32_t dialValue = dial.currentValue.toUInt32();
    if (dialValue != 0) {
        Logger() << "PTP_PC_CommandDialFSetting prohibits settings aperture. Prop value: " << dialValue
                 << ", set allowed: " << (dial.setAllowed ? "true" : "false:");
    }
    if (dialValue == 0 || !dial.setAllowed) {
        return CPtpPropAperture::setValueSuper(id, runner);
    }
    // One list for the three writes, so the camera sees unlock, aperture, relock even when
    // the caller hands its own list over later.
    CQueueHelper helper(device, runner);
    if (helper.error() != 0) {
        return helper.error();
    }
    device->setPropertyValue(kCommandDialCode, ZQVariant(int(0)), helper.runner());
    const int rc = CPtpPropAperture::setValueSuper(id, helper.runner());
    if (dialValue != 0xFFFFFFFF) {
        device->setPropertyValue(kCommandDialCode, ZQVariant(dialValue), helper.runner());
    }
    if (!runner && rc == ZQ_OK) {
        helper.runner()->addFinishedCallback(CCallback<int>(this, &CPtpPropNikonAperture::requestComplete));
    }
    return rc;
}

// ---------------------------------------------------------------------------------------
// Meter, flash compensation, drive modes, counts, exposure simulation

CString CPtpPropNikonExposureMeter::itemName(int32_t) const
{
    return oneSignificantDigit(double(evValue()));
}

CString CPtpPropNikonFlashComp::itemName(int32_t) const
{
    // The camera reports a signed step count.
    return CString(int(int32_t(currentItemId())));
}

uint32_t CPtpPropNikonFlashComp::itemId(int32_t) const
{
    return desc().currentValue.toUInt32();
}

CString CPtpPropNikonShootingMode::itemName(int32_t ord) const
{
    switch (itemId(ord)) {
    case 0x0001:
        return CString("CC_Single_Shot");
    case 0x0002:
        return CString("CC_Continuous_HS");
    case 0x8010:
        return CString("CC_Continuous_LS");
    case 0x8011:
        return CString("Self-timer");
    case 0x8012:
        return CString("Mirror-up");
    case 0x8016:
        return CString("Quiet shooting");
    case 0x8018:
        return CString("Quiet continuous");
    default:
        return CString("ALS_UNKNOWN");
    }
}

uint32_t CPtpPropNikonShootingMode::shootingModeForId(uint32_t id)
{
    switch (id) {
    case 0x0001:
        return 0;
    case 0x0002:
        return 2;
    case 0x8010:
        return 1;
    default:
        return 3;
    }
}

CString CPtpPropNikonNumber::itemName(int32_t) const
{
    return CString(currentItemId());
}

CString CPtpPropNikonLvExposureSimulation::itemName(int32_t) const
{
    const uint32_t id = currentItemId();
    if (id == 0) {
        return CString("CC_LvMode_Still_Display");
    }
    if (id != 1) {
        triggerAssertion("id == 0 || id == 1", QR_ASSERT_FUNCTION,
                         kSourceName, __LINE__);
    }
    return CString("CC_LvMode_ExpSim_Display");
}

// ---------------------------------------------------------------------------------------
// White-balance colour temperature

const std::vector<uint32_t> CPtpPropNikonWBTemperature::m_valuesList = {
    2500, 2560, 2630, 2700, 2780, 2860, 2940, 3030, 3130, 3230, 3330, 3450, 3570, 3700, 3850, 4000,
    4170, 4350, 4550, 4760, 5000, 5260, 5560, 5880, 6250, 6670, 7140, 7690, 8330, 9090, 10000,
};

int CPtpPropNikonWBTemperature::readProp()
{
    if (std::shared_ptr<CCameraProperties> container = owner()) {
        if (std::shared_ptr<CCameraPropBase> wb = container->propertyByType(ptWb)) {
            const bool mode = wb->currentItemName().toLower().contains(CString("color temperature"));
            bool changed;
            {
                std::lock_guard<CMutex> guard(m_mutex);
                changed = mode != m_colorTempMode;
                m_colorTempMode = mode;
            }
            if (changed) {
                propChanged();
            }
        }
    }
    return CPtpPropWb_Temperature::readProp();
}

bool CPtpPropNikonWBTemperature::canWrite() const
{
    {
        std::lock_guard<CMutex> guard(m_mutex);
        if (!m_colorTempMode) {
            return false;
        }
    }
    return CPtpPropWb_Temperature::canWrite();
}

int32_t CPtpPropNikonWBTemperature::numItems() const
{
    return int32_t(m_valuesList.size());
}

CString CPtpPropNikonWBTemperature::itemName(int32_t ord) const
{
    if (ord < 0 || ord >= int32_t(m_valuesList.size())) {
        triggerAssertion("ord < (int32_t)m_valuesList.size()",
                         QR_ASSERT_FUNCTION, kSourceName, __LINE__);
        return CString();
    }
    return CString(m_valuesList[size_t(ord)]) + CString("K");
}

uint32_t CPtpPropNikonWBTemperature::itemId(int32_t ord) const
{
    if (ord < 0 || ord >= numItems()) {
        triggerAssertion("ord >= 0 && ord < numItems()", QR_ASSERT_FUNCTION,
                         kSourceName, __LINE__);
        return uint32_t(numItems() / 2);
    }
    return uint32_t(ord);
}

int32_t CPtpPropNikonWBTemperature::currentItem() const
{
    const uint32_t value = desc().currentValue.toUInt32();
    if (value >= uint32_t(m_valuesList.size())) {
        triggerAssertion("currentValue < (uint32_t)m_valuesList.size()",
                         QR_ASSERT_FUNCTION, kSourceName, __LINE__);
    }
    return int32_t(value);
}

uint32_t CPtpPropNikon_WBTemperature_New::itemId(int32_t ord) const
{
    if (ord < 0 || ord >= int32_t(m_valuesList.size())) {
        triggerAssertion("ord < numItems() && ord >= 0",
                         QR_ASSERT_FUNCTION, kSourceName, __LINE__);
        return m_valuesList[m_valuesList.size() / 2];
    }
    return m_valuesList[size_t(ord)];
}

int32_t CPtpPropNikon_WBTemperature_New::currentItem() const
{
    const uint32_t value = desc().currentValue.toUInt32();
    for (size_t i = 0; i < m_valuesList.size(); ++i) {
        if (m_valuesList[i] == value) {
            return int32_t(i);
        }
    }
    return -1;
}

// ---------------------------------------------------------------------------------------
// Live-view zoom

namespace {
// The steps of every table in ordinal order, with the id the camera uses.
using Zoom = CPtpPropNikonLvZoom::ZoomStep;
const Zoom kGenericZoom[] = {{0, "0%"}, {1, "25%"}, {2, "33%"}, {3, "50%"}, {4, "67%"}, {5, "100%"}};
const Zoom kDfZoom[] = {{0, "0%"}, {1, "25%"}, {2, "50%"}, {3, "100%"}, {4, "200%"}};
const Zoom kD600Zoom[] = {{0, "0%"}, {1, "17%"}, {2, "25%"}, {3, "33%"}, {4, "50%"}, {5, "66%"}, {6, "100%"}, {7, "200%"}};
const Zoom kD4Zoom[] = {{0, "0%"}, {2, "25%"}, {3, "50%"}, {4, "67%"}, {5, "100%"}};
const Zoom kD3xZoom[] = {{0, "0%"}, {2, "33%"}, {3, "50%"}, {4, "67%"}, {5, "100%"}, {6, "200%"}};
const Zoom kD7100Zoom[] = {{0, "0%"}, {2, "25%"}, {3, "33%"}, {4, "50%"}, {5, "66%"}, {6, "100%"}, {7, "200%"}};
const Zoom kD810Zoom[] = {{0, "0%"}, {1, "13%"}, {2, "25%"}, {4, "50%"}, {6, "100%"}, {7, "200%"}};
const Zoom kD4sZoom[] = {{0, "0%"}, {2, "25%"}, {4, "50%"}, {6, "100%"}, {7, "200%"}};
const Zoom kD850Zoom[] = {{0, "0%"}, {2, "25%"}, {4, "50%"}};
} // namespace

#define QR_ZOOM(table) table, sizeof(table) / sizeof(table[0])

CPtpPropNikonLvZoom::CPtpPropNikonLvZoom(const std::weak_ptr<CCameraPtp>& camera)
    : CPtpPropNikonLvZoom(camera, QR_ZOOM(kGenericZoom), false, crValueIsOrdinal, orOrdinal)
{
}

CPtpPropNikonLvZoom::CPtpPropNikonLvZoom(const std::weak_ptr<CCameraPtp>& camera, const ZoomStep* steps, size_t count,
                                         bool labelById, CurrentRule rule, OutOfRange outOfRange)
    : CPtpPropLvZoom(camera, 0xD1A3), m_steps(steps), m_count(count), m_labelById(labelById), m_rule(rule),
      m_outOfRange(outOfRange)
{
}

CPtpPropNikonDfLvZoom::CPtpPropNikonDfLvZoom(const std::weak_ptr<CCameraPtp>& camera)
    : CPtpPropNikonLvZoom(camera, QR_ZOOM(kDfZoom), false, crValueIsOrdinal, orOrdinal)
{
}

CPtpPropNikonD600LvZoom::CPtpPropNikonD600LvZoom(const std::weak_ptr<CCameraPtp>& camera)
    : CPtpPropNikonLvZoom(camera, QR_ZOOM(kD600Zoom), false, crValueIsOrdinal, orOrdinalReported)
{
}

CPtpPropNikonD4LvZoom::CPtpPropNikonD4LvZoom(const std::weak_ptr<CCameraPtp>& camera)
    : CPtpPropNikonLvZoom(camera, QR_ZOOM(kD4Zoom), false, crPositionOrNone, orFirstReportedD4)
{
}

CPtpPropNikonD3xLvZoom::CPtpPropNikonD3xLvZoom(const std::weak_ptr<CCameraPtp>& camera)
    : CPtpPropNikonLvZoom(camera, QR_ZOOM(kD3xZoom), false, crPositionOrNone, orFirstReported)
{
}

CPtpPropNikonD7100_D750LvZoom::CPtpPropNikonD7100_D750LvZoom(const std::weak_ptr<CCameraPtp>& camera)
    : CPtpPropNikonLvZoom(camera, QR_ZOOM(kD7100Zoom), true, crValueMinusOne, orNextReported)
{
}

CPtpPropNikonD810LvZoom::CPtpPropNikonD810LvZoom(const std::weak_ptr<CCameraPtp>& camera)
    : CPtpPropNikonLvZoom(camera, QR_ZOOM(kD810Zoom), true, crPositionOrFirst, orUnknownId)
{
}

CPtpPropNikonD4sLvZoom::CPtpPropNikonD4sLvZoom(const std::weak_ptr<CCameraPtp>& camera)
    : CPtpPropNikonLvZoom(camera, QR_ZOOM(kD4sZoom), true, crPositionOrFirst, orUnknownId)
{
}

CPtpPropNikonD850LvZoom::CPtpPropNikonD850LvZoom(const std::weak_ptr<CCameraPtp>& camera)
    : CPtpPropNikonLvZoom(camera, QR_ZOOM(kD850Zoom), true, crPositionOrNone, orNone), m_ids{0, 2, 4}
{
}
#undef QR_ZOOM

CPtpPropNikonD850LvZoom::~CPtpPropNikonD850LvZoom() = default;

int32_t CPtpPropNikonLvZoom::numItems() const
{
    return int32_t(m_count);
}

const char* CPtpPropNikonLvZoom::labelOfId(uint32_t id) const
{
    for (size_t i = 0; i < m_count; ++i) {
        if (m_steps[i].id == id) {
            return m_steps[i].label;
        }
    }
    return nullptr;
}

CString CPtpPropNikonLvZoom::itemName(int32_t ord) const
{
    if (m_labelById) {
        const char* label = labelOfId(itemId(ord));
        return CString(label ? label : "Unknown");
    }
    if (ord < 0 || size_t(ord) >= m_count) {
        return CString("Unknown");
    }
    return CString(m_steps[size_t(ord)].label);
}

uint32_t CPtpPropNikonLvZoom::itemId(int32_t ord) const
{
    if (ord >= 0 && size_t(ord) < m_count) {
        return m_steps[size_t(ord)].id;
    }
    switch (m_outOfRange) {
    case orOrdinal:
        return uint32_t(ord);
    case orOrdinalReported:
        triggerAssertion("ord >= 0 && ord < numItems()", QR_ASSERT_FUNCTION, kSourceName, __LINE__);
        return uint32_t(ord);
    case orNextReported:
        triggerAssertion("ord >= 0 && ord < numItems()", QR_ASSERT_FUNCTION, kSourceName, __LINE__);
        return ord <= 0 ? 0 : uint32_t(ord + 1);
    case orFirstReportedD4:
        triggerAssertion("ord >= 0 && ord < numItems() && ord < int(sizeof(id) / sizeof(int32_t))", QR_ASSERT_FUNCTION, kSourceName,
                         __LINE__);
        return 0;
    case orFirstReported:
        triggerAssertion("ord >= 0 && ord < numItems()", QR_ASSERT_FUNCTION, kSourceName, __LINE__);
        return 0;
    case orUnknownId:
        triggerAssertion_u(CString("unknown id %1").arg(CString(ord)), QR_ASSERT_FUNCTION, kSourceName, __LINE__);
        return 0;
    case orNone:
        break;
    }
    return 0xFFFFFFFF;
}

int32_t CPtpPropNikonLvZoom::currentItem() const
{
    if (unbound()) {
        return -1;
    }
    const uint32_t value = desc().currentValue.toUInt32();
    switch (m_rule) {
    case crValueIsOrdinal:
        return int32_t(value);
    case crValueMinusOne:
        return value > 0 ? int32_t(value - 1) : 0;
    case crPositionOrNone:
    case crPositionOrFirst:
        for (size_t i = 0; i < m_count; ++i) {
            if (m_steps[i].id == value) {
                return int32_t(i);
            }
        }
        if (m_rule == crPositionOrFirst) {
            triggerAssertion_u(CString("unknown id %1").arg(CString(value)),
                               QR_ASSERT_FUNCTION, kSourceName, __LINE__);
            return 0;
        }
        return -1;
    }
    return -1;
}

uint32_t CPtpPropNikonD850LvZoom::itemId(int32_t ord) const
{
    if (ord < 0 || size_t(ord) >= m_ids.size()) {
        return 0xFFFFFFFF;
    }
    return m_ids[size_t(ord)];
}

int32_t CPtpPropNikonD850LvZoom::currentItem() const
{
    if (unbound()) {
        return -1;
    }
    const uint32_t value = desc().currentValue.toUInt32();
    for (size_t i = 0; i < m_ids.size(); ++i) {
        if (m_ids[i] == value) {
            return int32_t(i);
        }
    }
    return -1;
}

// ---------------------------------------------------------------------------------------
// ISO

CString CPtpPropNikonIsoLabels::itemName(int32_t ord) const
{
    const uint32_t id = itemId(ord);
    if (id == kAutoIsoId) {
        return CString("CC_RCC_AUTO");
    }
    for (size_t i = 0; i < m_count; ++i) {
        if (m_labels[i].id == id) {
            return CString(m_labels[i].label);
        }
    }
    return CString(id);
}

namespace {
using Iso = CPtpPropNikonIsoLabels::IsoLabel;
const Iso kD700Iso[] = {{100, "LO 1"}, {125, "LO 0.7"}, {140, "LO 0.5"}, {160, "LO 0.3"}, {8320, "HI 0.3"},
                        {8960, "HI 0.5"}, {10240, "HI 0.7"}, {12800, "HI 1"}, {25600, "HI 2"}};
const Iso kD3sIso[] = {{100, "LO 1"}, {125, "LO 0.7"}, {140, "LO 0.5"}, {160, "LO 0.3"}, {14400, "HI 0.3"},
                       {18000, "HI 0.5"}, {20000, "HI 0.7"}, {25600, "HI 1"}, {51200, "HI 2"}};
const Iso kD3xIso[] = {{50, "LO 1"}, {62, "LO 0.7"}, {70, "LO 0.5"}, {80, "LO 0.3"}, {2000, "HI 0.3"},
                       {2240, "HI 0.5"}, {2560, "HI 0.7"}, {3200, "HI 1"}, {6400, "HI 2"}};
const Iso kD800Iso[] = {{50, "LO 1"}, {64, "LO 0.7"}, {72, "LO 0.5"}, {80, "LO 0.3"}, {8000, "HI 0.3"},
                        {9000, "HI 0.5"}, {10000, "HI 0.7"}, {12800, "HI 1"}, {25600, "HI 2"}};
const Iso kD4sIso[] = {{50, "LO 1"}, {64, "LO 0.7"}, {72, "LO 0.5"}, {80, "LO 0.3"}, {32000, "HI 0.3"},
                       {36000, "HI 0.5"}, {40000, "HI 0.7"}, {51200, "HI 1"}};
const Iso kD750Iso[] = {{50, "LO 1"}, {64, "LO 0.7"}, {72, "LO 0.5"}, {80, "LO 0.3"}, {16000, "HI 0.3"},
                        {18000, "HI 0.5"}, {20000, "HI 0.7"}, {25600, "HI 1"}, {51200, "HI 2"}};
const Iso kD810Iso[] = {{32, "LO 1"}, {40, "LO 0.7"}, {50, "LO 0.3"}, {16000, "HI 0.3"},
                        {18000, "HI 0.5"}, {20000, "HI 0.7"}, {25600, "HI 1"}, {51200, "HI 2"}};
// The D850's native range reaches 25600: only what lies beyond it is HI.
const Iso kD850Iso[] = {{32, "LO 1"}, {40, "LO 0.7"}, {45, "LO 0.5"}, {50, "LO 0.3"}, {32000, "HI 0.3"},
                        {36000, "HI 0.5"}, {40000, "HI 0.7"}, {51200, "HI 1"}, {102400, "HI 2"}};
const Iso kDfIso[] = {{50, "LO 1"}, {64, "LO 0.7"}, {80, "LO 0.3"}, {16000, "HI 0.3"},
                      {20000, "HI 0.7"}, {25600, "HI 1"}, {51200, "HI 2"}};
const Iso kD500Iso[] = {{50, "LO 1"}, {64, "LO 0.7"}, {72, "LO 0.5"}, {80, "LO 0.3"}};
const Iso kD7xxxIso[] = {{8000, "HI 0.3"}, {9000, "HI 0.5"}, {10000, "HI 0.7"}, {12800, "HI 1"}, {25600, "HI 2"}};
const Iso kD5300Iso[] = {{16000, "HI 0.3"}, {20000, "HI 0.7"}, {25600, "HI 1"}};
} // namespace

#define QR_NIKON_ISO(Name, table)                                                                                     \
    Name::Name(const std::weak_ptr<CCameraPtp>& camera)                                                               \
        : CPtpPropNikonIsoLabels(camera, table, sizeof(table) / sizeof(table[0]))                                     \
    {                                                                                                                 \
    }

QR_NIKON_ISO(CPtpPropNikonD700_D3Iso, kD700Iso)
QR_NIKON_ISO(CPtpPropNikonD3sIso, kD3sIso)
QR_NIKON_ISO(CPtpPropNikonD3xIso, kD3xIso)
QR_NIKON_ISO(CPtpPropNikonD800_D4_D600_Iso, kD800Iso)
QR_NIKON_ISO(CPtpPropNikonD4s_Iso, kD4sIso)
QR_NIKON_ISO(CPtpPropNikon_D750_Iso, kD750Iso)
QR_NIKON_ISO(CPtpPropNikonD810_Iso, kD810Iso)
QR_NIKON_ISO(CPtpPropNikonD850_Iso, kD850Iso)
QR_NIKON_ISO(CPtpPropNikon_Df_Iso, kDfIso)
QR_NIKON_ISO(CPtpPropNikonD500_D5_Iso, kD500Iso)
QR_NIKON_ISO(CPtpPropNikonD7xxx_D5xxxIso, kD7xxxIso)
QR_NIKON_ISO(CPtpPropNikon_D5300_Iso, kD5300Iso)
#undef QR_NIKON_ISO

CPtpPropNikonIso_NumbersOnly::CPtpPropNikonIso_NumbersOnly(const std::weak_ptr<CCameraPtp>& camera)
    : CPtpPropNikonIsoLabels(camera, nullptr, 0)
{
}
