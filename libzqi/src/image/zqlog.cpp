#include "zqlog.h"

#include "core/logger.h"
#include "zqlock.h"

#include <streambuf>
#include <string>

namespace {

// Collects characters and hands each finished line to the program's logger.
class LogLineBuffer : public std::streambuf {
public:
    void EndLine()
    {
        if (!m_line.empty())
            emit();
    }

protected:
    int_type overflow(int_type ch) override
    {
        if (traits_type::eq_int_type(ch, traits_type::eof()))
            return traits_type::not_eof(ch);
        const char c = traits_type::to_char_type(ch);
        if (c == '\n')
            emit();
        else
            m_line.push_back(c);
        return ch;
    }

private:
    void emit()
    {
        Logger::writeToLog(CString(m_line.data(), static_cast<int>(m_line.size())), false);
        m_line.clear();
    }

    std::string m_line;
};

struct LogStream {
    LogLineBuffer buffer;
    std::ostream stream{&buffer};
    ZQLock lock;
};

// Never destroyed: images and workers may still log while the program's statics go.
LogStream& logStream()
{
    static LogStream* instance = new LogStream;
    return *instance;
}

// How often this thread holds the log's lock, so a release without a hold is ignored.
thread_local int t_logHolds = 0;

} // namespace

std::ostream& ZQLog(bool useLock, bool acquire)
{
    LogStream& log = logStream();
    if (!useLock)
        return log.stream;
    if (acquire) {
        log.lock.Lock();
        ++t_logHolds;
    } else if (t_logHolds > 0) {
        if (--t_logHolds == 0)
            log.buffer.EndLine();
        log.lock.Unlock();
    }
    return log.stream;
}
