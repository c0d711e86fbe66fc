#pragma once
// The one log of the process: a Logger builds a line with operator<< and emits it when
// destroyed; triggerAssertion and its variants report a broken invariant as a log line.

#include <sstream>
#include <type_traits>

#include "text/cstring.h"

class QString;
class CLoggerOs;
class CByteArray;
class CStringList;
class ZQVariant;
class CGuid;
template<typename T> class CSizex;

// Changes the flags of the line being built (see Logger::operator<<(LoggerManipulator)).
enum LoggerManipulator {
    lmHex = 1,          // integers in hexadecimal
    lmDec = 2,          // integers in decimal (clears hexadecimal and the prefix)
    lmNoRepeat = 4,     // the line is dropped when it repeats the previous line
    lmNoSpace = 8,      // no automatic space between the pieces, up to the end of the line
    lmHexPrefixed = 16, // integers in hexadecimal with "0x" in front
};

class Logger
{
public:
    Logger();
    ~Logger();

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    Logger& operator<<(const char* text);
    Logger& operator<<(const CString& text);
    Logger& operator<<(char c);
    Logger& operator<<(bool value);
    Logger& operator<<(LoggerManipulator m);

    // Value types of the library; these are defined beside the code of the types.
    Logger& operator<<(const CByteArray& bytes);
    Logger& operator<<(const CStringList& list);
    Logger& operator<<(const ZQVariant& value);
    Logger& operator<<(const CGuid& guid);
    template<typename T> Logger& operator<<(const CSizex<T>& size);

    // Integers, floating-point values and enumerations. One-byte integers print as the
    // character they code.
    template<typename T,
             typename std::enable_if_t<(std::is_arithmetic_v<T> || std::is_enum_v<T>)
                                           && !std::is_same_v<T, bool> && !std::is_same_v<T, char>
                                           && !std::is_same_v<T, LoggerManipulator>,
                                       int> = 0>
    Logger& operator<<(T value)
    {
        addSpaceIfNecessary();
        std::ostringstream stream;
        if (m_flags & lmHex)
            stream << std::hex;
        if (m_flags & lmHexPrefixed)
            stream << "0x";
        if constexpr (std::is_enum_v<T>)
            stream << static_cast<std::underlying_type_t<T>>(value);
        else
            stream << value;
        m_text += stream.str();
        return *this;
    }

    // Appends one space unless lmNoSpace is set or the line is still empty.
    void addSpaceIfNecessary();
    bool isEmpty() const;

    // Only text containing this substring reaches the backend; empty lets everything through.
    static void setFilterMask(const CString& mask);
    // Emits `text` as one line, exactly as a destroyed Logger would.
    static void writeToLog(const CString& text, bool skipIfRepeated);

    // Backend management (the backend and its log file live in cloggeros.h/.cpp).
    static int init();
    static void deinit();
    static int openFile(const CString& path, bool keepExisting);
    static CString fileName();
    static void writeToLogImmediately(const CString& text);

    // The installed backend (owned; null until one is installed: lines are then dropped)
    // and the process-wide filter mask. Not guarded: change them only at start-up and
    // shutdown, while no other thread logs.
    static CLoggerOs* m_loggerOs;
    static CString m_filterMask;

private:
    CString m_text;
    unsigned int m_flags;
    bool m_skipIfRepeated;
};

// A QString is appended as its UTF-8 bytes.
Logger& operator<<(Logger& logger, const QString& text);
Logger& operator<<(Logger&& logger, const QString& text);

// Failed-invariant reports: one log line each, then the caller goes on with a fallback.
// `function` is the reporting function's signature, `file` its source path.
void triggerAssertion(const char* condition, const char* function, const char* file, int line);
void triggerAssertion_x(const char* condition, const char* message, const char* function, const char* file,
                        int line);
void triggerAssertion_x(const char* condition, const CString& message, const char* function, const char* file,
                        int line);
void triggerAssertion_u(const char* message, const char* function, const char* file, int line);
void triggerAssertion_u(const CString& message, const char* function, const char* file, int line);
