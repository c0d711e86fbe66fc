// Qt's keyword macros would rename the "slots" members of the test files compiled in one
// batch after this one.
#define QT_NO_KEYWORDS
#include "support/privateini.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QSettings>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/capplication.h"
#include "qrtestpaths.h"

namespace qrtest {

PrivateIniApp::PrivateIniApp()
{
    m_dir = testpaths::makeTempFolder("qr-ini-");
    const char* previous = std::getenv("XDG_DATA_HOME");
    m_hadHome = previous != nullptr;
    m_previousHome = previous ? previous : "";
    ::setenv("XDG_DATA_HOME", m_dir.c_str(), 1);
    m_previousName = QCoreApplication::applicationName().toStdString();
    QCoreApplication::setApplicationName(QStringLiteral("QrPrivateIni"));
    m_app = std::make_unique<CApplication>();
    m_ini = m_app->commonPath().toStdString() + "QrPrivateIni.ini";
}

PrivateIniApp::~PrivateIniApp()
{
    m_app.reset();
    QCoreApplication::setApplicationName(QString::fromStdString(m_previousName));
    if (m_hadHome) {
        ::setenv("XDG_DATA_HOME", m_previousHome.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
    if (!m_dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
}

std::string PrivateIniApp::iniText() const
{
    std::ifstream in(m_ini);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned PrivateIniApp::iniMode() const
{
    struct stat st {};
    return ::stat(m_ini.c_str(), &st) == 0 ? unsigned(st.st_mode & 0777) : 0u;
}

void PrivateIniApp::writeIni(const std::string& key, const std::string& value)
{
    QSettings settings(QString::fromStdString(m_ini), QSettings::IniFormat);
    settings.setValue(QString::fromStdString(key), QString::fromStdString(value));
}

} // namespace qrtest
