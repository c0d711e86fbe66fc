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
    // The user's data and cache folders (settings, kept pictures) lie in the private home.
    for (Variable& variable : m_variables) {
        const char* previous = std::getenv(variable.name);
        variable.had = previous != nullptr;
        if (previous)
            variable.previous = previous;
        ::setenv(variable.name, variable.below ? m_home.makeFolder(variable.below).c_str() : m_home.path().c_str(), 1);
    }
    QCoreApplication::setOrganizationName(QStringLiteral("Org"));
    QCoreApplication::setApplicationName(QStringLiteral("SteerTest"));
    m_app = std::make_unique<CApplication>();
    m_app->setCommonPath(CString(m_home.makeFolder("common") + "/"));
}

PrivateSettings::~PrivateSettings()
{
    m_app.reset();
    for (const Variable& variable : m_variables) {
        if (variable.had)
            ::setenv(variable.name, variable.previous.c_str(), 1);
        else
            ::unsetenv(variable.name);
    }
}

CapturedBalloons::CapturedBalloons()
{
    m_slot = CMessageShower::instance().signalShowBalloon.connect(
        [this](const CString& text, CMessageShower::MessageType type) { balloons.push_back({text.toStdString(), type}); });
}
