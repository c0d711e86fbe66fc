#pragma once
// Test helper: collects the program's log lines while it lives.

#include <cstddef>
#include <string>
#include <vector>

class CLoggerOs;

namespace testsupport {

class CapturedLog {
public:
    CapturedLog();
    ~CapturedLog();
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<std::string> lines() const;
    size_t count(const std::string& needle) const;

private:
    class Backend;
    Backend* m_backend;
    CLoggerOs* m_previous;
};

} // namespace testsupport
