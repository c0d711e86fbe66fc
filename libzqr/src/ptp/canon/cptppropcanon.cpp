#include "ptp/canon/cptppropcanon.h"

#include "ccameraproperties.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "cptpcanon.h"
#include "cptpqueuerunner.h"
#include "io/cnetmsg.h"
#include "ptp/canon/ccameraptpcanon.h"
#include "ptp/canon/canonnetmsg.h"
#include "ptp/ccameraptp.h"
#include "server/cclient.h"
#include "ptp/ptplabeltable.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace {
// Not kFile: inside the members of the property classes that name would be their base
// class's own, and the log lines would name the base's file.
const char* const kSourceName = "src/ptp/canon/cptppropcanon";

using ptplabels::Label;
using ptplabels::labelOrEmpty;
using ptplabels::lookup;

const Label kAeModes[] = {
    {0, "P"}, {1, "Tv"}, {2, "Av"}, {3, "M"}, {4, "CC_RCC_AEM_BULB"}, {5, "CC_RCC_AEM_AE_DEP"},
    {6, "CC_RCC_AEM_AE_DEP"}, {7, "CC_RCC_AEM_C"}, {8, "CC_RCC_AEM_LOCK"}, {9, "CC_RCC_AEM_GREEN_MODE"},
    {10, "CC_RCC_AEM_NIGHT_PORTRAIT"}, {11, "CC_RCC_AEM_SPORTS"}, {12, "CC_RCC_AEM_PORTRAIT"},
    {13, "CC_RCC_AEM_LANDSCAPE"}, {14, "CC_RCC_AEM_CLOSE_UP"}, {15, "CC_RCC_AEM_NO_STROBO"},
    {19, "CC_RCC_AEM_CREATIVE_AUTO"}, {20, "CC_RCC_AEM_VIDEO"}, {22, "CC_RCC_AEM_GREEN_MODE"},
};

const Label kApertures[] = {
    {0x08, "1"}, {0x0B, "1.1"}, {0x0C, "1.2"}, {0x0D, "1.2"}, {0x10, "1.4"}, {0x13, "1.6"}, {0x14, "1.8"},
    {0x15, "1.8"}, {0x18, "2"}, {0x1B, "2.2"}, {0x1C, "2.5"}, {0x1D, "2.5"}, {0x20, "2.8"}, {0x23, "3.2"},
    {0x24, "3.5"}, {0x25, "3.5"}, {0x28, "4"}, {0x2B, "4.5"}, {0x2C, "4.5"}, {0x2D, "5.0"}, {0x30, "5.6"},
    {0x33, "6.3"}, {0x34, "6.7"}, {0x35, "7.1"}, {0x38, "8"}, {0x3B, "9"}, {0x3C, "9.5"}, {0x3D, "10"},
    {0x40, "11"}, {0x43, "13"}, {0x44, "13"}, {0x45, "14"}, {0x48, "16"}, {0x4B, "18"}, {0x4C, "19"},
    {0x4D, "20"}, {0x50, "22"}, {0x53, "25"}, {0x54, "27"}, {0x55, "29"}, {0x58, "32"}, {0x5B, "36"},
    {0x5C, "38"}, {0x5D, "40"}, {0x60, "45"}, {0x63, "51"}, {0x64, "54"}, {0x65, "57"}, {0x68, "64"},
    {0x6B, "72"}, {0x6C, "76"}, {0x6D, "80"}, {0x70, "91"},
};

// Exposure compensation; the flash compensation uses the rows within three stops.
const Label kCompensations[] = {
    {0x00, "0"}, {0x03, "+1/3"}, {0x04, "+1/2"}, {0x05, "+2/3"}, {0x08, "+1"}, {0x0B, "+1 1/3"},
    {0x0C, "+1 1/2"}, {0x0D, "+1 2/3"}, {0x10, "+2"}, {0x13, "+2 1/3"}, {0x14, "+2 1/2"}, {0x15, "+2 2/3"},
    {0x18, "+3"}, {0xE8, "-3"}, {0xEB, "-2 2/3"}, {0xEC, "-2 1/2"}, {0xED, "-2 1/3"}, {0xF0, "-2"},
    {0xF3, "-1 2/3"}, {0xF4, "-1 1/2"}, {0xF5, "-1 1/3"}, {0xF8, "-1"}, {0xFB, "-2/3"}, {0xFC, "-1/2"},
    {0xFD, "-1/3"},
};
// Beyond three stops the bodies step in thirds (eighths of a stop: 3 and 5 are a third and
// two thirds).
const Label kCompensationsBeyondThree[] = {
    {0x1B, "+3 1/3"}, {0x1D, "+3 2/3"}, {0x20, "+4"}, {0x23, "+4 1/3"}, {0x25, "+4 2/3"}, {0x28, "+5"},
    {0xD8, "-5"}, {0xDB, "-4 2/3"}, {0xDD, "-4 1/3"}, {0xE0, "-4"}, {0xE3, "-3 2/3"}, {0xE5, "-3 1/3"},
};

const Label kWhiteBalances[] = {
    {0, "Auto"}, {1, "Daylight"}, {2, "Cloudy"}, {3, "Incandescent"}, {4, "Fluorescent"}, {5, "Flash"},
    {6, "Manual"}, {8, "Shade"}, {9, "Color Temperature"}, {10, "Custom 1"}, {11, "Custom 2"},
    {12, "Custom 3"}, {15, "Manual 2"}, {16, "Manual 3"}, {18, "Manual 4"}, {19, "Manual 5"},
    {20, "Custom 4"}, {21, "Custom 5"}, {23, "Auto (white priority)"},
};

const Label kShootingModes[] = {
    {0, "CC_Single_Shot"}, {1, "CC_Continuous_LS"}, {4, "CC_Continuous_HS"}, {5, "CC_Continuous_LS"},
    {7, "Continuous timer"}, {16, "Timer"}, {17, "Self timer"}, {19, "Single shot (silent)"},
    {20, "Continuous (silent)"},
};

constexpr uint16_t kFocusModeCode = 0xD108;
constexpr uint16_t kMluCode = 0xD13A;
constexpr uint32_t kCfnMirrorLockUp = 0x60F;

// The ord-th enumeration element as unsigned 32-bit, after the guards shared by the
// classes labelled by enumeration element.
bool enumElement(const CCameraPtpPropBase& prop, int32_t ord, uint32_t& out)
{
    if (!prop.ptp() && !prop.isVirtualObject()) {
        return false;
    }
    const DevicePropDesc d = prop.desc();
    if (ord < 0 || size_t(ord) >= d.enumeration.size()) {
        return false;
    }
    out = d.enumeration[size_t(ord)].toUInt32();
    return true;
}
} // namespace

// ---------------------------------------------------------------------------
// Exposure mode, aperture, ISO, compensation

CPtpPropCanonAEMode::CPtpPropCanonAEMode(const std::weak_ptr<CCameraPtp>& camera) : CCameraPtpPropBase(camera, 0xD105)
{
}

CString CPtpPropCanonAEMode::label(uint32_t value)
{
    const char* text = lookup(kAeModes, value);
    return CString(text ? text : "Unknown");
}

CString CPtpPropCanonAEMode::itemName(int32_t ord) const
{
    return label(itemId(ord));
}

bool CPtpPropCanonAEMode::isManualMode() const
{
    return currentItemId() < 4;
}

CPtpPropCanonAperture::CPtpPropCanonAperture(const std::weak_ptr<CCameraPtp>& camera)
    : CCameraPtpPropBase(camera, 0xD101)
{
}

CString CPtpPropCanonAperture::label(uint32_t code)
{
    return labelOrEmpty(kApertures, code);
}

CString CPtpPropCanonAperture::itemName(int32_t ord) const
{
    uint32_t v = 0;
    return enumElement(*this, ord, v) ? label(v) : CString();
}

CPtpPropCanonIso::CPtpPropCanonIso(const std::weak_ptr<CCameraPtp>& camera) : CCameraPtpPropBase(camera, 0xD103) {}

CString CPtpPropCanonIso::label(uint32_t v)
{
    if (v == kNoItem) {
        return CString("Unknown");
    }
    if (v == 0) {
        return CString("CC_RCC_AUTO");
    }
    const int32_t n = int32_t(v >> 3);
    const uint32_t r = v & 7;
    double base = 0;
    int32_t exponent = 0;
    if (r == 0) {
        base = 100;
        exponent = n - 9;
    } else if (r == 3) {
        base = 125;
        exponent = n - 9;
    } else if (r == 5 && v <= 0x5F) {
        base = 160;
        exponent = n - 9;
    } else if (r == 5) {
        base = 1250;
        exponent = n - 12;
    } else {
        triggerAssertion_x("false", CString("Completely unfamiliar ISO value %1").arg(canonnet::rightAligned(v, 16)),
                           QR_ASSERT_FUNCTION, kSourceName, __LINE__);
        return CString();
    }
    const double iso = base * std::pow(2.0, double(exponent));
    return CString(uint64_t(iso));
}

CString CPtpPropCanonIso::itemName(int32_t ord) const
{
    uint32_t v = 0;
    if (!enumElement(*this, ord, v)) {
        return CString();
    }
    return label(itemId(ord));
}

CPtpPropCanonEv::CPtpPropCanonEv(const std::weak_ptr<CCameraPtp>& camera) : CCameraPtpPropBase(camera, 0xD104) {}

CString CPtpPropCanonEv::label(uint32_t v)
{
    if (v == kNoItem) {
        return CString("RCC_Unknown");
    }
    const char* text = lookup(kCompensations, v);
    if (!text) {
        text = lookup(kCompensationsBeyondThree, v);
    }
    if (!text) {
        return canonnet::hexText(v);
    }
    return CString(text) + CString(" EV");
}

CString CPtpPropCanonEv::itemName(int32_t ord) const
{
    uint32_t v = 0;
    return enumElement(*this, ord, v) ? label(v) : CString();
}

CPtpPropCanonFlashComp::CPtpPropCanonFlashComp(const std::weak_ptr<CCameraPtp>& camera)
    : CCameraPtpPropBase(camera, 0xD020)
{
}

CString CPtpPropCanonFlashComp::label(uint32_t v)
{
    if (v == kNoItem) {
        return CString("RCC_Unknown");
    }
    return labelOrEmpty(kCompensations, v);
}

CString CPtpPropCanonFlashComp::itemName(int32_t ord) const
{
    return label(itemId(ord));
}

// ---------------------------------------------------------------------------
// Image quality

CPtpPropCanonImageQual::CPtpPropCanonImageQual(const std::weak_ptr<CCameraPtp>& camera)
    : CPtpPropImageQuality(camera, 0xD120)
{
}

CString CPtpPropCanonImageQual::toHexIQ(uint32_t format, uint32_t compression, uint32_t size) const
{
    const uint32_t v = ((size & 0xFF) << 8) | ((compression & 0xF) << 4) | (format & 0xF);
    return canonnet::hexText(v) + CString(" ");
}

CString CPtpPropCanonImageQual::stringForIQ(uint32_t format, uint32_t compression, uint32_t size) const
{
    if (format == 6) {
        if (compression == 4) {
            switch (size) {
            case 0:
                return CString("RAW");
            case 1:
                return CString("SRAW1");
            case 2:
                return CString("SRAW2");
            default:
                break;
            }
        }
        // The compact RAW of the bodies that write CR3 files.
        if (compression == 3 && size == 0) {
            return CString("CRAW");
        }
        return toHexIQ(format, compression, size);
    }
    if (format == 1) {
        static const Label kSizes[] = {{0, "Large"},   {1, "Medium"},  {2, "Small"},   {5, "Medium1"},
                                       {6, "Medium2"}, {14, "Small1"}, {15, "Small2"}, {16, "Small3"}};
        const char* sizeWord = lookup(kSizes, size);
        const char* compressionWord = nullptr;
        switch (compression) {
        case 0:
            compressionWord = "";
            break;
        case 2:
            compressionWord = "Normal";
            break;
        case 3:
            compressionWord = "Fine";
            break;
        default:
            break;
        }
        if (!sizeWord || !compressionWord) {
            return toHexIQ(format, compression, size);
        }
        CString out;
        for (const char* word : {compressionWord, sizeWord, "JPEG"}) {
            if (*word == 0) {
                continue;
            }
            if (!out.isEmpty()) {
                out += CString(" ");
            }
            out += CString(word);
        }
        return out;
    }
    return toHexIQ(format, compression, size);
}

CString CPtpPropCanonImageQual::labelOfWord(uint32_t word) const
{
    CanonImageQualInfo info;
    const int images = CPtpCanon::unpackImageQuality(word, &info);
    const CString first = stringForIQ(info.image[0].fileType, info.image[0].compression, info.image[0].size);
    if (images < 2) {
        return first;
    }
    const CString second = stringForIQ(info.image[1].fileType, info.image[1].compression, info.image[1].size);
    if (second.isEmpty()) {
        return first;
    }
    return first + CString(" + ") + second;
}

CString CPtpPropCanonImageQual::itemName(int32_t ord) const
{
    uint32_t word = 0;
    return enumElement(*this, ord, word) ? labelOfWord(word) : CString();
}

// ---------------------------------------------------------------------------
// White balance and colour temperature

CPtpPropCanonWhiteBalance::CPtpPropCanonWhiteBalance(const std::weak_ptr<CCameraPtp>& camera)
    : CCameraPtpPropBase(camera, 0xD109)
{
}

CString CPtpPropCanonWhiteBalance::label(uint32_t value)
{
    return labelOrEmpty(kWhiteBalances, value);
}

CString CPtpPropCanonWhiteBalance::itemName(int32_t ord) const
{
    return label(itemId(ord));
}

int CPtpPropCanonWhiteBalance::readProp()
{
    if (CCameraPtpPropBase::readProp() != ZQ_OK) {
        return -1;
    }
    std::shared_ptr<CCameraProperties> props = owner();
    std::shared_ptr<CPtpPropCanonWBColorTemp> wbTemp =
        props ? std::dynamic_pointer_cast<CPtpPropCanonWBColorTemp>(props->propertyByType(ptWbColorTemp)) : nullptr;
    if (!wbTemp) {
        triggerAssertion("wbTemp.get()", QR_ASSERT_FUNCTION, kSourceName, __LINE__);
        return ZQ_ERR_STATE;
    }
    wbTemp->wbPropChanged();
    return ZQ_OK;
}

CPtpPropCanonWBColorTemp::CPtpPropCanonWBColorTemp(const std::weak_ptr<CCameraPtp>& camera)
    : CCameraPtpPropBase(camera, 0xD10A)
{
}

void CPtpPropCanonWBColorTemp::wbPropChanged()
{
    std::shared_ptr<CCameraProperties> props = owner();
    if (!props) {
        triggerAssertion("props.get()", QR_ASSERT_FUNCTION, kSourceName, __LINE__);
        return;
    }
    props->onPropChanged(std::static_pointer_cast<CCameraPropBase>(shared_from_this_nothrow()));
    if (!isVirtualObject() && numClients() > 0) {
        CNetMsg msg = createNetMsg(MsgWbChanged);
        sendMsg(msg, CClient(nullptr));
    }
}

bool CPtpPropCanonWBColorTemp::canWrite() const
{
    std::shared_ptr<CCameraProperties> props = owner();
    std::shared_ptr<CCameraPropBase> wb = props ? props->propertyByType(ptWb) : nullptr;
    if (!wb) {
        return false;
    }
    return wb->currentItemName().toLower().contains(CString("color temperature")) && CCameraPtpPropBase::canWrite();
}

CString CPtpPropCanonWBColorTemp::itemName(int32_t ord) const
{
    return CString("%1K").arg(CString(itemId(ord)));
}

void CPtpPropCanonWBColorTemp::processNetMsg(uint32_t msgId, CNetMsg& msg, CClient& from)
{
    if (msgId != MsgWbChanged) {
        CCameraPtpPropBase::processNetMsg(msgId, msg, from);
        return;
    }
    if (!canonnet::acceptFromPublisher(*this, msgId, from,
                                       QR_LOG_FUNCTION)) {
        return;
    }
    wbPropChanged();
}

// ---------------------------------------------------------------------------
// Depth-of-field preview, battery, focus mode, live-view display, drive mode

CPtpPropCanonDOF::CPtpPropCanonDOF(const std::weak_ptr<CCameraPtp>& camera) : CCameraPtpPropBase(camera, 0xD1B2) {}

CString CPtpPropCanonDOF::itemName(int32_t ord) const
{
    return CString(itemId(ord) != 0 ? "ON" : "OFF");
}

uint32_t CPtpPropCanonDOF::currentItemId() const
{
    if (unbound()) {
        return kNoItem;
    }
    return desc().currentValue.toUInt32();
}

CPtpPropCanonBatteryLevel::CPtpPropCanonBatteryLevel(const std::weak_ptr<CCameraPtp>& camera)
    : CCameraPtpPropBase(camera, 0xD111)
{
}

int32_t CPtpPropCanonBatteryLevel::currentItem() const
{
    static const int32_t kPercent[] = {5, 50, 100, 0, 75, 25};
    const uint32_t v = itemId(0);
    return v < 6 ? kPercent[v] : 0;
}

CPtpPropCanonFocusMode::CPtpPropCanonFocusMode(const std::weak_ptr<CCameraPtp>& camera)
    : CCameraPtpPropBase(camera, kFocusModeCode)
{
}

// A body whose lens switch is at MF reports the manual value as current while its list
// holds only the autofocus modes: the current value then closes the list, so the mode in
// force always has an item and a label.
bool CPtpPropCanonFocusMode::currentOutsideList(DevicePropDesc& d) const
{
    if (unbound()) {
        return false;
    }
    d = desc();
    if (d.formFlag == DevicePropDesc::ffRange || !d.currentValue.isValid()) {
        return false;
    }
    for (const ZQVariant& v : d.enumeration) {
        if (v == d.currentValue) {
            return false;
        }
    }
    return true;
}

int32_t CPtpPropCanonFocusMode::numItems() const
{
    DevicePropDesc d;
    const bool extra = currentOutsideList(d);
    return CCameraPtpPropBase::numItems() + (extra ? 1 : 0);
}

uint32_t CPtpPropCanonFocusMode::itemId(int32_t ord) const
{
    DevicePropDesc d;
    if (currentOutsideList(d) && ord == int32_t(d.enumeration.size())) {
        return d.currentValue.toUInt32();
    }
    return CCameraPtpPropBase::itemId(ord);
}

int32_t CPtpPropCanonFocusMode::currentItem() const
{
    DevicePropDesc d;
    if (currentOutsideList(d)) {
        return int32_t(d.enumeration.size());
    }
    return CCameraPtpPropBase::currentItem();
}

CString CPtpPropCanonFocusMode::itemName(int32_t ord) const
{
    // Each item is labelled by its own value: one-shot, AI focus and AI servo (0-2) are
    // autofocus, anything else manual.
    const uint32_t v = itemId(ord);
    if (v == kNoItem) {
        return CString();
    }
    return CString(v <= 2 ? "AF" : "MF");
}

CPtpPropCanonLvDisplayMode::CPtpPropCanonLvDisplayMode(const std::weak_ptr<CCameraPtp>& camera)
    : CPtpPropLvExposureSimulation(camera, 0xD1BC)
{
}

CString CPtpPropCanonLvDisplayMode::itemName(int32_t ord) const
{
    switch (itemId(ord)) {
    case 0:
    case 3:
        return CString("CC_LvMode_Still_Display");
    case 1:
        return CString("CC_LvMode_ExpSim_Display");
    case 2:
        return CString("CC_LvMode_Movie_Display");
    default:
        triggerAssertion("false", QR_ASSERT_FUNCTION, kSourceName, __LINE__);
        return CString();
    }
}

bool CPtpPropCanonLvDisplayMode::canWrite() const
{
    return CPtpPropLvExposureSimulation::canWrite() && currentItemId() != 2;
}

bool CPtpPropCanonLvDisplayMode::exposureSimulationEnabled() const
{
    return currentItemId() == 1;
}

int CPtpPropCanonLvDisplayMode::enableExposureSimulation(bool on)
{
    return setValue(on ? 1 : 0);
}

CPtpPropCanonShootingMode::CPtpPropCanonShootingMode(const std::weak_ptr<CCameraPtp>& camera)
    : CCameraPtpPropBase(camera, 0xD106)
{
}

uint32_t CPtpPropCanonShootingMode::shootingModeForId(uint32_t id)
{
    switch (id) {
    case 0:
    case 19:
        return CCamera::SingleShot;
    case 1:
    case 5:
    case 20:
        return CCamera::ContinuousLS;
    case 4:
        return CCamera::ContinuousHS;
    default:
        return CCamera::OtherShootingMode;
    }
}

CString CPtpPropCanonShootingMode::itemName(int32_t ord) const
{
    if (ord < 0) {
        triggerAssertion("ord >= 0", QR_ASSERT_FUNCTION, kSourceName, __LINE__);
        return CString("ALS_UNKNOWN");
    }
    const char* text = lookup(kShootingModes, itemId(ord));
    return CString(text ? text : "ALS_UNKNOWN");
}

int CPtpPropCanonShootingMode::setValue(uint32_t id)
{
    if (isVirtualObject()) {
        return CCameraPtpPropBase::setValue(id);
    }
    Logger() << "Setting shooting mode to " << itemName(itemOrdById(id)) << " (id: "
             << canonnet::hexText(id) << ")";
    std::shared_ptr<CPtpCanon> ptpCanon = std::dynamic_pointer_cast<CPtpCanon>(ptp());
    if (!ptpCanon) {
        triggerAssertion("ptpCanon", QR_ASSERT_FUNCTION, kSourceName, __LINE__);
        return -1;
    }
    CQueueHelper helper(ptpCanon, nullptr);
    if (helper.error() != ZQ_OK) {
        return helper.error();
    }
    helper.runner()->addFinishedCallback(CCallback<int>(this, &CPtpPropCanonShootingMode::requestComplete));
    int err = ptpCanon->getEventsList(helper.runner());
    if (err != ZQ_OK) {
        triggerAssertion("err == ZQ_OK", QR_ASSERT_FUNCTION, kSourceName, __LINE__);
        return err;
    }
    err = setValueSuper(id, helper.runner());
    if (err != ZQ_OK) {
        triggerAssertion("err == ZQ_OK", QR_ASSERT_FUNCTION, kSourceName, __LINE__);
        return err;
    }
    return ptpCanon->getEventsList(helper.runner());
}

// ---------------------------------------------------------------------------
// Mirror lock-up

CPtpPropCanonMLU::CPtpPropCanonMLU(const std::weak_ptr<CCameraPtp>& camera, unsigned short code)
    : CCameraPtpPropBase(camera, code)
{
}

std::shared_ptr<CPtpCanon> CPtpPropCanonMLU::ptpCanon() const
{
    return std::dynamic_pointer_cast<CPtpCanon>(ptp());
}

uint32_t CPtpPropCanonMLU::currentItemId() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_mluState;
}

void CPtpPropCanonMLU::takeState(uint32_t value)
{
    {
        std::lock_guard<CMutex> guard(m_mutex);
        if (value == m_mluState) {
            return;
        }
        m_mluState = value;
    }
    propChanged();
    if (numClients() > 0 && !isVirtualObject()) {
        CNetMsg msg = createNetMsg(MsgState);
        msg.writeUInt32(value);
        sendMsg(msg, CClient(nullptr));
    }
}

int CPtpPropCanonMLU::readProp()
{
    std::shared_ptr<CPtpCanon> device = ptpCanon();
    if (!device) {
        triggerAssertion("ptp != nullptr", QR_ASSERT_FUNCTION, kSourceName, __LINE__);
        return ZQ_ERR_STATE;
    }
    if (!device->cFnExists(kCfnMirrorLockUp)) {
        std::shared_ptr<CCameraPtp> cam = camera();
        Logger() << QR_LOG_FUNCTION << ":" << (cam ? cam->name() : CString()) << ": MLU property is not supported";
        return -1;
    }
    takeState(device->getCFnValue(kCfnMirrorLockUp));
    return ZQ_OK;
}

int CPtpPropCanonMLU::setValue(uint32_t)
{
    triggerAssertion("Invalid call", QR_ASSERT_FUNCTION, kSourceName, __LINE__);
    return -3;
}

void CPtpPropCanonMLU::sendState(CNetMsg& msg)
{
    CCameraPtpPropBase::sendState(msg);
    msg.writeUInt32(currentItemId());
}

void CPtpPropCanonMLU::recvState(CNetMsg& msg)
{
    CCameraPtpPropBase::recvState(msg);
    if (msg.dataLeft() < 4) {
        return;
    }
    const uint32_t v = msg.readUInt32();
    std::lock_guard<CMutex> guard(m_mutex);
    m_mluState = v;
}

void CPtpPropCanonMLU::processNetMsg(uint32_t msgId, CNetMsg& msg, CClient& from)
{
    if (msgId != MsgState) {
        CCameraPtpPropBase::processNetMsg(msgId, msg, from);
        return;
    }
    if (!canonnet::acceptFromPublisher(*this, msgId, from, QR_LOG_FUNCTION)
        || !canonnet::hasBytes(msg, 4, QR_LOG_FUNCTION)) {
        return;
    }
    {
        std::lock_guard<CMutex> guard(m_mutex);
        m_mluState = msg.readUInt32();
    }
    propChanged();
}

CPtpPropCanonNewMLU::CPtpPropCanonNewMLU(const std::weak_ptr<CCameraPtp>& camera) : CPtpPropCanonMLU(camera, kMluCode)
{
}

int CPtpPropCanonNewMLU::readProp()
{
    std::shared_ptr<CPtpCanon> device = ptpCanon();
    if (!device) {
        triggerAssertion("ptp != nullptr", QR_ASSERT_FUNCTION, kSourceName, __LINE__);
        return ZQ_ERR_STATE;
    }
    if (!device->existProperty(kMluCode)) {
        std::shared_ptr<CCameraPtp> cam = camera();
        Logger() << QR_LOG_FUNCTION << ": " << (cam ? cam->name() : CString())
                 << " : property \"PTPCanonProp_MLU\" doesn't exist";
        return -1;
    }
    takeState(device->getProperty(kMluCode).currentValue.toUInt32());
    return ZQ_OK;
}

// ---------------------------------------------------------------------------
// Focal length

CPtpPropCanonFocalLength::CPtpPropCanonFocalLength(const std::weak_ptr<CCameraPtp>& camera)
    : CCameraPtpPropBase(camera, kCode)
{
}

double CPtpPropCanonFocalLength::value() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_focalLength;
}

int CPtpPropCanonFocalLength::readProp()
{
    std::shared_ptr<CCameraPtpCanon> cam = std::dynamic_pointer_cast<CCameraPtpCanon>(camera());
    if (!cam || !cam->isCanon()) {
        triggerAssertion("camera.get() && camera->isCanon()", QR_ASSERT_FUNCTION, kSourceName,
                         __LINE__);
        return ZQ_ERR_STATE;
    }
    const double f = cam->focalLength();
    {
        std::lock_guard<CMutex> guard(m_mutex);
        // A NaN on either side counts as a change.
        if (f == m_focalLength) {
            return ZQ_OK;
        }
        m_focalLength = f;
    }
    propChanged();
    if (numClients() > 0 && !isVirtualObject()) {
        CNetMsg msg = createNetMsg(MsgValue);
        msg.write(&f, sizeof f);
        sendMsg(msg, CClient(nullptr));
    }
    return ZQ_OK;
}

CString CPtpPropCanonFocalLength::itemName(int32_t) const
{
    if (!isVirtualObject()) {
        const_cast<CPtpPropCanonFocalLength*>(this)->readProp();
    }
    return CString("%1").arg(CString(value()));
}

uint32_t CPtpPropCanonFocalLength::itemId(int32_t) const
{
    triggerAssertion("Invalid call", QR_ASSERT_FUNCTION, kSourceName, __LINE__);
    return kNoItem;
}

int CPtpPropCanonFocalLength::setValue(uint32_t)
{
    triggerAssertion(" Invalid call", QR_ASSERT_FUNCTION, kSourceName, __LINE__);
    return -3;
}

void CPtpPropCanonFocalLength::sendState(CNetMsg& msg)
{
    CCameraPtpPropBase::sendState(msg);
    const double f = value();
    msg.write(&f, sizeof f);
}

void CPtpPropCanonFocalLength::recvState(CNetMsg& msg)
{
    CCameraPtpPropBase::recvState(msg);
    if (msg.dataLeft() < sizeof(double)) {
        return;
    }
    double f = 0;
    msg.read(&f, sizeof f);
    std::lock_guard<CMutex> guard(m_mutex);
    m_focalLength = f;
}

void CPtpPropCanonFocalLength::processNetMsg(uint32_t msgId, CNetMsg& msg, CClient& from)
{
    if (msgId != MsgValue) {
        CCameraPtpPropBase::processNetMsg(msgId, msg, from);
        return;
    }
    if (!canonnet::acceptFromPublisher(*this, msgId, from, QR_LOG_FUNCTION)
        || !canonnet::hasBytes(msg, sizeof(double), QR_LOG_FUNCTION)) {
        return;
    }
    double f = 0;
    msg.read(&f, sizeof f);
    {
        std::lock_guard<CMutex> guard(m_mutex);
        m_focalLength = f;
    }
    propChanged();
}
