#include "support/privateapplication.h"

#include <cstdlib>

namespace gallerytest {

PrivateApplication::PrivateApplication()
{
    if (const char* data = std::getenv("XDG_DATA_HOME"))
        m_previous = data;
    ::setenv("XDG_DATA_HOME", m_dir.path().c_str(), 1);
    m_app = std::make_unique<CApplication>();
    m_app->setCommonPath((m_dir.path() + "/common/").c_str());
}

PrivateApplication::~PrivateApplication()
{
    m_app.reset();
    if (m_previous)
        ::setenv("XDG_DATA_HOME", m_previous->c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

} // namespace gallerytest
