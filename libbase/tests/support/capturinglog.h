#pragma once
// Test helper: installs a log backend that keeps every emitted line, and restores the previous one.

#include "core/cloggeros.h"
#include "core/logger.h"

#include <string>
#include <vector>

class CapturingLog
{
public:
    CapturingLog();
    ~CapturingLog();
    CapturingLog(const CapturingLog&) = delete;
    CapturingLog& operator=(const CapturingLog&) = delete;

    const std::vector<std::string>& lines() const;
    // How many lines contain `needle`.
    size_t count(const std::string& needle) const;
    bool contains(const std::string& needle) const { return count(needle) > 0; }
    void clear();

private:
    CLoggerOs* m_previous;
    class Backend;
    Backend* m_backend;
};
