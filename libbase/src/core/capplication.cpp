#include "core/capplication.h"

#include "core/logger.h"
#include "core/assertfunction.h"
#include "io/cdir.h"

#include <QDir>
#include <QLocale>
#include <QStandardPaths>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace {

const char* const kSource = "src/core/capplication";

CApplication* g_app = nullptr;

// The executable path once found; failures are not kept, so a later call tries again.
std::mutex g_executableMutex;
CString g_executablePath;

CString fromQString(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return CString(utf8.constData(), utf8.size());
}

} // namespace

CApplication* cApp()
{
    return g_app;
}

CString defaultCommonPath()
{
    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::AppDataLocation);
    const QString base = locations.isEmpty() ? QString() : locations.first();
    QString path = QDir(base + QStringLiteral("/../")).absolutePath();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    path += QStringLiteral("Common/");

    const bool succ = QDir().mkpath(path);
    if (!succ)
        triggerAssertion("succ", QR_ASSERT_FUNCTION, kSource, 462);
    return fromQString(path);
}

CApplication::CApplication()
    : m_commonPath(defaultCommonPath())
    , m_settings(true)
{
    if (g_app != nullptr)
        triggerAssertion("g_app == nullptr", QR_ASSERT_FUNCTION, kSource, 43);
    g_app = this;
}

CApplication::~CApplication()
{
    if (g_app != this)
        triggerAssertion("g_app == this", QR_ASSERT_FUNCTION, kSource, 49);
    g_app = nullptr;
}

void CApplication::init()
{
}

void CApplication::deinit()
{
}

CString CApplication::commonPath() const
{
    return m_commonPath;
}

void CApplication::setCommonPath(const CString& path)
{
    m_commonPath = path;
}

CString CApplication::pathToResources() const
{
    return m_resourcesPath;
}

void CApplication::setPathToResources(const CString& path)
{
    m_resourcesPath = path;
}

CString CApplication::executableFilePath()
{
    std::lock_guard<std::mutex> guard(g_executableMutex);
    if (!g_executablePath.isEmpty())
        return g_executablePath;

    char path[2048];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) {
        triggerAssertion("readlink(\"/proc/self/exe\", path, sizeof(path) - 1) > 0", QR_ASSERT_FUNCTION, kSource, 66);
        return CString();
    }
    path[length] = '\0';

    char* resolved = ::realpath(path, nullptr);
    if (!resolved) {
        triggerAssertion("realpath(path, realPath) != 0", QR_ASSERT_FUNCTION, kSource, 69);
        return CString();
    }
    g_executablePath = CString(resolved);
    std::free(resolved);
    return g_executablePath;
}

CString CApplication::font()
{
    return CString("Roboto");
}

CString CApplication::translate(const char* alias)
{
    if (g_app)
        return g_app->m_translator.translate(alias);
    return CString(alias ? alias : "");
}

CString CApplication::translate(const CString& alias)
{
    return translate(alias.isEmpty() ? "" : alias.data());
}

const CTranslator& CApplication::translator() const
{
    return m_translator;
}

int CApplication::setTranslationsFolderPath(const CString& path)
{
    m_translationsPath = CDir(path).absolutePath();
    return findAllTranslations();
}

int CApplication::findAllTranslations()
{
    if (m_translationsPath.isEmpty())
        return -3;
    CDir folder(m_translationsPath, CString("*.lng"));
    if (!folder.exists())
        return -5;
    const CStringList files = folder.fileList(true, true);
    if (files.size() == 0)
        return -5;

    m_translations.clear();
    for (size_t i = 0; i < files.size(); ++i) {
        const CString file = files[i];
        const CString name = CTranslator::loadLanguageId(file);
        if (!name.isEmpty())
            m_translations.push_back(Translation{name.toLower(), name, file});
    }
    return m_translations.empty() ? -1 : 0;
}

const std::vector<CApplication::Translation>& CApplication::translations() const
{
    return m_translations;
}

bool CApplication::setCurrentLanguage(const CString& language)
{
    if (language.isEmpty())
        return false;
    if (m_translations.empty() && findAllTranslations() != 0)
        return false;

    CString key = language.toLower();
    if (key == CString("default"))
        key = defaultLanguageName().toLower();

    for (const Translation& translation : m_translations) {
        if (translation.id != key && !translation.id.contains(key))
            continue;
        if (m_translator.load(translation.file)) {
            m_signalLanguageChanged.invoke();
            return true;
        }
    }
    return false;
}

CString CApplication::currentLanguage() const
{
    return m_translator.currentLanguage();
}

CString CApplication::defaultLanguageId()
{
    return CString("default");
}

CString CApplication::defaultLanguageName() const
{
    const CString system = systemLanguageName().toLower();
    for (const Translation& translation : m_translations) {
        if (translation.id == system)
            return system;
    }
    return CString("English");
}

CString CApplication::systemLanguageName()
{
    return fromQString(QLocale::languageToString(QLocale::system().language()));
}

CSignal<>& CApplication::signalLanguageChanged()
{
    return m_signalLanguageChanged;
}

CSettings& CApplication::settings()
{
    return m_settings;
}

bool CApplication::setSettingsFileName(const CString& path)
{
    m_settings.setFileName(path);
    return m_settings.load();
}

CString CApplication::settingsFileName() const
{
    return m_settings.fileName();
}

void CApplication::setSettingsParams(const CString& name, const CString& version)
{
    m_settings.setApplicationName(name);
    m_settings.setSetingsVersion(version);
}

void CApplication::setSettingsApplicationName(const CString& name)
{
    m_settings.setApplicationName(name);
}

void CApplication::setSettingsVer(const CString& version)
{
    m_settings.setSetingsVersion(version);
}

CString CApplication::settingsName() const
{
    return m_settings.applicationName();
}

CString CApplication::settingsVer() const
{
    return m_settings.settingsVersion();
}
