#include "support/logcapture.h"

#include "core/logger.h"

class LogCapture::Backend : public CLoggerOs
{
public:
    void writeString(const CString& text, bool skipIfRepeated) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        const std::string line = text.toStdString();
        if (skipIfRepeated && !lines.empty() && lines.back() == line)
            return;
        lines.push_back(line);
    }

    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

LogCapture::LogCapture() : m_backend(new Backend), m_previous(Logger::m_loggerOs)
{
    Logger::m_loggerOs = m_backend;
}

LogCapture::~LogCapture()
{
    Logger::m_loggerOs = m_previous;
    delete m_backend;
}

std::vector<std::string> LogCapture::lines() const
{
    std::lock_guard<std::mutex> lock(m_backend->mutex);
    return m_backend->lines;
}

std::vector<std::string> LogCapture::assertions() const
{
    std::vector<std::string> result;
    for (const std::string& line : lines())
        if (line.rfind("Assertion failed: ", 0) == 0)
            result.push_back(line);
    return result;
}

bool LogCapture::contains(const std::string& text) const
{
    for (const std::string& line : lines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> lock(m_backend->mutex);
    m_backend->lines.clear();
}
