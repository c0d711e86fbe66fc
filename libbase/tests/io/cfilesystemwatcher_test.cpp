#include "io/cfilesystemwatcher.h"
#include "io/cfilesystemwatcher_p.h"

#include "support/logcapture.h"
#include "support/tempfolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <filesystem>
#include <thread>

#include <sched.h>
#include <sys/mount.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A change shows at once with the kernel's notices, and within two passes where the
// folder is listed once a second instead.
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

// With the kernel's notices a file written in place is told of too (its name stays), so the
// owner need not look at the folder at intervals for a file that was empty when it came.
TEST(FolderWatcher, SeesNewRenamedRemovedAndWrittenFiles)
{
    TempFolder tmp;
    CFileSystemWatcher watcher(CString(tmp.path()));
    ASSERT_TRUE(watcher.watching());
    EXPECT_TRUE(watcher.hearsKernelNotices());
    EXPECT_EQ(watcher.watchingPath().toStdString(), tmp.path());
    Counter counter(watcher);

    // An empty folder: nothing until a file appears.
    EXPECT_EQ(counter.tickFor(kQuietPasses), 0);
    tmp.write("a.jpg", "1");
    ASSERT_TRUE(counter.waitFor(1));
    // Its creation and its close may be told of in one emission or two.
    counter.tickFor(kQuietPasses);
    const int afterCreation = counter.count();

    tmp.write("a.jpg", "changed content, same name");
    ASSERT_TRUE(counter.waitFor(afterCreation + 1));
    const int afterWrite = counter.count();

    fs::rename(tmp.file("a.jpg"), tmp.file("b.jpg"));
    ASSERT_TRUE(counter.waitFor(afterWrite + 1));

    fs::remove(tmp.file("b.jpg"));
    ASSERT_TRUE(counter.waitFor(afterWrite + 2));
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
    const CFileSystemWatcher& same = assigned;
    assigned = same; // self-assignment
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

namespace {

enum class Watching { Notices, Listing };

// Makes the watchers created meanwhile use the kernel's notices or the listing fallback.
class ImplementationChoice
{
public:
    explicit ImplementationChoice(Watching how)
    {
        g_fileSystemWatcherInotifyFailureForTests = how == Watching::Listing ? ENOSYS : 0;
    }
    ~ImplementationChoice() { g_fileSystemWatcherInotifyFailureForTests = 0; }
    ImplementationChoice(const ImplementationChoice&) = delete;
    ImplementationChoice& operator=(const ImplementationChoice&) = delete;
};

std::string watchingName(Watching how)
{
    return how == Watching::Notices ? "Notices" : "Listing";
}

void PrintTo(Watching how, std::ostream* os)
{
    *os << watchingName(how);
}

// Ticks the watcher as its owner would and, on each emission, counts the folder's
// entries as the callers do; records the thread the emissions came on.
class Recounter
{
public:
    Recounter(CFileSystemWatcher& watcher, std::string folder)
        : m_watcher(watcher)
        , m_folder(std::move(folder))
        , m_connection(watcher.signalChangeDetected().connect([this] { recount(); }))
    {
    }

    // True once an emission found `entries` entries.
    bool waitForEntries(size_t entries, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        const auto deadline = Clock::now() + timeout;
        while (m_lastCount != entries && Clock::now() < deadline) {
            m_watcher.onUpdate();
            std::this_thread::sleep_for(kTick);
        }
        return m_lastCount == entries;
    }

    int emissions() const { return m_emissions; }
    bool allOnOwnerThread() const { return m_otherThreads == 0; }

private:
    void recount()
    {
        ++m_emissions;
        if (std::this_thread::get_id() != m_owner)
            ++m_otherThreads;
        std::error_code ec;
        size_t count = 0;
        for (fs::directory_iterator it(m_folder, ec), end; !ec && it != end; it.increment(ec))
            ++count;
        m_lastCount = count;
    }

    CFileSystemWatcher& m_watcher;
    std::string m_folder;
    std::thread::id m_owner = std::this_thread::get_id();
    size_t m_lastCount = SIZE_MAX;
    int m_emissions = 0;
    int m_otherThreads = 0;
    CSignal<>::Connection m_connection;
};

struct FolderChange
{
    const char* name;
    // The watched folder under the test's root; it holds "a.jpg" when watching starts.
    const char* watched;
    void (*change)(const TempFolder& root);
    // Entries under the watched path afterwards; 0 too when the path no longer exists.
    size_t entriesAfter;
    bool folderGone;
    // Makes what the watched path goes through before watching starts (a link), if anything.
    void (*prepare)(const TempFolder& root) = nullptr;
};

// "name" as a symbolic link to the folder "target" of the test's root.
void makeLink(const TempFolder& root, const std::string& name, const std::string& target)
{
    fs::create_directory_symlink(root.file(target), root.file(name));
}

// Points the link "name" at "target" the way a shell's "ln -sfn" does: a new link renamed
// over the old one.
void repoint(const TempFolder& root, const std::string& name, const std::string& target)
{
    makeLink(root, name + ".new", target);
    fs::rename(root.file(name + ".new"), root.file(name));
}

void PrintTo(const FolderChange& change, std::ostream* os)
{
    *os << change.name;
}

const FolderChange kFolderChanges[] = {
    {"FileCreated", "w", [](const TempFolder& root) { root.write("w/b.jpg", "b"); }, 2, false},
    {"FileRemoved", "w", [](const TempFolder& root) { fs::remove(root.file("w/a.jpg")); }, 0, false},
    {"FileRenamed", "w", [](const TempFolder& root) { fs::rename(root.file("w/a.jpg"), root.file("w/b.jpg")); }, 1,
     false},
    {"FileMovedIn", "w", [](const TempFolder& root) { fs::rename(root.write("e.jpg", "e"), root.file("w/e.jpg")); },
     2, false},
    {"FileMovedOut", "w", [](const TempFolder& root) { fs::rename(root.file("w/a.jpg"), root.file("out.jpg")); }, 0,
     false},
    {"SubfolderCreated", "w", [](const TempFolder& root) { root.makeFolder("w/sub"); }, 2, false},
    {"FolderRemoved", "w", [](const TempFolder& root) { fs::remove_all(root.file("w")); }, 0, true},
    {"FolderRenamed", "w", [](const TempFolder& root) { fs::rename(root.file("w"), root.file("renamed")); }, 0, true},
    {"ParentRenamed", "p/w", [](const TempFolder& root) { fs::rename(root.file("p"), root.file("p-renamed")); }, 0,
     true},
    {"ParentRemoved", "p/w", [](const TempFolder& root) { fs::remove_all(root.file("p")); }, 0, true},
    // A link on the path that points elsewhere names another folder: its names are seen.
    {"LinkRepointed", "l",
     [](const TempFolder& root) {
         root.write("t2/b.jpg", "b");
         root.write("t2/c.jpg", "c");
         repoint(root, "l", "t2");
     },
     2, false, [](const TempFolder& root) { root.makeFolder("t1"); makeLink(root, "l", "t1"); }},
    {"LinkRemovedAndMadeAgain", "l",
     [](const TempFolder& root) {
         root.write("t2/b.jpg", "b");
         root.write("t2/c.jpg", "c");
         fs::remove(root.file("l"));
         makeLink(root, "l", "t2");
     },
     2, false, [](const TempFolder& root) { root.makeFolder("t1"); makeLink(root, "l", "t1"); }},
    {"ParentLinkRepointed", "p/w",
     [](const TempFolder& root) {
         root.write("t2/w/b.jpg", "b");
         root.write("t2/w/c.jpg", "c");
         repoint(root, "p", "t2");
     },
     2, false, [](const TempFolder& root) { root.makeFolder("t1"); makeLink(root, "p", "t1"); }},
};

} // namespace

class FolderWatcherChange : public ::testing::TestWithParam<std::tuple<Watching, FolderChange>>
{
};

// Each change to the names under the watched path is seen by both ways of watching, on
// the owner's thread; a folder that went away and comes back with other names is seen too.
TEST_P(FolderWatcherChange, IsSeenAndTheFolderComingBackToo)
{
    const auto& [how, change] = GetParam();
    ImplementationChoice choice(how);
    LogCapture log; // the listing of a missing folder is logged
    TempFolder root;
    const std::string relative = change.watched;
    const std::string watched = root.file(relative);
    if (change.prepare)
        change.prepare(root);
    root.write(relative + "/a.jpg", "a");
    CFileSystemWatcher watcher{CString(watched)};
    ASSERT_TRUE(watcher.watching());
    Recounter recounter(watcher, watched);
    ASSERT_TRUE(recounter.waitForEntries(1)) << "the first listing of a folder with entries counts";

    change.change(root);
    ASSERT_TRUE(recounter.waitForEntries(change.entriesAfter));
    if (change.folderGone) {
        // The same path made again, with other entries than before.
        const int emissionsWhileGone = recounter.emissions();
        root.write(relative + "/one.jpg", "1");
        root.write(relative + "/two.jpg", "2");
        ASSERT_TRUE(recounter.waitForEntries(2)) << "the folder came back";
        EXPECT_GT(recounter.emissions(), emissionsWhileGone);
    }
    const size_t before = change.folderGone ? 2 : change.entriesAfter;
    root.write(relative + "/last.jpg", "z");
    ASSERT_TRUE(recounter.waitForEntries(before + 1)) << "still watched";
    EXPECT_TRUE(recounter.allOnOwnerThread());
}

INSTANTIATE_TEST_SUITE_P(
    Both, FolderWatcherChange,
    ::testing::Combine(::testing::Values(Watching::Notices, Watching::Listing), ::testing::ValuesIn(kFolderChanges)),
    [](const ::testing::TestParamInfo<FolderWatcherChange::ParamType>& info) {
        return watchingName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

class FolderWatcherBurst : public ::testing::TestWithParam<Watching>
{
};

// A stack writing its pictures: the last of them is seen however the notices were batched,
// and a watcher destroyed while the files still come (notices pending) stops cleanly.
TEST_P(FolderWatcherBurst, StressLastFileSeenAndDestroyedWhileBusy)
{
    ImplementationChoice choice(GetParam());
    TempFolder root;
    const std::string folder = root.makeFolder("stack");
    auto watcher = std::make_unique<CFileSystemWatcher>(CString(folder));
    Recounter recounter(*watcher, folder);
    constexpr int kFiles = 100;
    for (int i = 0; i < kFiles; ++i)
        root.write("stack/shot" + std::to_string(i) + ".jpg", std::string(512, char(i)));
    ASSERT_TRUE(recounter.waitForEntries(kFiles));

    std::atomic<bool> writerStarted{false};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            root.write("stack/more" + std::to_string(i % 50) + ".jpg", "x");
            writerStarted = true;
        }
    });
    while (!writerStarted)
        std::this_thread::yield();
    watcher->onUpdate();
    watcher.reset(); // with notices queued and files still being written
    stop = true;
    writer.join();
}

INSTANTIATE_TEST_SUITE_P(Both, FolderWatcherBurst, ::testing::Values(Watching::Notices, Watching::Listing),
                         [](const ::testing::TestParamInfo<Watching>& info) { return watchingName(info.param); });

// Where the kernel's notices cannot be had the folder is still watched, by listing it, and
// the reason is logged once rather than once per listing.
TEST(FolderWatcher, FallsBackToListingAndSaysWhyOnce)
{
    TempFolder root;
    LogCapture log;
    ImplementationChoice choice(Watching::Listing);
    CFileSystemWatcher watcher(CString(root.path()));
    ASSERT_TRUE(watcher.watching());
    Recounter recounter(watcher, root.path());
    root.write("a.jpg", "a");
    ASSERT_TRUE(recounter.waitForEntries(1));
    root.write("b.jpg", "b");
    ASSERT_TRUE(recounter.waitForEntries(2));
    int reasons = 0;
    for (const std::string& line : log.lines())
        reasons += line.find("inotify_init1") != std::string::npos &&
                   line.find(strerror(ENOSYS)) != std::string::npos;
    EXPECT_EQ(reasons, 1);
}

// Waiting on the kernel's notices: the thread wakes for names coming and going, and lists
// the folder once per wake-up for them; a file written and closed is passed on without a
// listing; attribute changes cost nothing, nor does a quiet folder.
TEST(FolderWatcher, NoticesWakeOnlyForNamesAndWrites)
{
    TempFolder root;
    root.write("a.jpg", "a");
    std::atomic<int> changes{0};
    int error = 0;
    const char* what = nullptr;
    auto watcher = CFileSystemWatcherInotify::create(CString(root.path()), [&] { ++changes; }, error, what);
    ASSERT_TRUE(watcher) << what << ": " << strerror(error);
    EXPECT_TRUE(watcher->hearsKernelNotices());

    const auto waitUntil = [](const std::function<bool()>& done) {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!done() && Clock::now() < deadline)
            std::this_thread::sleep_for(kTick);
        return done();
    };
    ASSERT_TRUE(waitUntil([&] { return watcher->listings() >= 1; }));
    EXPECT_EQ(watcher->wakes(), 0u);
    watcher->deliverPendingChange();
    EXPECT_EQ(changes, 1);

    fs::permissions(root.file("a.jpg"), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    fs::last_write_time(root.file("a.jpg"), fs::file_time_type::clock::now() - std::chrono::hours(1));
    root.write("marker", "m"); // one name, and its close
    ASSERT_TRUE(waitUntil([&] { return watcher->listings() >= 2; }));
    ASSERT_TRUE(waitUntil([&] {
        watcher->deliverPendingChange();
        return changes >= 2;
    }));
    EXPECT_EQ(watcher->listings(), 2u);
    EXPECT_LE(watcher->wakes(), 2u);

    const int before = changes;
    for (int i = 0; i < 20; ++i)
        root.write("a.jpg", std::string(size_t(i) * 100, 'x'));
    ASSERT_TRUE(waitUntil([&] {
        watcher->deliverPendingChange();
        return changes > before;
    }));
    EXPECT_EQ(watcher->listings(), 2u) << "a write listed the folder";
}

// A watcher whose folder comes back when no watch can be placed any more (out of watches)
// lists it once a second instead, says so once, and waits on notices again once it can.
TEST(FolderWatcher, OutOfWatchesListsUntilAWatchCanBePlacedAgain)
{
    // Installed before the watcher's thread starts and removed after it ended.
    LogCapture log;
    TempFolder root;
    const std::string folder = root.makeFolder("w");
    CFileSystemWatcher watcher{CString(folder)};
    Recounter recounter(watcher, folder);
    root.write("w/a.jpg", "a");
    ASSERT_TRUE(recounter.waitForEntries(1));

    struct Refusal
    {
        Refusal() { g_fileSystemWatcherFolderWatchFailureForTests = ENOSPC; }
        ~Refusal() { g_fileSystemWatcherFolderWatchFailureForTests = 0; }
    };
    auto refusal = std::make_unique<Refusal>();
    fs::remove_all(folder);
    ASSERT_TRUE(recounter.waitForEntries(0));
    root.write("w/one.jpg", "1");
    ASSERT_TRUE(recounter.waitForEntries(1)) << "the folder came back";
    root.write("w/two.jpg", "2");
    ASSERT_TRUE(recounter.waitForEntries(2)) << "listed while no watch can be placed";
    int reasons = 0;
    for (const std::string& line : log.lines())
        reasons += line.find("inotify_add_watch") != std::string::npos &&
                   line.find(strerror(ENOSPC)) != std::string::npos;
    EXPECT_EQ(reasons, 1);

    refusal.reset();
    root.write("w/three.jpg", "3");
    ASSERT_TRUE(recounter.waitForEntries(3));
    root.write("w/four.jpg", "4");
    ASSERT_TRUE(recounter.waitForEntries(4)) << "watched again";
    EXPECT_TRUE(recounter.allOnOwnerThread());
}

// A poll() that fails leaves the folder watched by listing it, and the notices are waited
// for again once poll() works: the count of a stack's folder goes on either way.
TEST(FolderWatcher, FailingPollListsUntilItWorksAgain)
{
    LogCapture log;
    TempFolder root;
    const std::string folder = root.makeFolder("w");
    struct PollFailure
    {
        PollFailure() { g_fileSystemWatcherPollFailureForTests = ENOMEM; }
        ~PollFailure() { g_fileSystemWatcherPollFailureForTests = 0; }
    };
    auto failure = std::make_unique<PollFailure>();
    CFileSystemWatcher watcher{CString(folder)};
    Recounter recounter(watcher, folder);
    root.write("w/a.jpg", "a");
    ASSERT_TRUE(recounter.waitForEntries(1)) << "listed while poll() fails";
    root.write("w/b.jpg", "b");
    ASSERT_TRUE(recounter.waitForEntries(2)) << "still listed";
    int reasons = 0;
    for (const std::string& line : log.lines())
        reasons += line.find("poll() failed") != std::string::npos && line.find(strerror(ENOMEM)) != std::string::npos;
    EXPECT_EQ(reasons, 1);

    failure.reset();
    root.write("w/c.jpg", "c");
    ASSERT_TRUE(recounter.waitForEntries(3));
    root.write("w/d.jpg", "d");
    ASSERT_TRUE(recounter.waitForEntries(4)) << "watched again";
}

// A file system mounted over the watched folder shows its own names, and the folder's
// come back when it is taken away. Mounting needs a mount namespace of the test's own,
// which only a privileged user may make; the mount happens on a thread that made one, so
// the rest of the machine never sees it.
TEST(FolderWatcher, AFileSystemMountedOverTheFolderIsSeen)
{
    TempFolder root;
    const std::string folder = root.makeFolder("w");
    root.write("w/a.jpg", "a");
    std::string skipped;
    std::string failed;
    std::thread inNamespace([&] {
        // A mount namespace of this thread's own, whose mounts do not travel back.
        if (::unshare(CLONE_NEWNS) != 0) {
            skipped = std::string("no mount namespace of the test's own (unshare: ") + strerror(errno) +
                      "); mounting needs a privileged user";
            return;
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            skipped = std::string("mounts cannot be made private here: ") + strerror(errno);
            return;
        }
        CFileSystemWatcher watcher{CString(folder)};
        Recounter recounter(watcher, folder);
        if (!recounter.waitForEntries(1)) {
            failed = "the folder's first listing was not seen";
            return;
        }
        if (::mount("qrtest", folder.c_str(), "tmpfs", 0, "size=1m") != 0) {
            skipped = std::string("no tmpfs to mount: ") + strerror(errno);
            return;
        }
        root.write("w/on-top-1.jpg", "1");
        root.write("w/on-top-2.jpg", "2");
        if (!recounter.waitForEntries(2))
            failed = "the file system mounted over the folder was not seen";
        ::umount2(folder.c_str(), MNT_DETACH);
        if (failed.empty() && !recounter.waitForEntries(1))
            failed = "the folder under the mount was not seen again";
    });
    inNamespace.join();
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
    EXPECT_EQ(failed, "");
}
