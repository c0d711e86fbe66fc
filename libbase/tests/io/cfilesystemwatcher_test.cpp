#include "io/cfilesystemwatcher.h"

#include "support/logcapture.h"
#include "support/tempfolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The folder is listed once a second; a change shows within two passes.
constexpr auto kChangeSeen = std::chrono::milliseconds(3000);
// Long enough for at least one full pass after a change that must not count.
constexpr auto kQuietPasses = std::chrono::milliseconds(2200);
constexpr auto kTick = std::chrono::milliseconds(10);

class Counter
{
public:
    explicit Counter(CFileSystemWatcher& watcher)
        : m_watcher(watcher)
        , m_connection(watcher.signalChangeDetected().connect([this] { ++m_count; }))
    {
    }

    // Ticks the watcher as its owner would until `expected` emissions arrived or time is up.
    bool waitFor(int expected, std::chrono::milliseconds timeout = kChangeSeen)
    {
        const auto deadline = Clock::now() + timeout;
        while (m_count < expected && Clock::now() < deadline) {
            m_watcher.onUpdate();
            std::this_thread::sleep_for(kTick);
        }
        return m_count >= expected;
    }

    // Ticks for the whole period; the count of emissions seen meanwhile.
    int tickFor(std::chrono::milliseconds period)
    {
        const int before = m_count;
        const auto deadline = Clock::now() + period;
        while (Clock::now() < deadline) {
            m_watcher.onUpdate();
            std::this_thread::sleep_for(kTick);
        }
        return m_count - before;
    }

    int count() const { return m_count; }

private:
    CFileSystemWatcher& m_watcher;
    int m_count = 0;
    CSignal<>::Connection m_connection;
};

} // namespace

TEST(FolderWatcher, SeesNewRenamedAndRemovedFilesButNotContent)
{
    TempFolder tmp;
    CFileSystemWatcher watcher(CString(tmp.path()));
    ASSERT_TRUE(watcher.watching());
    EXPECT_EQ(watcher.watchingPath().toStdString(), tmp.path());
    Counter counter(watcher);

    // An empty folder: nothing until a file appears.
    EXPECT_EQ(counter.tickFor(kQuietPasses), 0);
    tmp.write("a.jpg", "1");
    ASSERT_TRUE(counter.waitFor(1));

    tmp.write("a.jpg", "changed content, same name");
    EXPECT_EQ(counter.tickFor(kQuietPasses), 0);

    fs::rename(tmp.file("a.jpg"), tmp.file("b.jpg"));
    ASSERT_TRUE(counter.waitFor(2));

    fs::remove(tmp.file("b.jpg"));
    ASSERT_TRUE(counter.waitFor(3));
    EXPECT_EQ(counter.tickFor(kQuietPasses), 0);
}

TEST(FolderWatcher, OneEmissionPerUpdateHoweverManyChanges)
{
    TempFolder tmp;
    tmp.write("existing", "x");
    CFileSystemWatcher watcher(CString(tmp.path()));
    Counter counter(watcher);
    // A folder with entries: the first pass already counts as a change.
    ASSERT_TRUE(counter.waitFor(1));

    // Two files between two updates, and passes enough to see them: one emission.
    tmp.write("one", "1");
    tmp.write("two", "2");
    std::this_thread::sleep_for(kQuietPasses); // the owner does not tick meanwhile
    watcher.onUpdate();
    EXPECT_EQ(counter.count(), 2);
    watcher.onUpdate();
    EXPECT_EQ(counter.count(), 2);
}

TEST(FolderWatcher, PathsThatCannotBeWatched)
{
    TempFolder tmp;
    LogCapture log;
    CFileSystemWatcher missing(CString(tmp.file("missing")));
    EXPECT_FALSE(missing.watching());
    EXPECT_TRUE(missing.watchingPath().isEmpty());
    EXPECT_TRUE(log.contains("CDir(pathToWatch).exists()"));
    EXPECT_TRUE(log.contains("Path does not exist: " + tmp.file("missing")));
    missing.onUpdate(); // nothing to deliver

    log.clear();
    CFileSystemWatcher none;
    EXPECT_FALSE(none.watching());
    none.setPathToWatch(CString());
    EXPECT_FALSE(none.watching());
    EXPECT_TRUE(log.lines().empty());

    CFileSystemWatcher watching(CString(tmp.path()));
    ASSERT_TRUE(watching.watching());
    watching.setPathToWatch(CString(tmp.file("missing")));
    EXPECT_FALSE(watching.watching());
}

TEST(FolderWatcher, CopiesWatchAloneAndDestructionIsPrompt)
{
    TempFolder tmp;
    tmp.write("f", "1");
    auto watcher = std::make_unique<CFileSystemWatcher>(CString(tmp.path()));
    Counter original(*watcher);

    CFileSystemWatcher copy(*watcher);
    EXPECT_EQ(copy.watchingPath().toStdString(), tmp.path());
    EXPECT_TRUE(copy.signalChangeDetected().isEmpty());
    CFileSystemWatcher assigned;
    assigned = *watcher;
    EXPECT_EQ(assigned.watchingPath().toStdString(), tmp.path());
    assigned = assigned;
    EXPECT_TRUE(assigned.watching());

    Counter copyCounter(copy);
    ASSERT_TRUE(copyCounter.waitFor(1));
    ASSERT_TRUE(original.waitFor(1));

    // Its thread waits between listings; the destruction wakes it rather than waiting for
    // the next listing. The bound only tells a destruction that returned from one that hangs.
    const auto start = Clock::now();
    watcher.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
}

TEST(FolderWatcher, StressRetargetingWhileFilesChange)
{
    TempFolder tmp;
    const std::string a = tmp.makeFolder("a");
    const std::string b = tmp.makeFolder("b");
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        for (int i = 0; !stop; ++i) {
            const std::string name = (i % 2 ? a : b) + "/f" + std::to_string(i % 7);
            std::error_code ec;
            if (fs::exists(name, ec))
                fs::remove(name, ec);
            else
                tmp.write(name.substr(tmp.path().size() + 1), "x");
        }
    });
    CFileSystemWatcher watcher;
    Counter counter(watcher);
    for (int round = 0; round < 20; ++round) {
        watcher.setPathToWatch(CString(round % 2 ? a : b));
        for (int tick = 0; tick < 5; ++tick) {
            watcher.onUpdate();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    stop = true;
    churn.join();
    EXPECT_TRUE(watcher.watching());
}
