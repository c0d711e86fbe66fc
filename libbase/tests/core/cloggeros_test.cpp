#include "core/cloggeros.h"

#include "core/logger.h"
#include "support/tempfolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The log's text with each line's leading time stamp ("<digits>:") written as "#:", so
// that a whole file compares with one expected text.
std::string stampsMarked(const std::string& text)
{
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t digits = pos;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
            ++digits;
        if (digits > pos && digits < text.size() && text[digits] == ':') {
            out += '#';
            pos = digits;
        }
        const size_t end = text.find('\n', pos);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        out.append(text, pos, next - pos);
        pos = next;
    }
    return out;
}

// Gives each test its own backend and puts the previous one back afterwards.
class LogFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_previous = Logger::m_loggerOs;
        Logger::m_loggerOs = nullptr;
    }
    void TearDown() override
    {
        Logger::deinit();
        Logger::setFilterMask(CString());
        Logger::m_loggerOs = m_previous;
    }
    TempFolder tmp;

private:
    CLoggerOs* m_previous = nullptr;
};

} // namespace

TEST_F(LogFile, LinesCarryMillisecondsSincePreviousLine)
{
    ASSERT_EQ(Logger::init(), 0);
    ASSERT_EQ(Logger::openFile(CString(tmp.file("run.log")), false), 0);
    EXPECT_EQ(Logger::fileName().toStdString(), tmp.file("run.log"));

    testing::internal::CaptureStdout();
    Logger() << "Ready";
    Logger() << "Value" << 5;
    Logger() << "Value" << 5 << lmNoRepeat;      // repeated: dropped everywhere
    Logger() << CString("ends with a feed\n");   // one line feed in the file, an empty line on stdout
    Logger() << CString("two\nlines");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Ready\nValue 5\nends with a feed\n\ntwo\nlines\n");

    const std::string file = slurp(tmp.file("run.log"));
    EXPECT_EQ(stampsMarked(file), "#:Ready\n#:Value 5\n#:ends with a feed\n#:two\nlines\n") << file;
}

TEST_F(LogFile, KeepingAnExistingLogAppends)
{
    const std::string path = tmp.write("kept.log", "0:old line\n");
    ASSERT_EQ(Logger::openFile(CString(path), true), 0);
    Logger() << "new";
    Logger::deinit();
    EXPECT_TRUE(slurp(path).starts_with("0:old line\n")) << slurp(path);
    EXPECT_EQ(stampsMarked(slurp(path)), "#:old line\n#:new\n");

    ASSERT_EQ(Logger::openFile(CString(path), false), 0);
    Logger() << "fresh";
    Logger::deinit();
    EXPECT_EQ(stampsMarked(slurp(path)), "#:fresh\n");
}

TEST_F(LogFile, SecondOpenAndUnopenableFiles)
{
    ASSERT_EQ(Logger::openFile(CString(tmp.file("a.log")), false), 0);
    EXPECT_EQ(Logger::m_loggerOs->openFile(CString(tmp.file("b.log")), false), -3);
    Logger() << "first";
    EXPECT_EQ(Logger::fileName().toStdString(), tmp.file("a.log"));
    EXPECT_FALSE(std::filesystem::exists(tmp.file("b.log")));
    Logger::deinit();

    // A relative name is made absolute; a file that cannot be made leaves stdout working.
    ASSERT_EQ(Logger::init(), 0);
    EXPECT_EQ(Logger::openFile(CString(tmp.file("no/such/x.log")), false), -1);
    testing::internal::CaptureStdout();
    Logger() << "still printed";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "still printed\n");
}

TEST_F(LogFile, WriteToLogImmediatelyGoesToFileOnlyThroughTheFilter)
{
    ASSERT_EQ(Logger::openFile(CString(tmp.file("f.log")), false), 0);
    Logger::setFilterMask(CString("Camera"));
    testing::internal::CaptureStdout();
    Logger::writeToLogImmediately(CString("no match"));
    Logger::writeToLogImmediately(CString("Camera attached"));
    Logger::writeToLogImmediately(CString());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(stampsMarked(slurp(tmp.file("f.log"))), "#:Camera attached\n");
}

TEST_F(LogFile, NothingIsWrittenWithoutABackend)
{
    testing::internal::CaptureStdout();
    Logger() << "lost";
    triggerAssertion("x > 0", "int f(int)", "src/a", 12);
    Logger::writeToLogImmediately(CString("lost too"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(Logger::fileName().isEmpty());
    EXPECT_EQ(CLoggerOs::createLoggerOs(nullptr), -4);
    CLoggerOs* made = nullptr;
    EXPECT_EQ(CLoggerOs::createLoggerOs(&made), 0);
    ASSERT_NE(made, nullptr);
    delete made;
}

TEST_F(LogFile, ConcurrentLinesStayWholeStress)
{
    ASSERT_EQ(Logger::openFile(CString(tmp.file("threads.log")), false), 0);
    testing::internal::CaptureStdout();
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                Logger() << "thread" << t << "line" << i << CString("with a fairly long tail of text to widen the window");
        });
    for (auto& th : threads)
        th.join();
    testing::internal::GetCapturedStdout();
    Logger::deinit();

    std::ifstream in(tmp.file("threads.log"));
    std::vector<int> next(kThreads, 0);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        const std::string marked = stampsMarked(line);
        int t = -1, i = -1, end = 0;
        std::sscanf(marked.c_str(), "#:thread %d line %d with a fairly long tail of text to widen the window%n", &t, &i, &end);
        ASSERT_TRUE(end == int(marked.size()) && t >= 0 && t < kThreads) << line;
        EXPECT_EQ(i, next[t]++) << "each thread's lines keep their order";
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

// Opening the log can itself log: removing an old file that will not go, or finding the
// end of a kept file that cannot seek. Each case runs in a child process that an alarm
// ends, so a deadlock fails the test instead of hanging it.
TEST_F(LogFile, OpeningLogsItsOwnFailuresWithoutDeadlock)
{
    tmp.write("folder.log/inside", "x"); // a folder with contents: removal fails
    ASSERT_EQ(::mkfifo(tmp.file("pipe.log").c_str(), 0600), 0);
    struct Case {
        const char* name;
        bool keepExisting;
        int expected;
        const char* logged;
    };
    const Case cases[] = {
        {"folder.log", false, -1, "Error removing file"},
        {"pipe.log", true, 0, "Assertion failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp.file(c.name);
        EXPECT_EXIT(
            {
                ::alarm(30);
                testing::internal::CaptureStdout();
                Logger::init();
                const int result = Logger::openFile(CString(path), c.keepExisting);
                const std::string out = testing::internal::GetCapturedStdout();
                std::_Exit(result == c.expected && out.find(c.logged) != std::string::npos ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}
