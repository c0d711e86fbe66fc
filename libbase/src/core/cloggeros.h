#pragma once
// The log backend: receives every emitted log line and writes it to standard output and,
// once a log file is open, to that file.

#include <chrono>
#include <memory>
#include <mutex>

#include "io/cfile.h"
#include "text/cstring.h"

class CLoggerOs
{
public:
    virtual ~CLoggerOs();

    // Opens (creating when missing) the log file; ZQ_ERR_STATE when one is already open.
    virtual int openFile(const CString& path, bool keepExisting);
    virtual void closeFile();
    virtual CString fileName();
    // Writes one line to standard output and to the log file; with skipIfRepeated a line
    // equal to the previous one is dropped.
    virtual void writeString(const CString& text, bool skipIfRepeated);

    // Writes one line to the log file only, prefixed with the milliseconds since the
    // previous file line.
    void writeToFileImmediately(const CString& text);

    // Creates a backend without throwing: ZQ_ERR_ARGUMENT for a null `out`, ZQ_ERR_ALLOC
    // when it cannot be allocated.
    static int createLoggerOs(CLoggerOs** out);

protected:
    CLoggerOs();

private:
    std::unique_ptr<CFile> m_file; // never null; replaced whole by openFile
    std::chrono::steady_clock::time_point m_lastFileLine;
    CString m_fileName;
    CString m_previousLine;
    std::mutex m_mutex;
};
