#include "wft/cwft.h"

#include <random>
#include <vector>

#include "core/capplication.h"
#include "core/csettings.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "socket/csocket.h"
#include "wft/cwftdevice.h"

const char* const CWft::kGuidKey = "Preferences/Network/PtpIpInitiatorGuid";
const char* const CWft::kMaxDataKey = "Preferences/Network/PtpIpMaxDataMiB";

namespace {

CString guidToHex(const CByteArray& guid)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    const auto* p = static_cast<const uint8_t*>(guid.getData());
    for (size_t i = 0; i < guid.getSize(); ++i) {
        text += digits[p[i] >> 4];
        text += digits[p[i] & 15];
    }
    return CString(text);
}

CByteArray guidFromHex(const CString& text)
{
    const std::string s = text.toStdString();
    if (s.size() != 32) {
        return CByteArray();
    }
    uint8_t bytes[16];
    for (size_t i = 0; i < 16; ++i) {
        int v = 0;
        for (size_t k = 0; k < 2; ++k) {
            const char c = s[2 * i + k];
            int d = -1;
            if (c >= '0' && c <= '9') {
                d = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                d = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                d = c - 'A' + 10;
            }
            if (d < 0) {
                return CByteArray();
            }
            v = v * 16 + d;
        }
        bytes[i] = uint8_t(v);
    }
    return CByteArray(bytes, sizeof(bytes));
}
} // namespace

CWft::CWft()
{
    m_selectRunning = true;
    m_selectThread = std::thread([this] { threadSelect(); });
}

CWft::~CWft()
{
    // Discovery ends first, so that nothing enters the table while it is torn down.
    stopSSDPThread();
    m_slotMdnsDiscovered.disconnect();
    m_slotMdnsRemoved.disconnect();
    removeAllDevices();
    m_stopSelect = true;
    m_select.wake();
    if (m_selectThread.joinable()) {
        m_selectThread.join();
    }
}

void CWft::threadSelect()
{
    // Waits without a time limit: the sockets' readiness, their changes and the stop below
    // end each wait, so an idle transport wakes nobody.
    while (!m_stopSelect) {
        m_select.selectUntilReadyOrWoken();
    }
    Logger() << QR_LOG_FUNCTION << "end of thread";
    m_selectRunning = false;
}

void CWft::addSocket(const std::shared_ptr<CSocket>& socket)
{
    if (!socket) {
        return;
    }
    m_select.addRecvSocket(socket);
    m_select.addSendSocket(socket);
}

void CWft::removeSocket(const std::shared_ptr<CSocket>& socket)
{
    if (!socket) {
        return;
    }
    m_select.removeRecvSocket(socket);
    m_select.removeSendSocket(socket);
}

size_t CWft::socketCount() const
{
    return m_select.recvSocketCount();
}

void CWft::setSettings(CSettings* settings)
{
    std::lock_guard<std::mutex> lock(m_settingsMutex);
    m_settings = settings;
    m_guid = CByteArray();
}

CSettings* CWft::settings(std::unique_ptr<CSettings>& own) const
{
    if (m_settings) {
        return m_settings;
    }
    if (!cApp()) {
        return nullptr;
    }
    own = std::make_unique<CSettings>(false);
    return own.get();
}

CByteArray CWft::randomGuid()
{
    std::random_device source;
    uint8_t bytes[16];
    for (size_t i = 0; i < sizeof(bytes); i += 4) {
        const uint32_t v = source();
        for (size_t k = 0; k < 4; ++k) {
            bytes[i + k] = uint8_t(v >> (8 * k));
        }
    }
    // Version 4, variant 1, as a random UUID is marked.
    bytes[6] = uint8_t((bytes[6] & 0x0F) | 0x40);
    bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80);
    return CByteArray(bytes, sizeof(bytes));
}

CByteArray CWft::initiatorGuid()
{
    std::lock_guard<std::mutex> lock(m_settingsMutex);
    if (m_guid.getSize() == 16) {
        return m_guid;
    }
    std::unique_ptr<CSettings> own;
    CSettings* store = settings(own);
    if (store) {
        m_guid = guidFromHex(store->value(kGuidKey, ZQVariant(CString())).toString());
    }
    if (m_guid.getSize() != 16) {
        m_guid = randomGuid();
        if (store) {
            store->setValue(kGuidKey, ZQVariant(guidToHex(m_guid)));
        } else {
            Logger() << QR_LOG_FUNCTION << "no settings: the initiator GUID lasts for this run only";
        }
    }
    return m_guid;
}

uint64_t CWft::maxDataPhaseSize() const
{
    std::lock_guard<std::mutex> lock(m_settingsMutex);
    std::unique_ptr<CSettings> own;
    CSettings* store = settings(own);
    uint32_t mib = kDefaultMaxDataMiB;
    if (store) {
        const uint32_t v = store->value(kMaxDataKey, ZQVariant(kDefaultMaxDataMiB)).toUInt32();
        if (v > 0) {
            mib = v;
        }
    }
    return uint64_t(mib) * 1024 * 1024;
}

void CWft::removeAllDevices()
{
    std::map<CString, tagDevice> table;
    {
        std::lock_guard<CMutex> lock(m_mutexDeviceTable);
        table.swap(m_deviceTable);
        m_discovered.clear();
    }
}

std::shared_ptr<CWftDevice> CWft::createFakeDevice(const CString& address, bool canon)
{
    std::lock_guard<CMutex> lock(m_mutexDeviceTable);
    // The user asked for this address: it stays whatever the announcements say.
    m_discovered.erase(address);
    return createDevice(address, canon);
}

std::shared_ptr<CWftDevice> CWft::createDevice(const CString& address, bool canon)
{
    std::lock_guard<CMutex> lock(m_mutexDeviceTable);
    auto it = m_deviceTable.find(address);
    if (it != m_deviceTable.end()) {
        return it->second.device;
    }
    auto device = std::make_shared<CWftDevice>();
    device->setCanonDevice(canon);
    device->setAddress(address);
    device->setWft(weak_from_this());
    addDevice(device);
    return device;
}

bool CWft::existDeviceWithAddress(const CString& address) const
{
    std::lock_guard<CMutex> lock(m_mutexDeviceTable);
    return m_deviceTable.find(address) != m_deviceTable.end();
}

std::shared_ptr<CWftDevice> CWft::deviceByAddress(const CString& address)
{
    std::lock_guard<CMutex> lock(m_mutexDeviceTable);
    auto it = m_deviceTable.find(address);
    return it == m_deviceTable.end() ? std::shared_ptr<CWftDevice>() : it->second.device;
}

void CWft::addDevice(const std::shared_ptr<CWftDevice>& device)
{
    if (!device) {
        return;
    }
    std::lock_guard<CMutex> lock(m_mutexDeviceTable);
    tagDevice entry;
    entry.device = device;
    entry.started = device->signal_deviceStarted().connect(this, &CWft::deviceStarted);
    entry.stopped = device->signal_deviceStopped().connect(this, &CWft::deviceStopped);
    m_deviceTable[device->address()] = std::move(entry);
}

void CWft::onUpdateCore(float ms)
{
    std::vector<CString> addresses;
    {
        std::lock_guard<CMutex> lock(m_mutexDeviceTable);
        for (const auto& entry : m_deviceTable) {
            addresses.push_back(entry.first);
        }
    }
    for (const CString& address : addresses) {
        std::shared_ptr<CWftDevice> device = deviceByAddress(address);
        if (device) {
            device->onUpdate(ms);
        }
    }
}

void CWft::deviceStarted(std::shared_ptr<CWftDevice> device)
{
    m_signalDeviceStarted.invoke(device);
}

void CWft::deviceStopped(std::shared_ptr<CWftDevice> device)
{
    m_signalDeviceStopped.invoke(device);
}
