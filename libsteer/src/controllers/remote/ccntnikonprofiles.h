#pragma once
// The controller behind the Nikon Wi-Fi profiles dialog: reads the profiles a connected
// Nikon camera stores, adds placeholder profiles from a camera GUID the user types, removes
// profiles, chooses the current one, saves the list after every change and relays the
// list's changes to the dialog.

#include "controllers/ccontroller.h"

class CCntNikonProfilesPrivate;

class CCntNikonProfiles : public CController
{
public:
    CCntNikonProfiles();
    ~CCntNikonProfiles() override;

    // The camera's Wi-Fi password is used for this request only and kept nowhere.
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

    CSignal<unsigned int>& signal_newProfileAdded();
    CSignal<unsigned int>& signal_existingProfileRemoved();
    CSignal<>& signal_clearList();
    CSignal<unsigned int>& signal_currentProfileChanged();

    static void registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);

private:
    CCntNikonProfilesPrivate& p() const;
};
