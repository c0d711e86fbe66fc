#pragma once
// The private part of CCntNikonProfiles, with the text form of a camera GUID.

#include "controllers/ccontroller.h"
#include "core/cbytearray.h"

#include <cstdint>
#include <memory>

class CNikonProfilesList;

class CCntNikonProfilesPrivate : public CControllerPrivate
{
public:
    static constexpr int guidConvertBase = 26;
    static constexpr int guidWordLetters = 14;

    CCntNikonProfilesPrivate() = default;
    ~CCntNikonProfilesPrivate() override;

    void init() override;
    void deinit() override;
    void sessionStarted() override;
    void sessionClosing() override;

    // One 64-bit word as 14 letters A..Z, most significant first.
    static CString numberToBase(uint64_t number);
    // The 16 bytes as the text the user reads: seven groups of letters and a check letter,
    // 35 characters. Empty for anything but 16 bytes.
    static CString guidText(const CByteArray& guid);
    // The 16 bytes of a typed GUID text (spaces and letter case do not matter); false for a
    // text of another length, a character outside A..Z, a word beyond 64 bits or a wrong
    // check letter.
    static bool parseGuidText(const CString& text, CByteArray& guid);
    // What a log line may say of a GUID: a short hash that tells two GUIDs apart.
    static CString guidHash(const CByteArray& guid);

    void requestProfiles(const CString& password);
    void refreshList();
    void addProfile(const CString& guidText);
    void removeProfileWithId(unsigned int id);
    void setCurrentProfile(unsigned int id);
    bool isCurrentProfile(unsigned int id);
    CString profileNameById(unsigned int id);
    CString profileGuidById(unsigned int id);
    CString profileCameraNameById(unsigned int id);
    int numProfiles() const;

    int ordProfileById(unsigned int id);
    static void saveProfiles();
    void addedNewProfile(unsigned int id);
    void removedExistProfile(unsigned int id);
    void curProfileChanged(unsigned int id);

    CSignal<unsigned int> signal_newProfileAdded;
    CSignal<unsigned int> signal_existingProfileRemoved;
    CSignal<> signal_clearList;
    CSignal<unsigned int> signal_currentProfileChanged;

private:
    std::weak_ptr<CNikonProfilesList> m_profilesList;
    int m_lastOrd = -1;
    CSlot m_slotProfileAdded;
    CSlot m_slotProfileRemoved;
    CSlot m_slotCurProfileChanged;
};
