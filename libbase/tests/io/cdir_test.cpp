#include "io/cdir.h"

#include "support/capturinglog.h"
#include "support/tempfolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

namespace {
std::set<std::string> names(const CStringList& list)
{
    std::set<std::string> out;
    for (size_t i = 0; i < list.size(); ++i)
        out.insert(list[i].toStdString());
    return out;
}
} // namespace

TEST(Dir, MaskedListingsTable)
{
    TempFolder tmp;
    for (const char* n : {"IMG.JPG", "b.jpg", "c.Jpg", "d.png", ".hidden.jpg", "notes.txt"})
        tmp.write(n, "x");
    tmp.makeFolder("sub.jpg");

    struct Case {
        const char* mask;
        std::set<std::string> expected;
    };
    const Case cases[] = {
        {"*.jpg", {"IMG.JPG", "b.jpg", "c.Jpg", ".hidden.jpg", "sub.jpg"}},
        {"*.PNG", {"d.png"}},
        {"?.*", {"..", "b.jpg", "c.Jpg", "d.png"}}, // a leading dot is not special
        {"*", {".", "..", "IMG.JPG", "b.jpg", "c.Jpg", "d.png", ".hidden.jpg", "notes.txt", "sub.jpg"}},
        {"[a-c].*", {"b.jpg", "c.Jpg"}},
        {"*.raw", {}},
    };
    for (const Case& c : cases) {
        CDir dir(CString(tmp.path()), CString(c.mask));
        EXPECT_EQ(dir.count(), c.expected.size()) << c.mask;
        EXPECT_EQ(names(dir.fileList(false, false)), c.expected) << c.mask;
    }
}

TEST(Dir, FileListWithPathsAndDots)
{
    TempFolder tmp;
    tmp.write("one", "1");
    tmp.write("two", "2");
    CDir dir(CString(tmp.path() + "/"));
    EXPECT_EQ(dir.path().toStdString(), tmp.path()); // stored absolute, without the final "/"
    EXPECT_TRUE(dir.exists());
    EXPECT_EQ(names(dir.fileList(true, true)), (std::set<std::string>{tmp.file("one"), tmp.file("two")}));
    EXPECT_EQ(names(dir.fileList(false, true)), (std::set<std::string>{"one", "two"}));

    CDir root(CString("/"));
    for (const auto& n : names(root.fileList(true, true)))
        EXPECT_EQ(n.rfind("//", 0), std::string::npos) << n;
}

TEST(Dir, ListIsReadOnceUntilRefreshOrChange)
{
    TempFolder tmp;
    tmp.write("a.txt", "");
    CDir dir(CString(tmp.path()), CString("*.txt"));
    EXPECT_EQ(dir.count(), 1u);
    tmp.write("b.txt", "");
    EXPECT_EQ(dir.count(), 1u);
    dir.refresh();
    EXPECT_EQ(dir.count(), 2u);
    tmp.write("c.txt", "");
    dir.setMask(CString("c*"));
    EXPECT_EQ(dir.count(), 1u);
    EXPECT_EQ(dir[0].toStdString(), "c.txt");
}

TEST(Dir, IndexBeforeListingReports)
{
    TempFolder tmp;
    tmp.write("a", "");
    CapturingLog log;
    CDir dir(CString(tmp.path()));
    EXPECT_TRUE(dir[0].isEmpty());
    EXPECT_EQ(log.count("Assertion failed: pos < m_files.size() at CString CDir::operator[](size_t) (src/io/cdir:121)"), 1u);
}

TEST(Dir, UnreadableFolderLogsAndListsNothing)
{
    TempFolder tmp;
    CapturingLog log;
    CDir dir(CString(tmp.file("missing")));
    EXPECT_FALSE(dir.exists());
    EXPECT_EQ(dir.count(), 0u);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "CDir::updateFileList opendir() failed for  " + tmp.file("missing") + " : " +
                                  std::string(strerror(ENOENT)));
}

TEST(Dir, MkdirMkpathRmdir)
{
    TempFolder tmp;
    CDir dir(CString(tmp.file("x/y/z")));
    EXPECT_FALSE(dir.mkdir());
    EXPECT_EQ(dir.lastErrorString().toStdString(), strerror(ENOENT));
    EXPECT_TRUE(dir.mkpath());
    EXPECT_TRUE(dir.exists());
    EXPECT_TRUE(dir.mkpath());
    EXPECT_FALSE(dir.mkdir());
    EXPECT_EQ(dir.lastErrorString().toStdString(), strerror(EEXIST));
    tmp.write("file", "");
    EXPECT_FALSE(dir.mkpath(CString(tmp.file("file/below"))));
    EXPECT_TRUE(dir.rmdir());
    EXPECT_FALSE(dir.exists());
    EXPECT_TRUE(dir.lastErrorString().isEmpty());
}

TEST(Dir, MkpathOfRelativePathsStartsAtTheCurrentFolder)
{
    TempFolder tmp;
    const std::string work = tmp.makeFolder("work");
    CurrentFolder cwd(work);
    struct Case {
        const char* path;
        std::string made;
    };
    const Case cases[] = {
        {"../newdir", tmp.file("newdir")},
        {"./sub", work + "/sub"},
        {"./a/./b/../c", work + "/a/c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CDir dir{CString(c.path)};
        EXPECT_EQ(dir.absolutePath().toStdString(), c.made);
        EXPECT_TRUE(dir.mkpath());
        EXPECT_TRUE(std::filesystem::is_directory(c.made));
        EXPECT_TRUE(dir.exists());
    }

    // A path refused as a whole leaves nothing to create: that fails.
    CapturingLog log;
    CDir refused{CString("/qr-no-such/../..")};
    EXPECT_TRUE(refused.absolutePath().isEmpty());
    EXPECT_FALSE(refused.mkpath());
    EXPECT_FALSE(refused.mkdir());
    EXPECT_FALSE(refused.lastErrorString().isEmpty());
}
