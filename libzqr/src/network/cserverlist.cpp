#include "network/cserverlist.h"

#include <algorithm>
#include <cstring>

#include "ccamskeleton.h"
#include "core/capplication.h"
#include "core/csettings.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/zqerrors.h"
#include "core/logfunction.h"
#include "io/cbinarystream.h"
#include "io/cfile.h"
#include "io/cfileinfo.h"
#include "io/cmemorydevice.h"
#include "io/ctemporaryfile.h"
#include "network/cnikonprofileslist.h"
#include "network/cserverlistinfo_p.h"
#include "devicelist/cdevicelist.h"
#include "server/cpasswordverifier.h"
#include "server/cserver.h"
#include "socket/csocket.h"
#include "socket/csocketname.h"
#include "system/csystem.h"
#include "transports/cptpiptransport.h"
#include "wft/cwft.h"
#include "wft/cwftdevice.h"

namespace {

constexpr uint16_t kZqslVersion = 0x0102;
constexpr uint16_t kZqslRecordOld = 0x0101;
constexpr int kZqslErrWrongMagic = -6;
constexpr int kZqslErrFile = -7;
constexpr unsigned int kZqslNoId = 0xFFFFFFFFu;
// The passwords file: its magic, version, and the smallest record (two texts and a port).
constexpr const char kZqpwMagic[4] = {'Z', 'Q', 'P', 'W'};
constexpr uint16_t kZqpwVersion = 1;
constexpr uint64_t kZqpwMinRecord = 4 + 2 + 4;
// One writer of the passwords file at a time: saves come from the GUI thread and the
// list's own threads.
std::mutex g_passwordsFileMutex;
// The smallest entry record: version, two empty texts (a count each), port and type.
constexpr uint64_t kZqslMinRecord = 2 + 4 + 4 + 2 + 4;

CServerList::Resolver& zqslResolver()
{
    static CServerList::Resolver resolver;
    return resolver;
}

} // namespace

CString CServerList::resolve(const CString& address, unsigned short port)
{
    if (zqslResolver()) {
        return zqslResolver()(address, port);
    }
    return CSocketName(address, port).lookupIpv4();
}

namespace {

CString zqslResolve(const CString& address, unsigned short port) { return CServerList::resolve(address, port); }

// Fixed-size numbers and texts of one record, never read past the end of the device.
template <typename T>
bool zqslNumber(CIODevice& device, T& value)
{
    T read{};
    if (device.bytesLeft() < sizeof(T) || device.read(&read, int(sizeof(T))) != int(sizeof(T))) {
        return false;
    }
    value = read;
    return true;
}

bool zqslText(CIODevice& device, CString& out)
{
    int32_t count = 0;
    if (!zqslNumber(device, count)) {
        return false;
    }
    out = CString();
    if (count < 1) {
        return true;
    }
    if (device.bytesLeft() < uint64_t(count)) {
        return false;
    }
    const CByteArray raw = device.readByteArray(size_t(count));
    if (raw.getSize() != size_t(count)) {
        return false;
    }
    const char* data = static_cast<const char*>(raw.getData());
    const void* zero = std::memchr(data, 0, raw.getSize());
    const size_t length = zero ? size_t(static_cast<const char*>(zero) - data) : raw.getSize();
    out = length ? CString(data, int(length)) : CString();
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------
// CServerListInfo

CServerListInfo::CServerListInfo() : d(std::make_shared<CServerListInfoPrivate>()) {}

void CServerListInfo::setId(unsigned int id)
{
    if (d) d->m_id = id;
}

unsigned int CServerListInfo::id() const { return d ? d->m_id.load() : kZqslNoId; }

#define ZQSL_FIELD(setter, getter, Type, field, none)                                                                  \
    void CServerListInfo::setter(Type value)                                                                           \
    {                                                                                                                  \
        if (!d) return;                                                                                                \
        std::lock_guard<CMutex> guard(d->m_mutex);                                                                     \
        d->field = value;                                                                                              \
    }                                                                                                                  \
    auto CServerListInfo::getter() const->std::decay_t<Type>                                                           \
    {                                                                                                                  \
        if (!d) return none;                                                                                           \
        std::lock_guard<CMutex> guard(d->m_mutex);                                                                     \
        return d->field;                                                                                               \
    }

ZQSL_FIELD(setAddress, address, const CString&, m_address, CString())
ZQSL_FIELD(setPort, port, unsigned short, m_port, 0)
ZQSL_FIELD(setStored, stored, bool, m_stored, false)
#undef ZQSL_FIELD

void CServerListInfo::setName(const CString& name)
{
    if (!d) return;
    {
        std::lock_guard<CMutex> guard(d->m_mutex);
        d->m_name = name;
    }
    d->m_signalNameChanged.invoke(id());
}

CString CServerListInfo::name() const
{
    if (!d) return CString();
    std::lock_guard<CMutex> guard(d->m_mutex);
    return d->m_name;
}

void CServerListInfo::setPassword(const CString& password)
{
    if (!d) return;
    std::lock_guard<CMutex> guard(d->m_mutex);
    d->m_password = password;
    d->m_client.setPassword(password);
}

CClient CServerListInfo::client() const
{
    if (!d) return CClient(nullptr);
    std::lock_guard<CMutex> guard(d->m_mutex);
    return d->m_client;
}

int CServerListInfo::connect(const std::shared_ptr<CServerList>& list, bool wait)
{
    return d ? d->connect(list, wait) : ZQ_ERR_PRECONDITION;
}

int CServerListInfo::disconnect(bool wait) { return d ? d->disconnect(wait) : ZQ_ERR_PRECONDITION; }

void CServerListInfo::stop()
{
    if (d) d->stop();
}

void CServerListInfo::deviceRemoved(const std::shared_ptr<CWftDevice>&)
{
    if (d) d->deviceRemoved();
}

void CServerListInfo::setCanonWftInfo(const CWftDevice::CanonCameraInfo& info)
{
    if (!d) return;
    std::lock_guard<CMutex> guard(d->m_mutex);
    d->m_canonWftInfo = info;
}

CWftDevice::CanonCameraInfo CServerListInfo::canonWftInfo() const
{
    if (!d) return CWftDevice::CanonCameraInfo();
    std::lock_guard<CMutex> guard(d->m_mutex);
    return d->m_canonWftInfo;
}

CString CServerListInfo::password() const
{
    if (!d) return CString();
    std::lock_guard<CMutex> guard(d->m_mutex);
    return d->m_password;
}

void CServerListInfo::setType(ServerType type)
{
    if (!d) return;
    {
        std::lock_guard<CMutex> guard(d->m_mutex);
        d->m_type = type;
    }
    d->m_signalTypeChanged.invoke(id());
}

ServerType CServerListInfo::type() const
{
    if (!d) return stAuto;
    std::lock_guard<CMutex> guard(d->m_mutex);
    return d->m_type;
}

bool CServerListInfo::connected() const
{
    if (!d) return false;
    std::lock_guard<CMutex> guard(d->m_mutex);
    return d->m_connected;
}

bool CServerListInfo::connecting() const
{
    if (!d) return false;
    std::lock_guard<CMutex> guard(d->m_mutex);
    return d->m_connecting;
}

unsigned int CServerListInfo::connectedTo() const
{
    if (!d) return 0;
    std::lock_guard<CMutex> guard(d->m_mutex);
    return d->m_connectedTo;
}

int CServerListInfo::save(CIODevice& device) const
{
    if (!d) return ZQ_ERR_PRECONDITION;
    if (!device.isOpen()) return ZQ_ERR_ARGUMENT;
    std::lock_guard<CMutex> guard(d->m_mutex);
    CBinaryStream stream(&device);
    stream << kZqslVersion << d->m_address << d->m_name << uint16_t(d->m_port) << uint32_t(d->m_type)
           << uint8_t(d->m_stored ? 1 : 0);
    return ZQ_OK;
}

int CServerListInfo::load(CIODevice& device)
{
    if (!d) return ZQ_ERR_PRECONDITION;
    if (!device.isOpen()) return ZQ_ERR_ARGUMENT;
    uint16_t version = 0;
    if (!zqslNumber(device, version)) {
        return ZQ_ERR_FAILED;
    }
    if (version != kZqslVersion && version != kZqslRecordOld) {
        return ZQ_OK;
    }
    CString address, name;
    uint16_t port = 0;
    uint32_t type = 0;
    uint8_t stored = 1;
    if (!zqslText(device, address) || !zqslText(device, name) || !zqslNumber(device, port) ||
        !zqslNumber(device, type) || (version == kZqslVersion && !zqslNumber(device, stored))) {
        return ZQ_ERR_FAILED;
    }
    std::lock_guard<CMutex> guard(d->m_mutex);
    d->m_address = address;
    d->m_name = name;
    d->m_port = port;
    // A type this program does not know is taken as still open.
    d->m_type = type <= uint32_t(stRemoteServer) ? ServerType(type) : stAuto;
    d->m_stored = stored != 0;
    return ZQ_OK;
}

CSignal<unsigned int>& CServerListInfo::signal_nameChanged() { return d->m_signalNameChanged; }
CSignal<unsigned int>& CServerListInfo::signal_typeChanged() { return d->m_signalTypeChanged; }
CSignal<unsigned int>& CServerListInfo::signal_connectingStateChanged() { return d->m_signalConnectingStateChanged; }
CSignal<unsigned int>& CServerListInfo::signal_connectStateChanged() { return d->m_signalConnectStateChanged; }
CSignal<unsigned int>& CServerListInfo::signal_autorizationFailed() { return d->m_signalAutorizationFailed; }

// ---------------------------------------------------------------------------------------
// CServerList

void CServerList::setResolver(const Resolver& resolver) { zqslResolver() = resolver; }

namespace {
CServerList::LocalServerProvider& zqslLocalServer()
{
    static CServerList::LocalServerProvider provider;
    return provider;
}
} // namespace

void CServerList::setLocalServerProvider(const LocalServerProvider& provider) { zqslLocalServer() = provider; }

CServer* CServerList::localServer()
{
    if (zqslLocalServer()) {
        return zqslLocalServer()();
    }
    const std::shared_ptr<ICamDeviceList> devices = getDeviceList();
    return devices ? devices->server() : nullptr;
}

namespace {
CServerList::SsidSource& zqslSsidSource()
{
    static CServerList::SsidSource source;
    return source;
}
std::atomic<int> g_probeAnswerLimitMs{CWftDevice::kCanonDescriptionTimeoutMs};

CString zqslCurrentSsid()
{
    if (zqslSsidSource()) {
        return zqslSsidSource()();
    }
    const CStringList names = CSystem::currentWiFiNetworkSsid();
    return names.size() ? names[0] : CString();
}
} // namespace

void CServerList::setWifiSsidSource(const SsidSource& source) { zqslSsidSource() = source; }

void CServerList::setProbeAnswerLimitMs(int ms) { g_probeAnswerLimitMs = ms > 0 ? ms : 1; }

CServerList::CServerList()
    : m_nikonProfilesList(std::make_shared<CNikonProfilesList>()), m_finder(0),
      m_lastWiFiCheck(std::chrono::steady_clock::now())
{
    load();
}

CServerList::~CServerList()
{
    // Nothing from outside reaches the list once it starts going.
    m_slotDeviceAdded.disconnect();
    m_slotDeviceRemoved.disconnect();
    m_slotFoundServer.disconnect();
    m_slotServerStopped.disconnect();
    m_slotServerBaseData.disconnect();
    m_slotServerListening.disconnect();
    m_checkStop = true;
    if (m_threadCheckWU.joinable()) {
        m_threadCheckWU.join();
    }
    stop();
}

unsigned int CServerList::allocServerId()
{
    std::lock_guard<CMutex> guard(m_mutexServerList);
    if (!m_freeIds.empty()) {
        const unsigned int id = m_freeIds.front();
        m_freeIds.erase(m_freeIds.begin());
        return id;
    }
    return ++m_lastId;
}

void CServerList::freeServerId(int id)
{
    std::lock_guard<CMutex> guard(m_mutexServerList);
    m_freeIds.push_back(unsigned(id));
}

bool CServerList::isValidServerInfo(const CServerListInfo& info) const { return !info.address().isEmpty(); }

std::vector<std::pair<CServerListInfo, CString>> CServerList::resolvedSnapshot() const
{
    std::vector<CServerListInfo> entries;
    {
        std::lock_guard<CMutex> guard(m_mutexServerList);
        entries = m_servers;
    }
    std::vector<std::pair<CServerListInfo, CString>> out;
    out.reserve(entries.size());
    for (const CServerListInfo& e : entries) {
        out.emplace_back(e, zqslResolve(e.address(), e.port()));
    }
    return out;
}

bool CServerList::existServer(const CString& address, unsigned short port) const
{
    const CString wanted = zqslResolve(address, port);
    if (wanted.isEmpty()) {
        return false;
    }
    for (const auto& [entry, resolved] : resolvedSnapshot()) {
        if (!resolved.isEmpty() && resolved == wanted) {
            return entry.type() == stRemoteServer ? entry.port() == port : true;
        }
    }
    return false;
}

unsigned int CServerList::serverIdByInfo(const CServerListInfo& info)
{
    const CString wanted = zqslResolve(info.address(), info.port());
    if (wanted.isEmpty()) {
        return kZqslNoId;
    }
    for (const auto& [entry, resolved] : resolvedSnapshot()) {
        if (!resolved.isEmpty() && resolved == wanted && entry.port() == info.port()) {
            return entry.id();
        }
    }
    return kZqslNoId;
}

int CServerList::addServer(const CServerListInfo& info)
{
    if (!isValidServerInfo(info)) {
        return ZQ_ERR_ARGUMENT;
    }
    if (existServer(info.address(), info.port())) {
        return ZQ_OK;
    }
    unsigned int id = 0;
    {
        std::lock_guard<CMutex> guard(m_mutexServerList);
        id = allocServerId();
        CServerListInfo handle = info;
        handle.setId(id);
        m_servers.push_back(handle);
    }
    m_signalAddedNewServer.invoke(id);
    save();
    return ZQ_OK;
}

int CServerList::addServer(const CString& name, const CString& address, unsigned short port, ServerType type)
{
    CServerListInfo info;
    info.setName(name);
    info.setAddress(address);
    info.setPort(port);
    info.setType(type);
    return addServer(info);
}

int CServerList::removeServerById(unsigned int id)
{
    if (id == kZqslNoId || id == 0) {
        return ZQ_ERR_ARGUMENT;
    }
    CServerListInfo entry = serverInfoById(id);
    if (entry.id() != id) {
        return ZQ_ERR_ARGUMENT;
    }
    // The entry's connection thread is waited for without the list lock held.
    entry.stop();
    {
        std::lock_guard<CMutex> guard(m_mutexServerList);
        auto it = std::find_if(m_servers.begin(), m_servers.end(), [id](const CServerListInfo& e) { return e.id() == id; });
        if (it == m_servers.end()) {
            return ZQ_OK;
        }
        m_servers.erase(it);
    }
    // Listeners (the device list) take their own locks and ask this list for entries while
    // they hold them: they are told after the list's lock is released. The id is freed only
    // after they have been told, so a server added meanwhile cannot take it and be removed
    // in its place.
    m_signalServerRemoved.invoke(id);
    freeServerId(int(id));
    save();
    return ZQ_OK;
}

int CServerList::setServerInfoById(unsigned int id, const CServerListInfo& info)
{
    if (id == kZqslNoId) {
        return ZQ_ERR_ARGUMENT;
    }
    {
        std::lock_guard<CMutex> guard(m_mutexServerList);
        auto it = std::find_if(m_servers.begin(), m_servers.end(), [id](const CServerListInfo& e) { return e.id() == id; });
        if (it == m_servers.end()) {
            return ZQ_ERR_ARGUMENT;
        }
        *it = info;
    }
    // Told without the list's lock, as for a removal.
    m_signalServerChanged.invoke(id);
    save();
    return ZQ_OK;
}

int CServerList::numServers() const
{
    std::lock_guard<CMutex> guard(m_mutexServerList);
    return int(m_servers.size());
}

CServerListInfo CServerList::infoByOrd(int ord) const
{
    std::lock_guard<CMutex> guard(m_mutexServerList);
    return ord >= 0 && size_t(ord) < m_servers.size() ? m_servers[size_t(ord)] : CServerListInfo();
}

CServerListInfo CServerList::serverInfoById(unsigned int id) const
{
    std::lock_guard<CMutex> guard(m_mutexServerList);
    for (const CServerListInfo& e : m_servers) {
        if (e.id() == id) {
            return e;
        }
    }
    return CServerListInfo();
}

void CServerList::save()
{
    CByteArray bytes;
    CMemoryDevice memoryWriter(&bytes);
    if (!memoryWriter.open(CIODevice::WriteOnly)) {
        triggerAssertion("memoryWriter.open(CIODevice::WriteOnly)", QR_ASSERT_FUNCTION,
                         "src/network/cserverlist", __LINE__);
        return;
    }
    if (save(&memoryWriter, false) != ZQ_OK) {
        triggerAssertion("save(&memoryWriter) == ZQ_OK", QR_ASSERT_FUNCTION, "src/network/cserverlist",
                         __LINE__);
        return;
    }
    memoryWriter.close();
    if (!cApp()) {
        return;
    }
    {
        CSettings settings(false);
        settings.setValue(kSettingsKey, ZQVariant(bytes));
    }
    savePasswords();
    saveProfiles();
}

CString CServerList::passwordsPath()
{
    if (!cApp()) {
        return CString();
    }
    const CString common = cApp()->commonPath();
    if (common.isEmpty()) {
        return CString();
    }
    return common.endsWith(CString("/")) ? common + kPasswordsFileName
                                         : CString("%1/%2").arg(common).arg(CString(kPasswordsFileName));
}

void CServerList::savePasswords() const
{
    const CString path = passwordsPath();
    if (path.isEmpty()) {
        return;
    }
    CByteArray bytes;
    {
        CMemoryDevice writer(&bytes);
        if (!writer.open(CIODevice::WriteOnly)) {
            return;
        }
        CBinaryStream stream(&writer);
        stream.write(kZqpwMagic, 4);
        stream << kZqpwVersion;
        std::lock_guard<CMutex> guard(m_mutexServerList);
        int32_t count = 0;
        for (const CServerListInfo& e : m_servers) {
            count += e.stored() && !e.password().isEmpty() ? 1 : 0;
        }
        stream << count;
        for (const CServerListInfo& e : m_servers) {
            if (e.stored() && !e.password().isEmpty()) {
                stream << e.address() << uint16_t(e.port()) << e.password();
            }
        }
        writer.close();
    }
    std::lock_guard<std::mutex> fileGuard(g_passwordsFileMutex);
    // Created exclusively with mode 0600 beside the old file, then renamed over it.
    CTemporaryFile file(CFileInfo(path).absoluteDirPath(), true);
    if (!file.isOpen()) {
        Logger() << "CServerList: cannot create the server passwords file in" << CFileInfo(path).absoluteDirPath();
        return;
    }
    const int size = int(bytes.getSize());
    const bool written = file.write(bytes.getData(), size) == size;
    file.flush();
    file.close();
    if (!written || file.errorCode() != 0 || !file.rename(path)) {
        Logger() << "CServerList: the server passwords could not be saved";
        return;
    }
    file.makePersistent();
}

void CServerList::loadPasswords()
{
    const CString path = passwordsPath();
    if (path.isEmpty()) {
        return;
    }
    CFile file(path);
    if (!file.exists() || !file.open(CIODevice::ReadOnly)) {
        return;
    }
    loadPasswords(file);
}

int CServerList::loadPasswords(CIODevice& device)
{
    char magic[4] = {};
    uint16_t version = 0;
    int32_t count = 0;
    if (device.bytesLeft() < 4 || device.read(magic, 4) != 4 || std::memcmp(magic, kZqpwMagic, 4) != 0
        || !zqslNumber(device, version) || version != kZqpwVersion || !zqslNumber(device, count)) {
        Logger() << "CServerList: the server passwords file cannot be read; entries keep no password";
        return ZQ_ERR_FAILED;
    }
    // A count is never believed beyond what the bytes left could hold.
    const int64_t wanted = count > 0 ? std::min<int64_t>(count, int64_t(device.bytesLeft() / kZqpwMinRecord)) : 0;
    std::lock_guard<CMutex> guard(m_mutexServerList);
    for (int64_t i = 0; i < wanted; ++i) {
        CString address, password;
        uint16_t port = 0;
        if (!zqslText(device, address) || !zqslNumber(device, port) || !zqslText(device, password)) {
            Logger() << "CServerList: the server passwords file ends inside record" << int(i);
            return ZQ_ERR_FAILED;
        }
        for (CServerListInfo& e : m_servers) {
            if (e.address() == address && e.port() == port) {
                e.setPassword(password);
            }
        }
    }
    return ZQ_OK;
}

void CServerList::saveProfiles() const
{
    const CString common = cApp() ? cApp()->commonPath() : CString();
    if (common.isEmpty()) {
        return;
    }
    // Written under a fresh private name, then renamed over the old file: a reader sees
    // the old list or the new one, and no other user can read either.
    CTemporaryFile file(common);
    if (!file.isOpen()) {
        Logger() << "CServerList: cannot create the profile file in" << common;
        return;
    }
    const int result = m_nikonProfilesList->save(&file);
    file.flush();
    const bool complete = result == ZQ_OK && file.size() == uint64_t(file.pos());
    file.close();
    if (!complete || !file.rename(CString("%1/%2").arg(common).arg(CString(kProfilesFileName)))) {
        Logger() << "CServerList: the profile file could not be written";
        return;
    }
    file.makePersistent();
}

int CServerList::save(CIODevice* device) const
{
    return save(device, true);
}

int CServerList::save(CIODevice* device, bool withProfiles) const
{
    if (!device) {
        return ZQ_ERR_ARGUMENT;
    }
    CBinaryStream stream(device);
    stream.write("ZQSL", 4);
    stream << kZqslVersion;
    std::lock_guard<CMutex> guard(m_mutexServerList);
    int32_t count = 0;
    for (const CServerListInfo& e : m_servers) {
        count += e.stored() ? 1 : 0;
    }
    stream << count;
    for (const CServerListInfo& e : m_servers) {
        if (e.stored()) {
            e.save(*device);
        }
    }
    return withProfiles ? m_nikonProfilesList->save(device) : ZQ_OK;
}

int CServerList::load()
{
    const int result = loadEntries();
    loadPasswords();
    return result;
}

int CServerList::loadEntries()
{
    if (!cApp()) {
        return ZQ_ERR_PRECONDITION;
    }
    CByteArray bytes;
    {
        CSettings settings(false);
        bytes = settings.value(kSettingsKey, ZQVariant(CByteArray())).toByteArray();
    }
    if (!bytes.isEmpty()) {
        CMemoryDevice memoryReader(&bytes);
        if (!memoryReader.open(CIODevice::ReadOnly)) {
            triggerAssertion("Couldn't open memoryReader", QR_ASSERT_FUNCTION, "src/network/cserverlist",
                             __LINE__);
            return ZQ_ERR_FAILED;
        }
        const int result = load(&memoryReader);
        loadProfiles();
        return result;
    }
    const CString common = cApp()->commonPath();
    if (common.isEmpty()) {
        return ZQ_ERR_PRECONDITION;
    }
    const int result = load(CString("%1/%2").arg(common).arg(CString(kLegacyFileName)));
    loadProfiles();
    return result;
}

void CServerList::loadProfiles()
{
    const CString common = cApp() ? cApp()->commonPath() : CString();
    if (common.isEmpty()) {
        return;
    }
    const CString path = CString("%1/%2").arg(common).arg(CString(kProfilesFileName));
    if (!CFile(path).exists()) {
        // Profiles an older version kept in the settings stay as loaded; the next save
        // moves them to their own file.
        return;
    }
    m_nikonProfilesList->removeAllProfiles();
    m_nikonProfilesList->load(path);
}

int CServerList::load(const CString& path)
{
    if (path.isEmpty()) {
        return ZQ_ERR_ARGUMENT;
    }
    CFile file(path);
    if (!file.exists() || !file.open(CIODevice::ReadOnly)) {
        return kZqslErrFile;
    }
    return load(&file);
}

int CServerList::load(CIODevice* device)
{
    if (!device) {
        return ZQ_ERR_ARGUMENT;
    }
    char magic[4] = {};
    if (device->bytesLeft() < 4 || device->read(magic, 4) != 4 || std::memcmp(magic, "ZQSL", 4) != 0) {
        return kZqslErrWrongMagic;
    }
    uint16_t version = 0;
    int32_t count = 0;
    if (!zqslNumber(*device, version) || !zqslNumber(*device, count)) {
        Logger() << "CServerList: the server list ends in its header";
        return ZQ_OK;
    }
    std::lock_guard<CMutex> guard(m_mutexServerList);
    // A count is never believed beyond what the bytes left could hold.
    const uint64_t possible = device->bytesLeft() / kZqslMinRecord;
    const int64_t wanted = count > 0 ? std::min<int64_t>(count, int64_t(possible)) : 0;
    for (int64_t i = 0; i < wanted; ++i) {
        CServerListInfo entry;
        if (entry.load(*device) != ZQ_OK) {
            Logger() << "CServerList: the server list ends inside entry" << int(i) << "of" << count;
            return ZQ_OK;
        }
        entry.setId(allocServerId());
        m_servers.push_back(entry);
    }
    if (version == kZqslVersion && device->bytesLeft() > 0) {
        m_nikonProfilesList->load(device);
    }
    return ZQ_OK;
}

void CServerList::addedPtpIpDevice(std::shared_ptr<CWftDevice> device)
{
    if (!device) {
        return;
    }
    CServerListInfo info;
    const CString name = device->name();
    info.setName(name.isEmpty() ? CString("Network camera") : name);
    info.setAddress(device->address());
    info.setPort(0);
    info.setType(device->isCanonDevice() ? stCanonWft : stNikonWifi);
    info.setStored(false);
    addServer(info);
}

void CServerList::removedPtpIpDevice(std::shared_ptr<CWftDevice> device)
{
    if (!device) {
        return;
    }
    CServerListInfo probe;
    probe.setName("Network camera");
    probe.setAddress(device->address());
    probe.setPort(0);
    probe.setType(stCanonWft);
    const unsigned int id = serverIdByInfo(probe);
    if (id == kZqslNoId) {
        return;
    }
    CServerListInfo entry = serverInfoById(id);
    if (entry.stored()) {
        entry.deviceRemoved(device);
        return;
    }
    // Removal waits for the entry's thread: it is left to the tick, not this thread.
    std::lock_guard<CMutex> guard(m_mutexNotifications);
    m_pendingRemovals.push_back(id);
}

void CServerList::onUpdate(float)
{
    std::vector<unsigned int> removals;
    {
        std::lock_guard<CMutex> guard(m_mutexNotifications);
        removals.swap(m_pendingRemovals);
    }
    for (unsigned int id : removals) {
        removeServerById(id);
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastWiFiCheck >= std::chrono::milliseconds(kWifiCheckIntervalMs)) {
        m_lastWiFiCheck = now;
        checkWiFiNetwork();
    }
}

// ---------------------------------------------------------------------------------------
// This instance's server and the finder

CPasswordVerifier CServerList::storedVerifier(CSettings& settings)
{
    CPasswordVerifier verifier;
    const CString text = settings.value(kServerVerifierKey, ZQVariant(CString())).toString();
    if (!text.isEmpty()) {
        if (!verifier.fromText(text)) {
            // A damaged verifier must not open the server to an empty password.
            Logger() << "CServerList: the stored server password verifier cannot be read; logins are refused";
            verifier.refuseEveryPassword();
        }
        return verifier;
    }
    const CString clear = settings.value(kServerPasswordKey, ZQVariant(CString())).toString();
    if (clear.isEmpty()) {
        return verifier;
    }
    if (!verifier.setPassword(clear)) {
        verifier.refuseEveryPassword();
        return verifier;
    }
    settings.setValue(kServerVerifierKey, ZQVariant(verifier.toText()));
    settings.setValue(kServerPasswordKey, ZQVariant(CString()));
    Logger() << "CServerList: the server password is now kept as a salted verifier";
    return verifier;
}

int CServerList::beginWork()
{
    if (const auto devices = std::dynamic_pointer_cast<CDeviceList>(getDeviceList())) {
        setTransportPtpIp(std::dynamic_pointer_cast<CPtpIpTransport>(devices->ptpIpTransport()));
    }
    CServer* server = localServer();
    if (!server) {
        return ZQ_OK;
    }
    if (cApp()) {
        CSettings settings(false);
        server->setName(settings.value(kServerNameKey, ZQVariant(CString("Remote Server"))).toString());
        server->setPasswordVerifier(storedVerifier(settings));
        server->setPort(uint16_t(settings.value(kServerPortKey, ZQVariant(4316u)).toUInt32()));
    }
    m_finder.setServerName(server->name());
    m_finder.setServerPort(server->port());
    m_finder.setServerType(CString(kServerType));
    server->setType(CString(kServerType));
    m_slotFoundServer = m_finder.signalFoundNewServer().connect(this, &CServerList::foundNewServer);
    m_slotServerStopped = m_finder.signalServerStopped().connect(this, &CServerList::serverStopped);
    m_slotServerBaseData = server->signal_baseDataChanged().connect(this, &CServerList::serverBaseDataChanged);
    m_slotServerListening = server->signal_listeningStateChanged().connect(this, &CServerList::serverListeningChanged);
    return ZQ_OK;
}

int CServerList::start()
{
    if (m_finder.started()) {
        return ZQ_ERR_STATE;
    }
    const int r = m_finder.start();
    if (r != ZQ_OK) {
        Logger() << QR_LOG_FUNCTION << ": error starting finder(err = " << r << ")";
        return r;
    }
    m_finder.find();
    if (const auto transport = transportPtpIp()) {
        transport->specialStart();
    }
    return ZQ_OK;
}

int CServerList::stop()
{
    if (!m_finder.started()) {
        return ZQ_ERR_STATE;
    }
    m_finder.stop();
    return endWork();
}

int CServerList::endWork()
{
    // Every entry's connection run ends before the list goes: a camera's handshake is given
    // up rather than outliving the program's end. The threads are waited for without the
    // list lock held.
    std::vector<CServerListInfo> entries;
    {
        std::lock_guard<CMutex> guard(m_mutexServerList);
        entries = m_servers;
    }
    for (CServerListInfo& entry : entries) {
        entry.stop();
    }
    if (const auto transport = transportPtpIp()) {
        transport->specialStop();
    }
    return ZQ_OK;
}

int CServerList::find()
{
    if (!m_finder.started()) {
        return ZQ_ERR_STATE;
    }
    m_finder.find();
    return ZQ_OK;
}

bool CServerList::started() const { return m_finder.started(); }

void CServerList::setTransportPtpIp(const std::shared_ptr<CPtpIpTransport>& transport)
{
    {
        std::lock_guard<std::mutex> lock(m_transportMutex);
        m_transportPtpIp = transport;
    }
    m_slotDeviceAdded.disconnect();
    m_slotDeviceRemoved.disconnect();
    const std::shared_ptr<CWft> wft = transport ? transport->wft() : nullptr;
    if (wft) {
        m_slotDeviceAdded = wft->signal_deviceAdded().connect(this, &CServerList::addedPtpIpDevice);
        m_slotDeviceRemoved = wft->signal_deviceRemoved().connect(this, &CServerList::removedPtpIpDevice);
    }
}

std::shared_ptr<CPtpIpTransport> CServerList::transportPtpIp() const
{
    std::lock_guard<std::mutex> lock(m_transportMutex);
    return m_transportPtpIp.lock();
}

void CServerList::foundNewServer(const tagServerInfo& info)
{
    addServer(info.name, info.address, info.port, stRemoteServer);
}

void CServerList::serverStopped(const tagServerInfo& info)
{
    CServerListInfo probe;
    probe.setName(info.name);
    probe.setAddress(info.address);
    probe.setPort(info.port);
    probe.setType(stRemoteServer);
    const unsigned int id = serverIdByInfo(probe);
    if (id != kZqslNoId) {
        removeServerById(id);
    }
}

void CServerList::serverBaseDataChanged()
{
    CServer* server = localServer();
    if (!server) {
        return;
    }
    if (cApp()) {
        CSettings settings(false);
        settings.setValue(kServerNameKey, ZQVariant(server->name()));
        settings.setValue(kServerPortKey, ZQVariant(unsigned(server->port())));
        settings.setValue(kServerVerifierKey, ZQVariant(server->passwordVerifier().toText()));
        // No password is ever written in clear, and an old clear one does not stay behind.
        settings.setValue(kServerPasswordKey, ZQVariant(CString()));
    }
    m_finder.setServerName(server->name());
    m_finder.setServerPort(server->port());
}

void CServerList::serverListeningChanged()
{
    if (CServer* server = localServer()) {
        m_finder.serverStartedStateChanged(server->listeningStarted());
    }
}

// ---------------------------------------------------------------------------------------
// Wi-Fi camera probes

void CServerList::checkWiFiNetwork()
{
    const CString ssid = zqslCurrentSsid();
    std::unique_lock<std::mutex> lock(m_probeMutex);
    if (ssid != m_wifiSsid) {
        m_checksLeft = kProbesPerNetwork;
    } else if (m_checksLeft <= 0) {
        return;
    }
    if (m_checkRunning) {
        return;
    }
    m_checkStop = false;
    --m_checksLeft;
    m_wifiSsid = ssid;
    Logger() << "SSID =" << ssid;
    m_checkRunning = true;
    lock.unlock();
    // The previous probe has cleared its flag; joining it only collects the thread.
    if (m_threadCheckWU.joinable()) {
        m_threadCheckWU.join();
    }
    m_threadCheckWU = std::thread([this] { threadCheckWUCamera(); });
}

bool CServerList::waitProbeEnded(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_probeMutex);
    return m_probeEnded.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_checkRunning; });
}

void CServerList::addProbeEntry(CServerListInfo info)
{
    // An entry already at the address (the user's, or one discovery made) is not the
    // probe's, and a later probe must never take it away.
    if (existServer(info.address(), info.port())) {
        return;
    }
    addServer(info);
    if (info.id() == 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_probeMutex);
    m_autoDetectedId = info.id();
    m_autoDetected = info;
}

void CServerList::removeProbeEntry()
{
    unsigned int id = 0;
    CServerListInfo mine;
    {
        std::lock_guard<std::mutex> lock(m_probeMutex);
        id = m_autoDetectedId;
        mine = m_autoDetected;
        m_autoDetectedId = 0;
        m_autoDetected = CServerListInfo();
    }
    if (id == 0) {
        return;
    }
    const CServerListInfo current = serverInfoById(id);
    if (current.sharesEntryWith(mine) && !current.stored()) {
        removeServerById(id);
    }
}

void CServerList::threadCheckWUCamera()
{
    CString ssid;
    {
        std::lock_guard<std::mutex> lock(m_probeMutex);
        ssid = m_wifiSsid;
    }
    bool found = false;
    if (ssid.contains(CString(kNikonNetworkMark))) {
        if (!existServer(kNikonProbeAddress, 0)) {
            // Only whether something takes connections on the PTP/IP port: the probe never
            // opens a session with the camera.
            CSocket socket;
            if (socket.createTcp() == 0 &&
                socket.connect(CSocketName(kNikonProbeAddress, kPtpIpPort), kNikonConnectTimeoutMs) == 0) {
                socket.disconnectGraceful(kNikonCloseWaitMs);
                CServerListInfo info;
                info.setName(CApplication::translate("CC_Nikon_Camera_Automatically_Detected"));
                info.setAddress(kNikonProbeAddress);
                info.setPort(kPtpIpPort);
                info.setStored(false);
                info.setType(stNikonWifi);
                addProbeEntry(info);
                found = true;
            } else {
                socket.disconnectAbortive();
            }
        }
    } else {
        removeProbeEntry();
        if (!m_checkStop) {
            CWftDevice::CanonCameraInfo description;
            if (CWftDevice::canonCanConnectWithAddress(kCanonProbeAddress, description, g_probeAnswerLimitMs)) {
                CServerListInfo info;
                info.setName(CApplication::translate("CC_Canon_Camera_Automatically_Detected")
                                 .arg(description.friendlyName));
                info.setAddress(kCanonProbeAddress);
                info.setPort(kPtpIpPort);
                info.setStored(false);
                info.setType(stCanonWft);
                addProbeEntry(info);
                found = true;
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_probeMutex);
        if (found) {
            m_checksLeft = 0;
        }
        m_checkRunning = false;
    }
    m_probeEnded.notify_all();
}
