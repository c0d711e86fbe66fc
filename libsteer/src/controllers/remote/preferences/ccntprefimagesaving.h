#pragma once
// The controller behind the image-saving page of the preferences dialog: the parent folder
// of stack folders, the file and folder naming templates with a live example of each, the
// automatic new stack folder, what happens to downloaded JPEG, RAW and movie files, and
// geotagging.

#include "controllers/ccontroller.h"
#include "text/cstring.h"

#include <utility>
#include <vector>

class CCntPrefImageSavingPrivate;

class CCntPrefImageSaving : public CController
{
public:
    enum ControlType
    {
        ctParentFolder = 0,
        ctFileNameTemplate = 2,
        ctFileNameExample = 4,
        ctFolderNameTemplate = 5,
        ctFolderNameExample = 7,
        ctAutoCreateNewStack = 8,
        ctJpegDestination = 9,
        ctRawDestination = 10,
        ctMovieDestination = 11,
        ctGeoTaggingMode = 12,
        ctGeoTaggingUpdateInterval = 13,
    };

    CCntPrefImageSaving();

    void updateUI();
    void onAccept();
    void resetSettings();
    void setCurrentItem(ControlType type, int id);
    void stringChanged(ControlType type, CString text);
    void numberChanged(ControlType type, int number);
    // Sets both naming counters to 0 in the settings at once.
    void resetCounters();

    // The stored values (not the pending ones); empty without a controller set or its
    // stack-folder service.
    CString baseFolder() const;
    CString folderNameTemplate() const;
    CString fileNameTemplate() const;
    static std::vector<std::pair<CString, CString>> templatesWithDescription();

    CSignal<ControlType>& signalClearCB();
    CSignal<ControlType, CString, int>& signalAddCBItem();
    CSignal<ControlType, int>& signalSetCurrentItem();
    CSignal<ControlType, CString>& signalSetText();
    CSignal<ControlType, int>& signalSetNumber();

private:
    CCntPrefImageSavingPrivate& p() const;
};
