#include "core/cloggeros.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core/logger.h"
#include "core/zqerrors.h"

CLoggerOs::CLoggerOs() : m_lastFileLine(std::chrono::steady_clock::now()) {}

CLoggerOs::~CLoggerOs()
{
    closeFile();
}

int CLoggerOs::createLoggerOs(CLoggerOs** out)
{
    if (out == nullptr)
        return ZQ_ERR_ARGUMENT;
    *out = nullptr;
    CLoggerOs* backend = new (std::nothrow) CLoggerOs();
    if (backend == nullptr)
        return ZQ_ERR_ALLOC;
    *out = backend;
    return ZQ_OK;
}

int CLoggerOs::openFile(const CString& path, bool keepExisting)
{
    // This backend writes standard output only; a file-backed one replaces it.
    m_fileName = path;
    return ZQ_ERR_FAILED;
}

void CLoggerOs::closeFile() {}

CString CLoggerOs::fileName()
{
    return m_fileName;
}

void CLoggerOs::writeString(const CString& text, bool skipIfRepeated)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (skipIfRepeated && text == m_previousLine)
            return;
        m_previousLine = text;
    }
    const char* bytes = text.data();
    if (bytes)
        std::fwrite(bytes, 1, std::strlen(bytes), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    writeToFileImmediately(text);
}

void CLoggerOs::writeToFileImmediately(const CString& text)
{
    if (text.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastFileLine = std::chrono::steady_clock::now();
}

int Logger::init()
{
    CLoggerOs* backend = nullptr;
    const int result = CLoggerOs::createLoggerOs(&backend);
    if (result != ZQ_OK)
        return result;
    delete m_loggerOs;
    m_loggerOs = backend;
    return ZQ_OK;
}

void Logger::deinit()
{
    delete m_loggerOs;
    m_loggerOs = nullptr;
}

int Logger::openFile(const CString& path, bool keepExisting)
{
    if (m_loggerOs == nullptr && init() != ZQ_OK)
        return ZQ_ERR_FAILED;
    return m_loggerOs->openFile(path, keepExisting);
}

CString Logger::fileName()
{
    return m_loggerOs ? m_loggerOs->fileName() : CString();
}

void Logger::writeToLogImmediately(const CString& text)
{
    if (m_loggerOs == nullptr || text.isEmpty())
        return;
    if (!m_filterMask.isEmpty() && !text.contains(m_filterMask))
        return;
    m_loggerOs->writeToFileImmediately(text);
}
