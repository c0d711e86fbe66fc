#include "support/steerfixture.h"

#include "core/logger.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> entriesOf(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

PrivateSettings::PrivateSettings()
{
    const char* previous = std::getenv("XDG_DATA_HOME");
    m_hadDataHome = previous != nullptr;
    if (previous)
        m_previousDataHome = previous;
    ::setenv("XDG_DATA_HOME", m_home.path().c_str(), 1);
    QCoreApplication::setOrganizationName(QStringLiteral("Org"));
    QCoreApplication::setApplicationName(QStringLiteral("SteerTest"));
    m_app = std::make_unique<CApplication>();
    m_app->setCommonPath(CString(m_home.makeFolder("common") + "/"));
}

PrivateSettings::~PrivateSettings()
{
    m_app.reset();
    if (m_hadDataHome)
        ::setenv("XDG_DATA_HOME", m_previousDataHome.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

CapturedBalloons::CapturedBalloons()
{
    m_slot = CMessageShower::instance().signalShowBalloon.connect(
        [this](const CString& text, CMessageShower::MessageType type) { balloons.push_back({text.toStdString(), type}); });
}
