#include "language.h"

#include "core/capplication.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "zqwidgets.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

const char kMainPage[] = "%1/help_black/%2/QuorvanRemote.html";

} // namespace

QString resourcesFolder()
{
    // Installed as <prefix>/bin/QuorvanRemote beside <prefix>/share/QuorvanRemote/.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../share/QuorvanRemote/");
}

QString helpLangForApplicationLang()
{
    CApplication* app = cApp();
    if (!app) {
        triggerAssertion("app", QR_ASSERT_FUNCTION, "qt/language", __LINE__);
        return QString();
    }
    const QString lang = zqwidgets::toQString(app->currentLanguage()).toLower();
    // Both placeholders at once: a "%" inside the language or the folder stays as it is.
    const QString page = QString::fromLatin1(kMainPage).arg(resourcesFolder(), lang);
    if (QFileInfo(page).isFile())
        return lang;
    return QStringLiteral("english");
}

QString helpFileForCurrentLang()
{
    return QString::fromLatin1(kMainPage).arg(resourcesFolder(), helpLangForApplicationLang());
}

QString helpRootFolderForCurrentLang()
{
    return QStringLiteral("%1/help_black/%2/").arg(resourcesFolder(), helpLangForApplicationLang());
}
