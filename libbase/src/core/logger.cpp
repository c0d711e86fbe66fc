#include "core/logger.h"

#include <QString>

#include "core/cloggeros.h"
#include "core/logfunction.h"

#include <algorithm>
#include <string>
#include <string_view>

CLoggerOs* Logger::m_loggerOs = nullptr;
CString Logger::m_filterMask;

Logger::Logger() : m_flags(lmDec), m_skipIfRepeated(false) {}

Logger::~Logger()
{
    writeToLog(m_text, m_skipIfRepeated);
}

void Logger::addSpaceIfNecessary()
{
    if (!(m_flags & lmNoSpace) && !m_text.isEmpty())
        m_text += ' ';
}

bool Logger::isEmpty() const
{
    return m_text.isEmpty();
}

Logger& Logger::operator<<(const char* text)
{
    addSpaceIfNecessary();
    m_text += text;
    return *this;
}

Logger& Logger::operator<<(const CString& text)
{
    addSpaceIfNecessary();
    m_text += text;
    return *this;
}

Logger& Logger::operator<<(char c)
{
    addSpaceIfNecessary();
    m_text += c;
    return *this;
}

Logger& Logger::operator<<(bool value)
{
    addSpaceIfNecessary();
    m_text += value ? "true" : "false";
    return *this;
}

Logger& Logger::operator<<(LoggerManipulator m)
{
    switch (m) {
    case lmHex:
        m_flags = (m_flags & ~static_cast<unsigned int>(lmDec)) | lmHex;
        break;
    case lmDec:
        m_flags = (m_flags & ~static_cast<unsigned int>(lmHex | lmHexPrefixed)) | lmDec;
        break;
    case lmNoRepeat:
        m_skipIfRepeated = true;
        break;
    case lmHexPrefixed:
        m_flags = (m_flags & ~static_cast<unsigned int>(lmHex | lmDec)) | lmHex | lmHexPrefixed;
        break;
    default:
        m_flags |= static_cast<unsigned int>(m);
        break;
    }
    return *this;
}

void Logger::setFilterMask(const CString& mask)
{
    m_filterMask = mask;
}

void Logger::writeToLog(const CString& text, bool skipIfRepeated)
{
    if (m_loggerOs == nullptr || text.isEmpty())
        return;
    if (!m_filterMask.isEmpty() && !text.contains(m_filterMask))
        return;
    m_loggerOs->writeString(text, skipIfRepeated);
}

Logger& operator<<(Logger& logger, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return logger << CString(utf8.constData(), utf8.size());
}

Logger& operator<<(Logger&& logger, const QString& text)
{
    return logger << text;
}

namespace {
// The signature of the function a lambda is written in, out of the lambda's own signature:
// "CClass::function(int) const" out of g++'s "CClass::function(int) const::<lambda()>" or
// clang's "auto CClass::function(int)::(anonymous class)::operator()() const". The
// compiler gives no return type of the enclosing function there, so none is shown; any
// other signature comes back as it is.
std::string_view enclosingSignature(std::string_view signature)
{
    size_t lambda = std::string_view::npos;
    for (const std::string_view mark : {std::string_view("::<lambda"), std::string_view("::(anonymous class)::operator()")})
        lambda = std::min(lambda, signature.find(mark));
    if (lambda == std::string_view::npos)
        return signature;
    const std::string_view enclosing = signature.substr(0, lambda);
    // The enclosing function's name is followed by its parameter list; what is in front of
    // it is the lambda's return type.
    const std::string name = logfunction::qualifiedName(enclosing).toStdString();
    const size_t start = name.empty() ? std::string_view::npos : enclosing.find(name + "(");
    return start == std::string_view::npos ? enclosing : enclosing.substr(start);
}

void emitAssertion(const char* condition, const char* message, const char* function, const char* file, int line)
{
    Logger logger;
    logger << lmNoSpace << "Assertion failed: ";
    if (condition)
        logger << condition;
    if (condition && message)
        logger << " (" << message << ")";
    else if (message)
        logger << message;
    const std::string_view where = enclosingSignature(function ? function : "");
    logger << " at " << CString(std::string(where)) << " (" << (file ? file : "") << ":" << line << ")";
}
} // namespace

void triggerAssertion(const char* condition, const char* function, const char* file, int line)
{
    emitAssertion(condition ? condition : "", nullptr, function, file, line);
}

void triggerAssertion_x(const char* condition, const char* message, const char* function, const char* file, int line)
{
    emitAssertion(condition ? condition : "", message ? message : "", function, file, line);
}

void triggerAssertion_x(const char* condition, const CString& message, const char* function, const char* file,
                        int line)
{
    const char* text = message.data();
    triggerAssertion_x(condition, text ? text : "", function, file, line);
}

void triggerAssertion_u(const char* message, const char* function, const char* file, int line)
{
    emitAssertion(nullptr, message ? message : "", function, file, line);
}

void triggerAssertion_u(const CString& message, const char* function, const char* file, int line)
{
    const char* text = message.data();
    triggerAssertion_u(text ? text : "", function, file, line);
}
