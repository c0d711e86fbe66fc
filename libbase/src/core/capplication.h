#pragma once
// The process-wide application object: common folder, translations, current language and XML settings.

#include "callback/callback.h"
#include "core/csettings.h"
#include "text/cstring.h"
#include "text/ctranslator.h"

#include <vector>

class CApplication
{
public:
    // One available translation file.
    struct Translation
    {
        CString id;   // the language name in lower case
        CString name; // the language name as the file writes it
        CString file; // the path of the ".lng" file
    };

    CApplication();
    ~CApplication();

    CApplication(const CApplication&) = delete;
    CApplication& operator=(const CApplication&) = delete;

    virtual void init();
    virtual void deinit();
    // Lists the translation files of the translations folder: 0 when one names its
    // language, -1 when none does, -3 without a folder, -5 when the folder or its
    // "*.lng" files are missing (the previous list is then kept).
    virtual int findAllTranslations();

    CString commonPath() const;
    void setCommonPath(const CString& path);
    CString pathToResources() const;
    void setPathToResources(const CString& path);

    static CString executableFilePath();
    static CString font();

    static CString translate(const char* alias);
    static CString translate(const CString& alias);
    const CTranslator& translator() const;

    int setTranslationsFolderPath(const CString& path);
    const std::vector<Translation>& translations() const;
    bool setCurrentLanguage(const CString& language);
    CString currentLanguage() const;
    static CString defaultLanguageId();
    CString defaultLanguageName() const;
    static CString systemLanguageName();
    CSignal<>& signalLanguageChanged();

    CSettings& settings();
    bool setSettingsFileName(const CString& path);
    CString settingsFileName() const;
    void setSettingsParams(const CString& name, const CString& version);
    void setSettingsApplicationName(const CString& name);
    void setSettingsVer(const CString& version);
    CString settingsName() const;
    CString settingsVer() const;

private:
    CString m_commonPath;
    CString m_resourcesPath;
    CString m_translationsPath;
    CTranslator m_translator;
    std::vector<Translation> m_translations;
    CSettings m_settings;
    CSignal<> m_signalLanguageChanged;
};

// The application object, null before its construction and once its destruction began.
CApplication* cApp();

// The folder "Common" beside the application's standard data folder, created when
// missing; always ends with "/".
CString defaultCommonPath();
