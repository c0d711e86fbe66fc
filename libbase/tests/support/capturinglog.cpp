#include "support/capturinglog.h"

class CapturingLog::Backend : public CLoggerOs
{
public:
    void writeString(const CString& text, bool) override { lines.push_back(text.toStdString()); }
    std::vector<std::string> lines;
};

CapturingLog::CapturingLog()
    : m_previous(Logger::m_loggerOs)
    , m_backend(new Backend)
{
    Logger::m_loggerOs = m_backend;
}

CapturingLog::~CapturingLog()
{
    Logger::m_loggerOs = m_previous;
    delete m_backend;
}

const std::vector<std::string>& CapturingLog::lines() const
{
    return m_backend->lines;
}

size_t CapturingLog::count(const std::string& needle) const
{
    size_t n = 0;
    for (const auto& line : m_backend->lines)
        if (line.find(needle) != std::string::npos)
            ++n;
    return n;
}

void CapturingLog::clear()
{
    m_backend->lines.clear();
}
