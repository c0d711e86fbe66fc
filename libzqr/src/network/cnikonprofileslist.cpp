#include "network/cnikonprofileslist.h"

#include <cstring>

#include "command/cptpcommand_common.h"
#include "core/capplication.h"
#include "core/cmessageshower.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "core/logvisible.h"
#include "core/zqerrors.h"
#include "cptp.h"
#include "cptpdatareader.h"
#include "cptptransaction.h"
#include "io/cbinarystream.h"
#include "io/cfile.h"
#include "ptp/ccameraptp.h"
#include "wft/cwfttransaction.h"

namespace {

constexpr int kNplErrWrongMagic = -6;
constexpr int kNplErrWrongVersion = -5;
constexpr int kNplErrFile = -7;
constexpr uint16_t kNplVersion = 0x0101;
constexpr uint16_t kNplCameraFormat = 100;
constexpr uint16_t kNplPtpOk = 0x2001;
constexpr unsigned int kNplNoId = 0xFFFFFFFFu;

// Reads the stream's fixed-size numbers and counted fields without ever passing the end of
// the device: the first short read fails the reader, and every count is checked against the
// bytes left before anything is allocated.
class NplStreamReader
{
public:
    explicit NplStreamReader(CIODevice* device) : m_device(device) {}

    bool ok() const { return m_ok; }

    template <typename T>
    bool number(T& value)
    {
        if (!m_ok || m_device->bytesLeft() < sizeof(T)) {
            return fail();
        }
        T read{};
        if (m_device->read(&read, int(sizeof(T))) != int(sizeof(T))) {
            return fail();
        }
        value = read;
        return true;
    }

    bool bytes(CByteArray& out)
    {
        int32_t count = 0;
        if (!number(count)) {
            return false;
        }
        out = CByteArray();
        if (count <= 0) {
            return true;
        }
        if (m_device->bytesLeft() < uint64_t(count)) {
            return fail();
        }
        out = m_device->readByteArray(size_t(count));
        return out.getSize() == size_t(count) || fail();
    }

    bool text(CString& out)
    {
        CByteArray raw;
        if (!bytes(raw)) {
            return false;
        }
        const char* data = static_cast<const char*>(raw.getData());
        const size_t size = raw.getSize();
        const void* zero = size ? std::memchr(data, 0, size) : nullptr;
        const size_t length = zero ? size_t(static_cast<const char*>(zero) - data) : size;
        out = length ? CString(data, int(length)) : CString();
        return true;
    }

    bool magic(const char* expected)
    {
        char got[4] = {};
        if (!m_ok || m_device->bytesLeft() < 4 || m_device->read(got, 4) != 4) {
            return fail();
        }
        return std::memcmp(got, expected, 4) == 0;
    }

private:
    bool fail()
    {
        m_ok = false;
        return false;
    }

    CIODevice* m_device;
    bool m_ok = true;
};

bool nplSameText(const CString& a, const CString& b)
{
    if (a.isEmpty() || b.isEmpty()) {
        return a.isEmpty() == b.isEmpty();
    }
    return a == b;
}

bool nplSameBytes(const CByteArray& a, const CByteArray& b)
{
    return a.getSize() == b.getSize() && (a.getSize() == 0 || std::memcmp(a.getData(), b.getData(), a.getSize()) == 0);
}

CString nplDottedAddress(uint32_t v)
{
    return CString("%1.%2.%3.%4")
        .arg(CString::fromNumber(v >> 24))
        .arg(CString::fromNumber((v >> 16) & 0xFF))
        .arg(CString::fromNumber((v >> 8) & 0xFF))
        .arg(CString::fromNumber(v & 0xFF));
}

// A signed 32-bit length and that many bytes, as UTF-8 up to the first 0 byte.
bool nplCountedByteText(CPtpDataReader& reader, CString& out)
{
    uint32_t raw = 0;
    if (!reader.u32(raw)) {
        return false;
    }
    const int32_t length = int32_t(raw);
    out = CString();
    if (length <= 0) {
        return true;
    }
    if (!reader.has(uint64_t(length))) {
        return reader.skip(uint64_t(length));
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    for (uint8_t& b : bytes) {
        reader.u8(b);
    }
    size_t n = 0;
    while (n < bytes.size() && bytes[n] != 0) {
        ++n;
    }
    out = n ? CString(reinterpret_cast<const char*>(bytes.data()), int(n)) : CString();
    return true;
}

bool nplPtpText(CPtpDataReader& reader, CString& out)
{
    std::string text;
    if (!reader.ptpString(text)) {
        return false;
    }
    out = CString(text);
    return true;
}

CByteArray nplGuidBytes(CPtpDataReader& reader)
{
    uint8_t guid[16];
    for (uint8_t& b : guid) {
        if (!reader.u8(b)) {
            return CByteArray();
        }
    }
    return CByteArray(guid, sizeof(guid));
}

// Overwrites a byte array's own storage before it is released, so that a secret does not
// linger in freed memory.
void nplWipe(CByteArray& bytes)
{
    if (bytes.getSize()) {
        std::memset(const_cast<void*>(bytes.getData()), 0, bytes.getSize());
    }
    bytes = CByteArray();
}

} // namespace

// ---------------------------------------------------------------------------------------
// CNikonProfile

int CNikonProfile::save(CIODevice* device) const
{
    if (!device) {
        return ZQ_ERR_ARGUMENT;
    }
    CBinaryStream stream(device);
    stream.write("NIPF", 4);
    stream << kNplVersion << m_cameraGuid << m_name << m_date << m_ipAddress << m_gateway << m_dns << m_wifiName
           << m_guid << m_cameraName << uint8_t(m_fake ? 1 : 0);
    return ZQ_OK;
}

int CNikonProfile::load(CIODevice* device)
{
    if (!device) {
        return ZQ_ERR_ARGUMENT;
    }
    NplStreamReader reader(device);
    if (!reader.magic("NIPF")) {
        return reader.ok() ? kNplErrWrongMagic : ZQ_ERR_FAILED;
    }
    uint16_t version = 0;
    if (!reader.number(version)) {
        return ZQ_ERR_FAILED;
    }
    if (version != kNplVersion) {
        return kNplErrWrongVersion;
    }
    CNikonProfile read;
    uint8_t fake = 0;
    reader.bytes(read.m_cameraGuid) && reader.text(read.m_name) && reader.text(read.m_date) &&
        reader.text(read.m_ipAddress) && reader.text(read.m_gateway) && reader.text(read.m_dns) &&
        reader.text(read.m_wifiName) && reader.bytes(read.m_guid) && reader.text(read.m_cameraName) &&
        reader.number(fake);
    if (!reader.ok()) {
        // A record cut short is never stored half read.
        *this = CNikonProfile();
        return ZQ_ERR_FAILED;
    }
    read.m_fake = fake != 0;
    read.m_id = m_id;
    *this = read;
    return ZQ_OK;
}

// ---------------------------------------------------------------------------------------
// CNikonProfilesList

CNikonProfilesList::CNikonProfilesList() = default;

CNikonProfilesList::~CNikonProfilesList()
{
    releaseCallbacks();
    removeAllProfiles();
}

int CNikonProfilesList::addProfile(const CNikonProfile& profile)
{
    if (profile.m_guid.isEmpty()) {
        return ZQ_ERR_ARGUMENT;
    }
    std::lock_guard<CMutex> guard(m_mutex);
    if (existProfile(profile)) {
        return ZQ_ERR_ARGUMENT;
    }
    const unsigned int id = ++m_lastId;
    CNikonProfile stored = profile;
    stored.m_id = id;
    m_profiles.push_back(stored);
    m_signalProfileAdded.invoke(id);
    if (m_profiles.size() == 1) {
        setCurrentLocked(id);
    }
    return ZQ_OK;
}

int CNikonProfilesList::addGuid(const CByteArray& guid)
{
    if (guid.isEmpty()) {
        return ZQ_ERR_ARGUMENT;
    }
    std::lock_guard<CMutex> guard(m_mutex);
    if (existProfileWithGuid(guid)) {
        return ZQ_OK;
    }
    CNikonProfile profile;
    profile.m_guid = guid;
    profile.m_fake = true;
    addProfile(profile);
    return ZQ_OK;
}

bool CNikonProfilesList::existProfile(const CNikonProfile& profile)
{
    if (profile.m_fake) {
        return false;
    }
    std::lock_guard<CMutex> guard(m_mutex);
    for (const CNikonProfile& p : m_profiles) {
        if (nplSameBytes(p.m_cameraGuid, profile.m_cameraGuid) && nplSameBytes(p.m_guid, profile.m_guid) &&
            nplSameText(p.m_date, profile.m_date) && nplSameText(p.m_dns, profile.m_dns) &&
            nplSameText(p.m_gateway, profile.m_gateway) && nplSameText(p.m_ipAddress, profile.m_ipAddress) &&
            nplSameText(p.m_name, profile.m_name) && nplSameText(p.m_wifiName, profile.m_wifiName)) {
            return true;
        }
    }
    return false;
}

bool CNikonProfilesList::existProfileWithGuid(const CByteArray& guid) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    for (const CNikonProfile& p : m_profiles) {
        if (nplSameBytes(p.m_guid, guid)) {
            return true;
        }
    }
    return false;
}

void CNikonProfilesList::removeProfileByOrd(int ord)
{
    std::lock_guard<CMutex> guard(m_mutex);
    if (ord < 0 || size_t(ord) >= m_profiles.size()) {
        return;
    }
    const CNikonProfile removed = m_profiles[size_t(ord)];
    m_signalProfileRemoved.invoke(removed.m_id);
    if (removed.m_id == m_currentProfile) {
        setCurrentLocked(kNplNoId);
    }
    // A slot may have changed the list meanwhile: remove the profile by its id.
    for (auto it = m_profiles.begin(); it != m_profiles.end(); ++it) {
        if (it->m_id == removed.m_id) {
            m_profiles.erase(it);
            break;
        }
    }
}

void CNikonProfilesList::removeProfileById(unsigned int id)
{
    std::lock_guard<CMutex> guard(m_mutex);
    const int ord = ordProfileById(id);
    if (ord >= 0) {
        removeProfileByOrd(ord);
    }
}

void CNikonProfilesList::removeAllProfiles()
{
    std::lock_guard<CMutex> guard(m_mutex);
    m_profiles.clear();
    m_lastId = 0;
    setCurrentLocked(kNplNoId);
}

void CNikonProfilesList::setCurrentProfile(unsigned int id)
{
    std::lock_guard<CMutex> guard(m_mutex);
    setCurrentLocked(id);
}

void CNikonProfilesList::setCurrentLocked(unsigned int id)
{
    m_currentProfile = id;
    m_signalCurProfileChanged.invoke(id);
}

unsigned int CNikonProfilesList::currentProfile() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_currentProfile;
}

unsigned int CNikonProfilesList::numProfiles() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return unsigned(m_profiles.size());
}

int CNikonProfilesList::ordProfileById(unsigned int id) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    for (size_t i = 0; i < m_profiles.size(); ++i) {
        if (m_profiles[i].m_id == id) {
            return int(i);
        }
    }
    return -1;
}

unsigned int CNikonProfilesList::profileIdByOrd(int ord) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return ord >= 0 && size_t(ord) < m_profiles.size() ? m_profiles[size_t(ord)].m_id : kNplNoId;
}

CString CNikonProfilesList::profileNameByOrd(int ord) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return ord >= 0 && size_t(ord) < m_profiles.size() ? m_profiles[size_t(ord)].m_name : CString();
}

CByteArray CNikonProfilesList::profileGuidByOrd(int ord) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return ord >= 0 && size_t(ord) < m_profiles.size() ? m_profiles[size_t(ord)].m_guid : CByteArray();
}

CByteArray CNikonProfilesList::profileGuidById(unsigned int id)
{
    if (id == kNplNoId) {
        return CByteArray();
    }
    std::lock_guard<CMutex> guard(m_mutex);
    return profileGuidByOrd(ordProfileById(id));
}

CString CNikonProfilesList::profileCameraNameByOrd(int ord) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return ord >= 0 && size_t(ord) < m_profiles.size() ? m_profiles[size_t(ord)].m_cameraName : CString();
}

bool CNikonProfilesList::isFakeProfileByOrd(int ord) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return ord >= 0 && size_t(ord) < m_profiles.size() && m_profiles[size_t(ord)].m_fake;
}

int CNikonProfilesList::save(CIODevice* device) const
{
    if (!device) {
        return ZQ_ERR_ARGUMENT;
    }
    CBinaryStream stream(device);
    stream.write("NIPL", 4);
    stream << kNplVersion;
    std::lock_guard<CMutex> guard(m_mutex);
    stream << uint32_t(m_profiles.size());
    int32_t current = -1;
    for (size_t i = 0; i < m_profiles.size(); ++i) {
        m_profiles[i].save(device);
        if (current < 0 && m_profiles[i].m_id == m_currentProfile) {
            current = int32_t(i);
        }
    }
    stream << current;
    return ZQ_OK;
}

int CNikonProfilesList::load(CIODevice* device)
{
    if (!device) {
        return ZQ_ERR_ARGUMENT;
    }
    NplStreamReader reader(device);
    if (!reader.magic("NIPL")) {
        return kNplErrWrongMagic;
    }
    uint16_t version = 0;
    if (!reader.number(version) || version != kNplVersion) {
        return ZQ_ERR_FAILED;
    }
    int32_t count = 0;
    reader.number(count);
    std::lock_guard<CMutex> guard(m_mutex);
    // Stops at the first record that does not read whole: a corrupt count never loops
    // further than the bytes that are there.
    int32_t stored = 0;
    for (int32_t i = 0; reader.ok() && i < count && device->bytesLeft() > 0; ++i) {
        CNikonProfile profile;
        const int rc = profile.load(device);
        if (rc == ZQ_ERR_FAILED) {
            Logger() << "CNikonProfilesList: the profile list ends inside record" << i << "of" << count;
            break;
        }
        if (rc == ZQ_OK) {
            addProfile(profile);
        }
        ++stored;
    }
    (void)stored;
    int32_t currentOrd = -1;
    if (!reader.ok() || !reader.number(currentOrd)) {
        currentOrd = -1;
    }
    const unsigned int id =
        currentOrd >= 0 && size_t(currentOrd) < m_profiles.size() ? m_profiles[size_t(currentOrd)].m_id : kNplNoId;
    setCurrentLocked(id);
    return ZQ_OK;
}

int CNikonProfilesList::save(const CString& path) const
{
    if (path.isEmpty()) {
        return ZQ_ERR_ARGUMENT;
    }
    const CString tmpPath = CString("%1_tmp").arg(path);
    bool moved = false;
    {
        CFile existing(path);
        if (existing.exists()) {
            if (!existing.rename(tmpPath)) {
                return kNplErrFile;
            }
            moved = true;
        }
    }
    int result = kNplErrFile;
    {
        CFile file(path);
        if (file.open(CIODevice::WriteOnly)) {
            result = save(&file);
            // A device that took fewer bytes than it was given is a failed write.
            file.flush();
            if (result == ZQ_OK && file.size() != uint64_t(file.pos())) {
                result = kNplErrFile;
            }
            file.close();
        }
    }
    if (moved) {
        CFile backup(tmpPath);
        if (result != ZQ_OK) {
            CFile(path).remove();
            backup.rename(path);
        } else {
            backup.remove();
        }
    }
    return result;
}

int CNikonProfilesList::load(const CString& path)
{
    if (path.isEmpty()) {
        return ZQ_ERR_ARGUMENT;
    }
    CFile file(path);
    if (!file.exists() || !file.open(CIODevice::ReadOnly)) {
        return kNplErrFile;
    }
    return load(&file);
}

// ---------------------------------------------------------------------------------------
// Reading profiles from a camera

CByteArray CNikonProfilesList::passwordData(const CString& password)
{
    CByteArray units = CWftTransaction::makeString(password);
    if (units.getSize() >= 512 || units.getSize() < 2) {
        nplWipe(units);
        return CByteArray();
    }
    CByteArray data;
    data.setSize(units.getSize() + 1);
    char* out = static_cast<char*>(const_cast<void*>(data.getData()));
    out[0] = char(units.getSize() / 2);
    std::memcpy(out + 1, units.getData(), units.getSize());
    nplWipe(units);
    return data;
}

void CNikonProfilesList::requestProfiles(const std::shared_ptr<CCameraPtp>& camera, const CString& password)
{
    if (!camera || !camera->isNikon()) {
        return;
    }
    {
        std::lock_guard<CMutex> guard(m_requestMutex);
        m_camera = camera;
        m_summaryRefusalShown = false;
    }
    std::shared_ptr<CPtp> ptp = camera->ptp();
    if (!ptp) {
        return;
    }
    // The camera cannot take a count above 255 units: a longer password is refused here,
    // before anything is sent, instead of going out with a wrapped count.
    CByteArray data = passwordData(password);
    if (data.isEmpty()) {
        Logger() << "CNikonProfilesList: the camera password is too long (at most 254 characters)";
        CMessageShower::showMessage(CString("CC_Nikon_Profiles"),
                                    CString("CC_Invalid_Camera_Password_Or_CameraNot_Supported"),
                                    CMessageShower::mtWarning);
        return;
    }
    CQueueHelper helper(ptp, nullptr);
    if (helper.error() != 0) {
        nplWipe(data);
        return;
    }
    auto command = std::dynamic_pointer_cast<CPtpGenericPtpTransaction>(
        helper.runner()->createCommand(qctGenericPtpTransaction, ptp));
    if (!command) {
        nplWipe(data);
        return;
    }
    command->setTransactionParam(0x90E8, 0);
    // The command shares these bytes; they are wiped once the camera has answered.
    command->setTransactionData(data);
    command->setCallbackComplete(
        CCallback<std::shared_ptr<CPtpTransaction>>(this, &CNikonProfilesList::answerSendPassword));
}

void CNikonProfilesList::answerSendPassword(std::shared_ptr<CPtpTransaction> transaction)
{
    if (!transaction) {
        return;
    }
    // The password has done its work: its bytes do not stay in the finished transaction.
    nplWipe(transaction->m_outData);
    std::shared_ptr<CCameraPtp> camera;
    {
        std::lock_guard<CMutex> guard(m_requestMutex);
        camera = m_camera.lock();
    }
    std::shared_ptr<CPtp> ptp = camera ? camera->ptp() : nullptr;
    if (!ptp) {
        return;
    }
    if (transaction->m_retCode != kNplPtpOk) {
        if (CPtp::RunnerPtr runner = ptp->currentRunner()) {
            runner->terminate();
        }
        CMessageShower::showMessage(CString("CC_Nikon_Profiles"),
                                    CString("CC_Invalid_Camera_Password_Or_CameraNot_Supported"),
                                    CMessageShower::mtWarning);
        return;
    }
    CQueueHelper helper(ptp, nullptr);
    if (helper.error() != 0) {
        return;
    }
    auto command = std::dynamic_pointer_cast<CPtpGenericPtpTransaction>(
        helper.runner()->createCommand(qctGenericPtpTransaction, ptp));
    if (!command) {
        return;
    }
    command->setTransactionParam(0x90EB, 0);
    command->setCallbackComplete(
        CCallback<std::shared_ptr<CPtpTransaction>>(this, &CNikonProfilesList::receivedNumProfiles));
}

bool CNikonProfilesList::parseSummary(const CByteArray& data, uint32_t& count, CByteArray& cameraGuid, CString& name)
{
    CPtpDataReader reader(data.getData(), data.getSize());
    uint16_t format = 0;
    if (!reader.u16(format) || format != kNplCameraFormat) {
        return false;
    }
    if (!reader.u32(count) || !reader.skip(8)) {
        return false;
    }
    cameraGuid = nplGuidBytes(reader);
    return !cameraGuid.isEmpty() && nplPtpText(reader, name);
}

void CNikonProfilesList::receivedNumProfiles(std::shared_ptr<CPtpTransaction> transaction)
{
    if (!transaction) {
        return;
    }
    if (transaction->m_retCode != kNplPtpOk) {
        // The runner asks again up to twenty times; the user hears of it once.
        bool show = false;
        {
            std::lock_guard<CMutex> guard(m_requestMutex);
            show = !m_summaryRefusalShown;
            m_summaryRefusalShown = true;
        }
        if (show) {
            CMessageShower::showMessage(CString("ALS_ERROR"),
                                        CString("CC_Error_Requesting_Profiles"),
                                        CMessageShower::mtError);
        }
        return;
    }
    if (transaction->m_inData.isEmpty()) {
        return;
    }
    uint32_t count = 0;
    CByteArray cameraGuid;
    CString name;
    if (!parseSummary(transaction->m_inData, count, cameraGuid, name)) {
        Logger() << QR_LOG_FUNCTION << "the profile summary cannot be read";
        return;
    }
    // The camera's GUID identifies it on the network: only the name is logged.
    Logger() << QR_LOG_FUNCTION << "name = " << logVisible(name) << ", profiles = " << count;
    {
        std::lock_guard<CMutex> guard(m_requestMutex);
        m_cameraGuid = cameraGuid;
    }
    if (count == 0) {
        CMessageShower::showMessage(CString("CC_Nikon_Profiles"),
                                    CString("CC_ProfilesNotFoundInCamera"), CMessageShower::mtError);
        return;
    }
    if (count > kMaxCameraProfiles) {
        Logger() << QR_LOG_FUNCTION << "the camera reports" << count << "profiles; only the first"
                 << kMaxCameraProfiles << "are read";
        count = kMaxCameraProfiles;
    }
    enumProfiles(int(count));
}

void CNikonProfilesList::enumProfiles(int count)
{
    if (count <= 0) {
        return;
    }
    std::shared_ptr<CCameraPtp> camera;
    {
        std::lock_guard<CMutex> guard(m_requestMutex);
        camera = m_camera.lock();
    }
    if (!camera || !camera->isNikon()) {
        return;
    }
    std::shared_ptr<CPtp> ptp = camera->ptp();
    if (!ptp) {
        return;
    }
    CQueueHelper helper(ptp, nullptr);
    if (helper.error() != 0) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        auto command = std::dynamic_pointer_cast<CPtpGenericPtpTransaction>(
            helper.runner()->createCommand(qctGenericPtpTransaction, ptp));
        if (!command) {
            return;
        }
        command->setTransactionParam(0x90ED, 1, uint32_t(i));
        command->setCallbackComplete(
            CCallback<std::shared_ptr<CPtpTransaction>>(this, &CNikonProfilesList::receivedProfile));
    }
}

bool CNikonProfilesList::parseProfile(const CByteArray& data, CNikonProfile& profile, bool* ftp)
{
    if (ftp) {
        *ftp = false;
    }
    CPtpDataReader reader(data.getData(), data.getSize());
    uint16_t format = 0;
    if (!reader.u16(format) || format != kNplCameraFormat) {
        return false;
    }
    CString third;
    uint8_t kind = 0;
    if (!nplPtpText(reader, profile.m_name) || !nplPtpText(reader, profile.m_date) || !nplPtpText(reader, third) ||
        !reader.u8(kind)) {
        return false;
    }
    if (kind != 1) {
        if (ftp) {
            *ftp = true;
        }
        return false;
    }
    uint32_t ip = 0, gateway = 0, dns = 0, skipped = 0;
    CString unused;
    if (!reader.skip(2) || !reader.u32(ip) || !reader.skip(1) || !reader.u32(gateway) || !reader.u32(dns) ||
        !reader.skip(4) || !nplCountedByteText(reader, profile.m_wifiName) || !reader.skip(2) ||
        !reader.u32(skipped)) {
        return false;
    }
    if (int32_t(skipped) > 0 && !reader.skip(skipped)) {
        return false;
    }
    if (!reader.skip(27)) {
        return false;
    }
    profile.m_guid = nplGuidBytes(reader);
    if (profile.m_guid.isEmpty() || !nplPtpText(reader, profile.m_cameraName)) {
        return false;
    }
    profile.m_ipAddress = nplDottedAddress(ip);
    profile.m_gateway = nplDottedAddress(gateway);
    profile.m_dns = nplDottedAddress(dns);
    return true;
}

void CNikonProfilesList::receivedProfile(std::shared_ptr<CPtpTransaction> transaction)
{
    if (!transaction || transaction->m_retCode != kNplPtpOk || transaction->m_inData.isEmpty()) {
        return;
    }
    CNikonProfile profile;
    {
        std::lock_guard<CMutex> guard(m_requestMutex);
        profile.m_cameraGuid = m_cameraGuid;
    }
    bool ftp = false;
    // The record holds the network's key and the profile's GUID: neither is logged, and a
    // record that ends early is dropped whole.
    if (!parseProfile(transaction->m_inData, profile, &ftp)) {
        if (ftp) {
            Logger() << QR_LOG_FUNCTION << "it`s a ftp profile. skip it";
        } else {
            Logger() << QR_LOG_FUNCTION << "the profile cannot be read (" << int(transaction->m_inData.getSize())
                     << "bytes)";
        }
        return;
    }
    Logger() << QR_LOG_FUNCTION << "name = " << logVisible(profile.m_name);
    Logger() << QR_LOG_FUNCTION << "camera name = " << logVisible(profile.m_cameraName);
    addProfile(profile);
}
