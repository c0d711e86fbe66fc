#pragma once
// The stack folder and naming service of a controller set: the parent folder, the file and
// folder templates, the current stack folder, the name of each downloaded file and the
// watched count of images in the stack folder.

#include "callback/callback.h"
#include "io/cfilesystemwatcher.h"
#include "text/cstring.h"
#include "thread/cmutex.h"
#include "utilities/cnaming.h"

#include <string>
#include <memory>
#include <vector>

struct ObjectInfo;

class CScriptEngine;

class CCoreFiles
{
public:
    // Registers the script type "CCoreFiles", a value holding a shared pointer to the object (and "CNaming").
    static void registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);

    CCoreFiles();
    ~CCoreFiles();
    CCoreFiles(const CCoreFiles&) = delete;
    CCoreFiles& operator=(const CCoreFiles&) = delete;

    // Emitted, on the calling thread, with the stack folder whenever one was chosen.
    CSignal<CString> m_signalPathToStackChanged;
    // Emitted, on the calling thread, with the image count whenever a recount changed it.
    CSignal<int> m_signalNumImagesChanged;

    // Parent folder under which stacks are made.
    void setDefaultParentFolder(const CString& folder) { m_defaultParentFolder = folder; }
    CString parentFolder();
    CString originalParentFolder() const { return cleanPath(m_defaultParentFolder); }
    void setParentFolder(const CString& folder);
    // Backslashes become "/", doubled "/" are folded, one trailing "/" goes; nothing else.
    static CString cleanPath(const CString& path);
    // The user's pictures folder (the XDG one, else ~/Pictures).
    static CString userPicturesFolder();

    static CString templateFileName();
    static void setTemplateFileName(const CString& templateName);
    static CString templateFolderName();
    static void setTemplateFolderName(const CString& templateName);
    // A template of the caller's own for a series of files; the previous one comes back
    // with restoreFileNameTemplate.
    void setTemporaryFileName(const CString& baseName);
    void restoreFileNameTemplate();

    // The current stack folder; with `create` one is chosen when there is none. The folder
    // is created when missing. Empty when none is chosen or none could be named.
    CString pathToStack(bool create, CString* folderName);
    void setPathStack(const CString& path);
    void makeStackFolder();
    // The full path, without extension, for the next downloaded file; empty when no name
    // could be made or the name would not lie inside the stack folder.
    CString fileNameToStore(const ObjectInfo& info);
    // Takes note of a file stored into the stack folder, so that the next free-name search
    // needs no new listing of the folder.
    void noteStoredFile(const CString& path);

    void updateNumImages();
    int numImages() const { return m_numImages; }
    static int numImagesInFolder(const CString& folder);
    static bool isImageFile(const CString& path);

    void onUpdate(float ms);
    void stackFolderContentsChanged();
    void preferencesChanged();

    CNaming& fileNaming() { return m_fileNaming; }
    CNaming& folderNaming() { return m_folderNaming; }

private:
    CString chooseStackFolder();
    void watch(const CString& folder);
    // Lower-cased names of the stack folder's entries, sorted; rebuilt by a recount or
    // when the stack folder changed.
    bool indexMatchesPrefix(const std::string& lowerPrefix);
    void rebuildIndex(const CString& folder, std::vector<std::string> names);

    CNaming m_folderNaming;
    CNaming m_fileNaming;
    CString m_pathStack;
    CString m_savedFileTemplate;
    CString m_lastParentFolder;
    CString m_defaultParentFolder;
    CMutex m_mutex;
    CFileSystemWatcher m_watcher;
    CSlot m_slotPreferences;
    CSlot m_slotWatcher;
    int m_numImages = 0;
    float m_msSinceRecount = 1000000.0f;

    CString m_indexFolder;
    bool m_indexValid = false;
    std::vector<std::string> m_index;
};
