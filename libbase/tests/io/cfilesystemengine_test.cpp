#include "io/cfilesystemengine.h"

#include "support/capturinglog.h"
#include "support/tempfolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string abs(const char* p)
{
    return CFileSystemEngine::absolutePath(CString(p)).toStdString();
}

} // namespace

TEST(FileSystemEngine, AbsolutePathTable)
{
    TempFolder tmp;
    tmp.write("a/b/photo.jpg", "x");
    std::filesystem::create_symlink(tmp.file("a/b"), tmp.file("link"));
    CurrentFolder cwd(tmp.path());
    const std::string root = tmp.path();

    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {"/", "/"},
        {"#gui/main.xml", "#gui/main.xml"},
        {"a/b/photo.jpg", root + "/a/b/photo.jpg"},
        {"a/b/../b/", root + "/a/b"},
        {"link/photo.jpg", root + "/a/b/photo.jpg"},
        {"/no/such/../folder", "/no/folder"},
        {"/no/such/trailing/", "/no/such/trailing/"},
        {"/_under/score", "/_under/score"},
        // Relative paths that do not exist lie under the current folder, never under "/".
        {"photos/new", root + "/photos/new"},
        {"_x/y", root + "/_x/y"},
        {"a/missing/../other", root + "/a/other"},
        {"x/..", root},
        // Dot segments are taken from the current folder like any relative path.
        {"./x", root + "/x"},
        {"./a/b/photo.jpg", root + "/a/b/photo.jpg"},
        {"../" + std::filesystem::path(root).filename().string() + "/new", root + "/new"},
        {"a/./missing/./y", root + "/a/missing/y"},
        {"/a/./b", "/a/b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(abs(c.in.c_str()), c.out) << c.in;
}

TEST(FileSystemEngine, AbsolutePathRefusesParentsAboveTheRoot)
{
    CapturingLog log;
    EXPECT_EQ(abs("/qr-no-such/../.."), "");
    ASSERT_EQ(log.count("(src/io/cfilesystemengine_unix:118)"), 1u);
    EXPECT_TRUE(log.contains("resultStack was exhausted prematurely when parsing /qr-no-such/../.."));
}

TEST(FileSystemEngine, AbsolutePathLongerThanOldBuffer)
{
    TempFolder tmp;
    std::string deep = tmp.path();
    const std::string part(200, 'd');
    for (int i = 0; i < 8; ++i)
        deep += "/" + part;
    std::filesystem::create_directories(deep);
    ASSERT_GT(deep.size(), 1100u);
    EXPECT_EQ(abs(deep.c_str()), deep);
}

TEST(FileSystemEngine, CreateAndRemoveDirectories)
{
    TempFolder tmp;
    CurrentFolder cwd(tmp.path());

    EXPECT_EQ(CFileSystemEngine::createDirectory(CString("one"), false).code(), 0);
    EXPECT_TRUE(std::filesystem::is_directory(tmp.file("one")));
    const auto again = CFileSystemEngine::createDirectory(CString("one"), false);
    EXPECT_EQ(again.code(), EEXIST);
    EXPECT_FALSE(again.text().isEmpty());
    EXPECT_EQ(CFileSystemEngine::createDirectory(CString("one"), true).code(), 0);

    // A relative path with parents is made under the current folder.
    EXPECT_EQ(CFileSystemEngine::createDirectory(CString("two/three/four"), true).code(), 0);
    EXPECT_TRUE(std::filesystem::is_directory(tmp.file("two/three/four")));
    EXPECT_EQ(CFileSystemEngine::createDirectory(CString((tmp.path() + "/p/../q/r").c_str()), true).code(), 0);
    EXPECT_TRUE(std::filesystem::is_directory(tmp.file("q/r")));

    tmp.write("plain", "x");
    EXPECT_EQ(CFileSystemEngine::createDirectory(CString((tmp.path() + "/plain/sub").c_str()), true).code(), ENOTDIR);

    // An empty path names no folder, with parents or without.
    EXPECT_EQ(CFileSystemEngine::createDirectory(CString(), true).code(), ENOENT);
    EXPECT_EQ(CFileSystemEngine::createDirectory(CString(), false).code(), ENOENT);

    EXPECT_EQ(CFileSystemEngine::removeDirectory(CString((tmp.path() + "/two/three/four").c_str())).code(), 0);
    EXPECT_EQ(CFileSystemEngine::removeDirectory(CString((tmp.path() + "/two").c_str())).code(), ENOTEMPTY);
}

TEST(FileSystemEngine, TmpFolderAndSeparators)
{
    const char* old = getenv("TMPDIR");
    const std::string saved = old ? old : "";
    setenv("TMPDIR", "/var/qr-tmp", 1);
    EXPECT_EQ(CFileSystemEngine::pathToTmpFolder().toStdString(), "/var/qr-tmp");
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(CFileSystemEngine::pathToTmpFolder().toStdString(), "/tmp/");
    unsetenv("TMPDIR");
    EXPECT_EQ(CFileSystemEngine::pathToTmpFolder().toStdString(), "/tmp/");
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    EXPECT_EQ(CFileSystemEngine::nativeSeparator().toStdString(), "/");
    EXPECT_EQ(CFileSystemEngine::toNativeSeparator(CString("a/b")).toStdString(), "a/b");
}
