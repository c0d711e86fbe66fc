#pragma once
// An application object whose common folder, and so whose ini file, lies in a temporary
// folder of the test's own; Qt stays out of the header.
#include <memory>
#include <string>

class CApplication;

namespace qrtest {

class PrivateIniApp
{
public:
    PrivateIniApp();
    ~PrivateIniApp();
    PrivateIniApp(const PrivateIniApp&) = delete;
    PrivateIniApp& operator=(const PrivateIniApp&) = delete;

    const std::string& iniPath() const { return m_ini; }
    // The file's bytes, and its permission bits (0 when it is missing).
    std::string iniText() const;
    unsigned iniMode() const;
    // Writes a text value as another program (or an older version of this one) would.
    void writeIni(const std::string& key, const std::string& value);

private:
    std::string m_dir;
    std::string m_ini;
    bool m_hadHome = false;
    std::string m_previousHome;
    std::string m_previousName;
    std::unique_ptr<CApplication> m_app;
};

} // namespace qrtest
