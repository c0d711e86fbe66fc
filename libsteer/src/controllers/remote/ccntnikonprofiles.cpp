#include "controllers/remote/ccntnikonprofiles.h"

#include "ccamskeleton.h"
#include "controllers/ccontrollerscript.h"
#include "controllers/remote/ccntnikonprofiles_p.h"
#include "core/capplication.h"
#include "core/cmessageshower.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "devicelist/cdevicelistinfo.h"
#include "network/cnikonprofileslist.h"
#include "network/cserverlist.h"
#include "ptp/ccameraptp.h"

#include <cstdio>
#include <string>

namespace {

constexpr const char* kSource = "src/controllers/remote/ccntnikonprofiles";
constexpr size_t kGuidBytes = 16;
// 28 letters and the check letter, without the spaces.
constexpr size_t kGuidLetters = 29;

std::shared_ptr<CServerList> serverList()
{
    return std::dynamic_pointer_cast<CServerList>(getServerList());
}

uint64_t wordOf(const uint8_t* bytes)
{
    uint64_t word = 0;
    for (int i = 7; i >= 0; --i)
        word = (word << 8) | bytes[i];
    return word;
}

void putWord(uint64_t word, uint8_t* bytes)
{
    for (int i = 0; i < 8; ++i)
        bytes[i] = uint8_t(word >> (8 * i));
}

// Reads 14 letters as one base-26 word; false for a letter outside A..Z or a value beyond
// 64 bits.
bool readWord(const std::string& letters, uint64_t& word)
{
    word = 0;
    for (const char c : letters) {
        if (c < 'A' || c > 'Z')
            return false;
        if (__builtin_mul_overflow(word, uint64_t(CCntNikonProfilesPrivate::guidConvertBase), &word)
            || __builtin_add_overflow(word, uint64_t(c - 'A'), &word))
            return false;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Facade

CCntNikonProfiles::CCntNikonProfiles() : CController(std::make_shared<CCntNikonProfilesPrivate>()) {}

CCntNikonProfiles::~CCntNikonProfiles() = default;

CCntNikonProfilesPrivate& CCntNikonProfiles::p() const
{
    return *privateAs<CCntNikonProfilesPrivate>();
}

void CCntNikonProfiles::requestProfiles(const CString& password)
{
    p().requestProfiles(password);
}

void CCntNikonProfiles::refreshList()
{
    p().refreshList();
}

void CCntNikonProfiles::addProfile(const CString& guidText)
{
    p().addProfile(guidText);
}

void CCntNikonProfiles::removeProfileWithId(unsigned int id)
{
    p().removeProfileWithId(id);
}

void CCntNikonProfiles::setCurrentProfile(unsigned int id)
{
    p().setCurrentProfile(id);
}

bool CCntNikonProfiles::isCurrentProfile(unsigned int id)
{
    return p().isCurrentProfile(id);
}

CString CCntNikonProfiles::profileNameById(unsigned int id)
{
    return p().profileNameById(id);
}

CString CCntNikonProfiles::profileGuidById(unsigned int id)
{
    return p().profileGuidById(id);
}

CString CCntNikonProfiles::profileCameraNameById(unsigned int id)
{
    return p().profileCameraNameById(id);
}

int CCntNikonProfiles::numProfiles() const
{
    return p().numProfiles();
}

CSignal<unsigned int>& CCntNikonProfiles::signal_newProfileAdded()
{
    return p().signal_newProfileAdded;
}

CSignal<unsigned int>& CCntNikonProfiles::signal_existingProfileRemoved()
{
    return p().signal_existingProfileRemoved;
}

CSignal<>& CCntNikonProfiles::signal_clearList()
{
    return p().signal_clearList;
}

CSignal<unsigned int>& CCntNikonProfiles::signal_currentProfileChanged()
{
    return p().signal_currentProfileChanged;
}

void CCntNikonProfiles::registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    controllerscript::registerType<CCntNikonProfiles, CController>(
        engine, "CCntNikonProfiles", "CController",
        QR_ASSERT_FUNCTION, kSource);
}

// ---------------------------------------------------------------------------------------
// GUID text

CString CCntNikonProfilesPrivate::numberToBase(uint64_t number)
{
    std::string letters(guidWordLetters, 'A');
    for (int i = guidWordLetters - 1; i >= 0; --i) {
        letters[size_t(i)] = char('A' + number % guidConvertBase);
        number /= guidConvertBase;
    }
    return CString(letters.c_str());
}

CString CCntNikonProfilesPrivate::guidText(const CByteArray& guid)
{
    if (guid.getSize() != kGuidBytes)
        return CString();
    const auto* bytes = static_cast<const uint8_t*>(guid.getData());
    const uint64_t first = wordOf(bytes);
    const uint64_t second = wordOf(bytes + 8);
    const std::string letters = (numberToBase(first) + numberToBase(second)).toStdString();
    std::string text;
    for (size_t i = 0; i < letters.size(); ++i) {
        if (i > 0 && i % 4 == 0)
            text += ' ';
        text += letters[i];
    }
    text += char('A' + (first ^ second) % guidConvertBase);
    return CString(text.c_str());
}

bool CCntNikonProfilesPrivate::parseGuidText(const CString& text, CByteArray& guid)
{
    std::string letters;
    for (const char c : text.toUpper().toStdString()) {
        if (c != ' ')
            letters += c;
    }
    if (letters.size() != kGuidLetters)
        return false;
    uint64_t first = 0;
    uint64_t second = 0;
    if (!readWord(letters.substr(0, guidWordLetters), first)
        || !readWord(letters.substr(guidWordLetters, guidWordLetters), second))
        return false;
    const char check = letters.back();
    if (check < 'A' || check > 'Z' || uint64_t(check - 'A') != (first ^ second) % guidConvertBase)
        return false;
    uint8_t bytes[kGuidBytes];
    putWord(first, bytes);
    putWord(second, bytes + 8);
    guid = CByteArray(bytes, sizeof(bytes));
    return true;
}

CString CCntNikonProfilesPrivate::guidHash(const CByteArray& guid)
{
    uint32_t hash = 2166136261u;
    const auto* bytes = static_cast<const uint8_t*>(guid.getData());
    for (size_t i = 0; bytes && i < guid.getSize(); ++i)
        hash = (hash ^ bytes[i]) * 16777619u;
    char text[9];
    std::snprintf(text, sizeof(text), "%08x", hash);
    return CString(text);
}

// ---------------------------------------------------------------------------------------
// Private part

CCntNikonProfilesPrivate::~CCntNikonProfilesPrivate() = default;

void CCntNikonProfilesPrivate::init()
{
    const std::shared_ptr<CServerList> servers = serverList();
    const std::shared_ptr<CNikonProfilesList> list = servers ? servers->nikonProfilesList() : nullptr;
    m_profilesList = list;
    if (!list)
        return;
    m_slotProfileAdded = list->siglan_profileAdded().connect(
        std::function<void(unsigned int)>([this](unsigned int id) { addedNewProfile(id); }));
    m_slotProfileRemoved = list->signal_profileRemoved().connect(
        std::function<void(unsigned int)>([this](unsigned int id) { removedExistProfile(id); }));
    m_slotCurProfileChanged = list->signal_curProfileChanged().connect(
        std::function<void(unsigned int)>([this](unsigned int id) { curProfileChanged(id); }));
}

void CCntNikonProfilesPrivate::deinit()
{
    m_slotProfileAdded.disconnect();
    m_slotProfileRemoved.disconnect();
    m_slotCurProfileChanged.disconnect();
}

void CCntNikonProfilesPrivate::addedNewProfile(unsigned int id)
{
    m_executionQueue.invokeQueued(signal_newProfileAdded, id);
}

void CCntNikonProfilesPrivate::removedExistProfile(unsigned int id)
{
    m_executionQueue.invokeQueued(signal_existingProfileRemoved, id);
}

void CCntNikonProfilesPrivate::curProfileChanged(unsigned int id)
{
    m_executionQueue.invokeQueued(signal_currentProfileChanged, id);
    saveProfiles();
}

void CCntNikonProfilesPrivate::saveProfiles()
{
    if (const std::shared_ptr<CServerList> servers = serverList())
        servers->save();
}

void CCntNikonProfilesPrivate::requestProfiles(const CString& password)
{
    const std::shared_ptr<CNikonProfilesList> list = m_profilesList.lock();
    const std::shared_ptr<CDeviceListInfo> info = deviceListInfo();
    const auto camera = std::dynamic_pointer_cast<CCameraPtp>(info ? info->camera() : nullptr);
    if (!list || !camera || !camera->isNikon())
        return;
    list->requestProfiles(camera, password);
}

void CCntNikonProfilesPrivate::refreshList()
{
    const std::shared_ptr<CNikonProfilesList> list = m_profilesList.lock();
    if (!list)
        return;
    m_executionQueue.invokeQueued(signal_clearList);
    std::lock_guard<CMutex> lock(list->mutexProfileList());
    const int count = int(list->numProfiles());
    for (int ord = 0; ord < count; ++ord) {
        m_lastOrd = ord;
        m_executionQueue.invokeQueued(signal_newProfileAdded, list->profileIdByOrd(ord));
    }
}

int CCntNikonProfilesPrivate::ordProfileById(unsigned int id)
{
    const std::shared_ptr<CNikonProfilesList> list = m_profilesList.lock();
    if (!list)
        return -1;
    if (m_lastOrd >= 0 && unsigned(m_lastOrd) < list->numProfiles() && list->profileIdByOrd(m_lastOrd) == id)
        return m_lastOrd;
    m_lastOrd = list->ordProfileById(id);
    return m_lastOrd;
}

CString CCntNikonProfilesPrivate::profileNameById(unsigned int id)
{
    const std::shared_ptr<CNikonProfilesList> list = m_profilesList.lock();
    if (!list)
        return CString();
    std::lock_guard<CMutex> lock(list->mutexProfileList());
    const int ord = ordProfileById(id);
    if (ord < 0)
        return CString();
    return list->isFakeProfileByOrd(ord) ? CApplication::translate("CC_Manual") : list->profileNameByOrd(ord);
}

CString CCntNikonProfilesPrivate::profileCameraNameById(unsigned int id)
{
    const std::shared_ptr<CNikonProfilesList> list = m_profilesList.lock();
    if (!list)
        return CString();
    std::lock_guard<CMutex> lock(list->mutexProfileList());
    const int ord = ordProfileById(id);
    return ord >= 0 ? list->profileCameraNameByOrd(ord) : CString();
}

CString CCntNikonProfilesPrivate::profileGuidById(unsigned int id)
{
    const std::shared_ptr<CNikonProfilesList> list = m_profilesList.lock();
    if (!list)
        return CString();
    std::lock_guard<CMutex> lock(list->mutexProfileList());
    const int ord = ordProfileById(id);
    return ord >= 0 ? guidText(list->profileGuidByOrd(ord)) : CString();
}

void CCntNikonProfilesPrivate::addProfile(const CString& text)
{
    const std::shared_ptr<CNikonProfilesList> list = m_profilesList.lock();
    if (!list)
        return;
    CByteArray guid;
    if (!parseGuidText(text, guid)) {
        CMessageShower::showMessage(CApplication::translate("ALS_ERROR"), CApplication::translate("CC_Error_Reading_GUID"),
                                    CMessageShower::mtWarning);
        return;
    }
    // The GUID lets a computer pair with the camera: the log names it by a hash only.
    Logger() << QR_LOG_FUNCTION << "GUID added, hash:" << guidHash(guid);
    list->addGuid(guid);
    saveProfiles();
}

void CCntNikonProfilesPrivate::removeProfileWithId(unsigned int id)
{
    const std::shared_ptr<CNikonProfilesList> list = m_profilesList.lock();
    if (!list)
        return;
    list->removeProfileById(id);
    saveProfiles();
}

void CCntNikonProfilesPrivate::setCurrentProfile(unsigned int id)
{
    const std::shared_ptr<CNikonProfilesList> list = m_profilesList.lock();
    if (!list)
        return;
    list->setCurrentProfile(id);
    saveProfiles();
}

bool CCntNikonProfilesPrivate::isCurrentProfile(unsigned int id)
{
    const std::shared_ptr<CNikonProfilesList> list = m_profilesList.lock();
    return list && list->currentProfile() == id;
}

int CCntNikonProfilesPrivate::numProfiles() const
{
    const std::shared_ptr<CNikonProfilesList> list = m_profilesList.lock();
    return list ? int(list->numProfiles()) : 0;
}

void CCntNikonProfilesPrivate::sessionStarted()
{
    const std::shared_ptr<CCamera> camera = getCamera();
    if (!camera)
        return;
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    if (camera->isNikon())
        m_controlState[0].enabled = true;
    m_executionQueue.invokeQueued(m_signalControlStateChanged);
}

void CCntNikonProfilesPrivate::sessionClosing()
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_controlState[0].enabled = false;
    m_executionQueue.invokeQueued(m_signalControlStateChanged);
}
