#pragma once
// The Wi-Fi connection profiles copied from Nikon cameras (or typed in as a bare GUID), with
// their "NIPL" stream of "NIPF" records, and the reading of profiles from a camera over PTP.

#include <cstdint>
#include <memory>
#include <vector>

#include "callback/callback.h"
#include "core/cbytearray.h"
#include "text/cstring.h"
#include "thread/cmutex.h"

class CCameraPtp;
class CIODevice;
class CPtpTransaction;

// One stored connection profile. A plain value: copies carry every field, the id included.
class CNikonProfile
{
public:
    CString name() const { return m_name; }
    CByteArray guid() const { return m_guid; }

    // One "NIPF" record at the device's position; -4 for a null device, else 0.
    int save(CIODevice* device) const;
    // Reads one "NIPF" record: -4 null device, -6 wrong magic, -5 wrong version, -1 when the
    // record ends before its last field (the profile is then left without a GUID), else 0.
    int load(CIODevice* device);

    CByteArray m_cameraGuid;
    CString m_name;
    CString m_date;
    CString m_ipAddress;
    CString m_gateway;
    CString m_dns;
    CString m_wifiName;
    CByteArray m_guid;
    CString m_cameraName;
    bool m_fake = false;
    unsigned int m_id = 0xFFFFFFFFu;
};

class CNikonProfilesList : public CCallableObject<CDummy>
{
public:
    // Refuses a camera that reports more profiles than this: a profile read is one
    // transaction each, and a real camera holds a handful.
    static constexpr uint32_t kMaxCameraProfiles = 64;

    CNikonProfilesList();
    ~CNikonProfilesList() override;
    CNikonProfilesList(const CNikonProfilesList&) = delete;
    CNikonProfilesList& operator=(const CNikonProfilesList&) = delete;

    int addProfile(const CNikonProfile& profile);
    int addGuid(const CByteArray& guid);
    bool existProfile(const CNikonProfile& profile);
    bool existProfileWithGuid(const CByteArray& guid) const;
    void removeProfileByOrd(int ord);
    void removeProfileById(unsigned int id);
    void removeAllProfiles();
    void setCurrentProfile(unsigned int id);
    unsigned int currentProfile() const;
    unsigned int numProfiles() const;
    int ordProfileById(unsigned int id) const;
    unsigned int profileIdByOrd(int ord) const;
    CString profileNameByOrd(int ord) const;
    CByteArray profileGuidByOrd(int ord) const;
    CByteArray profileGuidById(unsigned int id);
    CString profileCameraNameByOrd(int ord) const;
    bool isFakeProfileByOrd(int ord) const;
    CMutex& mutexProfileList() const { return m_mutex; }

    CSignal<unsigned int>& siglan_profileAdded() { return m_signalProfileAdded; }
    CSignal<unsigned int>& signal_profileRemoved() { return m_signalProfileRemoved; }
    CSignal<unsigned int>& signal_curProfileChanged() { return m_signalCurProfileChanged; }

    int save(CIODevice* device) const;
    int load(CIODevice* device);
    int save(const CString& path) const;
    int load(const CString& path);

    // Reads the profiles stored in a connected Nikon camera into the list.
    void requestProfiles(const std::shared_ptr<CCameraPtp>& camera, const CString& password);
    void answerSendPassword(std::shared_ptr<CPtpTransaction> transaction);
    void receivedNumProfiles(std::shared_ptr<CPtpTransaction> transaction);
    void enumProfiles(int count);
    void receivedProfile(std::shared_ptr<CPtpTransaction> transaction);

    // The password frame of the send-password operation: a count byte, then the UTF-16
    // units and a 0 unit. Empty for a password the camera cannot take (255 characters or more).
    static CByteArray passwordData(const CString& password);
    // Parses one profile answer; false when it is not a stored Wi-Fi profile or ends early.
    static bool parseProfile(const CByteArray& data, CNikonProfile& profile, bool* ftp = nullptr);
    // Parses the profile summary; false for an unknown format or an answer that ends early.
    static bool parseSummary(const CByteArray& data, uint32_t& count, CByteArray& cameraGuid, CString& name);

private:
    void setCurrentLocked(unsigned int id);

    std::vector<CNikonProfile> m_profiles;
    unsigned int m_lastId = 0;
    unsigned int m_currentProfile = 0xFFFFFFFFu;
    mutable CMutex m_mutex;

    // The request in progress; written by the request and read by its completions, which
    // run on another thread, so they are guarded by their own lock.
    mutable CMutex m_requestMutex;
    std::weak_ptr<CCameraPtp> m_camera;
    CByteArray m_cameraGuid;
    // The summary of a request has been refused once: further refusals show no message.
    bool m_summaryRefusalShown = false;

    CSignal<unsigned int> m_signalProfileAdded;
    CSignal<unsigned int> m_signalProfileRemoved;
    CSignal<unsigned int> m_signalCurProfileChanged;
};
