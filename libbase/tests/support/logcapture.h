#pragma once
// Test helper: installs a log backend that records every emitted line instead of printing
// it, and puts the previous backend back when it goes out of scope.

#include <mutex>
#include <string>
#include <vector>

#include "core/cloggeros.h"

class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    // Lines that report a failed assertion.
    std::vector<std::string> assertions() const;
    // True when some line contains `text`.
    bool contains(const std::string& text) const;
    void clear();

private:
    class Backend;
    Backend* m_backend;
    CLoggerOs* m_previous;
};
