#include "capturedlog.h"

#include "core/cloggeros.h"
#include "core/logger.h"

#include <mutex>

namespace testsupport {

class CapturedLog::Backend : public CLoggerOs {
public:
    void writeString(const CString& text, bool) override
    {
        std::lock_guard<std::mutex> hold(mutex);
        lines.push_back(text.toStdString());
    }
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

CapturedLog::CapturedLog() : m_backend(new Backend), m_previous(Logger::m_loggerOs)
{
    Logger::m_loggerOs = m_backend;
}

CapturedLog::~CapturedLog()
{
    Logger::m_loggerOs = m_previous;
    delete m_backend;
}

std::vector<std::string> CapturedLog::lines() const
{
    std::lock_guard<std::mutex> hold(m_backend->mutex);
    return m_backend->lines;
}

size_t CapturedLog::count(const std::string& needle) const
{
    size_t n = 0;
    for (const std::string& line : lines())
        if (line.find(needle) != std::string::npos)
            ++n;
    return n;
}

} // namespace testsupport
