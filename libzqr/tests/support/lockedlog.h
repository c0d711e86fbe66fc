#pragma once
// Test helper: records the log lines of every thread while it lives and waits for lines
// with given pieces; the previous backend is put back at the end.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/cloggeros.h"
#include "core/logger.h"

namespace qrtest {

class LockedLog
{
public:
    explicit LockedLog(std::chrono::milliseconds limit = std::chrono::seconds(20)) : m_limit(limit)
    {
        m_previous = Logger::m_loggerOs;
        Logger::m_loggerOs = &m_backend;
    }
    ~LockedLog() { Logger::m_loggerOs = m_previous; }
    LockedLog(const LockedLog&) = delete;
    LockedLog& operator=(const LockedLog&) = delete;

    // True once a line holds the piece (every one of the pieces), within the limit.
    bool waitFor(const std::string& piece) { return waitFor(std::vector<std::string> { piece }); }
    bool waitFor(const std::vector<std::string>& pieces)
    {
        std::unique_lock<std::mutex> lock(m_backend.mutex);
        return m_backend.changed.wait_for(lock, m_limit, [&] {
            return std::any_of(m_backend.lines.begin(), m_backend.lines.end(),
                               [&](const std::string& line) { return holds(line, pieces); });
        });
    }
    size_t count(const std::string& piece)
    {
        std::lock_guard<std::mutex> lock(m_backend.mutex);
        return size_t(std::count_if(m_backend.lines.begin(), m_backend.lines.end(),
                                    [&](const std::string& line) { return holds(line, { piece }); }));
    }

    // Every line so far, joined, for a failure message.
    std::string text()
    {
        std::lock_guard<std::mutex> lock(m_backend.mutex);
        std::string all;
        for (const std::string& line : m_backend.lines) {
            all += line + "\n";
        }
        return all;
    }

private:
    static bool holds(const std::string& line, const std::vector<std::string>& pieces)
    {
        return std::all_of(pieces.begin(), pieces.end(),
                           [&](const std::string& p) { return line.find(p) != std::string::npos; });
    }
    struct Backend : CLoggerOs
    {
        void writeString(const CString& text, bool) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(text.toStdString());
            changed.notify_all();
        }
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> lines;
    };
    Backend m_backend;
    CLoggerOs* m_previous = nullptr;
    std::chrono::milliseconds m_limit;
};

} // namespace qrtest
