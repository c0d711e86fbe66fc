#include "ptp/canon/cptppropcanonshspeed.h"

#include "ccameraproperties.h"
#include "core/capplication.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "cpreferencesnotice.h"
#include "cptpcanon.h"
#include "cptpqueuerunner.h"
#include "io/cnetmsg.h"
#include "ptp/canon/canonnetmsg.h"
#include "ptp/ccameraptp.h"
#include "server/cclient.h"

#include <algorithm>
#include <mutex>

namespace {
const char* const kFile = "src/ptp/canon/cptppropcanonshspeed";
constexpr uint16_t kAeModeCode = 0xD105;

struct SpeedRow
{
    uint32_t code;
    const char* label;
    float seconds;
};

// The camera's speed codes; a double quote in a label stands for the decimal point.
const SpeedRow kSpeeds[] = {
    {0x0C, "Bulb", -1.0f}, {0x10, "30", 30.0f}, {0x13, "25", 25.0f}, {0x14, "20", 20.0f}, {0x15, "20", 20.0f},
    {0x18, "15", 15.0f}, {0x1B, "13", 13.0f}, {0x1C, "10", 10.0f}, {0x1D, "10", 10.0f}, {0x20, "8", 8.0f},
    {0x23, "6", 6.0f}, {0x24, "6", 6.0f}, {0x25, "5", 5.0f}, {0x28, "4", 4.0f}, {0x2B, "3\"2", 3.2f},
    {0x2C, "3", 3.0f}, {0x2D, "2\"5", 2.5f}, {0x30, "2", 2.0f}, {0x33, "1\"6", 1.6f}, {0x34, "1\"5", 1.5f},
    {0x35, "1\"3", 1.3f}, {0x38, "1", 1.0f}, {0x3B, "0\"8", 0.8f}, {0x3C, "0\"7", 0.7f}, {0x3D, "0\"6", 0.6f},
    {0x40, "0\"5", 0.5f}, {0x43, "0\"4", 0.4f}, {0x44, "0\"3", 0.3f}, {0x45, "0\"3", 0.3f},
    {0x48, "1/4", 1.0f / 4}, {0x4B, "1/5", 1.0f / 5}, {0x4C, "1/6", 1.0f / 6}, {0x4D, "1/6", 1.0f / 6},
    {0x50, "1/8", 1.0f / 8}, {0x53, "1/10", 1.0f / 10}, {0x54, "1/10", 1.0f / 10}, {0x55, "1/13", 1.0f / 13},
    {0x58, "1/15", 1.0f / 15}, {0x5B, "1/20", 1.0f / 20}, {0x5C, "1/20", 1.0f / 20}, {0x5D, "1/25", 1.0f / 25},
    {0x60, "1/30", 1.0f / 30}, {0x63, "1/40", 1.0f / 40}, {0x64, "1/45", 1.0f / 45}, {0x65, "1/50", 1.0f / 50},
    {0x68, "1/60", 1.0f / 60}, {0x6B, "1/80", 1.0f / 80}, {0x6C, "1/90", 1.0f / 90}, {0x6D, "1/100", 1.0f / 100},
    {0x70, "1/125", 1.0f / 125}, {0x73, "1/160", 1.0f / 160}, {0x74, "1/180", 1.0f / 180},
    {0x75, "1/200", 1.0f / 200}, {0x78, "1/250", 1.0f / 250}, {0x7B, "1/320", 1.0f / 320},
    {0x7C, "1/350", 1.0f / 350}, {0x7D, "1/400", 1.0f / 400}, {0x80, "1/500", 1.0f / 500},
    {0x83, "1/640", 1.0f / 640}, {0x84, "1/750", 1.0f / 750}, {0x85, "1/800", 1.0f / 800},
    {0x88, "1/1000", 1.0f / 1000}, {0x8B, "1/1250", 1.0f / 1250}, {0x8C, "1/1500", 1.0f / 1500},
    {0x8D, "1/1600", 1.0f / 1600}, {0x90, "1/2000", 1.0f / 2000}, {0x93, "1/2500", 1.0f / 2500},
    {0x94, "1/3000", 1.0f / 3000}, {0x95, "1/3200", 1.0f / 3200}, {0x98, "1/4000", 1.0f / 4000},
    {0x9B, "1/5000", 1.0f / 5000}, {0x9C, "1/6000", 1.0f / 6000}, {0x9D, "1/6400", 1.0f / 6400},
    {0xA0, "1/8000", 1.0f / 8000}, {0xFFFFFFFF, "RCC_Unknown", 0.0f},
};
static_assert(sizeof(kSpeeds) / sizeof(kSpeeds[0]) == 75, "the speed table has 75 rows");
} // namespace

const float CPtpPropCanonShSpeed::kCustomExposures[12] = {1920, 1350, 960, 680, 480, 340, 240, 170, 120, 85, 60, 42};
const float CPtpPropCanonShSpeed::kStandardExposures[11] = {30, 25, 15, 12, 8, 6, 4, 3, 2, 1.5f, 1};

// ---------------------------------------------------------------------------
// Bulb shutter

bool CCanonPropBulbShutter::isBulbExposureDurationSet()
{
    if (!m_prop) {
        triggerAssertion("m_prop", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return false;
    }
    std::lock_guard<CMutex> guard(m_prop->m_mutex);
    return m_prop->m_bulbAvailable && m_prop->m_selectedBulbId != CCameraPtpPropBase::kNoItem;
}

float CCanonPropBulbShutter::exposureDuration()
{
    if (!m_prop) {
        return 0;
    }
    const uint32_t id = m_prop->selectedBulbId();
    float seconds = 0;
    if (id == CCameraPtpPropBase::kNoItem || !m_prop->secondsOf(id, seconds)) {
        return 0;
    }
    return seconds;
}

// ---------------------------------------------------------------------------
// Construction and preferences

CPtpPropCanonShSpeed::CPtpPropCanonShSpeed(const std::weak_ptr<CCameraPtp>& camera) : CCameraPtpPropBase(camera, 0xD102)
{
    m_sendDescOnChange = false;
    for (const SpeedRow& row : kSpeeds) {
        m_table[row.code] = {row.seconds, CString(row.label)};
    }
    preferencesChanged();
    if (CSignal<>* preferences = corepreferences::changedSignal()) {
        m_preferencesSlot = preferences->connect(this, &CPtpPropCanonShSpeed::preferencesChanged);
    }
    std::shared_ptr<CCameraPtp> cameraPtr = camera.lock();
    if (!cameraPtr) {
        triggerAssertion("cameraPtr.get()", QR_ASSERT_FUNCTION,
                         kFile, __LINE__);
    } else if (std::shared_ptr<CCameraProperties> props = cameraPtr->properties()) {
        m_propertiesSlot = props->signalPropertyChanged().connect(this, &CPtpPropCanonShSpeed::aeModeChanged);
    }
    m_bulbShutter = std::make_shared<CCanonPropBulbShutter>(this);
}

CPtpPropCanonShSpeed::~CPtpPropCanonShSpeed()
{
    m_preferencesSlot.disconnect();
    m_propertiesSlot.disconnect();
}

uint32_t CPtpPropCanonShSpeed::selectedBulbId() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_selectedBulbId;
}

uint32_t CPtpPropCanonShSpeed::customExposure() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_customExposure;
}

bool CPtpPropCanonShSpeed::bulbAvailable() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_bulbAvailable;
}

bool CPtpPropCanonShSpeed::secondsOf(uint32_t id, float& seconds) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    auto it = m_table.find(id);
    if (it == m_table.end()) {
        return false;
    }
    seconds = it->second.first;
    return true;
}

void CPtpPropCanonShSpeed::sendToClients(CNetMsg& msg)
{
    sendMsg(msg, CClient(nullptr));
}

void CPtpPropCanonShSpeed::preferencesChanged()
{
    {
        std::lock_guard<CMutex> guard(m_mutex);
        m_customExposure = CCameraPtp::setting("Preferences/Shooting/CustomExposure", ZQVariant(180)).toUInt32();
    }
    if (!isVirtualObject()) {
        if (ptp()) {
            updateBulbShList();
        } else if (bulbAvailable()) {
            realUpdateBulbShList();
        }
        return;
    }
    if (bulbAvailable()) {
        realUpdateBulbShList();
    }
    CNetMsg msg = createNetMsg(MsgCustomExposure);
    msg.writeUInt32(customExposure());
    sendToClients(msg);
}

void CPtpPropCanonShSpeed::aeModeChanged(enPropType type)
{
    if (type == ptExposureMode && !isVirtualObject()) {
        updateBulbShList();
    }
}

bool CPtpPropCanonShSpeed::bulbSetInCamera() const
{
    std::shared_ptr<CPtpCanon> device = std::dynamic_pointer_cast<CPtpCanon>(ptp());
    return device && device->bulbShutterSpeedSet();
}

// ---------------------------------------------------------------------------
// The bulb list

int CPtpPropCanonShSpeed::readProp()
{
    if (CCameraPtpPropBase::readProp() != ZQ_OK) {
        return -5;
    }
    {
        // Bulb is never one of the camera's own items: the host times it.
        std::lock_guard<CMutex> guard(m_mutex);
        auto& values = m_desc.enumeration;
        auto it = std::find(values.begin(), values.end(), ZQVariant(kBulbCode));
        if (it != values.end()) {
            values.erase(it);
        }
    }
    updateBulbShList();
    if (numClients() > 0) {
        CNetMsg msg = createNetMsg(MsgItems);
        sendData(msg);
        sendToClients(msg);
    }
    return ZQ_OK;
}

void CPtpPropCanonShSpeed::updateBulbShList()
{
    if (!isServer()) {
        triggerAssertion("isServer()", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return;
    }
    {
        std::lock_guard<CMutex> guard(m_mutex);
        m_bulbShList.clear();
    }
    std::shared_ptr<CPtpCanon> ptpCanon = std::dynamic_pointer_cast<CPtpCanon>(ptp());
    if (!ptpCanon) {
        triggerAssertion("ptpCanon != nullptr", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return;
    }
    const bool available = ptpCanon->bulbCaptureAvailable();
    const DevicePropDesc d = desc();
    const uint32_t current = d.currentValue.toUInt32();
    bool selectable = true;
    if (d.enumeration.size() <= 1 && current == kBulbCode) {
        selectable = false;
    } else if (ptpCanon->existProperty(kAeModeCode) && ptpCanon->getProperty(kAeModeCode).currentValue.toUInt32() == 4) {
        selectable = false;
    }
    const bool bulbInCamera = ptpCanon->bulbShutterSpeedSet();
    {
        std::lock_guard<CMutex> guard(m_mutex);
        m_bulbAvailable = available;
        m_cameraSpeedsSelectable = selectable;
        if (available) {
            if (current != kBulbCode && !bulbInCamera) {
                m_selectedBulbId = kNoItem;
            } else if (m_selectedBulbId == kNoItem) {
                m_selectedBulbId = kCustomExposureId;
            }
        }
    }
    if (numClients() > 0) {
        CNetMsg msg = createNetMsg(MsgFlags);
        const uint8_t flags[2] = {uint8_t(available ? 1 : 0), uint8_t(selectable ? 1 : 0)};
        msg.write(flags, 2);
        sendToClients(msg);
    }
    if (available) {
        realUpdateBulbShList();
    } else {
        std::lock_guard<CMutex> guard(m_mutex);
        m_selectedBulbId = kNoItem;
    }
    propChanged();
}

void CPtpPropCanonShSpeed::realUpdateBulbShList()
{
    std::lock_guard<CMutex> guard(m_mutex);
    if (isVirtualObject()) {
        // A mirror takes its ids from the publishing side; it keeps only the rows.
        m_bulbShList.clear();
    }
    uint32_t next = kCustomExposureId;
    const uint32_t s = m_customExposure;
    const CString custom = CString("%2 (%1)")
                               .arg(CApplication::translate("CC_Custom_Exposure"))
                               .arg(CPtpPropExpTime::durationText(s));
    m_bulbShList.push_back(next);
    m_table[next--] = {float(s), custom};
    for (float value : kCustomExposures) {
        const CString label = value < 60 ? CString(double(value)) : CPtpPropExpTime::durationText(uint32_t(value));
        m_bulbShList.push_back(next);
        m_table[next--] = {value, label};
    }
    if (!m_cameraSpeedsSelectable) {
        for (float value : kStandardExposures) {
            m_bulbShList.push_back(next);
            m_table[next--] = {value, CString::fromNumber(value)};
        }
    }
}

// ---------------------------------------------------------------------------
// Items

int32_t CPtpPropCanonShSpeed::baseCount() const
{
    return CCameraPtpPropBase::numItems();
}

bool CPtpPropCanonShSpeed::descAllowsSetting() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_desc.setAllowed;
}

int32_t CPtpPropCanonShSpeed::numItems() const
{
    if (isVirtualObject()) {
        std::lock_guard<CMutex> guard(m_mutex);
        return int32_t(m_mirrorIds.size());
    }
    const int32_t own = descAllowsSetting() ? baseCount() : 0;
    std::lock_guard<CMutex> guard(m_mutex);
    return int32_t(m_bulbShList.size()) + own;
}

uint32_t CPtpPropCanonShSpeed::itemId(int32_t ord) const
{
    size_t bulbCount = 0;
    {
        std::lock_guard<CMutex> guard(m_mutex);
        if (isVirtualObject()) {
            return ord >= 0 && size_t(ord) < m_mirrorIds.size() ? m_mirrorIds[size_t(ord)] : kNoItem;
        }
        if (ord >= 0 && size_t(ord) < m_bulbShList.size()) {
            return m_bulbShList[size_t(ord)];
        }
        bulbCount = m_bulbShList.size();
    }
    return CCameraPtpPropBase::itemId(ord - int32_t(bulbCount));
}

CString CPtpPropCanonShSpeed::itemName(int32_t ord) const
{
    const uint32_t id = itemId(ord);
    std::lock_guard<CMutex> guard(m_mutex);
    auto it = m_table.find(id);
    return it == m_table.end() ? CString() : it->second.second;
}

float CPtpPropCanonShSpeed::duration(int32_t ord) const
{
    float seconds = -1;
    if (!secondsOf(itemId(ord), seconds)) {
        return -1;
    }
    return seconds;
}

int32_t CPtpPropCanonShSpeed::currentItem() const
{
    if (isVirtualObject()) {
        std::lock_guard<CMutex> guard(m_mutex);
        return int32_t(m_mirrorCurrent);
    }
    const uint32_t selected = selectedBulbId();
    if (selected != kNoItem) {
        return itemOrdById(selected);
    }
    const int32_t base = CCameraPtpPropBase::currentItem();
    if (base < 0) {
        return int32_t(kNoItem);
    }
    std::lock_guard<CMutex> guard(m_mutex);
    return base + int32_t(m_bulbShList.size());
}

int32_t CPtpPropCanonShSpeed::itemOrdById(uint32_t id) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    const auto& values = m_desc.enumeration;
    auto own = std::find(values.begin(), values.end(), ZQVariant(id));
    if (own != values.end() && m_desc.setAllowed) {
        return int32_t(m_bulbShList.size()) + int32_t(own - values.begin());
    }
    auto bulb = std::find(m_bulbShList.begin(), m_bulbShList.end(), id);
    if (bulb != m_bulbShList.end()) {
        return int32_t(bulb - m_bulbShList.begin());
    }
    return int32_t(kNoItem);
}

bool CPtpPropCanonShSpeed::canWrite() const
{
    {
        std::lock_guard<CMutex> guard(m_mutex);
        if (!m_bulbShList.empty()) {
            return true;
        }
    }
    return CCameraPtpPropBase::canWrite();
}

int CPtpPropCanonShSpeed::setValue(uint32_t id)
{
    if (isVirtualObject()) {
        return CCameraPtpPropBase::setValue(id);
    }
    bool own = false;
    {
        std::lock_guard<CMutex> guard(m_mutex);
        own = std::find(m_desc.enumeration.begin(), m_desc.enumeration.end(), ZQVariant(id)) != m_desc.enumeration.end();
        m_selectedBulbId = own ? kNoItem : id;
    }
    if (own) {
        return CCameraPtpPropBase::setValue(id);
    }
    // A bulb item changes nothing in the camera: it completes like a write, after the
    // pauses, so a program waiting on it goes on.
    std::shared_ptr<CPtp> device = ptp();
    if (device) {
        CQueueHelper helper(device, nullptr);
        if (helper.error() != ZQ_OK) {
            return helper.error();
        }
        helper.runner()->createCommand(qctPause, device);
        device->pause(helper.runner(), 1);
        helper.runner()->addFinishedCallback(CCallback<int>(this, &CPtpPropCanonShSpeed::requestComplete));
    }
    if (numClients() > 0) {
        CNetMsg selected = createNetMsg(MsgBulbSelected);
        sendToClients(selected);
        CNetMsg current = createNetMsg(MsgCurrentItem);
        current.writeUInt32(uint32_t(currentItem()));
        sendToClients(current);
    }
    if (std::shared_ptr<CCameraProperties> props = owner()) {
        props->onPropChanged(std::static_pointer_cast<CCameraPropBase>(shared_from_this_nothrow()));
    }
    return ZQ_OK;
}

// ---------------------------------------------------------------------------
// Network

void CPtpPropCanonShSpeed::sendData(CNetMsg& msg)
{
    const int32_t n = numItems();
    msg.writeUInt32(uint32_t(n));
    for (int32_t i = 0; i < n; ++i) {
        msg.writeUInt32(itemId(i));
    }
    msg.writeUInt32(uint32_t(currentItem()));
}

void CPtpPropCanonShSpeed::recvData(CNetMsg& msg)
{
    if (!canonnet::hasBytes(msg, 4, QR_LOG_FUNCTION)) {
        return;
    }
    const uint32_t n = msg.readUInt32();
    // The count comes from the peer: it must fit the bytes present, ids and ordinal.
    if (n > (msg.dataLeft() / 4) || msg.dataLeft() - 4 * n < 4) {
        Logger() << QR_LOG_FUNCTION << "item count" << n << "beyond the message dropped";
        return;
    }
    std::vector<uint32_t> ids(n);
    for (uint32_t& id : ids) {
        id = msg.readUInt32();
    }
    const uint32_t current = msg.readUInt32();
    {
        std::lock_guard<CMutex> guard(m_mutex);
        m_mirrorIds = std::move(ids);
        m_mirrorCurrent = current;
    }
    propChanged();
}

void CPtpPropCanonShSpeed::recvState(CNetMsg& msg)
{
    CCameraPtpPropBase::recvState(msg);
    if (isVirtualObject()) {
        CNetMsg out = createNetMsg(MsgCustomExposure);
        out.writeUInt32(customExposure());
        sendToClients(out);
    }
}

void CPtpPropCanonShSpeed::processNetMsg(uint32_t msgId, CNetMsg& msg, CClient& from)
{
    if (msgId < MsgItems || msgId > MsgCustomExposure) {
        CCameraPtpPropBase::processNetMsg(msgId, msg, from);
        return;
    }
    const bool fromMirror = msgId == MsgCustomExposure;
    if (fromMirror ? !canonnet::acceptFromMirror(*this, msgId, from, QR_LOG_FUNCTION)
                   : !canonnet::acceptFromPublisher(*this, msgId, from, QR_LOG_FUNCTION)) {
        return;
    }
    switch (msgId) {
    case MsgItems:
        recvData(msg);
        break;
    case MsgFlags: {
        if (!canonnet::hasBytes(msg, 2, QR_LOG_FUNCTION)) {
            return;
        }
        uint8_t flags[2] = {0, 0};
        msg.read(flags, 2);
        bool available = false;
        {
            std::lock_guard<CMutex> guard(m_mutex);
            m_bulbAvailable = flags[0] != 0;
            m_cameraSpeedsSelectable = flags[1] != 0;
            available = m_bulbAvailable;
        }
        if (available) {
            realUpdateBulbShList();
        }
        break;
    }
    case MsgBulbSelected:
        propChanged();
        break;
    case MsgCurrentItem:
        if (!canonnet::hasBytes(msg, 4, QR_LOG_FUNCTION)) {
            return;
        }
        {
            std::lock_guard<CMutex> guard(m_mutex);
            m_mirrorCurrent = msg.readUInt32();
        }
        propChanged();
        break;
    case MsgCustomExposure:
        if (!canonnet::hasBytes(msg, 4, QR_LOG_FUNCTION)) {
            return;
        }
        {
            std::lock_guard<CMutex> guard(m_mutex);
            m_customExposure = msg.readUInt32();
        }
        updateBulbShList();
        break;
    default:
        break;
    }
}
