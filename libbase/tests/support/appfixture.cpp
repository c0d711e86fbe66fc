#include "support/appfixture.h"

#include <QCoreApplication>

#include <cstdlib>

PrivateDataHome::PrivateDataHome()
{
    const char* previous = std::getenv("XDG_DATA_HOME");
    m_hadPrevious = previous != nullptr;
    if (previous)
        m_previous = previous;
    ::setenv("XDG_DATA_HOME", m_folder.path().c_str(), 1);
    QCoreApplication::setOrganizationName(QStringLiteral("Org"));
    QCoreApplication::setApplicationName(QStringLiteral("App"));
}

PrivateDataHome::~PrivateDataHome()
{
    if (m_hadPrevious)
        ::setenv("XDG_DATA_HOME", m_previous.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}
