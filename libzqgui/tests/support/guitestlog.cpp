#include "support/guitestlog.h"

class GuiTestLog::Backend : public CLoggerOs
{
public:
    void writeString(const CString& text, bool) override
    {
        lines.emplace_back(text.data() ? std::string(text.data(), size_t(text.dataSize())) : std::string());
    }
    std::vector<std::string> lines;
};

GuiTestLog::GuiTestLog() : m_backend(new Backend), m_previous(Logger::m_loggerOs)
{
    Logger::m_loggerOs = m_backend;
}

GuiTestLog::~GuiTestLog()
{
    Logger::m_loggerOs = m_previous;
    delete m_backend;
}

const std::vector<std::string>& GuiTestLog::lines() const { return m_backend->lines; }

size_t GuiTestLog::count(const std::string& needle) const
{
    size_t n = 0;
    for (const std::string& line : m_backend->lines)
        n += line.find(needle) != std::string::npos ? 1 : 0;
    return n;
}

void GuiTestLog::clear() { m_backend->lines.clear(); }
