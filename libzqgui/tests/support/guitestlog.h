#pragma once
// Test helper: records the log lines emitted while it lives; the previous backend is put
// back at the end.

#include "core/cloggeros.h"
#include "core/logger.h"

#include <string>
#include <vector>

class GuiTestLog
{
public:
    GuiTestLog();
    ~GuiTestLog();
    GuiTestLog(const GuiTestLog&) = delete;
    GuiTestLog& operator=(const GuiTestLog&) = delete;

    const std::vector<std::string>& lines() const;
    size_t count(const std::string& needle) const;
    bool contains(const std::string& needle) const { return count(needle) > 0; }
    void clear();

private:
    class Backend;
    Backend* m_backend;
    CLoggerOs* m_previous;
};
