#include "core/cloggeros.h"

#include "core/logger.h"
#include "core/zqerrors.h"
#include "io/cfileinfo.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

CLoggerOs::CLoggerOs()
    : m_file(std::make_unique<CFile>())
    , m_lastFileLine(std::chrono::steady_clock::now())
{
}

CLoggerOs::~CLoggerOs()
{
    closeFile();
}

int CLoggerOs::createLoggerOs(CLoggerOs** out)
{
    if (!out)
        return ZQ_ERR_ARGUMENT;
    *out = nullptr;
    CLoggerOs* backend = new (std::nothrow) CLoggerOs();
    if (!backend)
        return ZQ_ERR_ALLOC;
    *out = backend;
    return ZQ_OK;
}

int CLoggerOs::openFile(const CString& path, bool keepExisting)
{
    // Every log line takes m_mutex, and removing the old file or finding the end of a kept
    // one can log a failure: the file is prepared without the lock and only put in place
    // under it.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_file->isOpen())
            return ZQ_ERR_STATE;
    }
    auto file = std::make_unique<CFile>(path);
    if (!keepExisting && file->exists())
        file->remove();
    const bool opened = file->open(CIODevice::ReadWrite);
    // A kept log grows at its end: earlier lines are never overwritten.
    if (opened && keepExisting)
        file->seek(static_cast<int64_t>(file->size()));

    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file->isOpen())
        return ZQ_ERR_STATE; // another thread opened a file meanwhile; `file` closes its own
    m_fileName = path;
    m_file = std::move(file);
    return opened ? ZQ_OK : ZQ_ERR_FAILED;
}

void CLoggerOs::closeFile()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file->isOpen())
        m_file->close();
}

CString CLoggerOs::fileName()
{
    std::lock_guard<std::mutex> lock(m_mutex);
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
    const auto now = std::chrono::steady_clock::now();
    const long long elapsedMs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_lastFileLine).count() / 1000000;
    m_lastFileLine = std::chrono::steady_clock::now();

    std::string line = std::to_string(elapsedMs);
    line += ':';
    line.append(text.data(), text.dataSize());
    if (line.back() != '\n')
        line += '\n';
    if (m_file->isOpen()) {
        m_file->write(line.data(), static_cast<int>(line.size()));
        m_file->flush();
    }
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
    if (!m_loggerOs) {
        CLoggerOs* backend = nullptr;
        if (CLoggerOs::createLoggerOs(&backend) != ZQ_OK)
            return ZQ_ERR_FAILED;
        m_loggerOs = backend;
    }
    return m_loggerOs->openFile(CFileInfo(path).absolutePath(), keepExisting);
}

CString Logger::fileName()
{
    return m_loggerOs ? m_loggerOs->fileName() : CString();
}

void Logger::writeToLogImmediately(const CString& text)
{
    if (!m_loggerOs || text.isEmpty())
        return;
    if (!m_filterMask.isEmpty() && !text.contains(m_filterMask))
        return;
    m_loggerOs->writeToFileImmediately(text);
}
