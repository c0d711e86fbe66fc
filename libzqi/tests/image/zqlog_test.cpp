#include "zqlog.h"

#include "support/capturedlog.h"
#include "support/imagetools.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

TEST(ZQLog, LinesGoToTheProgramsLog)
{
    testsupport::TempDir dir;
    char previous[PATH_MAX];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.path("").c_str()), 0);
    testsupport::CapturedLog log;
    ZQLog(true, true) << "pool limit " << 64 << " MiB\n" << "second line\n" << "unfinished";
    ZQLog(true, false); // releasing the lock ends the started line
    ZQLog(false, false) << "unlocked writer\n";
    ZQLog(true, false); // a release without a hold is ignored
    const std::vector<std::string> expect = {"pool limit 64 MiB", "second line", "unfinished", "unlocked writer"};
    EXPECT_EQ(log.lines(), expect);
    // Nothing lands in whatever folder the program was started from.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path("")));
    ASSERT_EQ(chdir(previous), 0);
}

TEST(ZQLog, LockedWritersKeepTheirLinesWholeRace)
{
    testsupport::CapturedLog log;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                std::ostream& out = ZQLog(true, true);
                out << "writer " << t << " line " << i;
                out << " end\n";
                ZQLog(true, false);
            }
        });
    }
    for (auto& w : writers)
        w.join();
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 800u);
    for (const std::string& line : lines)
        EXPECT_TRUE(line.rfind("writer ", 0) == 0 && line.size() > 4 && line.substr(line.size() - 4) == " end") << line;
}
