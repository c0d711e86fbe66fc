#pragma once
// An application object whose common folder, and with it the settings file, lies in a
// private folder: what a test writes to the settings is its own and goes with the folder.

#include "core/capplication.h"
#include "support/sourcetest.h"

#include <memory>
#include <optional>
#include <string>

namespace gallerytest {

class PrivateApplication
{
public:
    PrivateApplication();
    ~PrivateApplication();
    PrivateApplication(const PrivateApplication&) = delete;
    PrivateApplication& operator=(const PrivateApplication&) = delete;

    CSettings& settings() { return m_app->settings(); }
    CApplication& application() { return *m_app; }

private:
    TreeFolder m_dir;
    std::optional<std::string> m_previous;
    std::unique_ptr<CApplication> m_app;
};

} // namespace gallerytest
