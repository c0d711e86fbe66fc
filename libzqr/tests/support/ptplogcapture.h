#pragma once
// Test helpers: captures the log lines emitted while it lives, and converts texts.

#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "core/cloggeros.h"
#include "core/logger.h"
#include "text/cstring.h"

inline std::string toStd(const CString& s)
{
    return s.data() ? std::string(s.data(), size_t(s.dataSize())) : std::string();
}

// Installs a backend that records every line; the previous backend is put back at the end.
class PtpLogCapture
{
public:
    PtpLogCapture()
    {
        m_previous = Logger::m_loggerOs;
        m_backend = new Backend();
        Logger::m_loggerOs = m_backend;
    }
    ~PtpLogCapture()
    {
        Logger::m_loggerOs = m_previous;
        delete m_backend;
    }
    PtpLogCapture(const PtpLogCapture&) = delete;
    PtpLogCapture& operator=(const PtpLogCapture&) = delete;

    // Read it once the threads that log have finished.
    const std::vector<std::string>& lines() const { return m_backend->lines; }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_backend->mutex);
        m_backend->lines.clear();
    }
    // True when some line contains every one of the given pieces.
    bool contains(std::initializer_list<const char*> pieces) const
    {
        for (const std::string& line : lines()) {
            bool all = true;
            for (const char* p : pieces) {
                all = all && line.find(p) != std::string::npos;
            }
            if (all) {
                return true;
            }
        }
        return false;
    }
    size_t count(const char* piece) const
    {
        size_t n = 0;
        for (const std::string& line : lines()) {
            n += line.find(piece) != std::string::npos ? 1 : 0;
        }
        return n;
    }

private:
    class Backend : public CLoggerOs
    {
    public:
        // Lines may come from several threads at once (rails' and transports' workers).
        void writeString(const CString& text, bool skipIfRepeated) override
        {
            const std::string line = toStd(text);
            std::lock_guard<std::mutex> lock(mutex);
            if (skipIfRepeated && !lines.empty() && lines.back() == line) {
                return;
            }
            lines.push_back(line);
        }
        std::mutex mutex;
        std::vector<std::string> lines;
    };

    CLoggerOs* m_previous = nullptr;
    Backend* m_backend = nullptr;
};
