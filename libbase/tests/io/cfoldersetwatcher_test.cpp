#include "io/cfoldersetwatcher.h"
#include "io/cfilesystemwatcher_p.h"

#include "support/tempfolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Counts the watcher's wake-ups, so a test waits for the notice it caused rather than for
// a time; the bound only catches a hang.
class Wakes
{
public:
    std::function<void()> callback()
    {
        return [this] {
            std::lock_guard<std::mutex> guard(m_mutex);
            ++m_count;
            m_changed.notify_all();
        };
    }
    int count()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_count;
    }
    bool beyond(int seen)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_count > seen; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

std::vector<std::string> sorted(const std::vector<CString>& paths)
{
    std::vector<std::string> result;
    for (const CString& path : paths)
        result.push_back(path.toStdString());
    std::sort(result.begin(), result.end());
    return result;
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Makes the change, then a mark in the watched folder `marks` (one notice): notices come
// in order, so once the mark is heard of, so is everything the change caused. What changed,
// the mark's folder left out.
std::vector<std::string> changedBy(CFolderSetWatcher& watcher, Wakes& wakes, const std::string& marks,
                                   const std::function<void()>& change, bool& replace)
{
    static int mark = 0;
    change();
    fs::create_directory(marks + "/mark" + std::to_string(++mark));
    std::vector<std::string> changed;
    replace = false;
    for (;;) {
        const int seen = wakes.count();
        bool more = false;
        bool marked = false;
        for (const std::string& path : sorted(watcher.takeChanged(more))) {
            if (path == marks)
                marked = true;
            else if (std::find(changed.begin(), changed.end(), path) == changed.end())
                changed.push_back(path);
        }
        replace = replace || more;
        if (marked)
            break;
        if (!wakes.beyond(seen)) {
            ADD_FAILURE() << "the mark was not heard of";
            break;
        }
    }
    std::sort(changed.begin(), changed.end());
    return changed;
}

// Two folders and one for the marks, and a watcher that counts its wake-ups.
class FolderSetWatcher : public ::testing::Test
{
protected:
    TempFolder temp;
    const std::string a = temp.makeFolder("a");
    const std::string b = temp.makeFolder("b");
    const std::string marks = temp.makeFolder("marks");
    Wakes wakes;
    CFolderSetWatcher watcher{wakes.callback()};
};

} // namespace

// Each kind of change in a watched folder names that folder, and no other; the watches
// still stand for their paths.
TEST_F(FolderSetWatcher, NamesTheFolderThatChanged)
{
    writeFile(a + "/old.jpg", "x");
    writeFile(a + "/written.jpg", "");
    writeFile(temp.path() + "/outside.jpg", "x");
    const CFolderSetWatcher::Placed placed = watcher.setFolders({CString(a), CString(b), CString(marks)});
    EXPECT_TRUE(placed.unwatched.empty());
    EXPECT_EQ(sorted(placed.added), (std::vector<std::string>{a, b, marks}));

    struct Case
    {
        const char* what;
        std::function<void()> change;
        std::string folder;
    };
    const Case cases[] = {
        {"a file created", [&] { writeFile(a + "/new.jpg", "x"); }, a},
        {"a file removed", [&] { fs::remove(a + "/old.jpg"); }, a},
        {"a file renamed", [&] { fs::rename(a + "/new.jpg", a + "/renamed.jpg"); }, a},
        {"a file moved in", [&] { fs::rename(temp.path() + "/outside.jpg", a + "/inside.jpg"); }, a},
        {"a file moved out", [&] { fs::rename(a + "/inside.jpg", temp.path() + "/outside.jpg"); }, a},
        {"a file written in place", [&] { writeFile(a + "/written.jpg", "filled"); }, a},
        {"a file's permission changed", [&] { ::chmod((a + "/written.jpg").c_str(), 0600); }, a},
        {"a sub-folder made", [&] { fs::create_directory(a + "/deeper"); }, a},
        {"a file in the other folder", [&] { writeFile(b + "/b.jpg", "x"); }, b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool replace = true;
        EXPECT_EQ(changedBy(watcher, wakes, marks, c.change, replace), std::vector<std::string>{c.folder});
        EXPECT_FALSE(replace);
    }
}

// A watched folder moved away or removed names itself and asks for the watches anew; placed
// anew, a missing folder is handed back and one made again under the path is watched anew,
// the others' watches kept.
TEST_F(FolderSetWatcher, AFolderThatGoesAsksForTheWatchesAnew)
{
    const std::vector<CString> set{CString(a), CString(b), CString(marks)};
    watcher.setFolders(set);

    struct Case
    {
        const char* what;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"moved away", [&] { fs::rename(b, temp.path() + "/elsewhere"); }},
        {"removed", [&] { fs::remove_all(b); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool replace = false;
        EXPECT_EQ(changedBy(watcher, wakes, marks, c.change, replace), std::vector<std::string>{b});
        EXPECT_TRUE(replace);
        CFolderSetWatcher::Placed placed = watcher.setFolders(set);
        EXPECT_EQ(sorted(placed.unwatched), std::vector<std::string>{b});
        EXPECT_TRUE(placed.added.empty());
        watcher.takeChanged(replace);
        EXPECT_FALSE(replace);

        fs::create_directory(b);
        placed = watcher.setFolders(set);
        EXPECT_TRUE(placed.unwatched.empty());
        EXPECT_EQ(sorted(placed.added), std::vector<std::string>{b});
        EXPECT_EQ(changedBy(watcher, wakes, marks, [&] { writeFile(b + "/back.jpg", "x"); }, replace),
                  std::vector<std::string>{b});
        EXPECT_FALSE(replace);
    }
}

// A folder dropped from the set is no longer heard of: a change in it, then one in a folder
// still watched, names only the latter.
TEST_F(FolderSetWatcher, AFolderDroppedFromTheSetIsNotHeardOf)
{
    watcher.setFolders({CString(a), CString(b)});
    EXPECT_TRUE(watcher.setFolders({CString(a)}).added.empty());
    bool replace = false;
    EXPECT_TRUE(changedBy(watcher, wakes, a, [&] { writeFile(b + "/dropped.jpg", "x"); }, replace).empty());
}

// Watches the kernel refuses (out of watches) hand every folder back to its owner, until a
// later placing succeeds.
TEST_F(FolderSetWatcher, RefusedWatchesHandTheFoldersBack)
{
    g_folderSetWatchFailureForTests = ENOSPC;
    CFolderSetWatcher::Placed placed = watcher.setFolders({CString(a), CString(b)});
    g_folderSetWatchFailureForTests = 0;
    EXPECT_EQ(sorted(placed.unwatched), (std::vector<std::string>{a, b}));
    EXPECT_TRUE(placed.added.empty());

    placed = watcher.setFolders({CString(a), CString(b)});
    EXPECT_TRUE(placed.unwatched.empty());
    EXPECT_EQ(sorted(placed.added), (std::vector<std::string>{a, b}));
}
