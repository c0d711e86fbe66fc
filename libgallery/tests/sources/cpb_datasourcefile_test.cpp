#include "sources/cpb_datasourcefile.h"

#include "core/ctickwake.h"
#include "io/cfilesystemengine.h"
#include "io/cfilesystemwatcher_p.h"
#include "support/logcapture.h"
#include "support/privateapplication.h"
#include "support/sourcetest.h"
#include "support/tickuntil.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using gallerytest::TreeFolder;
using gallerytest::readBytes;
using gallerytest::runProgram;
using gallerytest::tickUntil;
using gallerytest::writeBytes;
namespace fs = std::filesystem;

// Album paths below the root ("" for the root) with the names of their items.
using Tree = std::map<std::string, std::set<std::string>>;

bool hasImageMagic(const std::string& path)
{
    const std::string head = readBytes(path).substr(0, 8);
    return head.rfind("\xFF\xD8\xFF", 0) == 0 || head.rfind("\x89PNG", 0) == 0;
}

// What the browser should show of the folder tree: every folder down to the third level
// below the root as an album, and the images (by their first bytes) of the folders down to
// the second level, links followed, unreadable entries left out.
void expectedTree(const std::string& root, const std::string& relative, int level, Tree& tree)
{
    tree[relative];
    if (level > 2)
        return;
    const std::string folder = relative.empty() ? root : root + "/" + relative;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string full = folder + "/" + name;
        struct stat status {};
        if (::stat(full.c_str(), &status) != 0 || ::access(full.c_str(), R_OK) != 0)
            continue;
        const std::string child = relative.empty() ? name : relative + "/" + name;
        if (S_ISDIR(status.st_mode))
            expectedTree(root, child, level + 1, tree);
        else if (S_ISREG(status.st_mode) && hasImageMagic(full))
            tree[relative].insert(name);
    }
    ::closedir(dir);
}

Tree expectedTree(const std::string& root)
{
    Tree tree;
    expectedTree(root, "", 0, tree);
    return tree;
}

// Follows an album tree through its signals only, as the browser's models do, and notes
// every addition of an id already shown and every removal of one never shown.
class Mirror
{
public:
    explicit Mirror(const std::string& rootPath) : m_root(rootPath) {}

    void watch(const std::shared_ptr<CPB_DS_Album>& album)
    {
        const std::string key = relative(album);
        std::weak_ptr<CPB_DS_Album> weak = album;
        m_slots += album->signal_itemsAdded().connect([this, weak, key](std::vector<unsigned int> ids) {
            const auto a = weak.lock();
            for (const unsigned int id : ids) {
                const auto item = a ? a->fileById(id) : nullptr;
                if (!m_ids[key].emplace(id, item ? item->name().toStdString() : "?").second)
                    m_faults.push_back("item added twice in '" + key + "': " + std::to_string(id));
            }
        });
        m_slots += album->signal_itemsRemoved().connect([this, key](std::vector<unsigned int> ids) {
            for (const unsigned int id : ids)
                if (!m_ids[key].erase(id))
                    m_faults.push_back("unknown item removed in '" + key + "'");
        });
        m_slots += album->signal_albumsAdded().connect([this, weak, key](std::vector<unsigned int> ids) {
            const auto a = weak.lock();
            for (const unsigned int id : ids) {
                const auto sub = a ? a->albumById(id) : nullptr;
                const std::string childKey = sub ? relative(sub) : "?";
                if (!m_albums[key].emplace(id, childKey).second)
                    m_faults.push_back("album added twice in '" + key + "'");
                if (sub)
                    watch(sub);
            }
        });
        m_slots += album->signal_albumsRemoved().connect([this, key](std::vector<unsigned int> ids) {
            for (const unsigned int id : ids) {
                const auto it = m_albums[key].find(id);
                if (it == m_albums[key].end()) {
                    m_faults.push_back("unknown album removed in '" + key + "'");
                    continue;
                }
                forget(it->second);
                m_albums[key].erase(it);
            }
        });
    }

    // The tree as shown: albums reachable from the root through announced ids.
    Tree shown(const std::shared_ptr<CPB_DS_Album>& root) const
    {
        Tree tree;
        collect(root, tree);
        return tree;
    }
    const std::vector<std::string>& faults() const { return m_faults; }

private:
    std::string relative(const std::shared_ptr<CPB_DS_Album>& album) const
    {
        const std::string path = album->path().toStdString();
        return path.size() > m_root.size() ? path.substr(m_root.size() + 1) : std::string();
    }
    void collect(const std::shared_ptr<CPB_DS_Album>& album, Tree& tree) const
    {
        const std::string key = relative(album);
        auto& names = tree[key];
        const auto ids = m_ids.find(key);
        if (ids != m_ids.end())
            for (const auto& [id, name] : ids->second)
                names.insert(name);
        const auto albums = m_albums.find(key);
        if (albums == m_albums.end())
            return;
        for (const auto& [id, childKey] : albums->second)
            if (const auto sub = album->albumById(id))
                collect(sub, tree);
    }
    // Drops what was shown of a removed album and everything below it.
    void forget(const std::string& key)
    {
        const auto below = [&key](const std::string& other) {
            return other == key || other.rfind(key + "/", 0) == 0;
        };
        std::erase_if(m_ids, [&](const auto& entry) { return below(entry.first); });
        std::erase_if(m_albums, [&](const auto& entry) { return below(entry.first); });
    }

    std::string m_root;
    std::map<std::string, std::map<unsigned int, std::string>> m_ids;
    std::map<std::string, std::map<unsigned int, std::string>> m_albums;
    std::vector<std::string> m_faults;
    CSlotHolder m_slots;
};

std::string describe(const Tree& tree)
{
    std::string text;
    for (const auto& [album, names] : tree) {
        text += "[" + album + "]";
        for (const std::string& name : names)
            text += " " + name;
        text += "\n";
    }
    return text;
}

std::shared_ptr<CPB_DataSourceFile> openSource(const std::string& root)
{
    auto source = std::make_shared<CPB_DataSourceFile>();
    source->init();
    source->setPath(CString(root));
    return source;
}

std::set<std::string> namesIn(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

std::set<std::string> itemNames(const std::shared_ptr<CPB_DS_Album>& album)
{
    std::set<std::string> names;
    for (const auto& [id, item] : album->files())
        names.insert(item->name().toStdString());
    return names;
}

std::set<std::string> albumNames(const std::shared_ptr<CPB_DS_Album>& album)
{
    std::set<std::string> names;
    for (const auto& [id, sub] : album->albums())
        names.insert(sub->name().toStdString());
    return names;
}

struct Picture
{
    TreeFolder store;
    std::string path = gallerytest::makeJpeg(store / "picture.jpg", 48, 32);
    std::string bytes = readBytes(path);
};

const Picture& picture()
{
    static const Picture made;
    return made;
}

// The folder tree the browser is pointed at: A with sub-folders (one of them a link back to
// the root), B with files only, C empty, a link that points at itself, a pipe, a file
// without read permission, UTF-8 names, names with "%1", an empty and a truncated JPEG.
void makeTree(const std::string& root)
{
    const std::string& jpeg = picture().bytes;
    fs::create_directories(root + "/A/sub1/deeper");
    fs::create_directories(root + "/A/sub2");
    fs::create_directories(root + "/B");
    fs::create_directories(root + "/C");
    writeBytes(root + "/top.jpg", jpeg);
    writeBytes(root + "/A/a1.jpg", jpeg);
    writeBytes(root + "/A/sub1/s1.jpg", jpeg);
    writeBytes(root + "/A/sub1/deeper/unread.jpg", jpeg);
    writeBytes(root + "/B/b1.jpg", jpeg);
    writeBytes(root + "/B/b2.jpg", jpeg);
    writeBytes(root + "/B/notes.txt", "not a picture");
    writeBytes(root + "/Ünïcødé фото 写真.jpg", jpeg);
    writeBytes(root + "/%1 100%.jpg", jpeg);
    writeBytes(root + "/%2 then %1.jpg", jpeg);
    writeBytes(root + "/empty.jpg", "");
    writeBytes(root + "/truncated.jpg", jpeg.substr(0, jpeg.size() / 2));
    writeBytes(root + "/locked.jpg", jpeg);
    ::chmod((root + "/locked.jpg").c_str(), 0);
    fs::create_directory_symlink("..", root + "/A/loop");
    fs::create_symlink("self", root + "/self");
    ::mkfifo((root + "/pipe.jpg").c_str(), 0600);
}

class FolderSourceLive : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(picture().bytes.empty()) << "ImageMagick's convert is needed";
        root = folder.path() + "/root";
        makeTree(root);
        prepare();
        source = openSource(root);
        mirror = std::make_unique<Mirror>(root);
        mirror->watch(source->rootAlbum());
        source->setCurrentAlbum(source->rootAlbum());
    }

    // Waits until the tree shown through the signals is the tree on disk. Without tick
    // time the interval's looks never come: only the watches' notices tell of changes.
    void expectFollows(const char* step)
    {
        SCOPED_TRACE(step);
        Tree expected;
        const auto same_ = [&] {
            expected = expectedTree(root);
            return mirror->shown(source->rootAlbum()) == expected;
        };
        bool same = false;
        if (tickTime) {
            same = tickUntil(*source, same_);
        } else {
            // A generous bound that only catches a hang.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            for (;;) {
                source->onUpdate(0.0f);
                if ((same = same_()) || std::chrono::steady_clock::now() > end)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(16));
            }
        }
        EXPECT_TRUE(same) << "expected:\n" << describe(expected) << "shown:\n"
                          << describe(mirror->shown(source->rootAlbum()));
        EXPECT_TRUE(mirror->faults().empty()) << mirror->faults().front();
    }

    void run(const std::string& program, const std::vector<std::string>& arguments)
    {
        ASSERT_TRUE(runProgram(program, arguments)) << program;
    }
    // Called after the tree is made, before the source reads it.
    virtual void prepare() {}

    TreeFolder folder;
    std::string root;
    std::shared_ptr<CPB_DataSourceFile> source;
    std::unique_ptr<Mirror> mirror;
    bool tickTime = true;
};

TEST_F(FolderSourceLive, TheAlbumTreeFollowsChangesMadeByAnotherProcess)
{
    expectFollows("first scan");
    const auto shown = mirror->shown(source->rootAlbum());
    // Spot checks of the rules behind the expected tree.
    EXPECT_TRUE(shown.at("").count("Ünïcødé фото 写真.jpg"));
    EXPECT_TRUE(shown.at("").count("%1 100%.jpg"));
    EXPECT_TRUE(shown.at("").count("%2 then %1.jpg"));
    EXPECT_TRUE(shown.at("").count("truncated.jpg"));
    EXPECT_FALSE(shown.at("").count("empty.jpg"));
    EXPECT_FALSE(shown.at("").count("pipe.jpg"));
    EXPECT_FALSE(shown.at("B").count("notes.txt"));
    EXPECT_TRUE(shown.count("C"));
    EXPECT_TRUE(shown.at("A/loop").count("top.jpg")); // the link back to the root, read once
    EXPECT_TRUE(shown.count("A/sub1/deeper"));
    EXPECT_TRUE(shown.at("A/sub1/deeper").empty()); // shown, not read

    const std::string& jpeg = picture().path;
    run("cp", {jpeg, root + "/new1.jpg"});
    expectFollows("a file copied into the open folder");
    run("mkdir", {root + "/D"});
    run("cp", {jpeg, root + "/D/d1.jpg"});
    expectFollows("a new folder with a file");
    run("rm", {root + "/A/a1.jpg"});
    expectFollows("a file removed from a sub-folder");
    run("cp", {jpeg, root + "/A/sub1/new.jpg"});
    expectFollows("a file copied two levels down");
    run("mv", {root + "/B/b1.jpg", root + "/B/b1 renamed.jpg"});
    expectFollows("a file renamed");
    run("rmdir", {root + "/C"});
    expectFollows("an empty folder removed");
    run("rm", {"-r", root + "/A/sub2"});
    run("cp", {jpeg, root + "/empty.jpg"}); // the empty file becomes a picture: no name changes
    expectFollows("a folder removed and an empty file filled");

    // A thread writes many files while the source scans.
    std::thread writer([this] {
        for (int i = 0; i < 60; ++i)
            writeBytes(root + "/B/burst" + std::to_string(i) + ".jpg", picture().bytes);
    });
    writer.join();
    expectFollows("a burst of files");
    EXPECT_EQ(mirror->shown(source->rootAlbum()).at("B").size(), 62u);
}

// Every folder of the tree with its modification time an hour back, as in a tree nobody
// changed lately (links are left alone).
void ageFolders(const std::string& root)
{
    const auto hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(root, hourAgo);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (fs::is_directory(entry.symlink_status()))
            fs::last_write_time(entry.path(), hourAgo);
}

// The sub-folders' watches refused (out of watches) unless a test says otherwise.
class FolderSourceQuiet : public FolderSourceLive
{
protected:
    void prepare() override
    {
        ageFolders(root);
        g_folderSetWatchFailureForTests = watchRefusal;
    }
    void TearDown() override { g_folderSetWatchFailureForTests = 0; }
    // Ticks until the scan thread has looked at `count` more folders for changes.
    bool looksAt(uint64_t count)
    {
        const uint64_t target = source->folderChecks() + count;
        return tickUntil(*source, [&] { return source->folderChecks() >= target; });
    }
    // Changes below the open folder, which its own watcher does not see, those that change
    // no name included; `settle` ages the folders and waits until they are looked at again.
    void followsChangesBelowTheOpenFolder(const std::function<void()>& settle)
    {
        const std::string& jpeg = picture().bytes;
        struct Step
        {
            const char* what;
            std::function<void()> change;
            bool settleFirst; // the folders aged and looked at again before the change
        };
        const Step steps[] = {
            {"a file copied two levels down", [&] { writeBytes(root + "/A/sub1/new.jpg", jpeg); }, false},
            {"an empty file two levels down", [&] { writeBytes(root + "/A/sub1/later.jpg", ""); }, false},
            {"that file filled in place: no name changes", [&] { writeBytes(root + "/A/sub1/later.jpg", jpeg); },
             true},
            {"a text file in a sub-folder replaced in place by a picture",
             [&] { writeBytes(root + "/B/notes.txt", jpeg); }, true},
            {"a picture into the second folder of A", [&] { writeBytes(root + "/A/sub2/s2.jpg", jpeg); }, false},
            {"the two folders of A swapped in one step: no name changes",
             [&] {
                 ASSERT_EQ(::renameat2(AT_FDCWD, (root + "/A/sub1").c_str(), AT_FDCWD, (root + "/A/sub2").c_str(),
                                       RENAME_EXCHANGE),
                           0)
                     << std::strerror(errno);
             },
             true},
            {"a picture into the folders swapped", [&] { writeBytes(root + "/A/sub1/after.jpg", jpeg); }, false},
            {"a sub-folder's picture renamed", [&] { fs::rename(root + "/B/b1.jpg", root + "/B/b1 renamed.jpg"); },
             false},
            {"a sub-folder's picture removed", [&] { fs::remove(root + "/B/b2.jpg"); }, false},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            if (step.settleFirst)
                settle();
            step.change();
            expectFollows(step.what);
        }
    }

    int watchRefusal = ENOSPC;
};

// Where the sub-folders cannot be watched, a tree that does not change costs a look at each
// folder's status once a second, not a read of every entry, and the changes below the open
// folder are still followed.
TEST_F(FolderSourceQuiet, QuietFoldersAreLookedAtNotReadAndTheirChangesFollowed)
{
    expectFollows("first scan");
    // Two rounds first: an empty folder three levels down may still be read for the first
    // time, since the tree shown looks the same without that read.
    ASSERT_TRUE(looksAt(14));
    const uint64_t reads = source->folderReads();
    // Three rounds of the open folder, A, B, C and the three folders in A.
    ASSERT_TRUE(looksAt(21));
    EXPECT_EQ(source->folderReads(), reads) << "folders that did not change were read again";
    followsChangesBelowTheOpenFolder([&] {
        ageFolders(root);
        ASSERT_TRUE(looksAt(14));
    });
}

class FolderSourceWatched : public FolderSourceQuiet
{
protected:
    void prepare() override
    {
        watchRefusal = 0;
        FolderSourceQuiet::prepare();
    }
    // Runs the interval, then two reads of our own one after the other: a look at a
    // sub-folder queues looks at the folders below it behind the first read, but before the
    // second, so once that is done, so is the interval's work.
    void runInterval()
    {
        source->onUpdate(CPB_DataSourceFile::kCheckIntervalMs);
        for (int barrier = 0; barrier < 2; ++barrier) {
            const uint64_t reads = source->folderReads();
            source->addPathForScan(CString(root), 0, source->rootAlbum());
            ASSERT_TRUE(tickUntil(*source, [&] { return source->folderReads() > reads; }));
        }
    }
};

// With the sub-folders watched, the interval looks at none of them, and the changes below
// the open folder reach the browser through the kernel's notices alone: the ticks gather no
// time, so the interval never comes.
TEST_F(FolderSourceWatched, QuietFoldersCostNoLooksAndTheirChangesAreHeard)
{
    expectFollows("first scan");
    // The first interval places the watches and looks once at each folder watched anew.
    runInterval();
    const uint64_t checks = source->folderChecks();
    for (int round = 0; round < 3; ++round)
        runInterval();
    EXPECT_EQ(source->folderChecks(), checks) << "a watched folder was looked at by the interval";

    tickTime = false;
    followsChangesBelowTheOpenFolder([&] { ageFolders(root); });
    run("mkdir", {root + "/A/sub3"});
    expectFollows("a new folder in a sub-folder");
    // A folder that came after the watches were placed is watched from the next interval.
    runInterval();
    run("cp", {picture().path, root + "/A/sub3/s3.jpg"});
    expectFollows("a picture into the new folder");
}

// The open folder whose watcher hears the kernel is never looked at by the interval: its
// names and the files written in it are told of, so a quiet folder costs no file calls.
// Where the watcher lists the folder instead, the interval's looks stay. Either way a file
// filled in place (its name unchanged) is shown.
TEST(FolderSourceQuietOpenFolder, IsLookedAtByTheIntervalOnlyWithoutKernelNotices)
{
    ASSERT_FALSE(picture().bytes.empty()) << "ImageMagick's convert is needed";
    struct Case
    {
        const char* what;
        int inotifyFailure;
        bool looksExpected;
    };
    const Case cases[] = {{"kernel notices", 0, false}, {"listing watcher", ENOSYS, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_fileSystemWatcherInotifyFailureForTests = c.inotifyFailure;
        TreeFolder folder;
        const std::string root = folder.path() + "/open";
        fs::create_directories(root);
        writeBytes(root + "/one.jpg", picture().bytes);
        writeBytes(root + "/later.jpg", "");
        ageFolders(root);
        auto source = openSource(root);
        source->setCurrentAlbum(source->rootAlbum());
        const auto shown = [&] { return source->rootAlbum()->files().size(); };
        // The first read, and the watcher's first listing, which counts as a change.
        ASSERT_TRUE(tickUntil(*source, [&] { return shown() == 1 && source->folderChecks() >= 1; }));
        EXPECT_EQ(source->watcherHearsKernelNotices(), c.inotifyFailure == 0);

        const uint64_t checks = source->folderChecks();
        for (int round = 0; round < 3; ++round) {
            const uint64_t reads = source->folderReads();
            source->onUpdate(CPB_DataSourceFile::kCheckIntervalMs);
            // A read of our own queued after whatever the interval queued: once it is done,
            // so is the interval's look.
            source->addPathForScan(CString(root), 0, source->rootAlbum());
            ASSERT_TRUE(tickUntil(*source, [&] { return source->folderReads() > reads; }));
        }
        if (c.looksExpected)
            EXPECT_GE(source->folderChecks(), checks + 3);
        else
            EXPECT_EQ(source->folderChecks(), checks);

        writeBytes(root + "/later.jpg", picture().bytes);
        EXPECT_TRUE(tickUntil(*source, [&] { return shown() == 2; }));
        g_fileSystemWatcherInotifyFailureForTests = 0;
    }
}

// What a read of the open folder found is delivered at the next tick, however little time
// the ticks have gathered, and the window's tick is woken for it, rather than the grid
// staying empty for the album's interval or until the next slow beat of an idle window.
TEST(FolderSourceScan, AReadIsShownAtTheNextTickAndWakesTheWindow)
{
    TreeFolder folder;
    ASSERT_FALSE(picture().bytes.empty());
    const std::string root = folder.path();
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        writeBytes(root + "/" + name, picture().bytes);
    auto source = openSource(root);
    std::atomic<int> wakes{0};
    const auto wake = std::make_shared<CTickWake>([&wakes] { ++wakes; });
    source->setTickWake(wake);
    std::vector<unsigned int> shown;
    CSlot slot = source->rootAlbum()->signal_itemsAdded().connect(
        [&shown](std::vector<unsigned int> ids) { shown.insert(shown.end(), ids.begin(), ids.end()); });
    source->setCurrentAlbum(source->rootAlbum());
    // Ticks that gather no time at all: only a report asked for goes out.
    qrtest::tickWhileThreadsProgress([&] { source->onUpdate(0.0f); }, [&] { return shown.size() >= 3; }, 30);
    EXPECT_EQ(shown.size(), 3u);
    EXPECT_GE(wakes.load(), 1);
}

TEST_F(FolderSourceLive, AFileWithoutReadPermissionIsLeftOut)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "running as root, which reads files without read permission";
    expectFollows("first scan");
    EXPECT_FALSE(mirror->shown(source->rootAlbum()).at("").count("locked.jpg"));
    ::chmod((root + "/locked.jpg").c_str(), 0600);
    run("touch", {root + "/nudge.txt"}); // a change the watcher sees
    expectFollows("permission given");
    EXPECT_TRUE(mirror->shown(source->rootAlbum()).at("").count("locked.jpg"));
}

// A folder without read permission is listed as an album marked unreadable, not dropped
// without a word; it is not scanned, and once readable it is scanned as any other.
TEST(FolderSourceScan, AFolderWithoutReadPermissionIsShownAsUnreadable)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "running as root, which reads folders without read permission";
    TreeFolder folder;
    ASSERT_FALSE(picture().bytes.empty());
    const std::string root = folder.path();
    fs::create_directories(root + "/locked");
    writeBytes(root + "/locked/inside.jpg", picture().bytes);
    fs::create_directories(root + "/open");
    ::chmod((root + "/locked").c_str(), 0);
    auto source = openSource(root);
    const auto album = source->rootAlbum();
    source->updateAllItemsInAlbum(album);
    ::chmod((root + "/locked").c_str(), 0700);
    ASSERT_EQ(albumNames(album), (std::set<std::string>{"locked", "open"}));
    for (const auto& [id, sub] : album->albums()) {
        SCOPED_TRACE(sub->name().toStdString());
        EXPECT_EQ(sub->unreadable(), sub->name() == CString("locked"));
    }
    source->updateAllItemsInAlbum(album);
    for (const auto& [id, sub] : album->albums())
        EXPECT_FALSE(sub->unreadable()) << sub->name().toStdString();
}

TEST(FolderSourceScan, ScansAddOnlyWhatIsNewAndRemoveOnlyWhatIsGone)
{
    TreeFolder folder;
    ASSERT_FALSE(picture().bytes.empty());
    const std::string root = folder.path();
    writeBytes(root + "/a.jpg", picture().bytes);
    writeBytes(root + "/b.jpg", picture().bytes);
    writeBytes(root + "/notes.txt", "text");
    fs::create_directories(root + "/sub/deeper");
    fs::create_directories(root + "/.cache");
    auto source = std::make_shared<CPB_DataSourceFile>();
    source->init();
    source->setPath(CString(root));
    const auto album = source->rootAlbum();
    source->updateAllItemsInAlbum(album);
    EXPECT_EQ(itemNames(album), (std::set<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(albumNames(album), (std::set<std::string>{"sub", ".cache"}));
    const auto before = album->files();
    const auto sub = album->albums();
    source->updateAllItemsInAlbum(album);
    EXPECT_EQ(album->files(), before); // the same items, not new ones
    EXPECT_EQ(album->albums(), sub);
    fs::remove(root + "/a.jpg");
    source->updateAllItemsInAlbum(album);
    EXPECT_EQ(itemNames(album), std::set<std::string>{"b.jpg"});
    const uint32_t idB = source->pathId(CString(root + "/b.jpg"));
    EXPECT_EQ(album->fileById(idB), before.at(idB)); // the item that stayed is the same item

    LogCapture log;
    source->addPathForScan(CString(), 0, album);
    EXPECT_TRUE(log.contains("path for scan is empty"));
    source->enumFilesForPath({CString(root + "/vanished"), 0, album});
    EXPECT_TRUE(log.contains("directory does not exist:"));
    EXPECT_TRUE(log.contains(root + "/vanished"));
    EXPECT_EQ(itemNames(album), std::set<std::string>{"b.jpg"});
}

TEST(FolderSourceScan, PathsWhoseHashesCollideAreBothShown)
{
    TreeFolder folder;
    ASSERT_FALSE(picture().bytes.empty());
    const auto [first, second] = gallerytest::collidingNames(folder.path(), "IMG_");
    writeBytes(folder / first, picture().bytes);
    writeBytes(folder / second, picture().bytes);
    auto source = openSource(folder.path());
    source->updateAllItemsInAlbum(source->rootAlbum());
    EXPECT_EQ(itemNames(source->rootAlbum()), (std::set<std::string>{first, second}));
    source->updateAllItemsInAlbum(source->rootAlbum());
    EXPECT_EQ(source->rootAlbum()->numFiles(), 2u);
}

TEST(FolderSourceScan, ARootGivenWithATrailingSlashKeepsItsAlbums)
{
    TreeFolder folder;
    ASSERT_FALSE(picture().bytes.empty());
    writeBytes(folder / "a.jpg", picture().bytes);
    auto source = openSource(folder.path() + "//");
    const auto root = source->rootAlbum();
    EXPECT_EQ(root->path(), CString(folder.path()));
    const auto made = source->createSystemAlbum(root, CString("new"));
    ASSERT_NE(made, nullptr);
    source->updateAllItemsInAlbum(root);
    source->updateAllItemsInAlbum(root);
    EXPECT_EQ(root->albumById(made->albumId()), made); // the album made is the one the scan keeps
    EXPECT_EQ(root->numAlbums(), 1u);
    EXPECT_EQ(itemNames(root), std::set<std::string>{"a.jpg"});
}

TEST(FolderSourceScan, MovingUpClimbsToTheParentFolder)
{
    TreeFolder folder;
    fs::create_directories(folder / "me");
    for (const std::string given : {"/me", "/me/"}) {
        SCOPED_TRACE(given);
        auto source = openSource(folder.path() + given);
        const auto oldRoot = source->rootAlbum();
        EXPECT_TRUE(source->canMoveUp());
        const auto up = source->moveUp();
        ASSERT_NE(up, nullptr);
        EXPECT_EQ(up->path(), CString(folder.path()));
        EXPECT_EQ(source->rootAlbum(), up);
        EXPECT_EQ(oldRoot->parentAlbum(), up);
        source->updateAllItemsInAlbum(up);
        EXPECT_EQ(up->numAlbums(), 1u);
        EXPECT_EQ(up->albumById(oldRoot->albumId()), oldRoot); // kept by the scan of the parent
    }
    for (const std::string top : {"/", "/tmp"}) {
        auto source = openSource(top);
        EXPECT_FALSE(source->canMoveUp()) << top;
        EXPECT_EQ(source->moveUp(), nullptr) << top;
    }
}

// The folder the browser opens on (the one the program saves under): the settings file
// first, the application's own settings where that holds none, else the user's pictures
// folder; cleaned as the saver cleans it.
TEST(FolderSourceRoot, ThePicturesFolderIsTheSavedUnderFolderCleaned)
{
    const std::string pictures =
        CPB_DataSourceFile::cleanFolderPath(CString(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)
                                                        .toUtf8()
                                                        .constData()))
            .toStdString();
    ASSERT_FALSE(pictures.empty());
    const struct
    {
        const char* iniFile;
        const char* ownSettings;
        std::string want;
    } cases[] = {
        {"/data/stacks", "/own", "/data/stacks"},
        {"C:\\photos\\\\2024\\", "/own", "C:/photos/2024"},
        {"//data//stacks//", "", "/data/stacks"},
        {"", "/own//folder/", "/own/folder"},
        {"", "", pictures},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.iniFile) + " | " + c.ownSettings);
        gallerytest::PrivateApplication app;
        CSettings(false).setValue("Preferences/General/ParentFolder", ZQVariant(CString(c.iniFile)));
        app.settings().setValue("Preferences/General/ParentFolder", ZQVariant(CString(c.ownSettings)));
        EXPECT_EQ(CPB_DataSourceFile::picturesFolder().toStdString(), c.want);
    }
}

TEST(FolderSourceFolders, NewFoldersTakeOnlyPlainUnusedNames)
{
    TreeFolder folder;
    writeBytes(folder / "taken", "x");
    auto source = openSource(folder.path());
    const auto root = source->rootAlbum();
    EXPECT_TRUE(source->canCreateSystemAlbum(root, CString()));
    EXPECT_FALSE(source->canCreateSystemAlbum(nullptr, CString()));
    for (const std::string& bad : std::vector<std::string>{"taken", "..", ".", "a/b", "../escape", "line\nbreak", "tab\tname"}) {
        SCOPED_TRACE(bad);
        const CString name(bad.data(), static_cast<int>(bad.size()));
        EXPECT_FALSE(source->canCreateSystemAlbum(root, name));
        EXPECT_EQ(source->createSystemAlbum(root, name), nullptr);
    }
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"taken"});
    EXPECT_FALSE(fs::exists(folder.path() + "/../escape"));
    const auto made = source->createSystemAlbum(root, CString("Stack %1"));
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(fs::is_directory(folder / "Stack %1"));
    EXPECT_EQ(made->parentAlbum(), root);
    EXPECT_EQ(made->albumId(), source->pathId(CString(folder / "Stack %1")));
    EXPECT_EQ(root->albumById(made->albumId()), made);
}

// --- The write-file protocol -------------------------------------------------------------

class FolderSourceWrite : public ::testing::Test
{
protected:
    void SetUp() override
    {
        source = openSource(folder.path());
        album = source->rootAlbum();
    }
    uint32_t write(const std::string& name, const std::string& bytes)
    {
        const uint32_t id = source->startWriteFile(album, CString(name));
        if (id != CPB_DataSourceAbstract::kNoWrite) {
            EXPECT_TRUE(source->writePartOfFile(id, CByteArray(bytes.data(), bytes.size())));
        }
        return id;
    }

    TreeFolder folder;
    std::shared_ptr<CPB_DataSourceFile> source;
    std::shared_ptr<CPB_DS_Album> album;
};

TEST_F(FolderSourceWrite, AFileIsWrittenUnderItsTemporaryNameThenTakesItsOwn)
{
    ASSERT_FALSE(picture().bytes.empty());
    const uint32_t id = write("x.jpg", picture().bytes);
    ASSERT_NE(id, CPB_DataSourceAbstract::kNoWrite);
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"x.jpg.tmp"});
    source->updateAllItemsInAlbum(album); // a write under way is not shown
    EXPECT_EQ(album->numFiles(), 0u);
    EXPECT_TRUE(source->finishWriteFile(id));
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"x.jpg"});
    EXPECT_EQ(readBytes(folder / "x.jpg"), picture().bytes);
    EXPECT_EQ(itemNames(album), std::set<std::string>{"x.jpg"});
    EXPECT_FALSE(source->finishWriteFile(id)); // no longer open
    EXPECT_FALSE(source->writePartOfFile(id, CByteArray("a", 1)));

    const uint32_t cancelled = write("y.jpg", picture().bytes);
    source->cancelWriteFile(cancelled);
    source->cancelWriteFile(cancelled);
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"x.jpg"});

    // A file that is no picture stays on disk but is no item.
    const uint32_t text = write("notes.txt", "hello");
    EXPECT_TRUE(source->finishWriteFile(text));
    EXPECT_EQ(readBytes(folder / "notes.txt"), "hello");
    EXPECT_EQ(itemNames(album), std::set<std::string>{"x.jpg"});
}

TEST_F(FolderSourceWrite, NothingIsEverOverwritten)
{
    ASSERT_FALSE(picture().bytes.empty());
    // Files the album has not seen yet, a non-picture among them, a link planted under the
    // temporary name and one under the final name, each pointing at a file outside.
    TreeFolder outside;
    writeBytes(outside / "victim", "precious");
    writeBytes(folder / "unscanned.jpg", "old picture");
    writeBytes(folder / "notes.txt", "old notes");
    fs::create_symlink(outside / "victim", folder / "planted.jpg.tmp");
    fs::create_symlink(outside / "victim", folder / "linked.jpg");
    for (const std::string name : {"unscanned.jpg", "notes.txt", "planted.jpg", "linked.jpg"}) {
        SCOPED_TRACE(name);
        const uint32_t id = write(name, picture().bytes);
        ASSERT_NE(id, CPB_DataSourceAbstract::kNoWrite);
        EXPECT_TRUE(source->finishWriteFile(id));
    }
    EXPECT_EQ(readBytes(folder / "unscanned.jpg"), "old picture");
    EXPECT_EQ(readBytes(folder / "notes.txt"), "old notes");
    EXPECT_EQ(readBytes(outside / "victim"), "precious");
    EXPECT_EQ(namesIn(folder.path()),
              (std::set<std::string>{"unscanned.jpg", "unscanned_1.jpg", "notes.txt", "notes_1.txt", "planted.jpg",
                                     "planted.jpg.tmp", "linked.jpg", "linked_1.jpg"}));
    EXPECT_EQ(readBytes(folder / "unscanned_1.jpg"), picture().bytes);
    EXPECT_EQ(readBytes(folder / "planted.jpg"), picture().bytes);
    // All four are pictures by their bytes, whatever their names.
    EXPECT_EQ(itemNames(album),
              (std::set<std::string>{"unscanned_1.jpg", "notes_1.txt", "planted.jpg", "linked_1.jpg"}));
}

// Names up to the file system's limit are written: the temporary name and a collision's
// number give up the end of the name (on a character boundary) and keep their own tail, so
// a name that fits is never refused for what is added to it.
TEST_F(FolderSourceWrite, NamesAtTheLimitKeepTheTailsAddedToThem)
{
    ASSERT_FALSE(picture().bytes.empty());
    const size_t limit = CFileSystemEngine::nameLimit(CString(folder.path()));
    std::string accents;
    while (accents.size() + 2 + 4 <= limit)
        accents += "\xC3\xA9"; // U+00E9, two bytes
    // The longest start of `text` of at most `room` bytes that splits no character.
    const auto head = [](const std::string& text, size_t room) {
        while (room > 0 && room < text.size() && (static_cast<unsigned char>(text[room]) & 0xC0) == 0x80)
            --room;
        return text.substr(0, room);
    };
    const struct
    {
        const char* what;
        std::string base;
    } cases[] = {
        {"252 bytes", std::string(limit - 3 - 4, 'a')},
        {"at the limit", std::string(limit - 4, 'b')},
        {"two-byte characters", accents},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = c.base + ".jpg";
        ASSERT_LE(name.size(), limit);
        for (int n = 0; n < 2; ++n) {
            const uint32_t id = write(name, picture().bytes);
            ASSERT_NE(id, CPB_DataSourceAbstract::kNoWrite);
            const std::string temporary = head(name, limit - 4) + ".tmp";
            EXPECT_TRUE(namesIn(folder.path()).count(temporary));
            EXPECT_TRUE(source->finishWriteFile(id));
            EXPECT_FALSE(namesIn(folder.path()).count(temporary));
        }
        const std::string numbered = head(c.base, limit - 6) + "_1.jpg";
        EXPECT_EQ(readBytes(folder / name), picture().bytes);
        EXPECT_EQ(readBytes(folder / numbered), picture().bytes);
        EXPECT_EQ(itemNames(album).count(numbered), 1u);
    }
}

TEST_F(FolderSourceWrite, HostileNamesAreRefused)
{
    writeBytes(folder.path() + "/../sibling-of-tree", "keep"); // never written over
    const std::string bad[] = {"", ".", "..", "../sibling-of-tree", "a/b.jpg", "/etc/passwd", "tab\there.jpg",
                               "new\nline.jpg", "esc\x1b[31m.jpg", "del\x7f.jpg"};
    for (const std::string& name : bad) {
        SCOPED_TRACE(name);
        LogCapture log;
        const CString text(name.data(), static_cast<int>(name.size()));
        EXPECT_EQ(source->startWriteFile(album, text), CPB_DataSourceAbstract::kNoWrite);
        EXPECT_TRUE(name.empty() || log.contains("refused file name"));
    }
    EXPECT_TRUE(namesIn(folder.path()).empty());
    EXPECT_EQ(readBytes(folder.path() + "/../sibling-of-tree"), "keep");
    fs::remove(folder.path() + "/../sibling-of-tree");
    EXPECT_EQ(source->startWriteFile(nullptr, CString("a.jpg")), CPB_DataSourceAbstract::kNoWrite);
}

TEST_F(FolderSourceWrite, AFailedRenameIsReportedAndLeavesNothing)
{
    const std::string sub = folder / "sub";
    const auto target = source->createSystemAlbum(album, CString("sub"));
    ASSERT_NE(target, nullptr);
    const uint32_t id = source->startWriteFile(target, CString("gone.jpg"));
    ASSERT_NE(id, CPB_DataSourceAbstract::kNoWrite);
    EXPECT_TRUE(source->writePartOfFile(id, CByteArray("abc", 3)));
    fs::remove_all(sub); // the folder goes while the file is being written
    LogCapture log;
    EXPECT_FALSE(source->finishWriteFile(id));
    EXPECT_TRUE(log.contains("cannot complete"));
    EXPECT_FALSE(fs::exists(sub));
    EXPECT_EQ(target->numFiles(), 0u);
    // The id was given back.
    EXPECT_EQ(source->allocWriteFileId(), id);
}

TEST_F(FolderSourceWrite, ACopyIntoTheSourceGoesThroughTheProtocol)
{
    ASSERT_FALSE(picture().bytes.empty());
    TreeFolder other;
    writeBytes(other / "p.jpg", picture().bytes);
    auto from = openSource(other.path());
    from->updateAllItemsInAlbum(from->rootAlbum());
    ASSERT_EQ(from->rootAlbum()->numFiles(), 1u);
    writeBytes(folder / "p.jpg", "not scanned yet");
    auto clipboard = std::make_shared<CPB_Clipboard>();
    clipboard->setItems({from->rootAlbum()->files().begin()->second});
    clipboard->setAlbums({from->rootAlbum()});
    int done = 0;
    album->importData(clipboard, [&](bool&) { ++done; });
    EXPECT_EQ(done, 2);
    EXPECT_EQ(readBytes(folder / "p.jpg"), "not scanned yet");
    EXPECT_EQ(readBytes(folder / "p_1.jpg"), picture().bytes);
    const std::string copiedFolder = folder / fs::path(other.path()).filename().string();
    EXPECT_EQ(readBytes(copiedFolder + "/p.jpg"), picture().bytes);
}

// --- Writing into a folder that fills up --------------------------------------------------
// These run in a child process: one with a small file-size limit, one with a small tmpfs
// mounted in a user and mount namespace of its own (where the system lets users make one).

constexpr const char* kChildVariable = "QR_GALLERY_WRITE_CHILD";
const std::string kKeep = "the file that was there first";

// In the child: writes 1 MiB as "keep.jpg" into `folder`, which holds keep.jpg already;
// every write step's failure must end in an error with nothing left behind.
int writeUntilFull(const std::string& folder)
{
    auto source = openSource(folder);
    const uint32_t id = source->startWriteFile(source->rootAlbum(), CString("keep.jpg"));
    if (id == CPB_DataSourceAbstract::kNoWrite) {
        std::printf("the write did not start\n");
        return 2;
    }
    const std::string part(64 * 1024, 'x');
    bool failed = false;
    for (int i = 0; i < 16 && !failed; ++i)
        failed = !source->writePartOfFile(id, CByteArray(part.data(), part.size()));
    if (!failed) {
        std::printf("every part was written\n");
        return 3;
    }
    // A caller that goes on to finish is told that the file could not be completed.
    if (source->finishWriteFile(id)) {
        std::printf("finishing a failed write reported success\n");
        return 4;
    }
    const std::set<std::string> names = namesIn(folder);
    if (names != std::set<std::string>{"keep.jpg"} || readBytes(folder + "/keep.jpg") != kKeep) {
        std::printf("the folder was changed\n");
        return 5;
    }
    return 0;
}

int runWriteChild(const std::string& how)
{
    const size_t colon = how.find(':');
    const std::string mode = how.substr(0, colon);
    const std::string folder = how.substr(colon + 1);
    if (mode == "tmpfs") {
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") != 0) {
            std::printf("SKIP mounting a tmpfs failed: %s\n", std::strerror(errno));
            return 77;
        }
        if (!writeBytes(folder + "/keep.jpg", kKeep))
            return 6;
    } else {
        const rlimit limit{256 * 1024, 256 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, SIG_IGN); // writes past the limit fail with EFBIG instead
    }
    return writeUntilFull(folder);
}

// The child's work runs before the tests, and the child ends without running them.
const bool g_writeChild = [] {
    const char* how = std::getenv(kChildVariable);
    if (!how)
        return false;
    std::fflush(stdout);
    const int code = runWriteChild(how);
    std::fflush(stdout);
    ::_exit(code);
    return true;
}();

int runChild(const std::string& program, QStringList arguments, const std::string& how, std::string& output)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kChildVariable, QString::fromStdString(how));
    environment.remove("GTEST_OUTPUT"); // the child must not write over this run's report
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QString::fromStdString(program), arguments);
    if (!process.waitForStarted(60000) || !process.waitForFinished(120000))
        return -1;
    output = process.readAll().toStdString();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

std::string selfPath()
{
    return fs::read_symlink("/proc/self/exe").string();
}

TEST(FolderSourceFullFolder, AWriteBeyondTheFileSizeLimitFailsAndLeavesNothing)
{
    TreeFolder folder;
    writeBytes(folder / "keep.jpg", kKeep);
    std::string output;
    EXPECT_EQ(runChild(selfPath(), {}, "fsize:" + folder.path(), output), 0) << output;
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"keep.jpg"});
    EXPECT_EQ(readBytes(folder / "keep.jpg"), kKeep);
}

TEST(FolderSourceFullFolder, AWriteIntoAFullTmpfsFailsAndLeavesNothing)
{
    TreeFolder folder;
    std::string output;
    const int code = runChild("unshare", {"--user", "--map-root-user", "--mount", QString::fromStdString(selfPath())},
                              "tmpfs:" + folder.path(), output);
    if (code == 77 || (code != 0 && output.find("unshare:") != std::string::npos))
        GTEST_SKIP() << "no tmpfs can be mounted here (it needs user namespaces or root): " << output;
    EXPECT_EQ(code, 0) << output;
    EXPECT_TRUE(namesIn(folder.path()).empty()); // the tmpfs went with the child's namespace
}

} // namespace
